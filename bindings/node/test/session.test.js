'use strict';
// The binding over the session build: several sessions against two
// reference servers at once, pushed messages through the emitter, the link,
// time limits, and close while calls wait (against a silent peer).
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { after, before, describe, it } = require('node:test');
const tavrix = require('..');
const support = require('./support');

const OUTSIDE = 0xffffff00; // beyond every area of the server: reads go unanswered
const library = tavrix.load('session', support.libraryOptions('session'));

const rejectsWith = (type, code, pattern) => (error) => {
  assert.ok(error instanceof type, `${error.name}: ${error.message}`);
  assert.equal(error.code, code);
  if (pattern) assert.match(error.message, pattern);
  return true;
};

// The next `count` 'message' events of `session`.
function messages(session, count) {
  return new Promise((resolve) => {
    const seen = [];
    const take = (message) => {
      seen.push(message);
      if (seen.length < count) return;
      session.off('message', take);
      resolve(seen);
    };
    session.on('message', take);
  });
}

describe('sessions with two reference servers', () => {
  let one;
  let two;
  before(async () => {
    [one, two] = await Promise.all([support.startServer(), support.startServer()]);
  });
  after(async () => {
    await one.stop();
    await two.stop();
  });

  it('gives each session its own server, with calls of one session in flight together', async () => {
    const a = await library.open('127.0.0.1', one.port);
    const b = await tavrix.openSession('127.0.0.1', two.port, support.libraryOptions('session'));
    const c = await library.open('127.0.0.1', one.port, { waitMs: 200, sends: 2 });
    try {
      assert.notEqual(a.handle, b.handle);
      assert.ok(a.localPort > 0 && b.localPort > 0 && a.localPort !== b.localPort);
      assert.deepEqual(await Promise.all([a.register(1), b.register(1), c.register(2)]), [1, 1, 1]);
      assert.equal(await a.register(1), 2, 'the server knows the session again');
      assert.equal(await a.write(3, 0x100, 'one'), 1);
      assert.equal(await b.write(3, 0x100, Buffer.from('two')), 1);
      assert.deepEqual(await c.read(3, 0x100, 3), Buffer.from('one'), 'a and c share a server');
      assert.deepEqual(await b.read(3, 0x100, 3, { timeoutMs: 500 }), Buffer.from('two'));

      // Different and identical reads at once, across the three sessions.
      const reads = [];
      for (let i = 0; i < 24; i++) {
        const session = [a, b, c][i % 3];
        reads.push(session.read(3, 0x100 + (i % 2), 2).then((bytes) => [session === b, i % 2, bytes.toString()]));
      }
      for (const [onTwo, offset, text] of await Promise.all(reads)) {
        assert.equal(text, (onTwo ? 'two' : 'one').slice(offset, offset + 2));
      }
      const largest = Buffer.alloc(tavrix.MAX_BLOCK, 0x5a);
      assert.equal(await b.write(4, 0, largest), 1);
      assert.deepEqual(await b.read(4, 0, tavrix.MAX_BLOCK), largest);
      assert.deepEqual(await a.read(3, 0x100, 0), Buffer.alloc(0));
      await a.send(Buffer.alloc(tavrix.SESSION_MAX_DATA));
      const link = a.link();
      assert.equal(link.state, 'answering');
      assert.ok(link.answeredFirst > 0 && link.sent >= link.answeredFirst && link.timedOut === 0, JSON.stringify(link));
      assert.ok(link.leastRoundTripUs > 0 && link.leastRoundTripUs <= link.roundTripUs, JSON.stringify(link));
    } finally {
      await Promise.all([a.close(), b.close(), c.close()]);
    }
  });

  it('hands pushed writes and data on with their kind, each session its own server\'s', async () => {
    const a = await library.open('127.0.0.1', one.port);
    const b = await library.open('127.0.0.1', two.port);
    const other = await support.rawClient(one.port);
    try {
      await a.register(1);
      await b.register(1);
      assert.deepEqual(await other.exchange(Buffer.from([6, 1])), Buffer.from([7, 1]));
      const fromB = [];
      b.on('message', (message) => fromB.push(message));
      const two_ = messages(a, 2);
      await other.exchange(support.writeMessage(2, 0x110, Buffer.from('abc')));
      await other.send(support.dataMessage(Buffer.from('xy')));
      assert.deepEqual(await two_, [
        { kind: 'write', area: 2, address: 0x110, data: Buffer.from('abc'), dropped: 0 },
        { kind: 'data', area: 0, address: 0, data: Buffer.from('xy'), dropped: 0 },
      ]);
      assert.equal(await b.read(2, 0x110, 3).then(String), '\0\0\0', 'the other server was not written');
      assert.deepEqual(fromB, []);
    } finally {
      other.close();
      await Promise.all([a.close(), b.close()]);
    }
  });

  it('reads and writes a batch of blocks, each entry with its own outcome', async () => {
    const session = await library.open('127.0.0.1', one.port);
    try {
      const written = await session.writeBatch([
        { area: 8, address: 0, data: 'one' },
        { area: 8, address: 0x10, data: Buffer.from('two') },
      ]);
      assert.deepEqual(written, [
        { status: 'fulfilled', value: 1 },
        { status: 'fulfilled', value: 1 },
      ]);
      const blocks = [
        { area: 8, address: 0, length: 3 },
        { area: 0, address: OUTSIDE, length: 4 },
        { area: 8, address: 0x10, length: 3 },
        { area: 8, address: 0x10, length: 0 },
      ];
      const [first, outside, second, empty] = await session.readBatch(blocks, { timeoutMs: 300 });
      assert.deepEqual(first, { status: 'fulfilled', value: Buffer.from('one') });
      assert.equal(outside.status, 'rejected');
      rejectsWith(tavrix.NoAnswerError, 'TAVRIX_NO_ANSWER', /^read of 4 bytes at 0:4294967040: .* \(-1\)$/)(outside.reason);
      assert.equal(outside.reason.call, 'Tavrix_ReadBatch');
      assert.deepEqual(second, { status: 'fulfilled', value: Buffer.from('two') });
      assert.deepEqual(empty, { status: 'fulfilled', value: Buffer.alloc(0) });
    } finally {
      await session.close();
    }
  });

  it('keeps messages queued until a listener comes, dropping by the queue\'s options', async () => {
    const a = await library.open('127.0.0.1', one.port, { queueDepth: 2 });
    const other = await support.rawClient(one.port);
    try {
      await a.register(1);
      await other.exchange(Buffer.from([6, 1]));
      for (const text of ['1', '2', '3', '4']) await other.exchange(support.writeMessage(5, 0, Buffer.from(text)));
      await a.read(5, 0, 1); // the server answers after it has pushed: all four came before
      const taken = await messages(a, 2);
      assert.deepEqual(
        taken.map((message) => [message.data.toString(), message.dropped]),
        [
          ['3', 2],
          ['4', 0],
        ],
      );
      assert.equal(a.link().dropped, 2);
    } finally {
      other.close();
      await a.close();
    }
  });
});

describe('sessions with a silent peer', () => {
  it('ends a call by its time limit and shows the link not answering, then answering again', async () => {
    const port = await support.freePort();
    const quiet = await support.silentPeer(port);
    const session = await library.open('127.0.0.1', port, { waitMs: 100, sends: 2 });
    try {
      const down = once(session, 'link');
      const started = performance.now();
      await assert.rejects(
        session.read(0, 0, 4, { timeoutMs: 400 }),
        (error) => {
          assert.equal(error.result, tavrix.RESULTS.TAVRIX_TIMEOUT);
          return rejectsWith(tavrix.NoAnswerError, 'TAVRIX_NO_ANSWER', /no answer/)(error);
        },
      );
      const took = performance.now() - started;
      assert.ok(took >= 390 && took < 1500, `ended after ${took} ms`);
      const [link] = await down;
      assert.equal(link.state, 'not-answering');
      assert.equal(link.msSinceHeard, null);
      assert.equal(link.timeoutsInARow, 1);
      assert.equal(quiet.seen.length, 2, 'sent twice (sends: 2), 100 ms apart, within the limit');

      await quiet.close();
      const server = await support.startServerOn(port);
      try {
        const up = once(session, 'link');
        assert.equal(await session.register(1), 1);
        assert.equal((await up)[0].state, 'answering');
      } finally {
        await session.close();
        await server.stop();
      }
    } finally {
      await session.close();
    }
  });

  it('resends by the wait options, counts it in the link, and takes the sum of the waits as the default limit', async () => {
    const quiet = await support.silentPeer();
    const options = { waitMs: 100, sends: 3, steadyWaits: true, doubleWaits: true, window: 1 };
    const session = await library.open('127.0.0.1', quiet.port, options);
    try {
      const made = performance.now();
      const first = session.read(0, 1, 4).catch((error) => [error, performance.now() - made]);
      // Past the window of one, in the binding: its default limit (100 + 200
      // + 400 ms) ends while the first read still waits.
      const second = session.read(0, 2, 4).catch((error) => [error, performance.now() - made]);
      const [timedOut, firstMs] = await first;
      const [busy, secondMs] = await second;
      assert.ok(timedOut instanceof tavrix.NoAnswerError, String(timedOut));
      assert.ok(busy instanceof tavrix.BusyError, String(busy));
      for (const ms of [firstMs, secondMs]) assert.ok(ms >= 690 && ms < 1000, `ended after ${ms} ms`);
      const sends = quiet.seen.map((datagram) => datagram.at - quiet.seen[0].at);
      assert.equal(sends.length, 3, 'the first read only, three times');
      assert.ok(sends[1] >= 95 && sends[1] < 180 && sends[2] >= 290 && sends[2] < 420, `sent at ${sends.map(Math.round)} ms`);
      const link = session.link();
      assert.deepEqual(
        [link.sent, link.resent, link.answeredFirst, link.answeredAfterResend, link.timedOut, link.roundTripUs],
        [3, 2, 0, 0, 1, null],
      );
    } finally {
      await session.close();
      await quiet.close();
    }
  });

  it('ends the calls waiting in a session at once when it closes, and every call after', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port);
    const other = await library.open('127.0.0.1', quiet.port);
    try {
      const limit = { timeoutMs: 20000 };
      const waiting = [session.read(0, OUTSIDE, 4, limit), session.register(1, limit), session.write(0, 0, 'x', limit)];
      for (let i = 0; i < waiting.length; i++) await quiet.next(); // each request is out and waits
      const closing = once(session, 'close');
      const started = performance.now();
      assert.equal(session.close(), session.close(), 'one close');
      const sentBefore = quiet.seen.length;
      await assert.rejects(session.read(0, 0, 1), rejectsWith(tavrix.ClosedError, 'TAVRIX_CLOSED'), 'a call while it closes');
      const outcomes = await Promise.allSettled(waiting);
      const took = performance.now() - started;
      for (const { reason } of outcomes) rejectsWith(tavrix.ClosedError, 'TAVRIX_CLOSED', /: closed/)(reason);
      assert.ok(took < 1000, `closed after ${took} ms`);
      await closing;
      assert.ok(new tavrix.ClosedError('m', 'Tavrix_Read', -4) instanceof tavrix.NotConnectedError);
      await assert.rejects(session.read(0, 0, 1), rejectsWith(tavrix.ClosedError, 'TAVRIX_CLOSED'));
      await assert.rejects(session.send('x'), rejectsWith(tavrix.ClosedError, 'TAVRIX_CLOSED'));
      assert.throws(() => session.link(), tavrix.ClosedError);
      assert.equal(quiet.seen.length, sentBefore, 'nothing sent once closing');
      assert.equal(other.link().state, 'nothing-heard', 'the other session is open');
    } finally {
      await other.close();
      await quiet.close();
    }
  });

  it('keeps the event loop running while calls wait', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port);
    try {
      const ticks = await support.ticksDuring(session.read(0, 0, 4, { timeoutMs: 400 }));
      assert.ok(ticks >= 4, `${ticks} ticks of 50 ms in 400 ms`);
    } finally {
      await session.close();
      await quiet.close();
    }
  });

  it('gives a second registration BusyError when its limit ends before its turn', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port);
    try {
      const first = session.register(1, { timeoutMs: 600 });
      await quiet.next();
      await assert.rejects(
        session.register(2, { timeoutMs: 50 }),
        rejectsWith(tavrix.BusyError, 'TAVRIX_BUSY', /^registration 2: .* \(-2\)$/),
      );
      await assert.rejects(first, tavrix.NoAnswerError);
    } finally {
      await session.close();
      await quiet.close();
    }
  });
});

describe('session arguments and failures', () => {
  it('turns away bad arguments, in the binding or in the library', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port);
    try {
      const cases = [
        ['address text', () => library.open('a host', 1), /^address must be a server's address or host name/],
        ['no address', () => library.open('', 1), /^address must be a server's address or host name/],
        ['port 0', () => library.open('127.0.0.1', 0), /^port must be an integer 1 to 65535, not 0$/],
        ['local port', () => library.open('127.0.0.1', 1, { localPort: 70000 }), /^localPort must be/],
        ['wait as text', () => library.open('127.0.0.1', 1, { waitMs: '5' }), /^waitMs must be an integer/],
        ['dropNewest 2', () => library.open('127.0.0.1', 1, { dropNewest: 2 }), /^dropNewest must be true or false/],
        ['doubleWaits as text', () => library.open('127.0.0.1', 1, { doubleWaits: 'yes' }), /^doubleWaits must be true or false, not the string 'yes'$/],
        ['misspelt option', () => library.open('127.0.0.1', 1, { waitMS: 200 }), /^unknown option waitMS \(did you mean waitMs\?\); the options are localPort, waitMs, /],
        ['openSession, misspelt', () => tavrix.openSession('127.0.0.1', 1, { ...support.libraryOptions('session'), waitMS: 200 }), /^unknown option waitMS \(did you mean waitMs\?\).*, path, koffi$/],
        ['open takes no path', () => library.open('127.0.0.1', 1, support.libraryOptions('session')), /^unknown option path;/],
        ['registration', () => session.register(256), /^registration must be an integer 0 to 255/],
        ['area', () => session.read(256, 0, 1), /^area must be/],
        ['length', () => session.read(0, 0, tavrix.MAX_BLOCK + 1), /^length must be an integer 0 to 7992/],
        ['write data', () => session.write(0, 0, 5), /^data must be a Buffer/],
        ['send data', () => session.send(Buffer.alloc(tavrix.SESSION_MAX_DATA + 1)), /^data holds 7998 bytes; at most 7997$/],
        ['timeout', () => session.read(0, 0, 1, { timeoutMs: -1 }), /^timeoutMs must be an integer 0 to 2147483647/],
        ['options', () => session.read(0, 0, 1, 100), /^options must be an object such as \{ timeoutMs: 500 \}/],
        ['batch not a list', () => session.readBatch({ area: 0, address: 0, length: 1 }), /^blocks must be an array of 1 to 65536 entries, not an object \(Object\)$/],
        ['batch empty', () => session.writeBatch([]), /^blocks must be an array of 1 to 65536 entries, not 0 entries$/],
        ['batch length', () => session.readBatch([{ area: 0, address: 0, length: 1 }, { area: 0, address: 0, length: 7993 }]), /^blocks\[1\]\.length must be an integer 0 to 7992/],
        ['batch area', () => session.readBatch([{ address: 0, length: 1 }]), /^blocks\[0\]\.area must be an integer 0 to 255, not undefined$/],
        ['batch data', () => session.writeBatch([{ area: 0, address: 0, data: 5 }]), /^blocks\[0\]\.data must be a Buffer/],
        ['call option misspelt', () => session.read(0, 0, 1, { timeoutMS: 100 }), /^unknown option timeoutMS \(did you mean timeoutMs\?\); the options are timeoutMs, signal$/],
      ];
      for (const [name, call, message] of cases) {
        await assert.rejects(call, (error) => error instanceof tavrix.BadArgumentError && error.result === null && message.test(error.message), name);
      }
      // Ranges only the library knows: its result and its text.
      for (const options of [{ waitMs: 600001 }, { window: tavrix.SESSION_MAX_WINDOW + 1 }]) {
        await assert.rejects(
          library.open('127.0.0.1', quiet.port, options),
          (error) => error instanceof tavrix.BadArgumentError && error.result === -3 && error.message.endsWith(`${library.resultText(-3)} (-3)`),
          JSON.stringify(options),
        );
      }
      assert.equal(quiet.seen.length, 0, 'nothing sent');
    } finally {
      await session.close();
      await quiet.close();
    }
  });

  it('fails to open on a local port in use with ConnectFailedError naming the port', async () => {
    const taken = await support.silentPeer();
    try {
      await assert.rejects(
        library.open('127.0.0.1', 9, { localPort: taken.port }),
        rejectsWith(tavrix.ConnectFailedError, 'TAVRIX_CONNECT_FAILED', new RegExp(`^no session with 127\\.0\\.0\\.1:9 from local port ${taken.port}: .*\\(-5\\)$`)),
      );
    } finally {
      await taken.close();
    }
  });
});
