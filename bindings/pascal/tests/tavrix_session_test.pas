{ The session unit against two reference servers at once:
    tavrix_session_test PORT1 PORT2   (the servers listen on 127.0.0.1)
  Two sessions on the first server (one pushes to the other through it) and
  one on the second; each sees only its own server. Prints one line per
  check and exits with 1 when any failed. }
program tavrix_session_test;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  {$IFDEF UNIX} cthreads, {$ENDIF} { first: the callback runs on the library's thread }
  SysUtils, tavrix_session;

var
  Failures: Integer = 0;
  Calls: Int32 = 0;
  Events: Int32 = 0;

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

function Text(buffer: PByte; count: Integer): AnsiString;
begin
  SetString(Result, PAnsiChar(buffer), count);
end;

procedure Pushed(session, bits: Int32; context: Pointer);
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
var
  Line: string;
begin
  { strings and the heap, as a host's callback uses them }
  Line := Format('session %d: events %d', [session, bits]);
  if (PInt32(context)^ = session) and (Pos(IntToStr(session), Line) > 0) then
  begin
    InterlockedExchange(Events, bits);
    InterlockedIncrement(Calls);
  end;
end;

var
  Options: TTavrixOptions;
  Message: TTavrixPushed;
  Link: TTavrixLink;
  Handle: NativeInt;
  First, Pusher, Second, Silent, Closed, Count, I: Int32;
  Port1, Port2: Int32;
  Buffer: array[0..TAVRIX_MAX_PAYLOAD - 1] of Byte;
  Large: array[0..TAVRIX_MAX_PAYLOAD - 1] of Byte;
  Started: TDateTime;
  Elapsed: Double;
  One, Two, Abc, Xy: AnsiString;

begin
  if ParamCount <> 2 then
  begin
    WriteLn('usage: tavrix_session_test PORT1 PORT2');
    Halt(2);
  end;
  Port1 := StrToInt(ParamStr(1));
  Port2 := StrToInt(ParamStr(2));
  One := 'one';
  Two := 'two';
  Abc := 'abc';
  Xy := 'xy';

  CheckEqual(52, SizeOf(TTavrixOptions), 'options record: 52 bytes, as the header''s');
  CheckEqual(24, SizeOf(TTavrixPushed), 'pushed record: 24 bytes');
  CheckEqual(60, SizeOf(TTavrixLink), 'link record: 60 bytes');

  FillChar(Options, SizeOf(Options), 0);
  Options.Size := SizeOf(Options);
  Options.WaitMs := 500;
  First := Tavrix_Open('127.0.0.1', Port1, 0, @Options);
  Pusher := Tavrix_Open('127.0.0.1', Port1, 0, nil);
  Second := Tavrix_Open('127.0.0.1', Port2, 0, nil);
  Check((First > 0) and (Pusher > 0) and (Second > 0), 'three sessions open');
  Check((First <> Pusher) and (Pusher <> Second) and (First <> Second), 'each its own handle');
  Check((Tavrix_LocalPort(First) > 0) and (Tavrix_LocalPort(First) <> Tavrix_LocalPort(Second)),
        'local ports chosen by the system');

  CheckEqual(1, Tavrix_Register(First, 1, 0), 'first registration');
  CheckEqual(2, Tavrix_Register(First, 1, 0), 'second registration');
  CheckEqual(1, Tavrix_Register(Pusher, 1, 0), 'the pusher registered');
  CheckEqual(1, Tavrix_Register(Second, 1, 0), 'registered with the second server');

  { the same address on both servers, each session sees its own }
  CheckEqual(1, Tavrix_Write(First, 3, $102, 3, @One[1], 0), 'write to the first server');
  CheckEqual(1, Tavrix_Write(Second, 3, $102, 3, @Two[1], 0), 'write to the second server');
  CheckEqual(3, Tavrix_Read(First, 3, $102, 3, @Buffer[0], 0), 'read from the first server');
  Check(Text(@Buffer[0], 3) = 'one', 'the first server''s block');
  CheckEqual(3, Tavrix_Read(Second, 3, $102, 3, @Buffer[0], 1000), 'read from the second server');
  Check(Text(@Buffer[0], 3) = 'two', 'the second server''s block');
  CheckEqual(0, Tavrix_Write(First, 0, $FFFFFF00, 1, @One[1], 0), 'status outside every area');

  for I := 0 to High(Large) do
    Large[I] := I mod 251;
  CheckEqual(1, Tavrix_Write(First, 1, 0, TAVRIX_MAX_BLOCK, @Large[0], 0), 'largest write');
  CheckEqual(TAVRIX_MAX_BLOCK, Tavrix_Read(First, 1, 0, TAVRIX_MAX_BLOCK, @Buffer[0], 0), 'largest read');
  Check(CompareMem(@Large[0], @Buffer[0], TAVRIX_MAX_BLOCK), 'largest read gives what was written');

  { refused, nothing sent }
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_Read(First, 1, 0, TAVRIX_MAX_BLOCK + 1, @Buffer[0], 0),
             'read one byte too long');
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_Send(First, @Large[0], TAVRIX_MAX_PAYLOAD + 1),
             'data message one byte too long');
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_Register(First, 256, 0), 'registration 256');
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_Open('127.0.0.1', 0, 0, nil), 'open on port 0');
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_Open('not an address', Port1, 0, nil), 'open on a name');

  { pushed messages keep their kind, area and address }
  Message.Size := SizeOf(Message);
  CheckEqual(TAVRIX_NOTHING_WAITING, Tavrix_Receive(First, @Message, @Buffer[0], SizeOf(Buffer), 0),
             'nothing pushed yet');
  CheckEqual(1, Tavrix_Write(Pusher, 2, $110, 3, @Abc[1], 0), 'the pusher''s write stored');
  CheckEqual(0, Tavrix_Send(Pusher, @Xy[1], 2), 'the pusher''s data message sent');
  Count := Tavrix_Receive(First, @Message, @Buffer[0], SizeOf(Buffer), 2000);
  Check((Count = 3) and (Message.Kind = TAVRIX_PUSHED_WRITE) and (Message.Area = 2)
        and (Message.Address = $110) and (Message.Length = 3) and (Text(@Buffer[0], 3) = 'abc'),
        'pushed write: kind, area, address and data');
  Count := Tavrix_Receive(First, @Message, @Buffer[0], SizeOf(Buffer), 2000);
  Check((Count = 2) and (Message.Kind = TAVRIX_PUSHED_DATA) and (Message.Area = 0)
        and (Message.Address = 0) and (Text(@Buffer[0], 2) = 'xy'), 'pushed data: kind and data');
  Count := Tavrix_Receive(Second, @Message, @Buffer[0], SizeOf(Buffer), 0);
  CheckEqual(TAVRIX_NOTHING_WAITING, Count, 'the second server''s session got none of it');

  { a payload larger than the buffer stays queued, its size told }
  CheckEqual(0, Tavrix_Send(Pusher, @Large[0], 100), 'a data message of 100 bytes');
  CheckEqual(TAVRIX_BAD_ARGUMENT, Tavrix_Receive(First, @Message, @Buffer[0], 10, 2000),
             'a buffer of 10 bytes is too small');
  CheckEqual(100, Message.Length, 'the message''s size told');
  CheckEqual(100, Tavrix_Receive(First, @Message, @Buffer[0], SizeOf(Buffer), 0), 'then taken');

  { the link, the wait handle and the callback }
  Link.Size := SizeOf(Link);
  CheckEqual(TAVRIX_LINK_ANSWERING, Tavrix_Link(First, @Link), 'link answering');
  Check((Link.State = TAVRIX_LINK_ANSWERING) and (Link.MsSinceHeard >= 0) and (Link.TimeoutsInARow = 0),
        'link record filled');
  { every request of the first session was answered: 2 registrations, 3 writes, 2 reads }
  CheckEqual(7, Link.AnsweredFirst + Link.AnsweredAfterResend, 'requests answered');
  CheckEqual(7, Link.Sent - Link.Resent, 'first sends');
  CheckEqual(0, Link.TimedOut, 'none timed out');
  Check((Link.LeastRoundTripUs > 0) and (Link.LeastRoundTripUs <= Link.RoundTripUs)
        and (Link.SmoothedRoundTripUs > 0),
        Format('round trips: last %d, smoothed %d, least %d us',
               [Link.RoundTripUs, Link.SmoothedRoundTripUs, Link.LeastRoundTripUs]));
  CheckEqual(0, Tavrix_WaitHandle(First, @Handle), 'wait handle');
  Check(Handle <> 0, 'wait handle given');
  CheckEqual(0, Tavrix_SetCallback(First, Pushed, @First), 'callback set');
  CheckEqual(0, Tavrix_Send(Pusher, @Xy[1], 2), 'a data message for the callback');
  Started := Now;
  while (InterlockedCompareExchange(Calls, 0, 0) = 0) and ((Now - Started) * 86400 < 5) do
    Sleep(1);
  Check(InterlockedCompareExchange(Calls, 0, 0) > 0, 'callback run for the pushed message');
  Check(InterlockedCompareExchange(Events, 0, 0) and TAVRIX_EVENT_PUSHED <> 0, 'its event bits');
  CheckEqual(0, Tavrix_SetCallback(First, nil, nil), 'callback removed');

  { a time limit on a session whose server never answers }
  Silent := Tavrix_Open('127.0.0.1', Tavrix_LocalPort(Pusher), 0, nil);
  Started := Now;
  CheckEqual(TAVRIX_TIMEOUT, Tavrix_Read(Silent, 1, 0, 1, @Buffer[0], 200), 'no answer in 200 ms');
  Elapsed := (Now - Started) * 86400000;
  Check((Elapsed >= 150) and (Elapsed < 1500), Format('ended after %.0f ms', [Elapsed]));
  Link.Size := SizeOf(Link);
  Tavrix_Link(Silent, @Link);
  CheckEqual(1, Link.TimeoutsInARow, 'one timeout in a row');
  Check((Link.Sent = 1) and (Link.Resent = 0) and (Link.TimedOut = 1) and (Link.AnsweredFirst = 0)
        and (Link.RoundTripUs = -1) and (Link.SmoothedRoundTripUs = -1) and (Link.LeastRoundTripUs = -1),
        Format('one send, timed out, no round trip: %d sent, %d timed out, %d us',
               [Link.Sent, Link.TimedOut, Link.RoundTripUs]));
  Check(string(Tavrix_ResultText(TAVRIX_TIMEOUT)) <> '', 'a text for a timeout');
  Check(string(Tavrix_ResultText(0)) = 'ok', 'ok for 0');

  { closed handles }
  Closed := Silent;
  CheckEqual(0, Tavrix_Close(Silent), 'close');
  CheckEqual(TAVRIX_CLOSED, Tavrix_Close(Closed), 'close again');
  CheckEqual(TAVRIX_CLOSED, Tavrix_Read(Closed, 1, 0, 1, @Buffer[0], 0), 'read on a closed session');
  CheckEqual(TAVRIX_CLOSED, Tavrix_Register(12345, 1, 0), 'a handle that never named a session');
  CheckEqual(0, Tavrix_Close(First), 'first closed');
  CheckEqual(0, Tavrix_Close(Pusher), 'pusher closed');
  CheckEqual(1, Tavrix_Read(Second, 3, $102, 1, @Buffer[0], 0), 'the second still answers');
  CheckEqual(0, Tavrix_Close(Second), 'second closed');

  if Failures > 0 then
  begin
    WriteLn(Failures, ' check(s) failed');
    Halt(1);
  end;
end.
