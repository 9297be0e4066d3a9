Attribute VB_Name = "TavrixSession"
' tavrix, session build, for VBA (32-bit Office) and VB6: the calls of
' tavrix-session.dll. It may be imported beside TavrixThreaded.bas or
' TavrixDirect.bas (another DLL); a constant both modules define is then
' named with its module: TavrixSession.TAVRIX_MAX_BLOCK.
' A session handle is a plain Long; every 32-bit value is a Long (addresses
' above &H7FFFFFFF are negative Longs); the server's address is a ByVal
' String; a buffer is passed ByRef as the first element of a Byte array;
' each record is passed ByRef with its Size set to LenB(record) first.
' A result of 0 or more is the call's answer, a negative one a TAVRIX_ code:
' TavrixResultText gives its text.
Option Explicit

' Options of a session; zero fields take the legacy values.
Public Type TavrixOptions
    Size As Long                ' LenB(options), 52
    WaitMs As Long              ' wait per send, 1 to 600000; 0: 1000
    Sends As Long               ' sends of a request at most, 1 to 100; 0: 3
    QueueDepth As Long          ' pushed messages kept, 1 to 100000; 0: 20
    DropNewest As Long          ' a full queue drops: 0 the oldest, 1 the newest
    QueueBytes As Long          ' payload bytes kept, 7997 to 16777216; 0: 32768
    ReceiveBufferBytes As Long  ' socket receive buffer; 0: sized for the window; -1 the system's
    SendBufferBytes As Long     ' socket send buffer; 0: 30000; -1 the system's
    Window As Long              ' requests under way at once, 1 to 256; 0: 16
    SteadyWaits As Long         ' 1: no random factor on the waits after a send
    DoubleWaits As Long         ' 1: each wait twice the one before
    WaitFromRoundTrip As Long   ' 1: waits from the measured round trip, at most WaitMs
    WaitFloorMs As Long         ' the least such wait, 1 to 600000; 0: 20
End Type

' A pushed message as Tavrix_Receive hands it over.
Public Type TavrixPushed
    Size As Long                ' LenB(message), 24
    Kind As Long                ' TAVRIX_PUSHED_WRITE or TAVRIX_PUSHED_DATA
    Area As Long                ' a write's area, 0 to 255; 0 for data
    Address As Long             ' a write's address; 0 for data
    Length As Long              ' payload bytes, 0 to 7997
    Dropped As Long             ' messages dropped (full queue) since the previous one taken
End Type

' The link as the session has heard it. The fields after Unmatched are filled
' only for a Size of 60 or more: what the session's requests met (counts stop
' at 2147483647), and the round trip measured from answers to requests sent
' once (microseconds; -1 while none is).
Public Type TavrixLink
    Size As Long                ' LenB(link), 60
    State As Long               ' TAVRIX_LINK_
    MsSinceHeard As Long        ' since the last datagram from the server; -1 nothing heard
    TimeoutsInARow As Long      ' timeouts since the server was last heard
    Dropped As Long             ' pushed messages dropped by a full queue
    Refused As Long             ' datagrams refused: another source, junk, short, long
    Unmatched As Long           ' answers no call was waiting for
    Sent As Long                ' sends the system took
    Resent As Long              ' ... of which were resends
    AnsweredFirst As Long       ' requests answered at their first send
    AnsweredAfterResend As Long ' requests answered after a resend
    TimedOut As Long            ' requests that ended with TAVRIX_TIMEOUT
    RoundTripUs As Long         ' the last one measured
    SmoothedRoundTripUs As Long ' smoothed
    LeastRoundTripUs As Long    ' the least
End Type

' Results
Public Const TAVRIX_OK As Long = 0
Public Const TAVRIX_TIMEOUT As Long = -1          ' the time ran out: sent, no answer; or no message
Public Const TAVRIX_BUSY As Long = -2             ' the limit ended before the request's turn
Public Const TAVRIX_BAD_ARGUMENT As Long = -3     ' an argument out of range; nothing done
Public Const TAVRIX_CLOSED As Long = -4           ' the session is closed, or never was
Public Const TAVRIX_SOCKET_FAILED As Long = -5    ' the system refused to open, bind or send
Public Const TAVRIX_NOTHING_WAITING As Long = -6  ' Tavrix_Receive with no wait: none queued
Public Const TAVRIX_NO_RESOURCES As Long = -7     ' no memory, table room, thread, descriptor or event
Public Const TAVRIX_CANCELLED As Long = -8        ' a started request cancelled before it completed

' Limits
Public Const TAVRIX_MAX_BLOCK As Long = 7992      ' bytes of a read or a write
Public Const TAVRIX_MAX_PAYLOAD As Long = 7997    ' bytes of a data message or pushed payload
Public Const TAVRIX_MAX_SESSIONS As Long = 4096   ' sessions open at once
Public Const TAVRIX_SESSION_SLOTS As Long = 16    ' the default window: requests under way at once
Public Const TAVRIX_MAX_WINDOW As Long = 256      ' the largest window
Public Const TAVRIX_MAX_BATCH As Long = 65536     ' entries of one batch

' Pushed message kinds, link states and callback events
Public Const TAVRIX_PUSHED_WRITE As Long = 1
Public Const TAVRIX_PUSHED_DATA As Long = 2
Public Const TAVRIX_LINK_NOTHING_HEARD As Long = 0
Public Const TAVRIX_LINK_ANSWERING As Long = 1
Public Const TAVRIX_LINK_NOT_ANSWERING As Long = 2
Public Const TAVRIX_EVENT_PUSHED As Long = 1
Public Const TAVRIX_EVENT_LINK As Long = 2
Public Const TAVRIX_EVENT_COMPLETED As Long = 4
' Log levels and what a log line tells of (Tavrix_SetLog, not declared here)
Public Const TAVRIX_LOG_OFF As Long = 0
Public Const TAVRIX_LOG_WARNING As Long = 1
Public Const TAVRIX_LOG_INFO As Long = 2
Public Const TAVRIX_LOG_DEBUG As Long = 3
Public Const TAVRIX_LOG_OPENED As Long = 1
Public Const TAVRIX_LOG_CLOSED As Long = 2
Public Const TAVRIX_LOG_LINK As Long = 3
Public Const TAVRIX_LOG_RESENT As Long = 4
Public Const TAVRIX_LOG_REFUSED As Long = 5
Public Const TAVRIX_LOG_DROPPED As Long = 6

' 64-bit Office cannot load the 32-bit tavrix-session.dll, and its VBA
' compiles no Declare without PtrSafe: there the procedures below stand in
' for these, and Tavrix_SetCallback, which a host calls with ByVal at the
' call site, is declared again, PtrSafe.
#If Not Win64 Then
Public Declare Function Tavrix_Open Lib "tavrix-session.dll" (ByVal address As String, _
    ByVal port As Long, ByVal localPort As Long, ByRef options As TavrixOptions) As Long
Public Declare Function Tavrix_Close Lib "tavrix-session.dll" (ByVal session As Long) As Long
Public Declare Function Tavrix_LocalPort Lib "tavrix-session.dll" (ByVal session As Long) As Long
Public Declare Function Tavrix_Register Lib "tavrix-session.dll" (ByVal session As Long, _
    ByVal registration As Long, ByVal timeLimitMs As Long) As Long
Public Declare Function Tavrix_Read Lib "tavrix-session.dll" (ByVal session As Long, _
    ByVal area As Long, ByVal address As Long, ByVal length As Long, ByRef destination As Byte, _
    ByVal timeLimitMs As Long) As Long
Public Declare Function Tavrix_Write Lib "tavrix-session.dll" (ByVal session As Long, _
    ByVal area As Long, ByVal address As Long, ByVal length As Long, ByRef source As Byte, _
    ByVal timeLimitMs As Long) As Long
' Batches: entry i reads (writes) lengths(i) bytes at addresses(i) of
' areas(i), the blocks one after another in buffer (bufferBytes at least
' their sum), and gets its result in results(i). Each array is passed by its
' first element, ByRef: areas(0), addresses(0), lengths(0), buffer(0),
' results(0); areas, addresses, lengths and results hold `count` Longs
' each. Returns the count of entries that succeeded, or TAVRIX_BAD_ARGUMENT,
' TAVRIX_CLOSED with nothing done.
Public Declare Function Tavrix_ReadBatch Lib "tavrix-session.dll" (ByVal session As Long, _
    ByVal count As Long, ByRef areas As Long, ByRef addresses As Long, ByRef lengths As Long, _
    ByRef buffer As Byte, ByVal bufferBytes As Long, ByRef results As Long, _
    ByVal timeLimitMs As Long) As Long
Public Declare Function Tavrix_WriteBatch Lib "tavrix-session.dll" (ByVal session As Long, _
    ByVal count As Long, ByRef areas As Long, ByRef addresses As Long, ByRef lengths As Long, _
    ByRef buffer As Byte, ByVal bufferBytes As Long, ByRef results As Long, _
    ByVal timeLimitMs As Long) As Long
Public Declare Function Tavrix_Send Lib "tavrix-session.dll" (ByVal session As Long, _
    ByRef data As Byte, ByVal length As Long) As Long
Public Declare Function Tavrix_Receive Lib "tavrix-session.dll" (ByVal session As Long, _
    ByRef message As TavrixPushed, ByRef buffer As Byte, ByVal capacity As Long, _
    ByVal waitMs As Long) As Long
' The event HANDLE signalled while a pushed message waits (never close it).
Public Declare Function Tavrix_WaitHandle Lib "tavrix-session.dll" (ByVal session As Long, _
    ByRef handle As Long) As Long
' VBA code cannot run on the library's callback thread: pass ByVal 0& for
' both (no callback) and take pushed messages with Tavrix_Receive.
Public Declare Function Tavrix_SetCallback Lib "tavrix-session.dll" (ByVal session As Long, _
    ByRef callback As Any, ByRef context As Any) As Long
Public Declare Function Tavrix_Link Lib "tavrix-session.dll" (ByVal session As Long, _
    ByRef link As TavrixLink) As Long
' The address of a constant 8-bit text; TavrixResultText gives it as a String.
Public Declare Function Tavrix_ResultText Lib "tavrix-session.dll" (ByVal result As Long) As Long

Private Declare Function LoadLibraryA Lib "kernel32" (ByVal path As String) As Long
Private Declare Function lstrlenA Lib "kernel32" (ByVal text As Long) As Long
Private Declare Sub RtlMoveMemory Lib "kernel32" (ByRef destination As Byte, ByVal source As Long, _
    ByVal length As Long)
#Else
Public Declare PtrSafe Function Tavrix_SetCallback Lib "tavrix-session.dll" (ByVal session As Long, _
    ByRef callback As Any, ByRef context As Any) As Long
#End If

#If Win64 Then
' 64-bit Office: each call of the DLL raises the error of Tavrix32BitOnly.
Public Function Tavrix_Open(ByVal address As String, ByVal port As Long, ByVal localPort As Long, _
    ByRef options As TavrixOptions) As Long
    Tavrix32BitOnly "Tavrix_Open"
End Function

Public Function Tavrix_Close(ByVal session As Long) As Long
    Tavrix32BitOnly "Tavrix_Close"
End Function

Public Function Tavrix_LocalPort(ByVal session As Long) As Long
    Tavrix32BitOnly "Tavrix_LocalPort"
End Function

Public Function Tavrix_Register(ByVal session As Long, ByVal registration As Long, _
    ByVal timeLimitMs As Long) As Long
    Tavrix32BitOnly "Tavrix_Register"
End Function

Public Function Tavrix_Read(ByVal session As Long, ByVal area As Long, ByVal address As Long, _
    ByVal length As Long, ByRef destination As Byte, ByVal timeLimitMs As Long) As Long
    Tavrix32BitOnly "Tavrix_Read"
End Function

Public Function Tavrix_Write(ByVal session As Long, ByVal area As Long, ByVal address As Long, _
    ByVal length As Long, ByRef source As Byte, ByVal timeLimitMs As Long) As Long
    Tavrix32BitOnly "Tavrix_Write"
End Function

Public Function Tavrix_ReadBatch(ByVal session As Long, ByVal count As Long, ByRef areas As Long, _
    ByRef addresses As Long, ByRef lengths As Long, ByRef buffer As Byte, ByVal bufferBytes As Long, _
    ByRef results As Long, ByVal timeLimitMs As Long) As Long
    Tavrix32BitOnly "Tavrix_ReadBatch"
End Function

Public Function Tavrix_WriteBatch(ByVal session As Long, ByVal count As Long, ByRef areas As Long, _
    ByRef addresses As Long, ByRef lengths As Long, ByRef buffer As Byte, ByVal bufferBytes As Long, _
    ByRef results As Long, ByVal timeLimitMs As Long) As Long
    Tavrix32BitOnly "Tavrix_WriteBatch"
End Function

Public Function Tavrix_Send(ByVal session As Long, ByRef data As Byte, ByVal length As Long) As Long
    Tavrix32BitOnly "Tavrix_Send"
End Function

Public Function Tavrix_Receive(ByVal session As Long, ByRef message As TavrixPushed, _
    ByRef buffer As Byte, ByVal capacity As Long, ByVal waitMs As Long) As Long
    Tavrix32BitOnly "Tavrix_Receive"
End Function

Public Function Tavrix_WaitHandle(ByVal session As Long, ByRef handle As Long) As Long
    Tavrix32BitOnly "Tavrix_WaitHandle"
End Function

Public Function Tavrix_Link(ByVal session As Long, ByRef link As TavrixLink) As Long
    Tavrix32BitOnly "Tavrix_Link"
End Function

Public Function Tavrix_ResultText(ByVal result As Long) As Long
    Tavrix32BitOnly "Tavrix_ResultText"
End Function

Private Function LoadLibraryA(ByVal path As String) As Long
    Tavrix32BitOnly "LoadLibraryA"
End Function

Private Function lstrlenA(ByVal text As Long) As Long
    Tavrix32BitOnly "lstrlenA"
End Function

Private Sub RtlMoveMemory(ByRef destination As Byte, ByVal source As Long, ByVal length As Long)
    Tavrix32BitOnly "RtlMoveMemory"
End Sub

' Every call of this module in 64-bit Office: error 48, VBA's own for a DLL
' it cannot load, saying why and what to do.
Private Sub Tavrix32BitOnly(ByVal name As String)
    Err.Raise 48, name, "tavrix-session.dll is a 32-bit DLL, which 64-bit Office cannot load: open the workbook " & _
        "in 32-bit Office (File > Account > About names which one this is) or use VB6; only 32-bit " & _
        "tavrix DLLs ship"
End Sub
#End If

' Loads tavrix-session.dll from its full path, so that every Declare above
' finds it without it lying on the DLL search path. Call it once, before the
' first call: TavrixSessionLoad ThisWorkbook.Path & "\session\tavrix-session.dll"
Public Function TavrixSessionLoad(ByVal path As String) As Boolean
    TavrixSessionLoad = (LoadLibraryA(path) <> 0)
End Function

' Opens a session with the legacy waits, or with `waitMs` per send.
Public Function TavrixOpen(ByVal address As String, ByVal port As Long, _
                           Optional ByVal waitMs As Long = 0) As Long
    Dim options As TavrixOptions
    options.Size = LenB(options)
    options.WaitMs = waitMs
    TavrixOpen = Tavrix_Open(address, port, 0, options)
End Function

' The text of a result: "ok" for 0 and above.
Public Function TavrixResultText(ByVal result As Long) As String
    Dim text As Long, count As Long, bytes() As Byte
    text = Tavrix_ResultText(result)
    count = lstrlenA(text)
    If count = 0 Then Exit Function
    ReDim bytes(0 To count - 1)
    RtlMoveMemory bytes(0), text, count
    TavrixResultText = StrConv(bytes, vbUnicode)
End Function

' Reads `length` bytes (0 to 7992) into `data`, sized to what was read.
' Returns Tavrix_Read's result: the length read, or a negative result.
Public Function TavrixSessionRead(ByVal session As Long, ByVal area As Long, ByVal address As Long, _
                                  ByVal length As Long, ByRef data() As Byte, _
                                  Optional ByVal timeLimitMs As Long = 0) As Long
    Dim buffer() As Byte
    If length < 0 Or length > TAVRIX_MAX_BLOCK Then Err.Raise 5, "TavrixSessionRead", "length 0 to 7992"
    ReDim buffer(0 To IIf(length > 0, length - 1, 0))
    TavrixSessionRead = Tavrix_Read(session, area, address, length, buffer(0), timeLimitMs)
    If TavrixSessionRead > 0 Then
        ReDim Preserve buffer(0 To TavrixSessionRead - 1)
        data = buffer
    Else
        data = vbNullString   ' an empty Byte array
    End If
End Function

' Writes the text as 8-bit characters of the system's code page. Returns the
' server's status byte 0 to 255, or a negative result.
Public Function TavrixSessionWriteText(ByVal session As Long, ByVal area As Long, _
                                       ByVal address As Long, ByVal text As String, _
                                       Optional ByVal timeLimitMs As Long = 0) As Long
    Dim data() As Byte, none(0) As Byte
    If Len(text) = 0 Then
        TavrixSessionWriteText = Tavrix_Write(session, area, address, 0, none(0), timeLimitMs)
        Exit Function
    End If
    data = StrConv(text, vbFromUnicode)
    If UBound(data) + 1 > TAVRIX_MAX_BLOCK Then Err.Raise 5, "TavrixSessionWriteText", "at most 7992 bytes"
    TavrixSessionWriteText = Tavrix_Write(session, area, address, UBound(data) + 1, data(0), timeLimitMs)
End Function

' Takes the oldest pushed message: its record into `message` and its payload
' into `data`. `waitMs` 0 does not wait. Returns the payload length, or
' TAVRIX_NOTHING_WAITING, TAVRIX_TIMEOUT, TAVRIX_CLOSED (`data` then empty).
Public Function TavrixSessionReceive(ByVal session As Long, ByRef message As TavrixPushed, _
                                     ByRef data() As Byte, Optional ByVal waitMs As Long = 0) As Long
    Dim buffer(0 To TAVRIX_MAX_PAYLOAD - 1) As Byte, result() As Byte
    message.Size = LenB(message)
    TavrixSessionReceive = Tavrix_Receive(session, message, buffer(0), TAVRIX_MAX_PAYLOAD, waitMs)
    If TavrixSessionReceive > 0 Then
        result = buffer
        ReDim Preserve result(0 To TavrixSessionReceive - 1)
        data = result
    Else
        data = vbNullString
    End If
End Function
