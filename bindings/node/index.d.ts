// Type declarations of the tavrix Node.js binding.
/// <reference types="node" />
import { EventEmitter } from 'node:events';

export type Build = 'threaded' | 'direct' | 'session';

export interface LoadOptions {
  /** The library file, or a folder holding it (in <build>/, in tavrix-direct/ or directly): the only place looked at then. */
  path?: string;
  /** The koffi module to load it with (as bundled with an application); by default the one this package depends on. */
  koffi?: unknown;
}

/** Bytes to write or send; text goes as UTF-8. */
export type Bytes = Buffer | ArrayBufferView | ArrayBuffer | string;

/**
 * A message the server pushed. The direct build reports `area` and
 * `address` (a data message shows as area 0, address 0). The threaded build
 * cannot tell a write from a data message: `data` is all that was delivered
 * (the message without its type byte), `area` and `address` are null;
 * `PushedMessage.split(data)` reads those bytes by their length fields.
 */
export class PushedMessage {
  constructor(data: Buffer, area?: number | null, address?: number | null);
  readonly data: Buffer;
  readonly area: number | null;
  readonly address: number | null;
  static split(bytes: Buffer): {
    kind: 'write' | 'data' | 'write-or-data' | 'unknown';
    area: number;
    address: number;
    data: Buffer;
  };
}

export interface ListenOptions {
  /** Milliseconds between looks, 1 or more; 10 by default. */
  interval?: number;
  /** false: the listener does not hold the process open (as after unref()). */
  ref?: boolean;
}

/** Takes pushed messages at an interval until close(). */
export class Listener extends EventEmitter implements AsyncIterable<PushedMessage> {
  readonly interval: number;
  readonly closed: boolean;
  close(): void;
  ref(): this;
  unref(): this;
  on(event: 'message', listener: (message: PushedMessage) => void): this;
  on(event: 'error', listener: (error: Error) => void): this;
  on(event: 'close', listener: () => void): this;
  once(event: 'message', listener: (message: PushedMessage) => void): this;
  once(event: 'error', listener: (error: Error) => void): this;
  once(event: 'close', listener: () => void): this;
  [Symbol.asyncIterator](): AsyncIterator<PushedMessage>;
}

interface ClientBase {
  readonly build: Build;
  /** The library file loaded. */
  readonly path: string;
  /** Whether the last connect() succeeded (and close() has not been called since). */
  readonly connected: boolean;
  /** The koffi functions of every call, for direct use; they bypass the client's lines and checks. */
  readonly functions: Record<string, ((...args: unknown[]) => unknown) & { async(...args: unknown[]): void }>;
  /** Sets the server and binds localPort (0: the system chooses). ConnectFailedError for -1. */
  connect(serverAddress: string, serverPort: number, localPort?: number): Promise<void>;
  /** Sends one data message. SendFailedError when the send failed. */
  send(data: Bytes): Promise<void>;
  /** The server's result, 1 or 2. NoAnswerError when no answer came in time. */
  register(registration: number): Promise<number>;
  /** The block read. NoAnswerError when no answer came in time. */
  read(area: number, address: number, length: number): Promise<Buffer>;
  /** The server's status byte, 0 to 255 (0 is a status, not an error). NoAnswerError when no answer came in time. */
  write(area: number, address: number, data: Bytes): Promise<number>;
  /** The oldest waiting pushed message, or null when none waits. */
  receive(): Promise<PushedMessage | null>;
  /** Takes pushed messages every options.interval ms until its close() or the client's. */
  listen(options?: ListenOptions): Listener;
  /** Stops the listeners; threaded build: Mem_Close. */
  close(): Promise<void>;
}

/** The threaded build: requests of different kinds at once, each kind one at a time in its own line. */
export interface Threaded extends ClientBase {}
export class Threaded {
  private constructor();
  readonly build: 'threaded';
}

/** The direct build: every call in one line, one at a time. */
export interface Direct extends ClientBase {}
export class Direct {
  private constructor();
  readonly build: 'direct';
}

export type Client = Threaded | Direct;

/** Loads a build; the same client (for the session build: SessionLibrary) for the same library file. LibraryNotFoundError when no place holds it; BadArgumentError for an option it does not know. */
export function load(build?: 'threaded', options?: LoadOptions): Threaded;
export function load(build: 'direct', options?: LoadOptions): Direct;
export function load(build: 'session', options?: LoadOptions): SessionLibrary;
export function load(build: Build, options?: LoadOptions): Client | SessionLibrary;

/** Options of a session; absent or 0: the library's defaults (the legacy values). */
export interface SessionOptions {
  /** Local port, 0 to 65535; 0: the system chooses (read it back as session.localPort). */
  localPort?: number;
  /** Wait per send, 1 to 600000 ms; 0: 1000. */
  waitMs?: number;
  /** Sends of a request at most, 1 to 100; 0: 3. */
  sends?: number;
  /** Pushed messages kept, 1 to 100000; 0: 20. */
  queueDepth?: number;
  /** A full queue drops the newest message (true) or the oldest (false, the default). */
  dropNewest?: boolean;
  /** Payload bytes kept, 7997 to 16777216; 0: 32768. */
  queueBytes?: number;
  /** The socket's receive buffer, 1 to 16777216; 0: 30000; -1 the system's. */
  receiveBufferBytes?: number;
  /** The socket's send buffer, as receiveBufferBytes. */
  sendBufferBytes?: number;
  /** Requests under way at once (calls, and entries of batches), 1 to 256; 0: 16. More wait in the binding for a place. */
  window?: number;
  /** Each wait after a send exactly its length (true), or times a random 1 to 1.25 (false, the default). */
  steadyWaits?: boolean;
  /** Each wait after a send twice the one before (true); the default time limit is then their sum. */
  doubleWaits?: boolean;
  /** Waits from the measured round trip, at most waitMs (true). */
  waitFromRoundTrip?: boolean;
  /** The least wait from the round trip, 1 to 600000 ms; 0: 20. */
  waitFloorMs?: number;
}

/** openSession's options: the session's, and where its library is (as for load('session')). */
export interface OpenSessionOptions extends SessionOptions, LoadOptions {}

/** A call's options. */
export interface CallOptions {
  /** The call's time limit in ms, 1 to 2^31 - 1, a wait for a place in the window included; 0 or absent: the session's (waitMs * sends; with doubleWaits the sum of the waits). */
  timeoutMs?: number;
  /** Cancels the call: it rejects with AbortError (cause: the signal's reason); already aborted, it starts nothing. */
  signal?: AbortSignal;
}

/** A block of a read batch. */
export interface ReadBlock {
  area: number;
  address: number;
  /** Bytes to read, 0 to 7992. */
  length: number;
}

/** A block of a write batch. */
export interface WriteBlock {
  area: number;
  address: number;
  /** At most 7992 bytes. */
  data: Bytes;
}

/** A message the server pushed to a session, with its kind kept. */
export interface SessionMessage {
  kind: 'write' | 'data';
  /** A write's area; 0 for data. */
  area: number;
  /** A write's address; 0 for data. */
  address: number;
  /** A write's block, or a data message's data. */
  data: Buffer;
  /** Messages dropped (full queue) since the previous one taken. */
  dropped: number;
}

export type LinkState = 'nothing-heard' | 'answering' | 'not-answering';

/** The link as the session has heard it. */
export interface Link {
  state: LinkState;
  /** Milliseconds since the last datagram from the server; null: nothing heard yet. */
  msSinceHeard: number | null;
  /** Requests that timed out since the server was last heard. */
  timeoutsInARow: number;
  /** Pushed messages dropped by a full queue since the session opened. */
  dropped: number;
  /** Datagrams refused: another source, junk, too short, too long. */
  refused: number;
  /** Answers that no call was waiting for. */
  unmatched: number;
  /** Sends the system took, resends among them. */
  sent: number;
  /** Resends among `sent`. */
  resent: number;
  /** Requests answered at their first send. */
  answeredFirst: number;
  /** Requests answered after a resend. */
  answeredAfterResend: number;
  /** Requests that ended with no answer. */
  timedOut: number;
  /** The last round trip measured (from answers to requests sent once), in µs; null: none yet. */
  roundTripUs: number | null;
  /** The round trip smoothed (RFC 6298), in µs; null: none yet. */
  smoothedRoundTripUs: number | null;
  /** The least round trip measured, in µs; null: none yet. */
  leastRoundTripUs: number | null;
}

/** The session build, loaded: opens sessions. */
/** The most detailed lines of the library's log that 'log' events bring. */
export type LogLevel = 'off' | 'warning' | 'info' | 'debug';

/** A line of the session library's log, as a SessionLibrary's 'log' event brings it. */
export interface LogLine {
  /** The handle of the session it tells of (Session.handle). */
  session: number;
  level: 'warning' | 'info' | 'debug';
  /**
   * What it tells of: a session opened (info: its server and local port) or
   * closed (info); the link (warning: the server stopped answering; info:
   * it answers again); a request resent (debug: which send of how many); a
   * datagram refused (debug: its length, source and why); pushed messages a
   * full queue dropped (info).
   */
  event: 'opened' | 'closed' | 'link' | 'resent' | 'refused' | 'dropped';
  /** The library's text of the line. */
  text: string;
}

/**
 * The session build's library. Emits 'log' with each line of the library's
 * log while a 'log' listener is attached and setLogLevel() chose a level
 * other than 'off'; otherwise the library's log is off. The lines come on
 * the JS thread, a turn of the event loop after the library hands them
 * over; they do not hold the process open.
 */
export class SessionLibrary extends EventEmitter {
  private constructor();
  readonly build: 'session';
  /** The library file loaded. */
  readonly path: string;
  /** The koffi functions of every call, for direct use. */
  readonly functions: Record<string, ((...args: unknown[]) => unknown) & { async(...args: unknown[]): void }>;
  /** A session with the server at address (dotted quad) and port. ConnectFailedError when the socket cannot be opened or bound. */
  open(address: string, port: number, options?: SessionOptions): Promise<Session>;
  /** The library's text for a result. */
  resultText(result: number): string;
  /** Chooses the level of the 'log' events ('off' by default); resolves once the library has the level it now wants. BadArgumentError for another level. */
  setLogLevel(level: LogLevel): Promise<void>;
  /** The level setLogLevel() chose. */
  readonly logLevel: LogLevel;
  on(event: 'log', listener: (line: LogLine) => void): this;
  once(event: 'log', listener: (line: LogLine) => void): this;
  off(event: 'log', listener: (line: LogLine) => void): this;
}

/**
 * One session with one server. Calls may overlap, up to the window; they
 * start in the library and complete from its callback, holding no thread.
 * close() ends the calls waiting in it with ClosedError. Pushed messages come
 * as 'message' events while a 'message' listener is attached (until then
 * they wait in the session's queue); link changes as 'link' events. The
 * session holds the process open while a 'message' listener is attached or
 * requests are under way, unless unref() was called.
 */
export class Session extends EventEmitter {
  private constructor();
  readonly address: string;
  readonly port: number;
  /** The local port the session's socket is bound to. */
  readonly localPort: number;
  /** The library's handle of the session. */
  readonly handle: number;
  /** Whether close() has been called. */
  readonly closed: boolean;
  /** The server's result, 1 or 2. NoAnswerError, BusyError, ClosedError, SendFailedError. */
  register(registration: number, options?: CallOptions): Promise<number>;
  /** The block read. */
  read(area: number, address: number, length: number, options?: CallOptions): Promise<Buffer>;
  /** The server's status byte, 0 to 255. */
  write(area: number, address: number, data: Bytes, options?: CallOptions): Promise<number>;
  /**
   * Reads 1 to 65536 blocks spread over the window; one outcome per block, as
   * Promise.allSettled gives them (a fulfilled value is a view of one buffer
   * of the batch). options.timeoutMs bounds the whole batch. Blocks in the
   * library on one thread of libuv's pool; an abort rejects at once, and the
   * batch runs to its end in the library.
   */
  readBatch(blocks: ReadBlock[], options?: CallOptions): Promise<PromiseSettledResult<Buffer>[]>;
  /** Writes 1 to 65536 blocks as readBatch reads them; a fulfilled value is the server's status byte. */
  writeBatch(blocks: WriteBlock[], options?: CallOptions): Promise<PromiseSettledResult<number>[]>;
  /** Sends one data message (at most 7997 bytes), once. */
  send(data: Bytes): Promise<void>;
  /** The link as the session has heard it. ClosedError once closed. */
  link(): Link;
  /** Ends the session; the same promise for every call. */
  close(): Promise<void>;
  /** Holds the process open while a 'message' listener is attached or requests are under way (the default). */
  ref(): this;
  /** Lets the process end whatever the session waits for. */
  unref(): this;
  on(event: 'message', listener: (message: SessionMessage) => void): this;
  on(event: 'link', listener: (link: Link) => void): this;
  on(event: 'close', listener: () => void): this;
  once(event: 'message', listener: (message: SessionMessage) => void): this;
  once(event: 'link', listener: (link: Link) => void): this;
  once(event: 'close', listener: () => void): this;
}

/** load('session', { path, koffi }).open(address, port, the other options); every failure rejects (LibraryNotFoundError, BadArgumentError for an option it does not know, ConnectFailedError). */
export function openSession(address: string, port: number, options?: OpenSessionOptions): Promise<Session>;

export interface CandidateOptions extends LoadOptions {
  platform?: NodeJS.Platform;
  /** The package's own library is the one of platform and arch (process.arch by default). */
  arch?: string;
  env?: Record<string, string | undefined>;
}

/** The files load() tries for a build, in order. */
export function candidates(build: Build, options?: CandidateOptions): string[];

export type ErrorCode =
  | 'TAVRIX_NO_ANSWER'
  | 'TAVRIX_REFUSED'
  | 'TAVRIX_NOT_CONNECTED'
  | 'TAVRIX_CLOSED'
  | 'TAVRIX_CONNECT_FAILED'
  | 'TAVRIX_SEND_FAILED'
  | 'TAVRIX_BUSY'
  | 'TAVRIX_BAD_ARGUMENT'
  | 'TAVRIX_LIBRARY_NOT_FOUND'
  | 'TAVRIX_WRONG_MACHINE'
  | 'ABORT_ERR'
  | 'TAVRIX_UNKNOWN';

/** Base of the errors for library results that are not answers, and for arguments turned away. */
export class TavrixError extends Error {
  /** The library call, such as 'Mem_Read' ('load' for the build's name). */
  readonly call: string;
  /** What the call returned, or null when the binding turned the call away before making it. */
  readonly result: number | null;
  readonly code: ErrorCode;
}
/** -1 from a registration, read or write (TAVRIX_TIMEOUT from a session's): no (acceptable) answer in time. */
export class NoAnswerError extends TavrixError {
  readonly code: 'TAVRIX_NO_ANSWER';
}
/** 0 where 0 is a refusal: a request of that kind, made outside this binding, was in progress. Nothing was sent. */
export class RefusedError extends TavrixError {
  readonly code: 'TAVRIX_REFUSED';
}
/** No usable connection: a call before connect() succeeded or after close() (nothing sent); or a subclass. */
export class NotConnectedError extends TavrixError {
  readonly code: 'TAVRIX_NOT_CONNECTED' | 'TAVRIX_CLOSED' | 'TAVRIX_CONNECT_FAILED' | 'TAVRIX_SEND_FAILED';
}
/** TAVRIX_CLOSED: the session is closed (a call after close(), or one waiting when it came). */
export class ClosedError extends NotConnectedError {
  readonly code: 'TAVRIX_CLOSED';
}
/** -1 from Mem_Connect: no endpoint on the local port (threaded build: or no receiver thread); TAVRIX_SOCKET_FAILED or TAVRIX_NO_RESOURCES from Tavrix_Open. */
export class ConnectFailedError extends NotConnectedError {
  readonly code: 'TAVRIX_CONNECT_FAILED';
}
/** -1 from Mem_TransData, TAVRIX_SOCKET_FAILED from a session's call: the datagram was not sent. */
export class SendFailedError extends NotConnectedError {
  readonly code: 'TAVRIX_SEND_FAILED';
}
/** TAVRIX_BUSY: a session call's time limit ended before its turn came; nothing was sent. */
export class BusyError extends TavrixError {
  readonly code: 'TAVRIX_BUSY';
}
/** An argument turned away before the call (wrong type, out of range, over a limit; result null), or TAVRIX_BAD_ARGUMENT from the session build (result -3); nothing was sent. */
export class BadArgumentError extends TavrixError {
  readonly code: 'TAVRIX_BAD_ARGUMENT';
  readonly result: null | -3;
}
/** A session call whose AbortSignal fired (cause: its reason): cancelled in the library (TAVRIX_CANCELLED, result -8), or ended before it started or while it waited for a place (result null). Named and coded as Node.js's own. */
export class AbortError extends TavrixError {
  readonly name: 'AbortError';
  readonly code: 'ABORT_ERR';
  readonly result: null | -8;
}
/** No file of the build where load() looked (with a path given: or the file there is another build); the message says how to point to it. Thrown by load(); openSession() rejects with it. */
export class LibraryNotFoundError extends TavrixError {
  /** TAVRIX_WRONG_MACHINE for a WrongMachineError. */
  readonly code: 'TAVRIX_LIBRARY_NOT_FOUND' | 'TAVRIX_WRONG_MACHINE';
  readonly call: 'load';
  readonly result: null;
  /** Each place looked at, with why it was passed over. */
  readonly tried: string[];
}
/** A library file built for another machine or bitness than this Node.js (a 32-bit DLL in a 64-bit Node.js, a 64-bit Linux library in a 32-bit one, a Windows DLL on Linux); the message says what the file is, what this Node.js is and what to use instead. The search stops at it. */
export class WrongMachineError extends LibraryNotFoundError {
  readonly code: 'TAVRIX_WRONG_MACHINE';
  /** The file, or null for a 64-bit Node.js on Windows, where every tavrix DLL is 32-bit. */
  readonly file: string | null;
}

/** Largest read or write, in bytes. */
export const MAX_BLOCK: 7992;
/** Largest data message of the threaded build. */
export const THREADED_MAX_DATA: 7996;
/** Largest data message of the direct build. */
export const DIRECT_MAX_DATA: 7997;
/** Largest data message of a session, and of any pushed payload. */
export const SESSION_MAX_DATA: 7997;
/** Largest window of a session. */
export const SESSION_MAX_WINDOW: 256;
/** Most blocks of one batch. */
export const SESSION_MAX_BATCH: 65536;
/** The session build's results by the header's names (bindings/results.json). */
export const RESULTS: Readonly<{
  TAVRIX_TIMEOUT: -1;
  TAVRIX_BUSY: -2;
  TAVRIX_BAD_ARGUMENT: -3;
  TAVRIX_CLOSED: -4;
  TAVRIX_SOCKET_FAILED: -5;
  TAVRIX_NOTHING_WAITING: -6;
  TAVRIX_NO_RESOURCES: -7;
  TAVRIX_CANCELLED: -8;
}>;
/** The link states by their TAVRIX_LINK_ values 0, 1 and 2. */
export const LINK_STATES: readonly ['nothing-heard', 'answering', 'not-answering'];
