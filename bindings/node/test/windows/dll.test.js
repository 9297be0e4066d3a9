'use strict';
// The binding over a 32-bit Windows DLL, in a 32-bit Windows Node.js under
// wine, against a scripted peer in the same process that answers as the
// reference server does. Run with that Node.js (not with --test):
//   node.exe dll.test.js
// Environment: TAVRIX_BUILD (threaded, direct or session) and
// TAVRIX_THREADED_LIBRARY / TAVRIX_DIRECT_LIBRARY / TAVRIX_SESSION_LIBRARY (the
// DLL, a Windows path or a Unix path under wine; the session build's run also
// needs the threaded one's).
const assert = require('node:assert/strict');
const dgram = require('node:dgram');
const { EventEmitter, once } = require('node:events');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const tavrix = require('../..');

const koffi = require(path.join(__dirname, 'node_modules', 'koffi'));
const BUILD = process.env.TAVRIX_BUILD || 'threaded';
const OTHER = BUILD === 'threaded' ? 'direct' : 'threaded';
const LEGACY = BUILD !== 'session';
const AREA_BYTES = 65536; // reads and writes beyond it go unanswered / get status 0
const SILENT = 0xffffff00; // reads and writes at this address are never answered

// A Unix path as wine shows it to a Windows program.
function windowsPath(file) {
  return file.startsWith('/') ? 'Z:' + file.replace(/\//g, '\\') : file;
}

function library(build) {
  const file = process.env[`TAVRIX_${build.toUpperCase()}_LIBRARY`];
  if (!file) throw new Error(`TAVRIX_${build.toUpperCase()}_LIBRARY is not set`);
  return windowsPath(file);
}

// Registration, reads, writes and data as the reference server answers them.
async function scriptedPeer() {
  const socket = dgram.createSocket('udp4');
  const areas = new Map();
  const registered = new Set();
  const peer = new EventEmitter();
  peer.received = [];
  peer.client = null;
  const area = (n) => {
    if (!areas.has(n)) areas.set(n, Buffer.alloc(AREA_BYTES));
    return areas.get(n);
  };
  const answer = (bytes, to) => socket.send(bytes, to.port, to.address);
  socket.on('message', (m, from) => {
    peer.received.push(m);
    peer.client = from;
    const address = m.length >= 8 ? m.readUInt32LE(2) : 0;
    if (address === SILENT) return;
    if (m[0] === 6 && m.length === 2) {
      const key = `${from.address}:${from.port}`;
      answer(Buffer.from([7, registered.has(key) ? 2 : 1]), from);
      registered.add(key);
    } else if (m[0] === 1 && m.length === 8) {
      const length = m.readUInt16LE(6);
      if (address + length > AREA_BYTES) return;
      answer(Buffer.concat([Buffer.from([2]), m.subarray(1, 8), area(m[1]).subarray(address, address + length)]), from);
    } else if (m[0] === 3 && m.length >= 8) {
      const data = m.subarray(8);
      const stored = address + data.length <= AREA_BYTES;
      if (stored) data.copy(area(m[1]), address);
      answer(Buffer.concat([Buffer.from([4]), m.subarray(1, 8), Buffer.from([stored ? 1 : 0])]), from);
    } else if (m[0] === 5 && m.length >= 3) {
      peer.emit('data', m.subarray(3));
    }
  });
  socket.bind(0, '127.0.0.1');
  await once(socket, 'listening');
  peer.port = socket.address().port;
  peer.push = (bytes) => answer(bytes, peer.client);
  peer.close = () => socket.close();
  return peer;
}

describe(`the ${LEGACY ? BUILD : 'legacy'} build's DLL in a 32-bit Windows Node.js`, { skip: !LEGACY }, () => {
  let peer;
  let client;
  before(async () => {
    assert.equal(`${process.platform} ${process.arch}`, 'win32 ia32');
    peer = await scriptedPeer();
    client = tavrix.load(BUILD, { path: library(BUILD), koffi });
    await client.connect('127.0.0.1', peer.port);
  });
  after(async () => {
    if (peer) peer.close();
    if (client) await client.close();
  });

  it('gives each answer as its result, through __stdcall calls', async () => {
    assert.equal(await client.register(1), 1);
    assert.equal(await client.register(1), 2);
    assert.equal(await client.write(3, 0x102, Buffer.from('hello')), 1);
    assert.deepEqual(await client.read(3, 0x102, 5), Buffer.from('hello'));
    assert.deepEqual(await client.read(3, 0x102, 0), Buffer.alloc(0));
    assert.equal(await client.write(0, AREA_BYTES - 1, Buffer.from('xy')), 0);
    const data = once(peer, 'data');
    await client.send(Buffer.from('ping'));
    assert.deepEqual((await data)[0], Buffer.from('ping'));
  });

  it('keeps the event loop running through the give-up', async () => {
    const sends = BUILD === 'threaded' ? 3 : 1;
    let ticks = 0;
    const timer = setInterval(() => ticks++, 50);
    const started = performance.now();
    await assert.rejects(client.read(0, SILENT, 4), (error) => error instanceof tavrix.NoAnswerError && error.result === -1);
    const elapsed = performance.now() - started;
    clearInterval(timer);
    assert.ok(elapsed > sends * 1000 - 100, `gave up after ${elapsed} ms`);
    assert.ok(ticks >= elapsed / 50 / 3, `${ticks} ticks of 50 ms in ${elapsed} ms`);
    const unanswered = peer.received.filter((m) => m[0] === 1 && m.readUInt32LE(2) === SILENT);
    assert.equal(unanswered.length, sends);
  });

  it('hands a pushed write on through listen', async () => {
    const listener = client.listen({ interval: 5 });
    const message = once(listener, 'message');
    const head = Buffer.from([3, 2, 0x10, 0x01, 0, 0, 3, 0]);
    peer.push(Buffer.concat([head, Buffer.from('abc')]));
    const [pushed] = await message;
    listener.close();
    const write = BUILD === 'threaded' ? tavrix.PushedMessage.split(pushed.data) : pushed;
    assert.deepEqual([write.area, write.address, write.data.toString()], [2, 0x110, 'abc']);
    if (BUILD === 'threaded') assert.deepEqual([pushed.area, pushed.address], [null, null]);
  });

  it("turns away the other build's DLL", () => {
    assert.throws(() => tavrix.load(BUILD, { path: library(OTHER), koffi }), new RegExp(`\\(not the ${BUILD} build: the ${OTHER} build\\)`));
  });
});

describe("the session build's DLL in a 32-bit Windows Node.js", { skip: LEGACY }, () => {
  let peers;
  let sessions;
  let library_;
  before(async () => {
    assert.equal(`${process.platform} ${process.arch}`, 'win32 ia32');
    peers = [await scriptedPeer(), await scriptedPeer()];
    library_ = tavrix.load('session', { path: library('session'), koffi });
    sessions = await Promise.all(peers.map((peer) => library_.open('127.0.0.1', peer.port)));
  });
  after(async () => {
    for (const session of sessions || []) await session.close();
    for (const peer of peers || []) peer.close();
  });

  it('gives each session its own server, through __stdcall calls', async () => {
    const [a, b] = sessions;
    assert.deepEqual(await Promise.all([a.register(1), b.register(1)]), [1, 1]);
    assert.equal(await a.write(3, 0x102, 'hello'), 1);
    assert.equal(await b.write(3, 0x102, 'other'), 1);
    assert.deepEqual(await Promise.all([a.read(3, 0x102, 5), b.read(3, 0x102, 5), a.read(3, 0x103, 2)]), [
      Buffer.from('hello'),
      Buffer.from('other'),
      Buffer.from('el'),
    ]);
    const data = once(peers[1], 'data');
    await b.send(Buffer.from('ping'));
    assert.deepEqual((await data)[0], Buffer.from('ping'));
  });

  it('hands a pushed write on through the emitter, with its kind, from the stdcall callback', async () => {
    const [a, b] = sessions;
    const others = [];
    b.on('message', (message) => others.push(message));
    const message = once(a, 'message');
    peers[0].push(Buffer.concat([Buffer.from([3, 2, 0x10, 0x01, 0, 0, 3, 0]), Buffer.from('abc')]));
    const [pushed] = await message;
    assert.deepEqual(pushed, { kind: 'write', area: 2, address: 0x110, data: Buffer.from('abc'), dropped: 0 });
    assert.deepEqual(others, []);
  });

  it('ends a waiting call at once when its session closes', async () => {
    const session = await library_.open('127.0.0.1', peers[0].port);
    const waiting = session.read(0, SILENT, 4, { timeoutMs: 20000 }).catch((error) => error);
    const started = performance.now();
    await session.close();
    const error = await waiting;
    assert.ok(error instanceof tavrix.ClosedError, String(error));
    assert.ok(performance.now() - started < 2000);
    await assert.rejects(
      session.read(0, SILENT, 4, { timeoutMs: 10 }),
      (closed) => closed instanceof tavrix.ClosedError,
    );
  });

  it("turns away a legacy build's DLL", () => {
    assert.throws(() => tavrix.load('session', { path: library('threaded'), koffi }), /\(not the session build: the threaded build\)/);
  });
});
