'use strict';
// The binding over the direct build: against the reference server, and
// against a silent peer for the waits and the one line all calls wait in.
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { afterEach, beforeEach, describe, it } = require('node:test');
const tavrix = require('..');
const support = require('./support');

const OUTSIDE = 0xffffff00; // beyond every area of the server: reads go unanswered
const client = tavrix.load('direct', support.libraryOptions('direct'));

// The direct build keeps its endpoint from one connect to the next on local
// port 0: whatever still waits in it is taken away first.
async function connectAfresh(port) {
  await client.connect('127.0.0.1', port);
  while ((await client.receive()) !== null);
}

describe('direct build with the reference server', () => {
  let server;
  beforeEach(async () => {
    server = await support.startServer();
    await connectAfresh(server.port);
  });
  afterEach(async () => {
    await client.close();
    await server.stop();
  });

  it('gives each answer as its result', async () => {
    assert.equal(await client.register(1), 1);
    assert.equal(await client.register(1), 2);
    assert.equal(await client.write(3, 0x102, Buffer.from('hello')), 1);
    assert.deepEqual(await client.read(3, 0x102, 5), Buffer.from('hello'));
    assert.deepEqual(await client.read(3, 0x102, 0), Buffer.alloc(0));
    assert.equal(await client.write(0, OUTSIDE, Buffer.from('x')), 0, 'status 0 is a result');
    const changed = Buffer.from('first');
    const written = client.write(3, 0x200, changed);
    changed.write('later');
    await written;
    assert.deepEqual(await client.read(3, 0x200, 5), Buffer.from('first'), 'the data as it was at the call');
    const largest = Buffer.alloc(tavrix.MAX_BLOCK, 0x5a);
    assert.equal(await client.write(4, 0x1000, largest), 1);
    assert.deepEqual(await client.read(4, 0x1000, tavrix.MAX_BLOCK), largest);
    await client.send(Buffer.alloc(tavrix.DIRECT_MAX_DATA));
    await assert.rejects(client.send(Buffer.alloc(tavrix.DIRECT_MAX_DATA + 1)), tavrix.BadArgumentError);
  });

  it('rejects an unanswered read with NoAnswerError after about 1 s', async () => {
    const started = performance.now();
    await assert.rejects(
      client.read(0, OUTSIDE, 4),
      (error) => error instanceof tavrix.NoAnswerError && error.result === -1 && error.call === 'Mem_Read',
    );
    assert.ok(performance.now() - started > 900);
  });

  it('hands pushed writes and data on through receive and listen', async () => {
    await client.register(1);
    const other = await support.rawClient(server.port);
    try {
      await other.exchange(Buffer.from([6, 1]));
      await other.exchange(support.writeMessage(2, 0x110, Buffer.from('abc')));
      await other.send(support.dataMessage(Buffer.from('xy')));
      const listener = client.listen({ interval: 5 });
      const received = [];
      for await (const message of listener) {
        received.push({ area: message.area, address: message.address, data: message.data.toString() });
        if (received.length === 2) break;
      }
      assert.equal(listener.closed, true);
      assert.deepEqual(received, [
        { area: 2, address: 0x110, data: 'abc' },
        { area: 0, address: 0, data: 'xy' },
      ]);
      assert.equal(await client.receive(), null);
    } finally {
      other.close();
    }
  });
});

describe('direct build with a silent peer', () => {
  let peer;
  beforeEach(async () => {
    peer = await support.silentPeer();
    await connectAfresh(peer.port);
  });
  afterEach(async () => {
    await client.close();
    peer.close();
  });

  it('keeps the event loop running through the 1 s give-up, after one send', async () => {
    const started = performance.now();
    const registration = client.register(7);
    const ticks = await support.ticksDuring(registration);
    const elapsed = performance.now() - started;
    await assert.rejects(registration, tavrix.NoAnswerError);
    assert.ok(elapsed > 900, `gave up after ${elapsed} ms`);
    assert.ok(ticks >= elapsed / 50 / 3, `${ticks} ticks of 50 ms in ${elapsed} ms`);
    assert.deepEqual(
      peer.seen.map((d) => [...d.bytes]),
      [[6, 7]],
    );
  });

  it('runs every call alone, in the order made', async () => {
    const calls = [
      client.register(1),
      client.read(9, 0xfffffff0, 4),
      client.send(Buffer.from('s')),
      client.write(0, 0x30, Buffer.from('w')),
      client.receive(),
      client.connect('127.0.0.1', peer.port),
    ];
    const settled = calls.map((call) =>
      call.then(
        () => performance.now(),
        () => performance.now(),
      ),
    );
    const types = [];
    for (let i = 0; i < 4; i++) {
      const datagram = await peer.next();
      types.push(datagram.bytes[0]);
      if (i > 0) assert.ok(datagram.at >= (await settled[i - 1]), `call ${i} waited for call ${i - 1}`);
    }
    assert.deepEqual(types, [6, 1, 5, 3]);
    assert.deepEqual([...peer.seen[1].bytes], [1, 9, 0xf0, 0xff, 0xff, 0xff, 4, 0]);
    for (const i of [0, 1, 3]) await assert.rejects(calls[i], tavrix.NoAnswerError);
    assert.equal(await calls[4], null);
    assert.ok((await settled[5]) >= (await settled[4]));
  });
});

describe('direct build, checks before the call', () => {
  it('rejects calls before connect and a connect to a taken port with NotConnectedError', async () => {
    await client.close();
    await assert.rejects(
      client.read(0, 0, 1),
      (error) => error instanceof tavrix.NotConnectedError && error.result === null,
    );
    const dgram = require('node:dgram');
    const blocker = dgram.createSocket('udp4');
    blocker.bind(0);
    await once(blocker, 'listening');
    try {
      await assert.rejects(
        client.connect('127.0.0.1', 9, blocker.address().port),
        (error) => error instanceof tavrix.ConnectFailedError && error instanceof tavrix.NotConnectedError && error.result === -1,
      );
    } finally {
      blocker.close();
    }
  });
});
