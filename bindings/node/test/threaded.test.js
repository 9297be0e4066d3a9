'use strict';
// The binding over the threaded build: against the reference server, and
// against a silent peer for the waits.
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { afterEach, beforeEach, describe, it } = require('node:test');
const tavrix = require('..');
const support = require('./support');

const OUTSIDE = 0xffffff00; // beyond every area of the server: reads go unanswered
const client = tavrix.load('threaded', support.libraryOptions('threaded'));

const settleTime = (promise) =>
  promise.then(
    () => performance.now(),
    () => performance.now(),
  );

describe('threaded build with the reference server', () => {
  let server;
  beforeEach(async () => {
    server = await support.startServer();
    await client.connect('127.0.0.1', server.port);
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
    const largest = Buffer.alloc(tavrix.MAX_BLOCK, 0xa5);
    assert.equal(await client.write(4, 0, new Uint8Array(largest)), 1);
    assert.deepEqual(await client.read(4, 0, tavrix.MAX_BLOCK), largest);
    await client.send(Buffer.alloc(tavrix.THREADED_MAX_DATA));
  });

  it('rejects an unanswered read with NoAnswerError after about 3 s', async () => {
    const started = performance.now();
    await assert.rejects(client.read(0, OUTSIDE, 4), (error) => {
      assert.ok(error instanceof tavrix.NoAnswerError);
      assert.equal(error.result, -1);
      assert.equal(error.call, 'Mem_Read');
      return true;
    });
    assert.ok(performance.now() - started > 2900);
  });

  it('hands pushed writes and data on through receive and listen', async () => {
    assert.equal(await client.receive(), null);
    await client.register(1);
    const other = await support.rawClient(server.port);
    try {
      assert.deepEqual(await other.exchange(Buffer.from([6, 1])), Buffer.from([7, 1]));
      const listener = client.listen({ interval: 5 });
      const first = once(listener, 'message');
      await other.exchange(support.writeMessage(2, 0x110, Buffer.from('abc')));
      const [write] = await first;
      assert.deepEqual(
        { area: write.area, address: write.address, data: write.data.toString('hex') },
        { area: null, address: null, data: '02100100000300' + Buffer.from('abc').toString('hex') },
        'the threaded build delivers the message without its type byte',
      );
      assert.deepEqual(tavrix.PushedMessage.split(write.data), { kind: 'write', area: 2, address: 0x110, data: Buffer.from('abc') });
      const messages = listener[Symbol.asyncIterator]();
      await other.send(support.dataMessage(Buffer.from('xy')));
      const { value: data } = await messages.next();
      assert.deepEqual(tavrix.PushedMessage.split(data.data), { kind: 'data', area: 0, address: 0, data: Buffer.from('xy') });
      await messages.return();
      assert.equal(listener.closed, true);
    } finally {
      other.close();
    }
  });
});

describe('threaded build with a silent peer', () => {
  let peer;
  beforeEach(async () => {
    peer = await support.silentPeer();
    await client.connect('127.0.0.1', peer.port);
  });
  afterEach(async () => {
    await client.close();
    peer.close();
  });

  it('keeps the event loop running through the 3 s give-up, after three sends', async () => {
    const started = performance.now();
    const registration = client.register(7);
    const ticks = await support.ticksDuring(registration);
    const elapsed = performance.now() - started;
    await assert.rejects(registration, tavrix.NoAnswerError);
    assert.ok(elapsed > 2900, `gave up after ${elapsed} ms`);
    assert.ok(ticks >= elapsed / 50 / 3, `${ticks} ticks of 50 ms in ${elapsed} ms`);
    assert.deepEqual(
      peer.seen.map((d) => [...d.bytes]),
      [
        [6, 7],
        [6, 7],
        [6, 7],
      ],
    );
  });

  it('runs requests of different kinds at once and one of each kind at a time', async () => {
    const calls = {
      register: client.register(1),
      read: client.read(9, 0xfffffff0, 4),
      write: client.write(0, 0x30, Buffer.from('w')),
      secondRead: client.read(0, 0x20, 4),
    };
    const settled = Object.fromEntries(Object.entries(calls).map(([name, call]) => [name, settleTime(call)]));
    let anySettled = false;
    Promise.race(Object.values(settled)).then(() => (anySettled = true));
    const firstTypes = [];
    for (let i = 0; i < 3; i++) firstTypes.push((await peer.next()).bytes[0]);
    assert.equal(anySettled, false, 'the three kinds were all sent before any gave up');
    assert.deepEqual(firstTypes.sort(), [1, 3, 6]);
    assert.deepEqual([...peer.seen.find((d) => d.bytes[0] === 1).bytes], [1, 9, 0xf0, 0xff, 0xff, 0xff, 4, 0]);
    for (const call of Object.values(calls)) await assert.rejects(call, tavrix.NoAnswerError);
    const secondReadSent = peer.seen.find((d) => d.bytes[0] === 1 && d.bytes.readUInt32LE(2) === 0x20).at;
    assert.ok(secondReadSent >= (await settled.read), 'the second read waited for the first');
  });

  it('rejects with RefusedError a read while one made outside the client is in progress', async () => {
    const outside = new Promise((resolve) =>
      client.functions.Mem_Read.async(0, 0x40, 4, Buffer.alloc(4), (error, result) => resolve(result)),
    );
    await peer.next(); // the outside read holds the read kind
    await assert.rejects(client.read(0, 0x50, 4), (error) => {
      assert.ok(error instanceof tavrix.RefusedError);
      assert.equal(error.result, 0);
      return true;
    });
    assert.equal(await outside, -1);
    assert.ok(peer.seen.every((d) => d.bytes.readUInt32LE(2) === 0x40), 'the refused read sent nothing');
  });
});

describe('threaded build, checks before the call', () => {
  it('turns away arguments out of range before calling, naming the argument', async () => {
    const cases = [
      ['read 7993 bytes', () => client.read(0, 0, 7993), /^length must be an integer 0 to 7992, not 7993$/],
      ['read area 256', () => client.read(256, 0, 1), /^area must be an integer 0 to 255, not 256$/],
      ['read address 2^32', () => client.read(0, 2 ** 32, 1), /^address must be an integer 0 to 4294967295, not 4294967296$/],
      ['read length 1.5', () => client.read(0, 0, 1.5), /not 1.5$/],
      ['read area as text', () => client.read('7', 0, 1), /^area must be an integer 0 to 255, not the string '7'$/],
      ['write 7993 bytes', () => client.write(0, 0, Buffer.alloc(7993)), /^data holds 7993 bytes; at most 7992$/],
      ['write a number', () => client.write(0, 0, 7), /^data must be a Buffer, a typed array, an ArrayBuffer or text, not 7$/],
      ['send 7997 bytes', () => client.send(Buffer.alloc(7997)), /at most 7996$/],
      ['register 256', () => client.register(256), /^registration must be an integer 0 to 255, not 256$/],
      ['connect to a name', () => client.connect('localhost', 9100), /^serverAddress must be dotted-quad IPv4 text such as '127.0.0.1', not the string 'localhost'$/],
      ['connect local port 65536', () => client.connect('127.0.0.1', 9100, 65536), /^localPort must be/],
      ['listen every 0 ms', async () => client.listen({ interval: 0 }), /^interval must be/],
      ['listen, misspelt', async () => client.listen({ Interval: 5 }), /^unknown option Interval \(did you mean interval\?\); the options are interval, ref$/],
    ];
    for (const [name, call, message] of cases) {
      await assert.rejects(call(), (error) => {
        assert.ok(error instanceof tavrix.BadArgumentError, name);
        assert.equal(error.code, 'TAVRIX_BAD_ARGUMENT', name);
        assert.match(error.message, message, name);
        return true;
      });
    }
  });

  it('rejects calls before connect and a connect to a taken port with NotConnectedError', async () => {
    await client.close();
    const notConnected = (result) => (error) =>
      error instanceof tavrix.NotConnectedError && error.result === result;
    await assert.rejects(client.register(1), notConnected(null));
    await assert.rejects(client.send(Buffer.from('x')), notConnected(null));
    const taken = await support.silentPeer();
    try {
      const dgram = require('node:dgram');
      const blocker = dgram.createSocket('udp4');
      blocker.bind(0);
      await once(blocker, 'listening');
      await assert.rejects(client.connect('127.0.0.1', taken.port, blocker.address().port), (error) => {
        assert.ok(error instanceof tavrix.ConnectFailedError && error.code === 'TAVRIX_CONNECT_FAILED');
        return notConnected(-1)(error);
      });
      blocker.close();
      await assert.rejects(client.read(0, 0, 1), notConnected(null));
    } finally {
      taken.close();
    }
  });
});

describe('threaded build, process exit', () => {
  it('lets the process end after close, and with an unref listener', async () => {
    const cases = [
      ['closed', 'const l = c.listen(); await c.register(1); l.close(); await c.close();'],
      ['unref', 'c.listen({ interval: 1 }).unref(); await c.register(1);'],
    ];
    const server = await support.startServer();
    try {
      for (const [name, body] of cases) {
        const script = `(async () => { const c = require(${JSON.stringify(require.resolve('..'))})
          .load('threaded', ${JSON.stringify(support.libraryOptions('threaded'))});
          await c.connect('127.0.0.1', ${server.port}); ${body} })()`;
        const child = require('node:child_process').spawn(process.execPath, ['-e', script], { stdio: 'inherit' });
        assert.equal(await support.exitCode(child, 15000), 0, name);
      }
    } finally {
      await server.stop();
    }
  });
});
