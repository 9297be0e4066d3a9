Attribute VB_Name = "TavrixThreaded"
' tavrix, threaded build, for VBA (32-bit Office) and VB6.
' Import this module or TavrixDirect.bas, not both: the two builds share the
' name tavrix.dll. Every 32-bit value is a Long; the server's address is a
' ByVal String (VB hands the DLL an 8-bit copy); a buffer is passed ByRef as
' the first element of a Byte array. Addresses above &H7FFFFFFF are negative
' Longs (&H80000000 is the address 2^31).
Option Explicit

' 64-bit Office cannot load the 32-bit tavrix.dll, and its VBA compiles no
' Declare without PtrSafe: there the procedures below stand in for these.
#If Not Win64 Then
Public Declare Function Mem_Connect Lib "tavrix.dll" (ByVal address As String, _
    ByVal peerPort As Long, ByVal localPort As Long) As Long
Public Declare Function Mem_TransData Lib "tavrix.dll" (ByRef data As Byte, _
    ByVal length As Long) As Long
Public Declare Function Mem_Receive Lib "tavrix.dll" (ByRef destination As Byte) As Long
Public Declare Sub Mem_Close Lib "tavrix.dll" ()
Public Declare Function Mem_Reg Lib "tavrix.dll" (ByVal registration As Long) As Long
Public Declare Function Mem_Read Lib "tavrix.dll" (ByVal area As Long, ByVal address As Long, _
    ByVal length As Long, ByRef destination As Byte) As Long
Public Declare Function Mem_Write Lib "tavrix.dll" (ByVal area As Long, ByRef source As Byte, _
    ByVal address As Long, ByVal length As Long) As Long

Private Declare Function LoadLibraryA Lib "kernel32" (ByVal path As String) As Long
#End If

Public Const TAVRIX_MAX_BLOCK As Long = 7992      ' largest read or write
Public Const TAVRIX_MAX_DATA As Long = 7996       ' largest data message
Public Const TAVRIX_RECEIVE_BYTES As Long = 7999  ' room Mem_Receive needs

#If Win64 Then
' 64-bit Office: each call of the DLL raises the error of Tavrix32BitOnly.
Public Function Mem_Connect(ByVal address As String, ByVal peerPort As Long, _
    ByVal localPort As Long) As Long
    Tavrix32BitOnly "Mem_Connect"
End Function

Public Function Mem_TransData(ByRef data As Byte, ByVal length As Long) As Long
    Tavrix32BitOnly "Mem_TransData"
End Function

Public Function Mem_Receive(ByRef destination As Byte) As Long
    Tavrix32BitOnly "Mem_Receive"
End Function

Public Sub Mem_Close()
    Tavrix32BitOnly "Mem_Close"
End Sub

Public Function Mem_Reg(ByVal registration As Long) As Long
    Tavrix32BitOnly "Mem_Reg"
End Function

Public Function Mem_Read(ByVal area As Long, ByVal address As Long, ByVal length As Long, _
    ByRef destination As Byte) As Long
    Tavrix32BitOnly "Mem_Read"
End Function

Public Function Mem_Write(ByVal area As Long, ByRef source As Byte, ByVal address As Long, _
    ByVal length As Long) As Long
    Tavrix32BitOnly "Mem_Write"
End Function

Private Function LoadLibraryA(ByVal path As String) As Long
    Tavrix32BitOnly "LoadLibraryA"
End Function

' Every call of this module in 64-bit Office: error 48, VBA's own for a DLL
' it cannot load, saying why and what to do.
Private Sub Tavrix32BitOnly(ByVal name As String)
    Err.Raise 48, name, "tavrix.dll is a 32-bit DLL, which 64-bit Office cannot load: open the workbook " & _
        "in 32-bit Office (File > Account > About names which one this is) or use VB6; only 32-bit " & _
        "tavrix DLLs ship"
End Sub
#End If

' Loads tavrix.dll from its full path, so that every Declare above finds it
' without it lying on the DLL search path. Call it once, before the first
' call: TavrixLoad ThisWorkbook.Path & "\threaded\tavrix.dll"
Public Function TavrixLoad(ByVal path As String) As Boolean
    TavrixLoad = (LoadLibraryA(path) <> 0)
End Function

' The number of bytes in `data`, 0 for an array never sized.
Public Function TavrixByteCount(ByRef data() As Byte) As Long
    On Error GoTo Unsized
    TavrixByteCount = UBound(data) - LBound(data) + 1
    Exit Function
Unsized:
    TavrixByteCount = 0
End Function

' Reads `length` bytes (0 to 7992) into `data`, sized to what was read.
' Returns Mem_Read's result: the length read; -1 no answer after three sends;
' 0 a read of length 0 or another read in progress.
Public Function TavrixRead(ByVal area As Long, ByVal address As Long, ByVal length As Long, _
                           ByRef data() As Byte) As Long
    Dim buffer() As Byte
    If length < 0 Or length > TAVRIX_MAX_BLOCK Then Err.Raise 5, "TavrixRead", "length 0 to 7992"
    ReDim buffer(0 To IIf(length > 0, length - 1, 0))
    TavrixRead = Mem_Read(area, address, length, buffer(0))
    If TavrixRead > 0 Then
        ReDim Preserve buffer(0 To TavrixRead - 1)
        data = buffer
    Else
        data = vbNullString   ' an empty Byte array
    End If
End Function

' Writes every byte of `data` (at most 7992). Returns the server's status
' byte 0 to 255 (1 stored; 0 also when another write is in progress), or -1
' for no answer after three sends.
Public Function TavrixWrite(ByVal area As Long, ByVal address As Long, ByRef data() As Byte) As Long
    Dim count As Long, none(0) As Byte
    count = TavrixByteCount(data)
    If count > TAVRIX_MAX_BLOCK Then Err.Raise 5, "TavrixWrite", "at most 7992 bytes"
    If count = 0 Then
        TavrixWrite = Mem_Write(area, none(0), address, 0)
    Else
        TavrixWrite = Mem_Write(area, data(LBound(data)), address, count)
    End If
End Function

' Writes the text as 8-bit characters of the system's code page.
Public Function TavrixWriteText(ByVal area As Long, ByVal address As Long, ByVal text As String) As Long
    Dim data() As Byte
    data = StrConv(text, vbFromUnicode)
    TavrixWriteText = TavrixWrite(area, address, data)
End Function

' Sends every byte of `data` (at most 7996) as one data message. Returns 1
' sent, -1 not sent.
Public Function TavrixSend(ByRef data() As Byte) As Long
    Dim count As Long, none(0) As Byte
    count = TavrixByteCount(data)
    If count > TAVRIX_MAX_DATA Then Err.Raise 5, "TavrixSend", "at most 7996 bytes"
    If count = 0 Then
        TavrixSend = Mem_TransData(none(0), 0)
    Else
        TavrixSend = Mem_TransData(data(LBound(data)), count)
    End If
End Function

' Takes the oldest pushed message into `message`, without its type byte: a
' write's area (1 byte), address (4) and length (2, both least significant
' byte first) and data, or a data message's length (2) and data. Returns the
' byte count, 0 when nothing waits (`message` is then empty).
Public Function TavrixReceive(ByRef message() As Byte) As Long
    Dim buffer(0 To TAVRIX_RECEIVE_BYTES - 1) As Byte, result() As Byte
    TavrixReceive = Mem_Receive(buffer(0))
    If TavrixReceive > 0 Then
        result = buffer
        ReDim Preserve result(0 To TavrixReceive - 1)
        message = result
    Else
        message = vbNullString
    End If
End Function
