'use strict';
// A connection to a tavrix server that recovers: the state behind the
// connection node, apart from Node-RED.
//
// It connects and registers when it starts. A request that gets no answer,
// or a start that gets none, makes it check the server: it re-registers (or,
// without a registration, reads 0 bytes at area 0, address 0) at once, and
// again on a timer whose wait doubles from `retryMs` up to `retryMaxMs`,
// until the server answers. Meanwhile requests fail at once, sending
// nothing, so that messages arriving at their pace do not pile up behind
// unanswered ones; one check at a time is the only traffic. A connect that
// fails (the local port taken) is tried again the same way. Settings that
// cannot work, a library that is not found, or another connection holding
// the process fail every request until the flow is deployed again.
//
// With the session build the connection is a session of its own: its
// requests go at once, side by side, and a link that comes back (a datagram
// from the server while a check waits on its timer) checks the server at
// once. The legacy builds keep one connection per process, with a line per
// kind of request. A session's warnings from the library's log (its server
// stopped answering) go to the runtime's log.
const tavrix = require('tavrix');

const STATES = {
  connecting: { fill: 'yellow', shape: 'ring', text: 'connecting' },
  registering: { fill: 'yellow', shape: 'ring', text: 'registering' },
  checking: { fill: 'yellow', shape: 'ring', text: 'no answer: trying again' },
  connected: { fill: 'green', shape: 'dot', text: 'connected' },
};

const failed = (text) => ({ fill: 'red', shape: 'ring', text });

const libraryOptions = (settings) => (settings.library ? { path: settings.library } : {});

// The build a connection uses: 'auto' is the session build where it is found
// (by the binding's finding order, or at the library file set), else the
// threaded build.
function chooseBuild(settings) {
  if (settings.build !== 'auto') return settings.build;
  try {
    tavrix.load('session', libraryOptions(settings));
    return 'session';
  } catch {
    return 'threaded';
  }
}

class Connection {
  // settings: as connectionSettings() gives them. hooks: onState(status),
  // log(text) (an error) and warn(text).
  constructor(settings, hooks) {
    this.settings = settings;
    this.hooks = hooks;
    this.registration = settings.registration ?? null;
    this.client = null;
    this.state = STATES.connecting;
    this.mode = 'starting'; // starting, connected, retrying, failed, closed
    this.reason = null; // why requests fail at once
    this.attempt = null; // the start or check in progress
    this.timer = null;
    this.wait = settings.retryMs;
    this.lines = new Map();
    this.stopLog = null; // takes the session's 'log' listener away
    // A session's requests' time limit (the legacy builds' calls take none).
    this.limit = settings.build === 'session' ? { timeoutMs: settings.timeLimitMs ?? 0 } : undefined;
  }

  setState(state) {
    this.state = state;
    this.hooks.onState(state);
  }

  // Tries to connect and register (for the session build, one of many; for
  // the legacy builds, the process's one connection).
  start() {
    this.attempt = this.check('start').finally(() => {
      this.attempt = null;
    });
    return this.attempt;
  }

  // Fails every request from now on, with `error`.
  fail(error, text) {
    this.mode = 'failed';
    this.reason = error;
    this.setState(failed(text));
  }

  // One connect (when not connected) and registration, or the 0-byte read:
  // connected when the server answers, else the next check on the timer.
  async check(why) {
    const { build, library, server, port, localPort } = this.settings;
    try {
      if (!this.client && build === 'session') {
        const library = tavrix.load(build, libraryOptions(this.settings));
        this.client = await library.open(server, port, { localPort });
        this.client.on('link', (link) => this.linkChanged(link));
        this.followLog(library);
      } else if (!this.client) {
        const client = tavrix.load(build, library ? { path: library } : {});
        await client.connect(server, port, localPort);
        this.client = client;
      }
      if (this.registration !== null) {
        this.setState(why === 'start' ? STATES.registering : STATES.checking);
        await this.client.register(this.registration, this.limit);
      } else if (why !== 'start') {
        this.setState(STATES.checking);
        await this.client.read(0, 0, 0, this.limit);
      }
    } catch (error) {
      if (this.mode === 'closed') return;
      const passing = [tavrix.NoAnswerError, tavrix.ConnectFailedError, tavrix.RefusedError, tavrix.BusyError];
      if (!passing.some((type) => error instanceof type)) {
        this.hooks.log(`tavrix connection to ${server}:${port}: ${error.message}`);
        this.fail(error, /not found/.test(error.message) ? 'library not found' : error.message);
        return;
      }
      this.retryLater(error);
      return;
    }
    if (this.mode === 'closed') return;
    this.mode = 'connected';
    this.reason = null;
    this.wait = this.settings.retryMs;
    this.setState(STATES.connected);
  }

  // The library's warnings about this connection's session. The library
  // logs at 'warning' unless something in the process chose more.
  followLog(library) {
    if (this.mode === 'closed') return; // closed while it opened: nothing to follow
    const { server, port } = this.settings;
    const handle = this.client.handle;
    const warn = (line) => {
      if (line.level === 'warning' && line.session === handle) this.hooks.warn(`tavrix connection to ${server}:${port}: ${line.text}`);
    };
    library.on('log', warn);
    this.stopLog = () => library.off('log', warn);
    if (library.logLevel === 'off') library.setLogLevel('warning').catch(() => {});
  }

  // A session's link: answering again while a check waits on its timer (the
  // server was heard: a push, a late answer) checks it at once.
  linkChanged(link) {
    if (link.state !== 'answering' || this.mode !== 'retrying' || !this.timer) return;
    clearTimeout(this.timer);
    this.timer = null;
    this.attempt = this.check('retry').finally(() => {
      this.attempt = null;
    });
  }

  retryLater(error) {
    const seconds = this.wait / 1000;
    const connecting = error instanceof tavrix.ConnectFailedError;
    const what = connecting ? 'connect failed' : 'no answer';
    const detail = connecting ? `connect failed (${error.message})` : `no answer from ${this.settings.server}:${this.settings.port}`;
    this.mode = 'retrying';
    this.reason = new tavrix.NotConnectedError(`not connected: ${detail}; trying again in ${seconds} s`, error.call, null);
    this.setState(failed(`${what}; trying again in ${seconds} s`));
    this.timer = setTimeout(() => {
      this.timer = null;
      this.attempt = this.check('retry').finally(() => {
        this.attempt = null;
      });
    }, this.wait);
    this.wait = Math.min(this.wait * 2, this.settings.retryMaxMs);
  }

  // Runs `call(client, limit)` when the connection is usable, in a line per kind of
  // request (one line for the direct build), so that it is looked at when its
  // turn comes: requests waiting behind one that gets no answer then fail
  // without being sent. A session's requests go at once, side by side. A
  // call that gets no answer starts a check of the server.
  async request(kind, call) {
    while (this.mode === 'starting' && this.attempt) await this.attempt;
    const task = async () => {
      if (this.mode !== 'connected') throw this.reason;
      try {
        return await call(this.client, this.limit);
      } catch (error) {
        if (error instanceof tavrix.NoAnswerError && this.mode === 'connected') this.checkNow(error);
        throw error;
      }
    };
    if (this.settings.build === 'session') return task();
    return this.inLine(this.settings.build === 'direct' ? 'all' : kind, task);
  }

  inLine(line, task) {
    const run = (this.lines.get(line) || Promise.resolve()).then(task);
    this.lines.set(
      line,
      run.catch(() => {}),
    );
    return run;
  }

  checkNow(error) {
    this.mode = 'retrying';
    this.reason = new tavrix.NotConnectedError(
      `not connected: no answer from ${this.settings.server}:${this.settings.port}; checking the server`,
      error.call,
      null,
    );
    this.attempt = this.check('retry').finally(() => {
      this.attempt = null;
    });
  }

  // The registration to make again after the server comes back.
  remember(registration) {
    this.registration = registration;
  }

  // Stops the timer, waits for the start or check in progress, and closes
  // the library's connection.
  async close() {
    const attempt = this.attempt;
    this.mode = 'closed';
    this.reason = new tavrix.NotConnectedError('not connected: the connection closed', null, null);
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.stopLog) this.stopLog();
    // A session's close ends its waiting check at once.
    if (this.client && this.settings.build === 'session') await this.client.close();
    if (attempt) await attempt;
    if (this.client) await this.client.close();
  }
}

module.exports = { Connection, STATES, chooseBuild, failed };
