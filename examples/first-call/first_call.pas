program first_call;
{$MODE DELPHI}
uses tavrix;
var
  Text: AnsiString;
  Block: array[0..4] of Byte;
  Count: Int32;
begin
  if Mem_Connect('127.0.0.1', 9100, 0) <> 1 then Halt(1); { the server at 127.0.0.1:9100 }
  WriteLn('registration: ', Mem_Reg(1));
  Text := 'hello';
  WriteLn('write status: ', Mem_Write(0, PByte(PAnsiChar(Text)), $100, Length(Text)));
  Count := Mem_Read(0, $100, Length(Block), @Block[0]);
  if Count < 0 then Halt(1); { -1: no answer }
  SetString(Text, PAnsiChar(@Block[0]), Count);
  WriteLn('read: ', Text);
  Mem_Close;
end.
