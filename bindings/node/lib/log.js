'use strict';
// The session library's log for the process (Tavrix_SetLog with session 0)
// as 'log' events of the SessionLibrary: { session, level, event, text }.
//
// The library is given a level only while the SessionLibrary has a 'log'
// listener, and then the one setLogLevel() chose ('off' by default): with
// neither, its log is off and it formats no line. The callback is
// registered with koffi once, as the session callback is; it runs on the
// library's callback thread, which koffi hands over to the JS thread, and
// only notes the line there: the lines are emitted on a later turn of the
// event loop, so a listener never holds up the library's thread, and what
// it throws is the process's, as from any emitter. A registered callback
// does not hold the process open.
//
// Tavrix_SetLog waits for a line being handed over, and that line waits for
// the JS thread: it runs on the threadpool, the changes one after another.
// koffi's way back to the JS thread ends with the process's environment, so
// when the process has nothing more to do ('beforeExit') the log is set off,
// and set again when the library is used again.
const { BadArgumentError } = require('./errors');
const { describe } = require('./arguments');

const LEVELS = ['off', 'warning', 'info', 'debug']; // by TAVRIX_LOG_ value
const EVENTS = [null, 'opened', 'closed', 'link', 'resent', 'refused', 'dropped']; // TAVRIX_LOG_OPENED on

function callAsync(fn, ...args) {
  return new Promise((resolve, reject) => {
    fn.async(...args, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

// The value of a level's name; BadArgumentError for anything else.
function levelValue(level) {
  const value = LEVELS.indexOf(level);
  if (value < 0) {
    throw new BadArgumentError(`level must be 'off', 'warning', 'info' or 'debug', not ${describe(level)}`, 'Tavrix_SetLog');
  }
  return value;
}

// A line as the library hands it over, as the event gives it.
function lineOf(session, level, event, text) {
  return {
    session,
    level: LEVELS[level] ?? 'debug', // a level this binding does not know: the most detailed
    event: EVENTS[event] ?? String(event),
    text: text ?? '',
  };
}

class ProcessLog {
  // `owner`: the SessionLibrary, an EventEmitter with functions, koffi and
  // logCallbackType.
  constructor(owner) {
    this.owner = owner;
    this.chosen = 0; // setLogLevel()'s
    this.given = 0; // what the library was last asked for
    this.quieted = false; // set off by 'beforeExit'
    this.callback = null; // registered with the first level given
    this.beforeExit = null;
    this.change = Promise.resolve(); // the changes asked, one after another
    this.changing = 0; // changes asked and not yet made
    this.lines = [];
    this.scheduled = false;
  }

  get level() {
    return LEVELS[this.chosen];
  }

  // The level the library should have now.
  wanted() {
    if (this.quieted || this.owner.listenerCount('log') === 0) return 0;
    return this.chosen;
  }

  // Chooses the level; resolves once the library has the one it now wants.
  choose(level) {
    this.chosen = levelValue(level);
    this.quieted = false;
    this.update();
    return this.change;
  }

  // Asks the library for the level wanted, where it has another.
  update() {
    const setLog = this.owner.functions.Tavrix_SetLog;
    const level = this.wanted();
    if (!setLog || level === this.given) return;
    this.given = level;
    if (level > 0) this.register();
    const callback = level > 0 ? this.callback : null;
    this.changing++;
    const change = this.change.then(() => callAsync(setLog, 0, level, callback, null));
    this.change = change
      .catch(() => {}) // 0 from the library in every case but a level out of range
      .finally(() => this.changing--);
  }

  // Resolves once the changes asked are made (null when none waits): a
  // session opened after it has its opening line logged.
  ready() {
    this.awake();
    this.update();
    return this.changing > 0 ? this.change : null;
  }

  register() {
    if (this.callback) return;
    const { koffi } = this.owner;
    this.callback = koffi.register(
      (session, level, event, text) => this.take(lineOf(session, level, event, text)),
      koffi.pointer(this.owner.logCallbackType),
    );
    this.beforeExit = () => this.quiet();
    process.on('beforeExit', this.beforeExit);
  }

  // From the callback: a line to emit on the next turn of the loop.
  take(line) {
    this.lines.push(line);
    if (this.scheduled) return;
    this.scheduled = true;
    setImmediate(() => {
      this.scheduled = false;
      const lines = this.lines;
      this.lines = [];
      for (const each of lines) this.owner.emit('log', each);
    });
  }

  // The process has nothing more to do: the library calls back no more.
  quiet() {
    if (this.given === 0) return;
    this.quieted = true;
    this.update();
  }

  // The library is used again (a session opened or used, a listener, a level).
  awake() {
    if (!this.quieted) return;
    this.quieted = false;
    this.update();
  }
}

module.exports = { ProcessLog, LEVELS, EVENTS, lineOf };
