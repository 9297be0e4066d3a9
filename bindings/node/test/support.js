'use strict';
// Test support: the reference server in a child process, a silent UDP peer
// that takes requests in and never answers, a slow one that answers late, a
// raw second client of the server, and the library paths CTest hands over.
//
// Environment (set by CTest; without it the build tree is searched):
// TAVRIX_SERVER, TAVRIX_THREADED_LIBRARY, TAVRIX_DIRECT_LIBRARY,
// TAVRIX_SESSION_LIBRARY.
const { spawn } = require('node:child_process');
const dgram = require('node:dgram');
const { EventEmitter, once } = require('node:events');
const path = require('node:path');
const readline = require('node:readline');

const SOURCE_ROOT = path.resolve(__dirname, '..', '..', '..');

try {
  require.resolve('koffi', { paths: [path.join(__dirname, '..')] });
} catch {
  throw new Error('koffi is not installed: run tools/node-packages.sh (npm ci from the lock files) first');
}
const READY = /listening on ([0-9.]+):([0-9]+)/;

function serverProgram() {
  return process.env.TAVRIX_SERVER || path.join(SOURCE_ROOT, 'build', 'linux', 'tools', 'server', 'tavrix-server');
}

// The library file of `build`: from CTest, or in the build tree.
function libraryFile(build) {
  const name = build === 'session' ? 'libtavrix-session.so' : 'libtavrix.so';
  return process.env[`TAVRIX_${build.toUpperCase()}_LIBRARY`] || path.join(SOURCE_ROOT, 'build', 'linux', build, name);
}

function libraryOptions(build) {
  return { path: libraryFile(build) };
}

// tavrix-server on 127.0.0.1 and a port of the system's choosing; resolves
// once it has printed its ready line. stop() ends it by its pid.
function startServer(...options) {
  return startServerOn(0, ...options);
}

// tavrix-server on 127.0.0.1 and `port` (0: the system's choice).
async function startServerOn(port, ...options) {
  const child = spawn(serverProgram(), ['--address', '127.0.0.1', '--port', String(port), ...options], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  // A test that ends without stop() (a failure, a timeout) leaves no server.
  const endWithTest = () => child.exitCode === null && child.signalCode === null && child.kill('SIGTERM');
  process.on('exit', endWithTest);
  const lines = readline.createInterface({ input: child.stdout });
  const listening = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`tavrix-server ended (${code}) before its ready line`)));
    lines.on('line', (line) => {
      const match = READY.exec(line);
      if (match) resolve(Number(match[2]));
    });
  });
  return {
    port: listening,
    pid: child.pid,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = once(child, 'exit');
        process.kill(child.pid, 'SIGTERM');
        await exited;
      }
      process.off('exit', endWithTest);
      lines.close();
    },
  };
}

// The exit code of `child`, or null when it has not ended within `ms`: it
// is then ended by its pid.
async function exitCode(child, ms) {
  if (child.exitCode !== null) return child.exitCode;
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, ms, 'late');
  });
  const outcome = await Promise.race([once(child, 'exit').then(([code]) => code), late]);
  clearTimeout(timer);
  if (outcome !== 'late') return outcome;
  process.kill(child.pid, 'SIGKILL');
  await once(child, 'exit');
  return null;
}

// A UDP port that was free a moment ago, for a program that must be told
// one. It lies below the range the system hands out for port 0, so that
// another test's bind of port 0 cannot take it before it is used; picked at
// random so that tests running side by side pick apart.
async function freePort() {
  for (let attempt = 0; attempt < 100; attempt++) {
    const candidate = 20000 + Math.floor(Math.random() * (32767 - 20000 + 1));
    const socket = dgram.createSocket('udp4');
    const bound = await new Promise((resolve) => {
      socket.once('error', () => resolve(false));
      socket.bind(candidate, () => resolve(true));
    });
    socket.close();
    if (bound) return candidate;
  }
  throw new Error('no free UDP port below 32768');
}

// A UDP socket on 127.0.0.1 that records every datagram and answers none:
// what a server that went quiet looks like, on `port` (0: the system's
// choice). next() resolves with the next datagram ({ bytes, at:
// performance.now(), from: its source port }).
async function silentPeer(port = 0) {
  const socket = dgram.createSocket('udp4');
  const seen = [];
  const waiters = [];
  socket.on('message', (bytes, source) => {
    const datagram = { bytes, at: performance.now(), from: source.port };
    seen.push(datagram);
    const waiter = waiters.shift();
    if (waiter) waiter(datagram);
  });
  socket.bind(port, '127.0.0.1');
  await once(socket, 'listening');
  let taken = 0;
  return {
    port: socket.address().port,
    seen,
    next() {
      if (taken < seen.length) return Promise.resolve(seen[taken++]);
      taken++;
      return new Promise((resolve) => waiters.push(resolve));
    },
    close() {
      const closed = once(socket, 'close');
      socket.close();
      return closed;
    },
  };
}

// A UDP socket on 127.0.0.1 that answers every registration (1), read
// (zeros) and write (status 1) `delayMs` after it came, as a slow server
// would. `holding`: the requests it holds unanswered, `peak` the most at
// once; it emits 'request' as each comes.
async function slowPeer(delayMs) {
  const socket = dgram.createSocket('udp4');
  const peer = Object.assign(new EventEmitter(), { port: 0, seen: 0, holding: 0, peak: 0 });
  const timers = new Set();
  const answerTo = (bytes) => {
    if (bytes[0] === 6 && bytes.length === 2) return Buffer.from([7, 1]);
    if (bytes.length < 8 || (bytes[0] !== 1 && bytes[0] !== 3)) return null;
    const head = Buffer.from(bytes.subarray(0, 8));
    if (bytes[0] === 3) return Buffer.concat([Buffer.from([4]), head.subarray(1, 8), Buffer.from([1])]);
    head[0] = 2;
    return Buffer.concat([head, Buffer.alloc(head.readUInt16LE(6))]);
  };
  socket.on('message', (bytes, from) => {
    const reply = answerTo(bytes);
    if (!reply) return;
    peer.seen++;
    peer.peak = Math.max(peer.peak, ++peer.holding);
    const timer = setTimeout(() => {
      timers.delete(timer);
      peer.holding--;
      socket.send(reply, from.port, from.address);
    }, delayMs);
    timers.add(timer);
    peer.emit('request', bytes);
  });
  socket.bind(0, '127.0.0.1');
  await once(socket, 'listening');
  peer.port = socket.address().port;
  peer.close = () => {
    for (const timer of timers) clearTimeout(timer);
    const closed = once(socket, 'close');
    socket.close();
    return closed;
  };
  return peer;
}

// A second client of the server that speaks the messages by hand.
async function rawClient(serverPort) {
  const socket = dgram.createSocket('udp4');
  socket.bind(0, '127.0.0.1');
  await once(socket, 'listening');
  const send = (bytes) =>
    new Promise((resolve, reject) =>
      socket.send(bytes, serverPort, '127.0.0.1', (error) => (error ? reject(error) : resolve())),
    );
  return {
    send,
    async exchange(bytes) {
      const answer = once(socket, 'message');
      await send(bytes);
      return (await answer)[0];
    },
    close() {
      socket.close();
    },
  };
}

// The bytes of a write message (type 3) and a data message (type 5).
function writeMessage(area, address, data) {
  const head = Buffer.alloc(8);
  head[0] = 3;
  head[1] = area;
  head.writeUInt32LE(address, 2);
  head.writeUInt16LE(data.length, 6);
  return Buffer.concat([head, data]);
}

function dataMessage(data) {
  const head = Buffer.from([5, 0, 0]);
  head.writeUInt16LE(data.length, 1);
  return Buffer.concat([head, data]);
}

// Counts the ticks of a 50 ms interval timer while `promise` runs: a stalled
// event loop would let none through.
async function ticksDuring(promise) {
  let ticks = 0;
  const timer = setInterval(() => ticks++, 50);
  try {
    await promise;
  } catch {
    // the caller looks at the outcome itself
  } finally {
    clearInterval(timer);
  }
  return ticks;
}

module.exports = {
  SOURCE_ROOT,
  libraryFile,
  libraryOptions,
  startServer,
  startServerOn,
  silentPeer,
  slowPeer,
  rawClient,
  writeMessage,
  dataMessage,
  ticksDuring,
  exitCode,
  freePort,
};
