{ A first host of the session build: opens a session, registers, writes a
  block, reads it back, shows the link and what the server pushed.
    session_example [ADDRESS [PORT]]     (127.0.0.1 9100 by default) }
program session_example;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, tavrix_session;

procedure Fail(const what: string; result: Int32);
begin
  WriteLn(what, ': ', Tavrix_ResultText(result));
  Halt(1);
end;

var
  Address, Text: AnsiString;
  Port, Session, Result: Int32;
  Block: array[0..15] of Byte;
  Payload: array[0..TAVRIX_MAX_PAYLOAD - 1] of Byte;
  Message: TTavrixPushed;
  Link: TTavrixLink;
begin
  Address := '127.0.0.1';
  Port := 9100;
  if ParamCount >= 1 then
    Address := AnsiString(ParamStr(1));
  if ParamCount >= 2 then
    Port := StrToInt(ParamStr(2));

  Session := Tavrix_Open(PAnsiChar(Address), Port, 0, nil);  { nil: the legacy waits }
  if Session < 0 then
    Fail('open', Session);
  Result := Tavrix_Register(Session, 1, 0);                   { 0: the session's time limit }
  if Result < 0 then
    Fail('register', Result);
  WriteLn('registration: ', Result);

  Text := 'hello';
  Result := Tavrix_Write(Session, 0, $100, Length(Text), PAnsiChar(Text), 500);
  if Result < 0 then
    Fail('write', Result);
  WriteLn('write status: ', Result);
  Result := Tavrix_Read(Session, 0, $100, Length(Text), @Block[0], 500);
  if Result < 0 then
    Fail('read', Result);
  SetString(Text, PAnsiChar(@Block[0]), Result);
  WriteLn('read: ', Text);

  Link.Size := SizeOf(Link);
  Tavrix_Link(Session, @Link);
  WriteLn('link: state ', Link.State, ', heard ', Link.MsSinceHeard, ' ms ago');

  Message.Size := SizeOf(Message);
  repeat
    Result := Tavrix_Receive(Session, @Message, @Payload[0], SizeOf(Payload), 0);
    if Result >= 0 then
      WriteLn('pushed: kind ', Message.Kind, ', area ', Message.Area, ', address ',
              Message.Address, ', ', Result, ' bytes');
  until Result < 0;
  Tavrix_Close(Session);
end.
