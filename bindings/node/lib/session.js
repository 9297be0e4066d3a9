'use strict';
// The session build as Node.js objects: a SessionLibrary per library file,
// and a Session per server.
//
// Register, read, write and close run on libuv's threadpool through koffi's
// asynchronous calls, so the event loop keeps running while they wait; each
// waiting call holds one pool thread (UV_THREADPOOL_SIZE, 4 by default).
// Calls of one session may overlap: the library matches their answers.
//
// Pushed messages and link changes come through the library's callback,
// registered once per library with koffi: it runs on the library's callback
// thread, which koffi hands over to the JS thread. The JS side only notes the
// events there and takes the messages on a later turn of the event loop
// (Tavrix_Receive without a wait), so no thread waits for messages and
// nothing polls. Because the library's callback thread waits while the JS
// thread runs a callback, a close made on the JS thread could wait for that
// callback forever: close() therefore runs on the threadpool as well.
const { EventEmitter } = require('node:events');
const { checkAddressText, checkInteger, checkBlock, checkOptions, bytesOf, describe } = require('./arguments');
const errors = require('./errors');
const limits = require('./limits');
const records = require('./records');

const { MAX_BLOCK, SESSION_MAX_DATA } = limits;
const RESULTS = records.RESULTS;
const EVENT_PUSHED = 1;
const EVENT_LINK = 2;
const MESSAGES_A_TURN = 64; // then the event loop gets a turn before the next ones
const LIMIT_MAX = 0x7fffffff;
// open()'s options: the local port and the fields of TavrixOptions.
const OPEN_OPTIONS = ['localPort', ...records.OPTION_FIELDS.map(([name]) => name)];

function callAsync(fn, ...args) {
  return new Promise((resolve, reject) => {
    fn.async(...args, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

// The per-call time limit of `options` ({ timeoutMs }): 0, the session's
// default, when none is given.
function timeLimit(call, options) {
  if (options === undefined || options === null) return 0;
  if (typeof options !== 'object') {
    throw new errors.BadArgumentError(`options must be an object such as { timeoutMs: 500 }, not ${describe(options)}`, call);
  }
  checkOptions(call, options, ['timeoutMs']);
  if (options.timeoutMs === undefined) return 0;
  checkInteger(call, 'timeoutMs', options.timeoutMs, 0, LIMIT_MAX);
  return options.timeoutMs;
}

class SessionLibrary {
  constructor(opened) {
    this.build = 'session';
    this.path = opened.path;
    // The koffi functions, every call declared, for direct use.
    this.functions = opened.functions;
    this.library = opened.library;
    this.koffi = opened.koffi;
    this.callbackType = opened.callbackType;
    this.sessions = new Map(); // handle -> Session, while open
    this.callback = null; // the registered callback, made with the first open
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
  // dropNewest, queueBytes, receiveBufferBytes, sendBufferBytes (0 or absent:
  // the library's defaults). Resolves to a Session; ConnectFailedError when
  // the socket could not be opened or bound.
  async open(address, port, options = {}) {
    checkAddressText('Tavrix_Open', 'address', address);
    checkInteger('Tavrix_Open', 'port', port, 1, 65535);
    if (options === null || typeof options !== 'object') {
      throw new errors.BadArgumentError(`options must be an object, not ${describe(options)}`, 'Tavrix_Open');
    }
    checkOptions('Tavrix_Open', options, OPEN_OPTIONS);
    const localPort = options.localPort ?? 0;
    checkInteger('Tavrix_Open', 'localPort', localPort, 0, 65535);
    const record = records.options(options);
    const handle = this.functions.Tavrix_Open(address, port, localPort, record);
    if (handle < 0) {
      const from = localPort === 0 ? 'a local port the system chose' : `local port ${localPort}`;
      throw this.errorOf('Tavrix_Open', handle, `no session with ${address}:${port} from ${from}`);
    }
    const session = new Session(this, handle, address, port);
    this.sessions.set(handle, session);
    if (!this.callback) {
      this.callback = this.koffi.register(
        (from, events) => this.sessions.get(from)?.notice(events),
        this.koffi.pointer(this.callbackType),
      );
    }
    const set = await callAsync(this.functions.Tavrix_SetCallback, handle, this.callback, null);
    if (set < 0) {
      await session.close();
      throw this.errorOf('Tavrix_SetCallback', set, `no callback for the session with ${address}:${port}`);
    }
    session.notice(EVENT_PUSHED | EVENT_LINK); // what came before the callback was set
    return session;
  }
}

// One session with one server. Events: 'message' (a pushed message:
// { kind, area, address, data, dropped }), 'link' (the link state changed:
// the link() record), 'close'. Pushed messages are taken from the library
// only while a 'message' listener is attached; until then they wait in the
// session's queue (which drops by its options when full, counted in
// `dropped`).
class Session extends EventEmitter {
  constructor(owner, handle, address, port) {
    super();
    this.owner = owner;
    this.functions = owner.functions;
    this.handle = handle;
    this.address = address;
    this.port = port;
    this.localPort = this.functions.Tavrix_LocalPort(handle);
    this.closed = false;
    this.closing = null;
    this.pending = 0;
    this.scheduled = false;
    this.lastState = records.LINK_STATES[0];
    this.message = records.pushedRecord();
    this.payload = Buffer.alloc(limits.SESSION_MAX_DATA);
    this.on('newListener', (event) => {
      if (event === 'message') this.notice(EVENT_PUSHED);
    });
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
  // time limit (0 or absent: the session's, waitMs * sends).
  async register(registration, options) {
    checkInteger('Tavrix_Register', 'registration', registration, 0, 255);
    const limit = timeLimit('Tavrix_Register', options);
    this.requireOpen('Tavrix_Register', `registration ${registration}`);
    const result = await callAsync(this.functions.Tavrix_Register, this.handle, registration, limit);
    return this.answer('Tavrix_Register', result, `registration ${registration}`);
  }

  // Resolves to a Buffer of the bytes read.
  async read(area, address, length, options) {
    checkBlock('Tavrix_Read', area, address);
    checkInteger('Tavrix_Read', 'length', length, 0, MAX_BLOCK);
    const limit = timeLimit('Tavrix_Read', options);
    this.requireOpen('Tavrix_Read', `read of ${length} bytes at ${area}:${address}`);
    const destination = Buffer.alloc(Math.max(length, 1));
    const result = await callAsync(this.functions.Tavrix_Read, this.handle, area, address, length, destination, limit);
    return destination.subarray(0, this.answer('Tavrix_Read', result, `read of ${length} bytes at ${area}:${address}`));
  }

  // Writes `data` (at most 7992 bytes); resolves to the server's status
  // byte, 0 to 255.
  async write(area, address, data, options) {
    checkBlock('Tavrix_Write', area, address);
    const { buffer, length } = bytesOf('Tavrix_Write', 'data', data, MAX_BLOCK);
    const limit = timeLimit('Tavrix_Write', options);
    this.requireOpen('Tavrix_Write', `write of ${length} bytes at ${area}:${address}`);
    const result = await callAsync(this.functions.Tavrix_Write, this.handle, area, address, length, buffer, limit);
    return this.answer('Tavrix_Write', result, `write of ${length} bytes at ${area}:${address}`);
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
  // timeoutsInARow, dropped, refused, unmatched }. ClosedError once closed.
  link() {
    this.requireOpen('Tavrix_Link', 'link');
    const record = records.linkRecord();
    this.answer('Tavrix_Link', this.functions.Tavrix_Link(this.handle, record), 'link');
    return records.readLink(record);
  }

  // Ends the session: calls waiting in it reject with ClosedError at once,
  // later calls too. Messages still queued are lost. Resolves once the
  // library has closed it; the same promise for every call.
  close() {
    if (!this.closing) {
      this.closed = true;
      this.closing = callAsync(this.functions.Tavrix_Close, this.handle).then(() => {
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

module.exports = { SessionLibrary, Session, OPEN_OPTIONS };
