{ The calls of the shared vectors through the Pascal unit, one per line of
  the standard input, for run_vectors.py (threaded build, or direct with
  -dTAVRIX_DIRECT). Each line is answered by one line:
    connect PORT                  -> the result of Mem_Connect('127.0.0.1', PORT, 0)
    reg R                         -> the result of Mem_Reg(R)
    read AREA ADDRESS LENGTH      -> the result, then the hex of the
                                     destination's first LENGTH bytes
    write AREA ADDRESS HEX        -> the result of Mem_Write
    send HEX                      -> the result of Mem_TransData
  Numbers are decimal Int32s; HEX is "-" for no bytes. At the end of the
  input the threaded build's Mem_Close is called. }
program vector_calls;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, Classes, tavrix;

var
  Data: array[0..8191] of Byte;
  Destination: array[0..8191] of Byte;
  Line: string;
  Fields: TStringList;
  Count, I: Integer;
  Answer: string;

{ Data[] from hex text; returns the byte count. }
function FromHex(const text: string): Integer;
var
  at: Integer;
begin
  Result := 0;
  if text = '-' then
    Exit;
  at := 1;
  while at < Length(text) do
  begin
    Data[Result] := StrToInt('$' + Copy(text, at, 2));
    Inc(Result);
    Inc(at, 2);
  end;
end;

function Number(index: Integer): Int32;
begin
  Result := StrToInt(Fields[index]);
end;

begin
  Fields := TStringList.Create;
  Fields.Delimiter := ' ';
  Fields.StrictDelimiter := True;
  while not Eof(Input) do
  begin
    ReadLn(Line);
    Fields.DelimitedText := Line;
    if Fields.Count = 0 then
      Continue;
    if Fields[0] = 'connect' then
      Answer := IntToStr(Mem_Connect('127.0.0.1', Number(1), 0))
    else if Fields[0] = 'reg' then
      Answer := IntToStr(Mem_Reg(Number(1)))
    else if Fields[0] = 'read' then
    begin
      FillChar(Destination, SizeOf(Destination), 0);
      Answer := IntToStr(Mem_Read(Number(1), Number(2), Number(3), @Destination[0])) + ' ';
      for I := 0 to Number(3) - 1 do
        Answer := Answer + LowerCase(IntToHex(Destination[I], 2));
      if Number(3) <= 0 then
        Answer := Answer + '-';
    end
    else if Fields[0] = 'write' then
    begin
      Count := FromHex(Fields[3]);
      Answer := IntToStr(Mem_Write(Number(1), @Data[0], Number(2), Count));
    end
    else if Fields[0] = 'send' then
    begin
      Count := FromHex(Fields[1]);
      Answer := IntToStr(Mem_TransData(@Data[0], Count));
    end
    else
      Answer := 'unknown ' + Fields[0];
    WriteLn(Answer);
    Flush(Output);
  end;
{$IFNDEF TAVRIX_DIRECT}
  Mem_Close;
{$ENDIF}
  Fields.Free;
end.
