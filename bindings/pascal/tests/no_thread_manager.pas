{ A program without cthreads (Free Pascal on Linux): Tavrix_SetCallback
  refuses a callback with ETavrixNoThreadManager, whose message names the
  fix, and sets nothing; removing one (nil) still works. No server needed:
  opening sends nothing. Exits with 1 when a check failed. }
program no_thread_manager;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  SysUtils, tavrix_session;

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

procedure Pushed(session, bits: Int32; context: Pointer); cdecl;
begin
end;

var
  Session, Result: Int32;
  Refusal: string;
begin
  Session := Tavrix_Open('127.0.0.1', 9, 0, nil);
  Check(Session > 0, 'session opened');
  Refusal := '';
  Result := -100;
  try
    Result := Tavrix_SetCallback(Session, Pushed, nil);
  except
    on E: ETavrixNoThreadManager do
      Refusal := E.Message;
  end;
  Check(Refusal <> '', Format('a callback refused without a thread manager (the call gave %d)', [Result]));
  Check(Pos('make cthreads the first unit', Refusal) > 0, 'the message names the fix: ' + Refusal);
  Check(Tavrix_SetCallback(Session, nil, nil) = TAVRIX_OK, 'no callback: set');
  Check(Tavrix_Close(Session) = TAVRIX_OK, 'closed');
  if Failures > 0 then
    Halt(1);
end.
