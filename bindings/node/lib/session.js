'use strict';
// The session build as Node.js objects: a SessionLibrary per library file,
// and a Session per server.
//
// Register, read and write start a request in the library (Tavrix_Start*, a
// plain call that returns at once) and complete from the library's
// callback: no thread waits for them, the event loop's threadpool included
// (lib/requests.js). Calls of one session may overlap, up to the session's
// window; the library matches their answers. Batches block in the library,
// and run on libuv's threadpool through koffi's asynchronous calls.
//
// Pushed messages, link changes and completions come through the library's
// callback, registered once per library with koffi: it runs on the
// library's callback thread, which koffi hands over to the JS thread. The JS
// side only notes the events there and takes what waits on a later turn of
// the event loop (Tavrix_Receive, Tavrix_TakeCompleted, both without a
// wait), so nothing polls. Because the library's callback thread waits while
// the JS thread runs a callback, a close made on the JS thread could wait
// for that callback forever: close() therefore runs on the threadpool.
//
// Nothing in the event loop stands for what the library's thread brings, so
// a session holds the process open itself (lib/keepalive.js) while it has a
// 'message' listener or requests under way, unless unref() was called.
//
// The library's log for the process comes as the SessionLibrary's 'log'
// events (lib/log.js).
const { EventEmitter } = require('node:events');
const { checkServerText, checkInteger, checkBlock, checkOptions, bytesOf, describe } = require('./arguments');
const batches = require('./batches');
const errors = require('./errors');
const { KeepAlive } = require('./keepalive');
const { ProcessLog } = require('./log');
const limits = require('./limits');
const records = require('./records');
const { StartedRequests } = require('./requests');

const { MAX_BLOCK, SESSION_MAX_DATA } = limits;
const RESULTS = records.RESULTS;
const EVENT_PUSHED = 1;
const EVENT_LINK = 2;
const EVENT_COMPLETED = 4;
const MESSAGES_A_TURN = 64; // then the event loop gets a turn before the next ones
const LIMIT_MAX = 0x7fffffff;
// The library's defaults of waitMs and sends, and the longest wait after a
// send, from which a call's default time limit follows.
const DEFAULT_WAIT_MS = 1000;
const DEFAULT_SENDS = 3;
const LONGEST_WAIT_MS = 600000;
// open()'s options: the local port and the fields of TavrixOptions.
const OPEN_OPTIONS = ['localPort', ...records.OPTION_FIELDS.map(([name]) => name)];

function callAsync(fn, ...args) {
  return new Promise((resolve, reject) => {
    fn.async(...args, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

// A call's time limit when it gives none: the sum of the waits after its
// sends (waitMs each, or doubling from waitMs with doubleWaits).
function defaultLimit(options) {
  const waitMs = options.waitMs || DEFAULT_WAIT_MS;
  const sends = options.sends || DEFAULT_SENDS;
  if (!options.doubleWaits) return waitMs * sends;
  let total = 0;
  for (let send = 0; send < sends; send++) total += Math.min(waitMs * 2 ** send, LONGEST_WAIT_MS);
  return total;
}

const isSignal = (value) =>
  value !== null && typeof value === 'object' && typeof value.aborted === 'boolean' && typeof value.addEventListener === 'function';

// A call's options ({ timeoutMs, signal }): the time limit (0, the
// session's default, when none is given) and the AbortSignal, if any.
function callOptions(call, options) {
  if (options === undefined || options === null) return { limit: 0, signal: undefined };
  if (typeof options !== 'object') {
    throw new errors.BadArgumentError(`options must be an object such as { timeoutMs: 500 }, not ${describe(options)}`, call);
  }
  checkOptions(call, options, ['timeoutMs', 'signal']);
  const { timeoutMs = 0, signal } = options;
  checkInteger(call, 'timeoutMs', timeoutMs, 0, LIMIT_MAX);
  if (signal !== undefined && !isSignal(signal)) {
    throw new errors.BadArgumentError(`signal must be an AbortSignal, not ${describe(signal)}`, call);
  }
  return { limit: timeoutMs, signal };
}

// The session build's library: open() makes sessions. Events: 'log', a line
// of the library's log ({ session, level: 'warning' | 'info' | 'debug',
// event: 'opened' | 'closed' | 'link' | 'resent' | 'refused' | 'dropped',
// text }), while a 'log' listener is attached and setLogLevel() chose a
// level other than 'off'.
class SessionLibrary extends EventEmitter {
  constructor(opened) {
    super();
    this.build = 'session';
    this.path = opened.path;
    // The koffi functions, every call declared, for direct use.
    this.functions = opened.functions;
    this.library = opened.library;
    this.koffi = opened.koffi;
    this.callbackType = opened.callbackType;
    this.sessions = new Map(); // handle -> Session, while open
    this.callback = null; // the registered callback, made with the first open
    this.beforeExit = null; // the process's 'beforeExit' listener, added with the first open
    this.logCallbackType = opened.logCallbackType;
    this.processLog = new ProcessLog(this);
    // The listener is added after 'newListener': the level is looked at once it is.
    this.on('newListener', (event) => event === 'log' && queueMicrotask(() => this.processLog.ready()));
    this.on('removeListener', (event) => event === 'log' && this.processLog.update());
  }

  // The most detailed lines of the library's log the 'log' events bring:
  // 'off' (the default), 'warning', 'info' or 'debug'. Resolves once the
  // library has the level it now wants (off while no 'log' listener is
  // attached).
  async setLogLevel(level) {
    return this.processLog.choose(level);
  }

  // The level setLogLevel() chose.
  get logLevel() {
    return this.processLog.level;
  }

  // Tavrix_ResultText's text for a result.
  resultText(result) {
    return this.functions.Tavrix_ResultText(result);
  }

  // The error for a negative result of `call`, or null for NOTHING_WAITING.
  errorOf(call, result, what) {
    const text = `${what}: ${this.resultText(result)} (${result})`;
    return records.errorOfResult(result, text, call, call === 'Tavrix_Open');
  }

  // Opens a session with the server at `address` (dotted quad) and `port`.
  // options: localPort (0: the system chooses), waitMs, sends, queueDepth,
  // dropNewest, queueBytes, receiveBufferBytes, sendBufferBytes, window,
  // steadyWaits, doubleWaits, waitFromRoundTrip, waitFloorMs (0 or absent:
  // the library's defaults). Resolves to a Session;
  // ConnectFailedError when the socket could not be opened or bound.
  async open(address, port, options = {}) {
    checkServerText('Tavrix_Open', 'address', address);
    checkInteger('Tavrix_Open', 'port', port, 1, 65535);
    if (options === null || typeof options !== 'object') {
      throw new errors.BadArgumentError(`options must be an object, not ${describe(options)}`, 'Tavrix_Open');
    }
    checkOptions('Tavrix_Open', options, OPEN_OPTIONS);
    const localPort = options.localPort ?? 0;
    checkInteger('Tavrix_Open', 'localPort', localPort, 0, 65535);
    const record = records.options(options);
    // A change of the log's level made first, so that its opening line is logged.
    const logReady = this.processLog.ready();
    if (logReady) await logReady;
    const handle = this.functions.Tavrix_Open(address, port, localPort, record);
    if (handle < 0) {
      const from = localPort === 0 ? 'a local port the system chose' : `local port ${localPort}`;
      throw this.errorOf('Tavrix_Open', handle, `no session with ${address}:${port} from ${from}`);
    }
    const session = new Session(this, handle, address, port, defaultLimit(options));
    this.sessions.set(handle, session);
    if (!this.callback) {
      this.callback = this.koffi.register(
        (from, events) => this.sessions.get(from)?.notice(events),
        this.koffi.pointer(this.callbackType),
      );
      // koffi's way back to the JS thread ends with the process's
      // environment, and a callback the library makes after that aborts the
      // process: sessions left open stop their callbacks while the process
      // can still wait for that.
      this.beforeExit = () => {
        for (const session of this.sessions.values()) session.quiet();
      };
      process.on('beforeExit', this.beforeExit);
    }
    const set = await session.setCallback(true);
    if (set < 0) {
      await session.close();
      throw this.errorOf('Tavrix_SetCallback', set, `no callback for the session with ${address}:${port}`);
    }
    session.notice(EVENT_PUSHED | EVENT_LINK | EVENT_COMPLETED); // what came before the callback was set
    return session;
  }
}

// One session with one server. Events: 'message' (a pushed message:
// { kind, area, address, data, dropped }), 'link' (the link state changed:
// the link() record), 'close'. Pushed messages are taken from the library
// only while a 'message' listener is attached; until then they wait in the
// session's queue (which drops by its options when full, counted in
// `dropped`). While it has a 'message' listener or requests under way the
// session holds the process open, unless unref() was called.
class Session extends EventEmitter {
  constructor(owner, handle, address, port, defaultLimitMs) {
    super();
    this.owner = owner;
    this.functions = owner.functions;
    this.handle = handle;
    this.address = address;
    this.port = port;
    this.localPort = this.functions.Tavrix_LocalPort(handle);
    this.defaultLimitMs = defaultLimitMs;
    this.closed = false;
    this.closing = null;
    this.pending = 0;
    this.scheduled = false;
    this.referenced = true;
    this.quieted = false; // its callback taken away by quiet()
    this.callbackChange = Promise.resolve(); // the changes asked, one after another
    this.lastState = records.LINK_STATES[0];
    this.message = records.pushedRecord();
    this.payload = Buffer.alloc(limits.SESSION_MAX_DATA);
    this.requests = new StartedRequests(this);
    this.keepAlive = new KeepAlive();
    this.on('newListener', (event) => {
      this.awake();
      if (event !== 'message') return;
      this.notice(EVENT_PUSHED);
      this.keepAlive.hold(!this.closed && this.referenced); // the listener is added after this event
    });
    this.on('removeListener', (event) => event === 'message' && this.changed());
  }

  // Once close() is called no call reaches the library: the handle may
  // still be open until the close has run.
  requireOpen(call, what) {
    if (this.closed) throw this.owner.errorOf(call, RESULTS.TAVRIX_CLOSED, what);
  }

  // The result of `call` as its answer, or its error.
  answer(call, result, what) {
    if (result >= 0) return result;
    throw this.owner.errorOf(call, result, what);
  }

  // Resolves to the server's result, 1 or 2. options.timeoutMs: the call's
  // time limit (0 or absent: the session's, waitMs * sends); options.signal:
  // an AbortSignal that cancels the call (AbortError).
  async register(registration, options) {
    checkInteger('Tavrix_Register', 'registration', registration, 0, 255);
    const { limit, signal } = callOptions('Tavrix_Register', options);
    const what = `registration ${registration}`;
    this.requireOpen('Tavrix_Register', what);
    const start = (ms) => this.functions.Tavrix_StartRegister(this.handle, registration, ms);
    return this.requests.run('Tavrix_Register', what, limit, signal, start, (result) => result);
  }

  // Resolves to a Buffer of the bytes read.
  async read(area, address, length, options) {
    checkBlock('Tavrix_Read', area, address);
    checkInteger('Tavrix_Read', 'length', length, 0, MAX_BLOCK);
    const { limit, signal } = callOptions('Tavrix_Read', options);
    const what = `read of ${length} bytes at ${area}:${address}`;
    this.requireOpen('Tavrix_Read', what);
    const destination = Buffer.alloc(Math.max(length, 1));
    const start = (ms) => this.functions.Tavrix_StartRead(this.handle, area, address, length, destination, ms);
    return this.requests.run('Tavrix_Read', what, limit, signal, start, (result) => destination.subarray(0, result));
  }

  // Writes `data` (at most 7992 bytes); resolves to the server's status
  // byte, 0 to 255.
  async write(area, address, data, options) {
    checkBlock('Tavrix_Write', area, address);
    const { buffer, length } = bytesOf('Tavrix_Write', 'data', data, MAX_BLOCK);
    const { limit, signal } = callOptions('Tavrix_Write', options);
    const what = `write of ${length} bytes at ${area}:${address}`;
    this.requireOpen('Tavrix_Write', what);
    const start = (ms) => this.functions.Tavrix_StartWrite(this.handle, area, address, length, buffer, ms);
    return this.requests.run('Tavrix_Write', what, limit, signal, start, (result) => result);
  }

  // Reads a list of blocks ({ area, address, length } each, 1 to 65536)
  // spread over the window; resolves to one outcome per block, as
  // Promise.allSettled gives them: { status: 'fulfilled', value: the bytes }
  // or { status: 'rejected', reason: the error its read would reject with }.
  // options.timeoutMs bounds the whole batch. It blocks in the library, on
  // one thread of libuv's pool. An abort rejects at once with AbortError;
  // the batch then runs to its end in the library.
  async readBatch(blocks, options) {
    const laid = batches.readLayout(blocks);
    return this.batch('Tavrix_ReadBatch', laid, options, true);
  }

  // Writes a list of blocks ({ area, address, data } each); resolves to one
  // outcome per block, the value being the server's status byte.
  async writeBatch(blocks, options) {
    const laid = batches.writeLayout(blocks);
    return this.batch('Tavrix_WriteBatch', laid, options, false);
  }

  async batch(call, laid, options, reading) {
    const { limit, signal } = callOptions(call, options);
    const what = `batch of ${laid.count} ${reading ? 'reads' : 'writes'}`;
    this.requireOpen(call, what);
    this.awake();
    if (signal?.aborted) throw this.requests.aborted(call, what, null, signal);
    const { count, areas, addresses, lengths, buffer, bytes, results } = laid;
    const running = callAsync(this.functions[call], this.handle, count, areas, addresses, lengths, buffer, bytes, results, limit);
    // A batch holds places of the window: when it ends, requests waiting for one may start.
    const ended = running.finally(() => this.closed || this.requests.pump());
    const aborted = () => this.requests.aborted(call, what, null, signal, 'aborted: it runs to its end in the library');
    const result = await (signal ? abortable(ended, signal, aborted) : ended);
    this.answer(call, result, what);
    return batches.outcomes(laid, reading, (...args) => this.owner.errorOf(...args));
  }

  // Sends one data message (at most 7997 bytes), once. Made on the calling
  // thread, so data messages leave in the order they were sent.
  async send(data) {
    const { buffer, length } = bytesOf('Tavrix_Send', 'data', data, SESSION_MAX_DATA);
    this.requireOpen('Tavrix_Send', 'data message');
    this.answer('Tavrix_Send', this.functions.Tavrix_Send(this.handle, buffer, length), 'data message');
  }

  // The link as the session has heard it: { state: 'nothing-heard' |
  // 'answering' | 'not-answering', msSinceHeard (null: nothing heard),
  // timeoutsInARow, dropped, refused, unmatched, sent, resent,
  // answeredFirst, answeredAfterResend, timedOut, roundTripUs,
  // smoothedRoundTripUs, leastRoundTripUs (null: none measured) }.
  // ClosedError once closed.
  link() {
    this.requireOpen('Tavrix_Link', 'link');
    const record = records.linkRecord();
    this.answer('Tavrix_Link', this.functions.Tavrix_Link(this.handle, record), 'link');
    return records.readLink(record);
  }

  // The session holds the process open while it has a 'message' listener or
  // requests under way (the default), as a dgram socket does.
  ref() {
    this.referenced = true;
    this.changed();
    return this;
  }

  // The session does not hold the process open, whatever it waits for.
  unref() {
    this.referenced = false;
    this.changed();
    return this;
  }

  // Sets the library's callback (true) or takes it away (false), in the
  // order asked. On the threadpool: a change waits for a callback in
  // progress, which waits for the JS thread.
  setCallback(on) {
    const callback = on ? this.owner.callback : null;
    const change = this.callbackChange.then(() => callAsync(this.functions.Tavrix_SetCallback, this.handle, callback, null));
    this.callbackChange = change.catch(() => {});
    return change;
  }

  // The process has nothing more to do ('beforeExit'): the session stops
  // its callbacks, until it is used again.
  quiet() {
    if (this.quieted || this.closed) return;
    this.quieted = true;
    this.setCallback(false).catch(() => {});
  }

  // The session is used (a call, a listener): its callback again, after
  // quiet(), and a look at what came meanwhile.
  awake() {
    this.owner.processLog.awake();
    if (!this.quieted || this.closed) return;
    this.quieted = false;
    this.setCallback(true).then(() => this.notice(EVENT_PUSHED | EVENT_LINK | EVENT_COMPLETED), () => {});
  }

  // What holds the process open may have changed.
  changed() {
    const waiting = this.listenerCount('message') > 0 || this.requests.count > 0;
    this.keepAlive.hold(!this.closed && this.referenced && waiting);
  }

  // Ends the session: calls waiting in it reject with ClosedError at once,
  // later calls too. Messages still queued are lost. Resolves once the
  // library has closed it; the same promise for every call.
  close() {
    if (!this.closing) {
      this.closed = true;
      this.requests.closeAll();
      this.changed();
      this.closing = callAsync(this.functions.Tavrix_Close, this.handle).then(() => {
        this.requests.release();
        this.keepAlive.close();
        this.owner.sessions.delete(this.handle);
        this.emit('close');
      });
    }
    return this.closing;
  }

  // From the callback: events to look at on the next turn of the loop.
  notice(events) {
    this.pending |= events;
    if (this.scheduled || this.closed) return;
    this.scheduled = true;
    setImmediate(() => this.lookAtEvents());
  }

  lookAtEvents() {
    this.scheduled = false;
    const events = this.pending;
    this.pending = 0;
    if (this.closed) return;
    if (events & EVENT_COMPLETED && this.requests.takeCompleted()) this.notice(EVENT_COMPLETED);
    if (events & EVENT_LINK) this.lookAtLink();
    if (events & EVENT_PUSHED) this.takeMessages();
  }

  lookAtLink() {
    const record = records.linkRecord();
    if (this.functions.Tavrix_Link(this.handle, record) < 0) return; // closed meanwhile
    const link = records.readLink(record);
    if (link.state === this.lastState) return;
    this.lastState = link.state;
    this.emit('link', link);
  }

  takeMessages() {
    for (let taken = 0; this.listenerCount('message') > 0 && !this.closed; taken++) {
      if (taken === MESSAGES_A_TURN) {
        this.notice(EVENT_PUSHED);
        return;
      }
      const length = this.functions.Tavrix_Receive(this.handle, this.message, this.payload, this.payload.length, 0);
      if (length < 0) return; // nothing waiting, or closed meanwhile
      this.emit('message', records.readPushed(this.message, Buffer.from(this.payload.subarray(0, length))));
    }
  }
}

// `promise`, or the error of `aborted()` as soon as `signal` fires.
function abortable(promise, signal, aborted) {
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(aborted());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

module.exports = { SessionLibrary, Session, OPEN_OPTIONS };
