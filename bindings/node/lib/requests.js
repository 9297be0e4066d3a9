'use strict';
// A session's started requests: each started with Tavrix_StartRegister,
// Tavrix_StartRead or Tavrix_StartWrite, which return at once, and completed
// on the JavaScript thread when the library's callback says completions wait
// (Tavrix_TakeCompleted without a wait). No thread waits for them.
//
// A request made while the session's window is full (TAVRIX_BUSY from the
// start) waits here, in the order made, and starts when a completion frees a
// place, with what is left of its time limit; when the limit ends first it
// rejects with BusyError, as its blocking call would. A started request's
// buffer stays referenced (by its start function) until its completion has
// been taken, or until the session's close has returned.
const errors = require('./errors');
const records = require('./records');

const { RESULTS } = records;
const CAPACITY = 64; // completions one Tavrix_TakeCompleted takes at most
const ROUNDS = 8; // takes a turn: room for the completions of the largest window, twice over

class StartedRequests {
  // session: the Session, for its functions, handle, owner (errorOf,
  // resultText), defaultLimitMs and changed() (what holds the process open
  // may have changed).
  constructor(session) {
    this.session = session;
    this.started = new Map(); // request number -> request, until its completion is taken
    this.waiting = []; // requests made while the window was full, oldest first
    this.signals = new Map(); // AbortSignal -> { requests, onAbort }, while a request not settled has it
    this.numbers = new Int32Array(CAPACITY);
    this.results = new Int32Array(CAPACITY);
  }

  // Requests not settled yet, or started and not yet taken.
  get count() {
    return this.started.size + this.waiting.length;
  }

  // Runs one request. `start(limitMs)` starts it in the library and returns
  // the request number or a negative result; `answer(result)` turns a
  // result of 0 or more into what the promise resolves to. `limit`: the
  // call's time limit (0: the session's); `signal`: an AbortSignal, or
  // undefined.
  run(call, what, limit, signal, start, answer) {
    if (signal?.aborted) return Promise.reject(this.aborted(call, what, null, signal));
    this.session.awake();
    return new Promise((resolve, reject) => {
      const request = { call, what, limit, signal, start, answer, resolve, reject };
      Object.assign(request, { made: performance.now(), tried: false, number: 0, timer: null, settled: false });
      if (signal) this.watch(request);
      if (this.waiting.length > 0 || !this.tryStart(request)) this.wait(request);
      this.session.changed();
    });
  }

  // One 'abort' listener on a signal, however many requests have it: an
  // AbortSignal warns of a leak past ten.
  watch(request) {
    const { signal } = request;
    let watched = this.signals.get(signal);
    if (!watched) {
      const requests = new Set();
      const onAbort = () => {
        this.signals.delete(signal);
        for (const each of [...requests]) this.abort(each);
      };
      watched = { requests, onAbort };
      this.signals.set(signal, watched);
      signal.addEventListener('abort', onAbort, { once: true });
    }
    watched.requests.add(request);
  }

  unwatch(request) {
    const watched = this.signals.get(request.signal);
    if (!watched) return;
    watched.requests.delete(request);
    if (watched.requests.size > 0) return;
    request.signal.removeEventListener('abort', watched.onAbort);
    this.signals.delete(request.signal);
  }

  // Starts `request`: true when it started or failed for good, false when
  // the window had no place.
  tryStart(request) {
    if (request.signal?.aborted) {
      // a waiting request whose signal fires while others of it are cancelled
      this.settle(request, null);
      return true;
    }
    let limitMs = request.limit; // the first try: as given (0: the library's default)
    if (request.tried) {
      const left = this.fullLimit(request) - (performance.now() - request.made);
      if (left < 1) {
        this.settle(request, RESULTS.TAVRIX_BUSY);
        return true;
      }
      limitMs = Math.ceil(left);
    }
    request.tried = true;
    const number = request.start(limitMs);
    if (number === RESULTS.TAVRIX_BUSY) return false;
    if (number < 0) {
      this.settle(request, number);
      return true;
    }
    request.number = number;
    this.started.set(number, request);
    return true;
  }

  fullLimit(request) {
    return request.limit || this.session.defaultLimitMs;
  }

  wait(request) {
    const left = this.fullLimit(request) - (performance.now() - request.made);
    this.waiting.push(request);
    request.timer = setTimeout(() => {
      this.unwait(request);
      this.settle(request, RESULTS.TAVRIX_BUSY);
      this.session.changed();
    }, Math.max(0, left));
    request.timer.unref(); // the session's keep-alive holds the process
  }

  unwait(request) {
    clearTimeout(request.timer);
    const at = this.waiting.indexOf(request);
    if (at >= 0) this.waiting.splice(at, 1);
  }

  // Starts the waiting requests, oldest first, while the window has places.
  pump() {
    while (this.waiting.length > 0) {
      const request = this.waiting[0];
      if (!this.tryStart(request)) return;
      this.waiting.shift();
      clearTimeout(request.timer);
    }
  }

  // Takes the completions that wait and settles their requests, then starts
  // waiting ones in the places freed. True when completions may still wait
  // (a full last take): the caller takes again on a later turn.
  takeCompleted() {
    const { functions, handle } = this.session;
    let count = 0;
    for (let round = 0; round < ROUNDS; round++) {
      count = functions.Tavrix_TakeCompleted(handle, this.numbers, this.results, CAPACITY, 0);
      for (let i = 0; i < count; i++) this.complete(this.numbers[i], this.results[i]);
      if (count < CAPACITY) break;
    }
    this.pump();
    this.session.changed();
    return count === CAPACITY;
  }

  complete(number, result) {
    const request = this.started.get(number);
    if (!request) return; // started through the library's functions directly
    this.started.delete(number);
    if (!request.settled) this.settle(request, result);
  }

  // Settles `request` by `result` (null: aborted before it started).
  settle(request, result) {
    request.settled = true;
    if (request.signal) this.unwatch(request);
    if (result === null) request.reject(this.aborted(request.call, request.what, null, request.signal));
    else if (result >= 0) request.resolve(request.answer(result));
    else if (result === RESULTS.TAVRIX_CANCELLED && request.signal?.aborted) {
      request.reject(this.aborted(request.call, request.what, result, request.signal));
    } else request.reject(this.session.owner.errorOf(request.call, result, request.what));
  }

  // The request's signal fired: a waiting request leaves the line, a
  // started one is cancelled in the library. One that completed already
  // (its completion not yet taken) keeps its own result.
  abort(request) {
    if (request.settled) return;
    if (!request.number) {
      this.unwait(request);
      this.settle(request, null);
      this.session.changed();
      return;
    }
    const { functions, handle } = this.session;
    if (functions.Tavrix_Cancel(handle, request.number) === 0) this.settle(request, RESULTS.TAVRIX_CANCELLED);
    // Cancelled, its completion still to be taken (and its place in the
    // window held until then); or completed already, with its own result.
    this.takeCompleted();
    if (!request.settled) this.settle(request, RESULTS.TAVRIX_CANCELLED); // the session closed meanwhile
  }

  // The AbortError of a call whose signal fired: `result` -8 when the
  // library cancelled it, null when the binding ended it (`text` says how).
  aborted(call, what, result, signal, text = 'aborted: not started') {
    if (result !== null) text = `${this.session.owner.resultText(result)} (${result})`;
    return new errors.AbortError(`${what}: ${text}`, call, result, { cause: signal.reason });
  }

  // The session closes: every request not yet settled rejects with
  // ClosedError. The started ones stay referenced until release().
  closeAll() {
    const open = [...this.waiting, ...this.started.values()].filter((request) => !request.settled);
    for (const request of this.waiting) clearTimeout(request.timer);
    this.waiting = [];
    for (const request of open) this.settle(request, RESULTS.TAVRIX_CLOSED);
  }

  // The session's close has returned: the library touches no buffer now.
  release() {
    this.started.clear();
  }
}

module.exports = { StartedRequests };
