{ tavrix for Free Pascal and Delphi: the calls of one build of the library.

  The threaded build by default; define TAVRIX_DIRECT (fpc -dTAVRIX_DIRECT,
  or Delphi's project conditional defines) for the direct build. Both builds
  are named tavrix.dll (libtavrix.so elsewhere); a program uses one of them.

  On Windows every call is stdcall and the DLL is 32-bit: build for Win32
  (i386-win32), never Win64. Elsewhere the calls are cdecl. Every 32-bit value
  is an Int32 (the address of a block too: addresses above $7FFFFFFF are
  negative, or pass Int32(UInt32Value)); buffers are passed by their first
  byte, @Buffer[0]; the server's address is 8-bit text:
  PAnsiChar(AnsiString(Text)), never PChar of a Delphi string.

  The compiled unit (tavrix.ppu, tavrix.dcu) is one build's: compile each
  build's units into a folder of its own (fpc -FU<folder>, Delphi's unit
  output directory), or a program of the other build picks up the stale
  unit. A program can check with TavrixDirectBuild, as example.pas does. }
unit tavrix;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

{ The Windows DLLs are 32-bit, and a 64-bit Windows program cannot load one
  (Windows would stop it at its start with 0xc000007b): a Win64 build of
  the program stops here instead. }
{$IFDEF MSWINDOWS}
  {$IF DEFINED(CPU64) OR DEFINED(WIN64)}
    {$MESSAGE FATAL 'tavrix.dll is a 32-bit DLL, which a 64-bit Windows program cannot load: build the program for 32-bit Windows (i386-win32: fpc -Pi386 -Twin32; the 32-bit Windows platform in Lazarus or Delphi)'}
  {$IFEND}
{$ENDIF}

interface

{$IFNDEF FPC}
  {$IF CompilerVersion < 20}
type
  Int32 = LongInt;
  UInt32 = LongWord;
  {$IFEND}
{$ENDIF}

type
  PTavrixUInt32 = ^UInt32;

const
{$IFDEF MSWINDOWS}
  TavrixLibrary = 'tavrix.dll';
{$ELSE}
  TavrixLibrary = 'tavrix';
{$ENDIF}

  TavrixMaxBlock = 7992;          { largest read or write }
{$IFDEF TAVRIX_DIRECT}
  TavrixDirectBuild = True;       { which build this unit was compiled for }
  TavrixMaxData = 7997;           { largest Mem_TransData }
  TavrixReceiveBytes = 7997;      { room the destination of Mem_Receive needs }
{$ELSE}
  TavrixDirectBuild = False;
  TavrixMaxData = 7996;
  TavrixReceiveBytes = 7999;
{$ENDIF}

{ 1 connected; -1 no endpoint on localPort (0: the system chooses). }
function Mem_Connect(address: PAnsiChar; peerPort, localPort: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixLibrary name 'Mem_Connect';

{ 1 sent; 0 refused (length outside 0 to TavrixMaxData); -1 not sent. }
function Mem_TransData(data: PByte; length: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixLibrary name 'Mem_TransData';

{$IFDEF TAVRIX_DIRECT}
{ One look for a pushed message: the number of data bytes written to
  destination (room for TavrixReceiveBytes), with the write's area and
  address (0 and 0 for a data message); 0 none taken, area and address
  untouched. }
function Mem_Receive(area: PByte; address: PTavrixUInt32; destination: PByte): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixLibrary name 'Mem_Receive';
{$ELSE}
{ The oldest pushed message without its type byte (room for
  TavrixReceiveBytes): its byte count, 0 when none waits. }
function Mem_Receive(destination: PByte): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixLibrary name 'Mem_Receive';

{ Stops the receiver thread and closes the endpoint: call it before the
  program ends. }
procedure Mem_Close;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixLibrary name 'Mem_Close';
{$ENDIF}

{ 1 or 2, the server's result; -1 no answer (threaded: 0 another
  registration in progress). }
function Mem_Reg(registration: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixLibrary name 'Mem_Reg';

{ The length read into destination; 0 refused or a read of 0; -1 no answer. }
function Mem_Read(area, address, length: Int32; destination: PByte): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixLibrary name 'Mem_Read';

{ The server's status byte 0 to 255 (1 stored); 0 also refused; -1 no answer. }
function Mem_Write(area: Int32; source: PByte; address, length: Int32): Int32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixLibrary name 'Mem_Write';

implementation

end.
