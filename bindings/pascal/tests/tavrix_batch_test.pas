{ The session unit's batches against a reference server:
    tavrix_batch_test PORT   (the server listens on 127.0.0.1)
  A batch of writes and one of reads, more entries than the window, each
  entry's result in its own place; an entry the server never answers among
  answered ones; the time limit of a whole batch; arguments a batch refuses
  with nothing done. Prints one line per check and exits with 1 when any
  failed. }
program tavrix_batch_test;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, tavrix_session;

const
  Entries = 40;         { ten times the window below }
  Outside = 7;          { the entry at an address outside every area }
  Largest = 12;         { the entry of TAVRIX_MAX_BLOCK bytes }
  Empty = 3;            { the entry of no bytes }
  BufferBytes = Entries * 64 + 2 * TAVRIX_MAX_BLOCK;  { room for an entry one byte too long too }

var
  Failures: Integer = 0;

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

var
  Areas, Lengths, Results: array[0..Entries - 1] of Int32;
  Addresses: array[0..Entries - 1] of UInt32;
  Written, Back: array[0..BufferBytes - 1] of Byte;
  Options: TTavrixOptions;
  Session, Silent, Closed, Total, I, J, At, Wrong: Int32;
  Started: TDateTime;
  Elapsed: Double;
  Block: array[0..3] of Byte;

{ Every entry's result is `expected` but the one at Outside, which is
  `outsideResult`; the first entry that is not, or -1. }
function FirstWrongResult(lengthsAreResults: Boolean; outsideResult: Int32): Int32;
var
  Entry, Expected: Int32;
begin
  Result := -1;
  for Entry := Entries - 1 downto 0 do
  begin
    if Entry = Outside then
      Expected := outsideResult
    else if lengthsAreResults then
      Expected := Lengths[Entry]
    else
      Expected := 1;
    if Results[Entry] <> Expected then
      Result := Entry;
  end;
end;

begin
  if ParamCount <> 1 then
  begin
    WriteLn('usage: tavrix_batch_test PORT');
    Halt(2);
  end;
  CheckEqual(52, SizeOf(TTavrixOptions), 'options record: 52 bytes, the waits covered');

  FillChar(Options, SizeOf(Options), 0);
  Options.Size := SizeOf(Options);
  Options.WaitMs := 100;
  Options.Sends := 2;
  Options.Window := 4;
  Session := Tavrix_Open('127.0.0.1', StrToInt(ParamStr(1)), 0, @Options);
  Check(Session > 0, 'session open with a window of 4');
  Check(Tavrix_Register(Session, 1, 0) > 0, 'registered');

  { entries of areas 1 to 3, each of its own length, one after another in
    the buffer; one of no bytes, one of the largest block, one outside }
  Total := 0;
  for I := 0 to Entries - 1 do
  begin
    Areas[I] := 1 + I mod 3;
    Addresses[I] := $200 + UInt32(I) * 64;
    Lengths[I] := 1 + (I * 7) mod 60;
    if I = Empty then
      Lengths[I] := 0;
    if I = Largest then
    begin
      Areas[I] := 4;
      Addresses[I] := 0;
      Lengths[I] := TAVRIX_MAX_BLOCK;
    end;
    if I = Outside then
      Addresses[I] := $FFFFFF00;
    for J := 0 to Lengths[I] - 1 do
      Written[Total + J] := (I * 31 + J) mod 256;
    Inc(Total, Lengths[I]);
  end;

  CheckEqual(Entries, Tavrix_WriteBatch(Session, Entries, @Areas[0], @Addresses[0], @Lengths[0],
             @Written[0], Total, @Results[0], 0), 'write batch: every entry succeeded');
  CheckEqual(-1, FirstWrongResult(False, 0),
             'write batch: status 1 for each entry, 0 for the one outside every area (first wrong entry)');

  { the entry outside every area gets no answer: it holds its place in the
    window until the batch's limit ends, a timeout, while the other entries
    are answered on the rest of the window }
  FillChar(Back, SizeOf(Back), $EE);
  CheckEqual(Entries - 1, Tavrix_ReadBatch(Session, Entries, @Areas[0], @Addresses[0], @Lengths[0],
             @Back[0], Total, @Results[0], 2000), 'read batch: all but the unanswered entry succeeded');
  CheckEqual(-1, FirstWrongResult(True, TAVRIX_TIMEOUT),
             'read batch: each entry''s length, a timeout for the one outside (first wrong entry)');
  At := 0;
  Wrong := -1;
  for I := 0 to Entries - 1 do
  begin
    if (I <> Outside) and (Wrong < 0) and not CompareMem(@Back[At], @Written[At], Lengths[I]) then
      Wrong := I;
    Inc(At, Lengths[I]);
  end;
  CheckEqual(-1, Wrong, 'read batch: each block what its entry wrote, in its place (first wrong entry)');
  CheckEqual(4, Tavrix_Read(Session, 4, 0, 4, @Block[0], 0), 'the largest entry''s area read alone');
  Check((Block[0] = (Largest * 31) mod 256) and (Block[3] = (Largest * 31 + 3) mod 256),
        'its first bytes are the batch''s');

  { refused with nothing done: the blocks keep what the first batch wrote }
  for I := 0 to Total - 1 do
    Back[I] := not Written[I];
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_WriteBatch(Session, Entries, @Areas[0], @Addresses[0],
             @Lengths[0], @Back[0], Total - 1, @Results[0], 0), 'a buffer one byte short of the blocks');
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_WriteBatch(Session, 0, @Areas[0], @Addresses[0],
             @Lengths[0], @Back[0], Total, @Results[0], 0), 'a batch of no entries');
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_ReadBatch(Session, TAVRIX_MAX_BATCH + 1, @Areas[0],
             @Addresses[0], @Lengths[0], @Back[0], Total, @Results[0], 0), 'a batch of 65537 entries');
  Lengths[Empty] := TAVRIX_MAX_BLOCK + 1;
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_WriteBatch(Session, Entries, @Areas[0], @Addresses[0],
             @Lengths[0], @Back[0], SizeOf(Back), @Results[0], 0), 'an entry of 7993 bytes');
  Lengths[Empty] := 0;
  Areas[Empty] := 256;
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_WriteBatch(Session, Entries, @Areas[0], @Addresses[0],
             @Lengths[0], @Back[0], Total, @Results[0], 0), 'an entry of area 256');
  Areas[Empty] := 1 + Empty mod 3;
  CheckEqual(4, Tavrix_Read(Session, 4, 0, 4, @Block[0], 0), 'the largest entry''s area read again');
  Check(Block[0] = (Largest * 31) mod 256, 'the refused batch wrote nothing');

  { the time limit bounds the whole batch: with a window of one and one send
    of 100 ms to a server that never answers, the first entry times out and
    the last two never get their turn within 150 ms }
  Options.Sends := 1;
  Options.Window := 1;
  Silent := Tavrix_Open('127.0.0.1', Tavrix_LocalPort(Session), 0, @Options);
  Check(Silent > 0, 'a session whose server never answers, window 1');
  Started := Now;
  CheckEqual(0, Tavrix_ReadBatch(Silent, 4, @Areas[0], @Addresses[0], @Lengths[0], @Back[0], Total,
             @Results[0], 150), 'nothing succeeded');
  Elapsed := (Now - Started) * 86400000;
  Check((Elapsed >= 100) and (Elapsed < 1500), Format('the batch ended after %.0f ms', [Elapsed]));
  CheckEqual(TAVRIX_TIMEOUT, Results[0], 'the first entry timed out');
  Check((Results[1] = TAVRIX_TIMEOUT) or (Results[1] = TAVRIX_BUSY), 'the second timed out or waited');
  CheckEqual(TAVRIX_BUSY, Results[2], 'the third never got its turn');
  CheckEqual(TAVRIX_BUSY, Results[3], 'the fourth never got its turn');

  Closed := Silent;
  CheckEqual(0, Tavrix_Close(Silent), 'closed');
  CheckEqual(TAVRIX_CLOSED, Tavrix_ReadBatch(Closed, 1, @Areas[0], @Addresses[0], @Lengths[0],
             @Back[0], Total, @Results[0], 0), 'a batch on a closed session');
  CheckEqual(0, Tavrix_Close(Session), 'the first session closed');

  if Failures > 0 then
  begin
    WriteLn(Failures, ' check(s) failed');
    Halt(1);
  end;
end.
