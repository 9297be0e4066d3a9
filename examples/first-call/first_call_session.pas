program first_call_session;
{$MODE DELPHI}
uses tavrix_session;
var
  Text: AnsiString;
  Block: array[0..4] of Byte;
  Session, Count: Int32;
begin
  Session := Tavrix_Open('127.0.0.1', 9100, 0, nil); { the server at 127.0.0.1:9100 }
  if Session < 0 then Halt(1);
  WriteLn('registration: ', Tavrix_Register(Session, 1, 0)); { 0: the session's limit }
  Text := 'hello';
  WriteLn('write status: ', Tavrix_Write(Session, 0, $100, Length(Text), PAnsiChar(Text), 500));
  Count := Tavrix_Read(Session, 0, $100, Length(Block), @Block[0], 500);
  if Count < 0 then begin { TAVRIX_TIMEOUT, TAVRIX_CLOSED, ... }
    WriteLn(StdErr, 'read: ', Tavrix_ResultText(Count));
    Halt(1);
  end;
  SetString(Text, PAnsiChar(@Block[0]), Count);
  WriteLn('read: ', Text);
  Tavrix_Close(Session);
end.
