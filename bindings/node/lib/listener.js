'use strict';
// Takes pushed messages with a receive function at a set interval and hands
// each on as a 'message' event, or through `for await`.
//
// Every `interval` ms it takes all that waits, one receive after another,
// then waits again. close() stops it: no receive starts after it, a message
// taken by a receive already running is dropped, 'close' is emitted once and
// a `for await` loop ends. Its timer holds the process open while listening
// (like a server socket; unref() lets the process end anyway) and never after
// close(). A receive that throws is emitted as 'error' (when anyone listens
// for it) and polling goes on.
const { EventEmitter } = require('node:events');
const { checkOptions, describe } = require('./arguments');
const { BadArgumentError } = require('./errors');

class Listener extends EventEmitter {
  constructor(receive, options = {}) {
    super();
    if (options === null || typeof options !== 'object') {
      throw new BadArgumentError(`options must be an object such as { interval: 10 }, not ${describe(options)}`, 'Mem_Receive');
    }
    checkOptions('Mem_Receive', options, ['interval', 'ref']);
    const interval = options.interval === undefined ? 10 : options.interval;
    if (typeof interval !== 'number' || !Number.isFinite(interval) || interval < 1 || interval > 2147483647) {
      throw new BadArgumentError(
        `interval must be a number of milliseconds 1 to 2147483647, not ${describe(interval)}`,
        'Mem_Receive',
      );
    }
    this.receive = receive;
    this.interval = interval;
    this.referenced = options.ref !== false;
    this.closed = false;
    this.timer = null;
    this.schedule(0);
  }

  schedule(delay) {
    if (this.closed) return;
    this.timer = setTimeout(() => this.poll(), delay);
    if (!this.referenced) this.timer.unref();
  }

  async poll() {
    this.timer = null;
    try {
      for (let message = await this.receive(); message && !this.closed; message = await this.receive()) {
        this.emit('message', message);
      }
    } catch (error) {
      if (!this.closed && this.listenerCount('error') > 0) this.emit('error', error);
    }
    this.schedule(this.interval);
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.emit('close');
  }

  ref() {
    this.referenced = true;
    if (this.timer) this.timer.ref();
    return this;
  }

  unref() {
    this.referenced = false;
    if (this.timer) this.timer.unref();
    return this;
  }

  // Messages from the moment of the call, in order; the loop ends at close(),
  // and leaving it (break, return, throw) closes the listener.
  [Symbol.asyncIterator]() {
    const waiting = [];
    let wake = null;
    const onMessage = (message) => {
      waiting.push(message);
      if (wake) wake();
    };
    const onClose = () => {
      if (wake) wake();
    };
    this.on('message', onMessage);
    this.on('close', onClose);
    const stop = () => {
      this.off('message', onMessage);
      this.off('close', onClose);
    };
    return {
      next: async () => {
        while (waiting.length === 0 && !this.closed) {
          await new Promise((resolve) => {
            wake = resolve;
          });
          wake = null;
        }
        if (waiting.length > 0) return { value: waiting.shift(), done: false };
        stop();
        return { value: undefined, done: true };
      },
      return: async () => {
        stop();
        this.close();
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
}

module.exports = { Listener };
