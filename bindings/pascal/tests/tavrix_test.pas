{ The Pascal unit against the reference server, one build per program
  (threaded, or direct with -dTAVRIX_DIRECT):
    tavrix_test PORT         (the server listens on 127.0.0.1:PORT)
  A raw UDP client, registered with the server beside the library, pushes to
  the library's client and sees what it sends. Prints one line per check and
  exits with 1 when any failed. }
program tavrix_test;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, tavrix;

{ --- a raw UDP client, through the system's own socket calls ------------- }
type
  TSocketAddress = packed record
    Family: Word;
    Port: Word;           { network byte order }
    Address: UInt32;      { network byte order }
    Zero: array[0..7] of Byte;
  end;

{$IFDEF MSWINDOWS}
  TSocket = PtrUInt;
  TSize = Int32;
const
  Sockets = 'ws2_32.dll';
  SolSocket = $FFFF;
  SoReceiveTimeout = $1006;
function WSAStartup(version: Word; data: Pointer): Int32; stdcall; external Sockets;
function socket(family, kind, protocol: Int32): TSocket; stdcall; external Sockets;
function bind(s: TSocket; address: Pointer; size: Int32): Int32; stdcall; external Sockets;
function setsockopt(s: TSocket; level, name: Int32; value: Pointer; size: Int32): Int32;
  stdcall; external Sockets;
function sendto(s: TSocket; data: Pointer; size: TSize; flags: Int32; address: Pointer;
  addressSize: Int32): TSize; stdcall; external Sockets;
function recv(s: TSocket; data: Pointer; size: TSize; flags: Int32): TSize; stdcall;
  external Sockets;
{$ELSE}
  TSocket = Int32;
  TSize = PtrInt;
const
  Sockets = 'c';
  SolSocket = 1;
  SoReceiveTimeout = 20;
function socket(family, kind, protocol: Int32): TSocket; cdecl; external Sockets;
function bind(s: TSocket; address: Pointer; size: UInt32): Int32; cdecl; external Sockets;
function setsockopt(s: TSocket; level, name: Int32; value: Pointer; size: UInt32): Int32;
  cdecl; external Sockets;
function sendto(s: TSocket; data: Pointer; size: TSize; flags: Int32; address: Pointer;
  addressSize: UInt32): TSize; cdecl; external Sockets;
function recv(s: TSocket; data: Pointer; size: TSize; flags: Int32): TSize; cdecl;
  external Sockets;
{$ENDIF}

const
  Loopback = $0100007F;   { 127.0.0.1 as it lies in memory }
  Outside = Int32($FFFFFF00);   { beyond every area of the server }

var
  Failures: Integer = 0;
  ServerPort: Int32;
  Raw: TSocket;
  Server: TSocketAddress;

procedure Check(ok: Boolean; const what: string);
begin
  if ok then
    WriteLn('ok    ', what)
  else
  begin
    WriteLn('FAIL  ', what);
    Inc(Failures);
  end;
end;

procedure CheckEqual(expected, actual: Int64; const what: string);
begin
  Check(expected = actual, Format('%s: %d (expected %d)', [what, actual, expected]));
end;

function Bytes(const text: AnsiString): TBytes;
begin
  Result := nil;
  SetLength(Result, Length(text));
  if Length(text) > 0 then
    Move(text[1], Result[0], Length(text));
end;

function SameBytes(const expected: TBytes; actual: PByte; count: Integer): Boolean;
begin
  Result := (count = Length(expected)) and ((count = 0) or CompareMem(@expected[0], actual, count));
end;

procedure OpenRaw;
var
  local: TSocketAddress;
{$IFDEF MSWINDOWS}
  data: array[0..511] of Byte;
  timeout: UInt32;
{$ELSE}
  timeout: array[0..1] of Int64;   { struct timeval }
{$ENDIF}
begin
{$IFDEF MSWINDOWS}
  WSAStartup($0202, @data);
  timeout := 2000;
{$ELSE}
  timeout[0] := 2;
  timeout[1] := 0;
{$ENDIF}
  Raw := socket(2, 2, 0);   { IPv4, datagrams }
  FillChar(local, SizeOf(local), 0);
  local.Family := 2;
  local.Address := Loopback;
  Check(bind(Raw, @local, SizeOf(local)) = 0, 'raw client bound');
  setsockopt(Raw, SolSocket, SoReceiveTimeout, @timeout, SizeOf(timeout));
  FillChar(Server, SizeOf(Server), 0);
  Server.Family := 2;
  Server.Port := Swap(Word(ServerPort));
  Server.Address := Loopback;
end;

procedure RawSend(const datagram: TBytes);
begin
  sendto(Raw, @datagram[0], Length(datagram), 0, @Server, SizeOf(Server));
end;

function RawReceive(var buffer: array of Byte): Integer;
begin
  Result := recv(Raw, @buffer[0], Length(buffer), 0);
end;

{ --- the checks ------------------------------------------------------------ }
var
  Buffer: array[0..TavrixMaxBlock - 1] of Byte;
  Pushed: array[0..TavrixReceiveBytes - 1] of Byte;
  Datagram: array[0..8191] of Byte;
  Large, Hello, Other, X: TBytes;
  Count, I: Integer;
{$IFDEF TAVRIX_DIRECT}
  Area: Byte;
  PushedAddress: UInt32;
{$ENDIF}

{ Takes one pushed message, waiting up to 2 s for it. }
function TakePushed: Integer;
var
  tries: Integer;
begin
  for tries := 1 to 400 do
  begin
{$IFDEF TAVRIX_DIRECT}
    Result := Mem_Receive(@Area, @PushedAddress, @Pushed[0]);
{$ELSE}
    Result := Mem_Receive(@Pushed[0]);
{$ENDIF}
    if Result <> 0 then
      Exit;
    Sleep(5);
  end;
  Result := 0;
end;

begin
  if ParamCount <> 1 then
  begin
    WriteLn('usage: tavrix_test PORT');
    Halt(2);
  end;
  ServerPort := StrToInt(ParamStr(1));
  Hello := Bytes('hello');
  X := Bytes('x');
  Other := Bytes('to the other');

  CheckEqual(1, Mem_Connect('127.0.0.1', ServerPort, 0), 'connect');
  CheckEqual(1, Mem_Reg(1), 'first registration');
  CheckEqual(2, Mem_Reg(1), 'second registration');

  CheckEqual(1, Mem_Write(3, @Hello[0], $102, 5), 'write status');
  FillChar(Buffer, SizeOf(Buffer), 0);
  CheckEqual(5, Mem_Read(3, $102, 5, @Buffer[0]), 'read');
  Check(SameBytes(Bytes('hello'), @Buffer[0], 5), 'read gives what was written');
  CheckEqual(0, Mem_Write(0, @X[0], Outside, 1), 'status outside every area');

  SetLength(Large, TavrixMaxData);
  for I := 0 to TavrixMaxData - 1 do
    Large[I] := I mod 251;
  CheckEqual(1, Mem_Write(1, @Large[0], 0, TavrixMaxBlock), 'largest write');
  CheckEqual(TavrixMaxBlock, Mem_Read(1, 0, TavrixMaxBlock, @Buffer[0]), 'largest read');
  Check(CompareMem(@Large[0], @Buffer[0], TavrixMaxBlock), 'largest read gives what was written');

  { refused, nothing sent }
  CheckEqual(0, Mem_Read(0, 0, TavrixMaxBlock + 1, @Buffer[0]), 'read one byte too long');
  CheckEqual(0, Mem_Write(0, @Buffer[0], 0, -1), 'write of -1 bytes');
  CheckEqual(0, Mem_TransData(@Buffer[0], TavrixMaxData + 1), 'data message one byte too long');

  { pushes from a raw client, and a data message to it }
  OpenRaw;
  RawSend(Bytes(#6#1));
  Count := RawReceive(Datagram);
  Check((Count = 2) and (Datagram[0] = 7), 'raw client registered');
  RawSend(Bytes(#3#2#$10#1#0#0#3#0'abc'));
  Count := RawReceive(Datagram);
  Check((Count = 9) and (Datagram[0] = 4) and (Datagram[8] = 1), 'raw client''s write stored');
  RawSend(Bytes(#5#2#0'xy'));

  Count := TakePushed;
{$IFDEF TAVRIX_DIRECT}
  Check(SameBytes(Bytes('abc'), @Pushed[0], Count) and (Area = 2) and (PushedAddress = $110),
        'pushed write: area, address and data');
  Count := TakePushed;
  Check(SameBytes(Bytes('xy'), @Pushed[0], Count) and (Area = 0) and (PushedAddress = 0),
        'pushed data: area 0, address 0 and data');
  CheckEqual(0, Mem_Receive(@Area, @PushedAddress, @Pushed[0]), 'nothing more pushed');
{$ELSE}
  Check(SameBytes(Bytes(#2#$10#1#0#0#3#0'abc'), @Pushed[0], Count), 'pushed write as its bytes');
  Count := TakePushed;
  Check(SameBytes(Bytes(#2#0'xy'), @Pushed[0], Count), 'pushed data as its bytes');
  CheckEqual(0, Mem_Receive(@Pushed[0]), 'nothing more pushed');
{$ENDIF}

  CheckEqual(1, Mem_TransData(@Other[0], 12), 'data message sent');
  Count := RawReceive(Datagram);
  Check(SameBytes(Bytes(#5#12#0'to the other'), @Datagram[0], Count), 'data message forwarded');
  CheckEqual(1, Mem_TransData(@Large[0], TavrixMaxData), 'largest data message sent');
  CheckEqual(3 + TavrixMaxData, RawReceive(Datagram), 'largest data message forwarded');

{$IFNDEF TAVRIX_DIRECT}
  Mem_Close;
  CheckEqual(-1, Mem_TransData(@Buffer[0], 1), 'send after Mem_Close fails');
{$ENDIF}

  if Failures > 0 then
  begin
    WriteLn(Failures, ' check(s) failed');
    Halt(1);
  end;
end.
