'use strict';
// tavrix for Node.js: the client library's calls through koffi.
//
//   const tavrix = require('tavrix');
//   const client = tavrix.load('threaded');      // or load('direct', { path })
//   await client.connect('127.0.0.1', 9100);
//   await client.register(1);                    // 1 or 2
//   await client.write(0, 0x100, Buffer.from('hello'));  // status byte
//   await client.read(0, 0x100, 5);              // <Buffer 68 65 6c 6c 6f>
//   await client.receive();                      // PushedMessage or null
//   await client.close();
//
//   const session = await tavrix.openSession('127.0.0.1', 9100);  // the session build
//   session.on('message', ({ kind, area, address, data }) => {});
//   await session.register(1);
//   await session.read(0, 0x100, 5, { timeoutMs: 200, signal });  // signal: an AbortSignal
//   await session.close();
//
// The same names import from an ES module (index.mjs).
const fs = require('node:fs');
const { Direct, Threaded } = require('./lib/client');
const errors = require('./lib/errors');
const { DIRECT_MAX_DATA, MAX_BLOCK, SESSION_MAX_BATCH, SESSION_MAX_DATA, SESSION_MAX_WINDOW, THREADED_MAX_DATA } = require('./lib/limits');
const { Listener } = require('./lib/listener');
const loading = require('./lib/loading');
const { PushedMessage } = require('./lib/pushed');
const { OPEN_OPTIONS, Session, SessionLibrary } = require('./lib/session');
const records = require('./lib/records');
const { checkOptions, describe } = require('./lib/arguments');

// One client per library file: the library's state is process-wide.
const clients = new Map();

const made = { threaded: Threaded, direct: Direct, session: SessionLibrary };

// Loads a build ('threaded', 'direct' or 'session') from options.path (the
// library file, or a folder holding it) or, without one, from the usual
// places (see lib/loading.js). Returns a Threaded or Direct client, or for
// the session build a SessionLibrary whose open() makes sessions; the same
// one for the same file. Throws when the build cannot be found, with what was
// tried and how to point to it.
function load(build = 'threaded', options = {}) {
  const opened = loading.open(build, options);
  let key = opened.path;
  try {
    key = fs.realpathSync(opened.path);
  } catch {
    // found by the system loader's search: its name is the key
  }
  key = `${build}:${key}`;
  if (!clients.has(key)) clients.set(key, new made[build](opened));
  return clients.get(key);
}

// A session of the session build with the server at `address` and `port`:
// load('session', { path: options.path, koffi: options.koffi }).open(address,
// port, the other options).
// Every failure rejects the promise, a library not found too
// (LibraryNotFoundError).
async function openSession(address, port, options = {}) {
  if (options === null || typeof options !== 'object') {
    throw new errors.BadArgumentError(`options must be an object, not ${describe(options)}`, 'Tavrix_Open');
  }
  checkOptions('Tavrix_Open', options, [...OPEN_OPTIONS, 'path', 'koffi']);
  const { path, koffi, ...sessionOptions } = options;
  return load('session', { path, koffi }).open(address, port, sessionOptions);
}

module.exports = {
  load,
  openSession,
  candidates: loading.candidates,
  Threaded,
  Direct,
  SessionLibrary,
  Session,
  Listener,
  PushedMessage,
  ...errors,
  MAX_BLOCK,
  THREADED_MAX_DATA,
  DIRECT_MAX_DATA,
  SESSION_MAX_DATA,
  SESSION_MAX_WINDOW,
  SESSION_MAX_BATCH,
  RESULTS: records.RESULTS,
  LINK_STATES: records.LINK_STATES,
};
