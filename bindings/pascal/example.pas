{ A first tavrix host: registers with the server, writes a block, reads it
  back and shows what the server pushed.
    example [ADDRESS [PORT]]     (127.0.0.1 9100 by default)
  Each build's units in a folder of their own:
    mkdir -p units/threaded units/direct
    fpc -FUunits/threaded example.pas
    fpc -dTAVRIX_DIRECT -FUunits/direct -oexample-direct example.pas }
program example;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, tavrix;

{ A tavrix.ppu compiled for the other build would be taken without a word. }
{$IFDEF TAVRIX_DIRECT}
  {$IF NOT TavrixDirectBuild}
    {$MESSAGE FATAL 'the tavrix unit found was compiled for the threaded build: compile each build''s units into a folder of their own (fpc -FU)'}
  {$IFEND}
{$ELSE}
  {$IF TavrixDirectBuild}
    {$MESSAGE FATAL 'the tavrix unit found was compiled for the direct build: compile each build''s units into a folder of its own (fpc -FU)'}
  {$IFEND}
{$ENDIF}

var
  Address: AnsiString;
  Port, Result, I: Int32;
  Text: AnsiString;
  Block: array[0..15] of Byte;
  Pushed: array[0..TavrixReceiveBytes - 1] of Byte;
{$IFDEF TAVRIX_DIRECT}
  Area: Byte;
  PushedAddress: UInt32;
{$ENDIF}

begin
  Address := '127.0.0.1';
  Port := 9100;
  if ParamCount >= 1 then
    Address := AnsiString(ParamStr(1));
  if ParamCount >= 2 then
    Port := StrToInt(ParamStr(2));

  if Mem_Connect(PAnsiChar(Address), Port, 0) <> 1 then
  begin
    WriteLn('no endpoint');
    Halt(1);
  end;
  Result := Mem_Reg(1);
  WriteLn('registration: ', Result);
  if Result = -1 then
  begin
    WriteLn('no answer from ', Address, ':', Port);
    Halt(1);
  end;

  Text := 'Hello, tavrix!';
  Result := Mem_Write(7, PByte(PAnsiChar(Text)), $100, Length(Text));
  WriteLn('write status: ', Result);

  Result := Mem_Read(7, $100, Length(Text), @Block[0]);
  Write('read ', Result, ' bytes:');
  for I := 0 to Result - 1 do
    Write(' ', IntToHex(Block[I], 2));
  WriteLn;

{$IFDEF TAVRIX_DIRECT}
  Result := Mem_Receive(@Area, @PushedAddress, @Pushed[0]);
  if Result > 0 then
    WriteLn('pushed: area ', Area, ', address ', PushedAddress, ', ', Result, ' bytes');
{$ELSE}
  Result := Mem_Receive(@Pushed[0]);
  if Result > 0 then
    WriteLn('pushed: ', Result, ' bytes');
  Mem_Close;
{$ENDIF}
end.
