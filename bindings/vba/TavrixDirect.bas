Attribute VB_Name = "TavrixDirect"
' tavrix, direct build, for VBA (32-bit Office) and VB6.
' Import this module or TavrixThreaded.bas, not both: the two builds share the
' name tavrix.dll. Every 32-bit value is a Long; the server's address is a
' ByVal String (VB hands the DLL an 8-bit copy); a buffer is passed ByRef as
' the first element of a Byte array. Addresses above &H7FFFFFFF are negative
' Longs. Each call works on the caller's thread; a registration, read or
' write waits up to about one second. There is no Mem_Close.
Option Explicit

' 64-bit Office cannot load the 32-bit tavrix.dll, and its VBA compiles no
' Declare without PtrSafe: there the procedures below stand in for these.
#If Not Win64 Then
Public Declare Function Mem_Connect Lib "tavrix.dll" (ByVal address As String, _
    ByVal peerPort As Long, ByVal localPort As Long) As Long
Public Declare Function Mem_TransData Lib "tavrix.dll" (ByRef data As Byte, _
    ByVal length As Long) As Long
Public Declare Function Mem_Receive Lib "tavrix.dll" (ByRef area As Byte, ByRef address As Long, _
    ByRef destination As Byte) As Long
Public Declare Function Mem_Reg Lib "tavrix.dll" (ByVal registration As Long) As Long
Public Declare Function Mem_Read Lib "tavrix.dll" (ByVal area As Long, ByVal address As Long, _
    ByVal length As Long, ByRef destination As Byte) As Long
Public Declare Function Mem_Write Lib "tavrix.dll" (ByVal area As Long, ByRef source As Byte, _
    ByVal address As Long, ByVal length As Long) As Long

Private Declare Function LoadLibraryA Lib "kernel32" (ByVal path As String) As Long
#End If

Public Const TAVRIX_MAX_BLOCK As Long = 7992      ' largest read or write
Public Const TAVRIX_MAX_DATA As Long = 7997       ' largest data message
Public Const TAVRIX_RECEIVE_BYTES As Long = 7997  ' room Mem_Receive needs

#If Win64 Then
' 64-bit Office: each call of the DLL raises the error of Tavrix32BitOnly.
Public Function Mem_Connect(ByVal address As String, ByVal peerPort As Long, _
    ByVal localPort As Long) As Long
    Tavrix32BitOnly "Mem_Connect"
End Function

Public Function Mem_TransData(ByRef data As Byte, ByVal length As Long) As Long
    Tavrix32BitOnly "Mem_TransData"
End Function

Public Function Mem_Receive(ByRef area As Byte, ByRef address As Long, _
    ByRef destination As Byte) As Long
    Tavrix32BitOnly "Mem_Receive"
End Function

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
' call: TavrixLoad ThisWorkbook.Path & "\direct\tavrix.dll"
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

' Reads `length` bytes (0 to 7992) into `data`: the first datagram that
' arrives is the answer, and `data` holds as many bytes as it states, at most
' `length`. Returns Mem_Read's result: the length the answer states; -1 no
' answer within about one second.
Public Function TavrixRead(ByVal area As Long, ByVal address As Long, ByVal length As Long, _
                           ByRef data() As Byte) As Long
    Dim buffer() As Byte, count As Long
    If length < 0 Or length > TAVRIX_MAX_BLOCK Then Err.Raise 5, "TavrixRead", "length 0 to 7992"
    ReDim buffer(0 To IIf(length > 0, length - 1, 0))
    TavrixRead = Mem_Read(area, address, length, buffer(0))
    count = IIf(TavrixRead < length, TavrixRead, length)
    If count > 0 Then
        ReDim Preserve buffer(0 To count - 1)
        data = buffer
    Else
        data = vbNullString   ' an empty Byte array
    End If
End Function

' Writes every byte of `data` (at most 7992). Returns the answer's status
' byte 0 to 255 (1 stored), or -1 for no answer within about one second.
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

' Sends every byte of `data` (at most 7997) as one data message. Returns 1
' sent, -1 not sent.
Public Function TavrixSend(ByRef data() As Byte) As Long
    Dim count As Long, none(0) As Byte
    count = TavrixByteCount(data)
    If count > TAVRIX_MAX_DATA Then Err.Raise 5, "TavrixSend", "at most 7997 bytes"
    If count = 0 Then
        TavrixSend = Mem_TransData(none(0), 0)
    Else
        TavrixSend = Mem_TransData(data(LBound(data)), count)
    End If
End Function

' One look for a pushed message: a write gives its area, address and data; a
' data message area 0, address 0 and its data. Returns the data's byte
' count; 0 when none was taken (`data` is then empty, area and address 0).
Public Function TavrixReceive(ByRef area As Byte, ByRef address As Long, ByRef data() As Byte) As Long
    Dim buffer(0 To TAVRIX_RECEIVE_BYTES - 1) As Byte, result() As Byte
    area = 0
    address = 0
    TavrixReceive = Mem_Receive(area, address, buffer(0))
    If TavrixReceive > 0 Then
        result = buffer
        ReDim Preserve result(0 To TavrixReceive - 1)
        data = result
    Else
        data = vbNullString
    End If
End Function
