{ tavrix for Free Pascal and Delphi: the calls of the session build.

  Any number of sessions per process, each with its own server; any thread
  may call on any session. On Windows every call is stdcall from the 32-bit
  tavrix-session.dll: build for Win32 (i386-win32), never Win64. Elsewhere
  the calls are cdecl from libtavrix-session.so. The unit can be used beside
  tavrix.pas (the legacy calls); the two libraries are separate.

  A result of 0 or more is the call's answer; a negative one is a
  TAVRIX_ code and means only that (Tavrix_ResultText gives its text).
  Records start with their own size: set it to SizeOf(the record) before a
  call. Buffers are passed by their first byte, @Buffer[0]; the server's
  address is 8-bit text: PAnsiChar(AnsiString(Text)). Each call's page:
  docs/session/.

  A callback runs on the library's own thread. Free Pascal on Linux and
  other Unix systems has no thread manager unless the program's first unit
  is cthreads, and a callback that then uses strings, the heap or
  exceptions crashes the program (runtime error 217 or a segmentation
  fault): there Tavrix_SetCallback raises ETavrixNoThreadManager instead of
  setting a callback. }
unit tavrix_session;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$PACKRECORDS C}
{$ENDIF}

{ The Windows DLLs are 32-bit, and a 64-bit Windows program cannot load one
  (Windows would stop it at its start with 0xc000007b): a Win64 build of
  the program stops here instead. }
{$IFDEF MSWINDOWS}
  {$IF DEFINED(CPU64) OR DEFINED(WIN64)}
    {$MESSAGE FATAL 'tavrix-session.dll is a 32-bit DLL, which a 64-bit Windows program cannot load: build the program for 32-bit Windows (i386-win32: fpc -Pi386 -Twin32; the 32-bit Windows platform in Lazarus or Delphi)'}
  {$IFEND}
{$ENDIF}

interface

{$IFNDEF MSWINDOWS}
  {$IFDEF FPC}
uses
  SysUtils;
  {$ENDIF}
{$ENDIF}

{$IFNDEF FPC}
  {$IF CompilerVersion < 20}
type
  Int32 = LongInt;
  UInt32 = LongWord;
  {$IFEND}
{$ENDIF}

const
{$IFDEF MSWINDOWS}
  TavrixSessionLibrary = 'tavrix-session.dll';
{$ELSE}
  TavrixSessionLibrary = 'tavrix-session';
{$ENDIF}

  { Results }
  TAVRIX_OK = 0;
  TAVRIX_TIMEOUT = -1;          { the time ran out: sent, no answer; or no message }
  TAVRIX_BUSY = -2;             { the limit ended before the request's turn; nothing sent }
  TAVRIX_BAD_ARGUMENT = -3;     { an argument out of range; nothing done }
  TAVRIX_CLOSED = -4;           { the session is closed, or the handle never named one }
  TAVRIX_SOCKET_FAILED = -5;    { the system refused to open, bind or send }
  TAVRIX_NOTHING_WAITING = -6;  { Tavrix_Receive with no wait: no message queued }
  TAVRIX_NO_RESOURCES = -7;     { no memory, table room, thread, descriptor or event }
  TAVRIX_CANCELLED = -8;        { a started request cancelled before it completed }

  { Limits }
  TAVRIX_MAX_BLOCK = 7992;      { bytes of a read or a write }
  TAVRIX_MAX_PAYLOAD = 7997;    { bytes of a data message, and of any pushed payload }
  TAVRIX_MAX_SESSIONS = 4096;   { sessions open at once }
  TAVRIX_SESSION_SLOTS = 16;    { the default window: requests under way at once per session }
  TAVRIX_MAX_WINDOW = 256;      { the largest window }
  TAVRIX_MAX_BATCH = 65536;     { entries of one batch }

  { Pushed message kinds, link states and callback events }
  TAVRIX_PUSHED_WRITE = 1;
  TAVRIX_PUSHED_DATA = 2;
  TAVRIX_LINK_NOTHING_HEARD = 0;
  TAVRIX_LINK_ANSWERING = 1;
  TAVRIX_LINK_NOT_ANSWERING = 2;
  TAVRIX_EVENT_PUSHED = 1;
  TAVRIX_EVENT_LINK = 2;
  TAVRIX_EVENT_COMPLETED = 4;
  { Log levels and what a log line tells of (Tavrix_SetLog, not declared here). }
  TAVRIX_LOG_OFF = 0;
  TAVRIX_LOG_WARNING = 1;
  TAVRIX_LOG_INFO = 2;
  TAVRIX_LOG_DEBUG = 3;
  TAVRIX_LOG_OPENED = 1;
  TAVRIX_LOG_CLOSED = 2;
  TAVRIX_LOG_LINK = 3;
  TAVRIX_LOG_RESENT = 4;
  TAVRIX_LOG_REFUSED = 5;
  TAVRIX_LOG_DROPPED = 6;

type
  { Options of a session; zero fields take the legacy values. }
  TTavrixOptions = record
    Size: Int32;                { SizeOf(TTavrixOptions) }
    WaitMs: Int32;              { wait per send, 1 to 600000; 0: 1000 }
    Sends: Int32;               { sends of a request at most, 1 to 100; 0: 3 }
    QueueDepth: Int32;          { pushed messages kept, 1 to 100000; 0: 20 }
    DropNewest: Int32;          { a full queue drops: 0 the oldest, 1 the newest }
    QueueBytes: Int32;          { payload bytes kept, 7997 to 16777216; 0: 32768 }
    ReceiveBufferBytes: Int32;  { socket receive buffer, 1 to 16777216; 0: sized for the window; -1 the system's }
    SendBufferBytes: Int32;     { socket send buffer, 1 to 16777216; 0: 30000; -1 the system's }
    Window: Int32;              { requests under way at once, 1 to 256; 0: 16 }
    SteadyWaits: Int32;         { 1: no random factor on the waits after a send }
    DoubleWaits: Int32;         { 1: each wait twice the one before }
    WaitFromRoundTrip: Int32;   { 1: waits from the measured round trip, at most WaitMs }
    WaitFloorMs: Int32;         { the least such wait, 1 to 600000; 0: 20 }
  end;
  PTavrixOptions = ^TTavrixOptions;

  { A pushed message as Tavrix_Receive hands it over. }
  TTavrixPushed = record
    Size: Int32;                { SizeOf(TTavrixPushed) }
    Kind: Int32;                { TAVRIX_PUSHED_WRITE or TAVRIX_PUSHED_DATA }
    Area: Int32;                { a write's area, 0 to 255; 0 for data }
    Address: UInt32;            { a write's address; 0 for data }
    Length: Int32;              { payload bytes, 0 to 7997 }
    Dropped: Int32;             { messages dropped (full queue) since the previous one taken }
  end;
  PTavrixPushed = ^TTavrixPushed;

  { The link as the session has heard it, 60 bytes. The fields after
    Unmatched are filled only for a Size of 60 or more: what the session's
    requests met (counts stop at 2147483647), and the round trip measured
    from answers to requests sent once (microseconds; -1 while none is). }
  TTavrixLink = record
    Size: Int32;                { SizeOf(TTavrixLink) }
    State: Int32;               { TAVRIX_LINK_ }
    MsSinceHeard: Int32;        { since the last datagram from the server; -1 nothing heard }
    TimeoutsInARow: Int32;      { timeouts since the server was last heard }
    Dropped: Int32;             { pushed messages dropped by a full queue }
    Refused: Int32;             { datagrams refused: another source, junk, short, long }
    Unmatched: Int32;           { answers no call was waiting for }
    Sent: Int32;                { sends the system took }
    Resent: Int32;              { ... of which were resends }
    AnsweredFirst: Int32;       { requests answered at their first send }
    AnsweredAfterResend: Int32; { requests answered after a resend }
    TimedOut: Int32;            { requests that ended with TAVRIX_TIMEOUT }
    RoundTripUs: Int32;         { the last one measured }
    SmoothedRoundTripUs: Int32; { smoothed }
    LeastRoundTripUs: Int32;    { the least }
  end;
  PTavrixLink = ^TTavrixLink;

  { Where Tavrix_WaitHandle puts the handle: pointer-sized. }
  PTavrixHandle = ^NativeInt;

  { A batch's lists, each passed by its first entry: @Areas[0]. }
  PTavrixInt32 = ^Int32;
  PTavrixAddress = ^UInt32;

  { Run on the library's callback thread with TAVRIX_EVENT_ bits. }
  TTavrixCallback = procedure(session, events: Int32; context: Pointer);
    {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}

{$IFNDEF MSWINDOWS}
  {$IFDEF FPC}
  { Raised by Tavrix_SetCallback in a program without a thread manager. }
  ETavrixNoThreadManager = class(Exception);
  {$ENDIF}
{$ENDIF}

{ The session handle (1 or more) of a new session with the server at address
  and port, on localPort (0: the system chooses); options may be nil. }
function Tavrix_Open(address: PAnsiChar; port, localPort: Int32; options: PTavrixOptions): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_Open';

{ Closes the session: calls waiting in it return TAVRIX_CLOSED at once. }
function Tavrix_Close(session: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_Close';

{ The session's local port, 1 to 65535. }
function Tavrix_LocalPort(session: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_LocalPort';

{ The server's result, 1 or 2. timeLimitMs 0: the session's default. }
function Tavrix_Register(session, registration, timeLimitMs: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_Register';

{ The length read into destination (0 to 7992 bytes). }
function Tavrix_Read(session, area: Int32; address: UInt32; length: Int32; destination: Pointer;
  timeLimitMs: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_Read';

{ The server's status byte, 0 to 255. }
function Tavrix_Write(session, area: Int32; address: UInt32; length: Int32; source: Pointer;
  timeLimitMs: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_Write';

{ A batch: entry i reads lengths[i] bytes (0 to 7992) at addresses[i] of
  areas[i] into buffer, the blocks one after another (bufferBytes at least
  their sum), and gets Tavrix_Read's result in results[i]; count 1 to
  TAVRIX_MAX_BATCH. The entries spread over the session's window, and
  timeLimitMs (0: the session's) bounds the whole batch: an entry whose turn
  did not come within it gets TAVRIX_BUSY. The count of entries that
  succeeded; TAVRIX_BAD_ARGUMENT or TAVRIX_CLOSED with nothing done. }
function Tavrix_ReadBatch(session, count: Int32; areas: PTavrixInt32; addresses: PTavrixAddress;
  lengths: PTavrixInt32; buffer: Pointer; bufferBytes: Int32; results: PTavrixInt32;
  timeLimitMs: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_ReadBatch';

{ The same for writes from buffer: results[i] is Tavrix_Write's result. }
function Tavrix_WriteBatch(session, count: Int32; areas: PTavrixInt32; addresses: PTavrixAddress;
  lengths: PTavrixInt32; buffer: Pointer; bufferBytes: Int32; results: PTavrixInt32;
  timeLimitMs: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_WriteBatch';

{ Sends one data message (0 to 7997 bytes) once: 0. }
function Tavrix_Send(session: Int32; data: Pointer; length: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_Send';

{ The oldest pushed message into message and its payload into buffer: the
  payload length. waitMs 0 does not wait (TAVRIX_NOTHING_WAITING). }
function Tavrix_Receive(session: Int32; message: PTavrixPushed; buffer: Pointer;
  capacity, waitMs: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_Receive';

{ A handle signalled while a pushed message waits or a link change is unseen:
  a file descriptor (Linux) or an event HANDLE (Windows). Never close it. }
function Tavrix_WaitHandle(session: Int32; handle: PTavrixHandle): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_WaitHandle';

{ Sets the session's callback (nil: none) and its context. Free Pascal
  outside Windows: raises ETavrixNoThreadManager, setting nothing, when the
  program has no thread manager (cthreads is not its first unit). }
{$IFDEF MSWINDOWS}
function Tavrix_SetCallback(session: Int32; callback: TTavrixCallback; context: Pointer): Int32;
  stdcall; external TavrixSessionLibrary name 'Tavrix_SetCallback';
{$ELSE}
  {$IFDEF FPC}
function Tavrix_SetCallback(session: Int32; callback: TTavrixCallback; context: Pointer): Int32;
  {$ELSE}
function Tavrix_SetCallback(session: Int32; callback: TTavrixCallback; context: Pointer): Int32;
  cdecl; external TavrixSessionLibrary name 'Tavrix_SetCallback';
  {$ENDIF}
{$ENDIF}

{ Fills link and marks its change seen: the state (TAVRIX_LINK_). }
function Tavrix_Link(session: Int32; link: PTavrixLink): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_Link';

{ A constant text for a result: 'ok' for 0 and above. }
function Tavrix_ResultText(result: Int32): PAnsiChar;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_ResultText';

implementation

{$IFNDEF MSWINDOWS}
  {$IFDEF FPC}
function SetCallbackExport(session: Int32; callback: TTavrixCallback; context: Pointer): Int32;
  cdecl; external TavrixSessionLibrary name 'Tavrix_SetCallback';

function Tavrix_SetCallback(session: Int32; callback: TTavrixCallback; context: Pointer): Int32;
var
  Manager: TThreadManager;
begin
  if Assigned(callback) then
  begin
    { Without cthreads the system unit's thread manager is the one that
      has no InitManager: threadvars, the heap and strings are not safe on
      another thread. }
    if not GetThreadManager(Manager) or not Assigned(Manager.InitManager) then
      raise ETavrixNoThreadManager.Create('Tavrix_SetCallback: the callback would run on the '
        + 'library''s own thread, and this program has no thread manager: make cthreads the '
        + 'first unit of the program (uses cthreads, ...), or wait with Tavrix_Receive instead');
    { What BeginThread does for a thread of the program's own: the heap
      and the runtime lock from now on. }
    IsMultiThread := True;
  end;
  Result := SetCallbackExport(session, callback, context);
end;
  {$ENDIF}
{$ENDIF}

end.
