'use strict';
// A session's requests as started requests: no thread of libuv's pool waits
// for them, a full window queues them in order and within their time limits,
// an AbortSignal cancels them, and a session holds the process open while it
// waits for something, unless unref'd. Against scripted peers: a slow one
// that answers late, and a silent one.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { getEventListeners, once } = require('node:events');
const path = require('node:path');
const { describe, it } = require('node:test');
const tavrix = require('..');
const support = require('./support');

const library = tavrix.load('session', support.libraryOptions('session'));

// The outcome of `promise` and when it settled, from `since`.
async function settled(promise, since = performance.now()) {
  try {
    return { value: await promise, ms: performance.now() - since };
  } catch (error) {
    return { error, ms: performance.now() - since };
  }
}

// Runs `script` in a Node.js of its own in this folder; resolves with its
// exit code (null: it had not ended within `ms`, and was ended) and output.
async function runScript(script, ms, onOutput = () => {}) {
  const child = spawn(process.execPath, ['-e', script], { cwd: __dirname, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const take = (chunk) => {
    output += chunk;
    onOutput(output);
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  const code = await support.exitCode(child, ms);
  return { code, output };
}

describe('started requests and the threadpool', () => {
  // [window, the reads' rounds of 100 ms]
  for (const [window, rounds] of [
    [0, 4], // the default window, 16
    [64, 1],
  ]) {
    it(`answers 64 reads in ${rounds} round(s) of the window (${window || 'default'}) with one pool thread, which a file read meanwhile finds free`, async () => {
      const peer = await support.slowPeer(100);
      try {
        const env = { ...process.env, UV_THREADPOOL_SIZE: '1' };
        const child = spawn(process.execPath, [path.join(__dirname, 'threadpool-child.js'), peer.port, window, 64], { env, stdio: ['ignore', 'pipe', 'inherit'] });
        let output = '';
        child.stdout.on('data', (chunk) => (output += chunk));
        assert.equal(await support.exitCode(child, 20000), 0, output);
        const { readsMs, fileMs } = JSON.parse(output);
        assert.equal(peer.seen, 64, 'each read sent once');
        assert.equal(peer.peak, window || 16, 'requests under way at once: the window');
        assert.ok(readsMs >= rounds * 100 - 20 && readsMs < rounds * 100 + 600, `64 reads took ${readsMs} ms`);
        // A pool thread held by a waiting read would keep the file read
        // waiting for all of them: 6.4 s.
        assert.ok(fileMs < 150, `the file read took ${fileMs} ms`);
      } finally {
        await peer.close();
      }
    });
  }
});

describe('a full window', () => {
  it('starts a request beyond it when a place frees, in order, within what is left of its limit', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port, { window: 1 });
    try {
      const made = performance.now();
      const first = settled(session.read(0, 1, 4, { timeoutMs: 300 }), made);
      const second = settled(session.read(0, 2, 4, { timeoutMs: 1000 }), made);
      const third = settled(session.read(0, 3, 4, { timeoutMs: 5000 }), made);
      const firstOut = await quiet.next();
      assert.equal(firstOut.bytes.readUInt32LE(2), 1, 'the first read went');
      const secondOut = await quiet.next();
      assert.equal(secondOut.bytes.readUInt32LE(2), 2, 'the second next, once the first ended');
      assert.ok(secondOut.at - made >= 280, `the second went ${secondOut.at - made} ms after it was made`);
      const [one, two] = await Promise.all([first, second]);
      assert.ok(one.error instanceof tavrix.NoAnswerError, String(one.error));
      assert.ok(two.error instanceof tavrix.NoAnswerError, String(two.error));
      // The second's limit counts from when it was made, not from its start.
      assert.ok(two.ms >= 980 && two.ms < 1250, `the second ended after ${two.ms} ms`);
      assert.equal((await quiet.next()).bytes.readUInt32LE(2), 3, 'the third after the second');
      session.close();
      assert.ok((await third).error instanceof tavrix.ClosedError);
    } finally {
      await session.close();
      await quiet.close();
    }
  });

  it('gives BusyError to a request whose limit ends before a place frees, nothing sent', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port, { window: 1 });
    try {
      const holding = settled(session.read(0, 1, 4, { timeoutMs: 1500 }));
      await quiet.next();
      const kinds = [
        ['read', () => session.read(0, 2, 4, { timeoutMs: 100 }), /^read of 4 bytes at 0:2: busy: .* \(-2\)$/],
        ['write', () => session.write(0, 2, 'x', { timeoutMs: 100 }), /^write of 1 bytes at 0:2: busy: .* \(-2\)$/],
        ['register', () => session.register(1, { timeoutMs: 100 }), /^registration 1: busy: .* \(-2\)$/],
      ];
      const outcomes = await Promise.all(kinds.map(([, call]) => settled(call())));
      outcomes.forEach(({ error, ms }, i) => {
        const [name, , message] = kinds[i];
        assert.ok(error instanceof tavrix.BusyError, `${name}: ${error}`);
        assert.equal(error.result, tavrix.RESULTS.TAVRIX_BUSY, name);
        assert.match(error.message, message, name);
        assert.ok(ms >= 90 && ms < 700, `${name} ended after ${ms} ms`);
      });
      assert.equal(quiet.seen.length, 1, 'only the first request went');
      session.close();
      assert.ok((await holding).error instanceof tavrix.ClosedError);
    } finally {
      await session.close();
      await quiet.close();
    }
  });

  it('rejects every request, started and waiting, once with ClosedError when the session closes', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port, { window: 2 });
    try {
      const limit = { timeoutMs: 20000 };
      const calls = [session.read(0, 1, 4, limit), session.register(1, limit), session.write(0, 2, 'x', limit), session.read(0, 3, 4, limit)];
      const outcomes = calls.map((call) => settled(call));
      await quiet.next();
      await quiet.next();
      const closed = performance.now();
      await session.close();
      for (const outcome of await Promise.all(outcomes)) {
        assert.ok(outcome.error instanceof tavrix.ClosedError, String(outcome.error));
        assert.match(outcome.error.message, /: closed: .* \(-4\)$/);
      }
      assert.ok(performance.now() - closed < 1000);
      assert.equal(quiet.seen.length, 2, 'the two waiting for a place never went');
    } finally {
      await quiet.close();
    }
  });
});

describe('an AbortSignal', () => {
  // Each request kind: [name, call(session, options, n)], n its address (a
  // registration's value).
  const KINDS = [
    ['read', (session, options, n = 1) => session.read(0, n, 4, options)],
    ['write', (session, options, n = 1) => session.write(0, n, 'x', options)],
    ['register', (session, options, n = 1) => session.register(n, options)],
  ];
  const isAbort = (error, reason, result) => {
    assert.ok(error instanceof tavrix.AbortError, `${error?.name}: ${error?.message}`);
    assert.ok(error instanceof tavrix.TavrixError);
    assert.equal(error.name, 'AbortError');
    assert.equal(error.code, 'ABORT_ERR');
    assert.equal(error.cause, reason);
    assert.equal(error.result, result);
  };

  it('already aborted: rejects at once, nothing started', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port);
    try {
      const reason = new Error('not wanted');
      for (const [name, call] of KINDS) {
        const { error } = await settled(call(session, { signal: AbortSignal.abort(reason) }));
        isAbort(error, reason, null);
        assert.match(error.message, /: aborted: not started$/, name);
      }
      assert.equal(quiet.seen.length, 0);
    } finally {
      await session.close();
      await quiet.close();
    }
  });

  it('cancels a started request at once and frees its place for the next', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port, { window: 1 });
    try {
      for (const [name, call] of KINDS) {
        const controller = new AbortController();
        const outcome = settled(call(session, { signal: controller.signal, timeoutMs: 20000 }));
        await quiet.next();
        const reason = new Error(`stop the ${name}`);
        const aborted = performance.now();
        controller.abort(reason);
        const { error } = await outcome;
        assert.ok(performance.now() - aborted < 500, `${name}: rejected after ${performance.now() - aborted} ms`);
        isAbort(error, reason, tavrix.RESULTS.TAVRIX_CANCELLED);
        assert.match(error.message, /: cancelled: .* \(-8\)$/, name);
      }
      // The window of one is free again: each request after a cancel went.
      assert.equal(quiet.seen.length, KINDS.length);
    } finally {
      await session.close();
      await quiet.close();
    }
  });

  it('takes a request waiting for a place out of the line, nothing sent', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port, { window: 1 });
    try {
      const holding = settled(session.read(0, 9, 4, { timeoutMs: 20000 }));
      await quiet.next();
      const controller = new AbortController();
      const waiting = KINDS.map(([, call]) => settled(call(session, { signal: controller.signal, timeoutMs: 20000 })));
      controller.abort();
      for (const { error } of await Promise.all(waiting)) isAbort(error, controller.signal.reason, null);
      assert.equal(quiet.seen.length, 1);
      session.close();
      assert.ok((await holding).error instanceof tavrix.ClosedError);
    } finally {
      await session.close();
      await quiet.close();
    }
  });

  it('cancels every request of a signal shared by many, with one listener on it', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port, { window: 4 });
    try {
      const controller = new AbortController();
      const options = { signal: controller.signal, timeoutMs: 20000 };
      const outcomes = Array.from({ length: 20 }, (_, i) => settled(session.read(0, i, 4, options)));
      for (let i = 0; i < 4; i++) await quiet.next();
      assert.equal(getEventListeners(controller.signal, 'abort').length, 1);
      controller.abort();
      const rejections = (await Promise.all(outcomes)).map(({ error }) => error);
      for (const error of rejections) isAbort(error, controller.signal.reason, error.result);
      assert.deepEqual(rejections.map((error) => error.result), [...Array(4).fill(tavrix.RESULTS.TAVRIX_CANCELLED), ...Array(16).fill(null)], 'the four under way cancelled, the rest never started');
      assert.equal(quiet.seen.length, 4);
      assert.equal(getEventListeners(controller.signal, 'abort').length, 0);
    } finally {
      await session.close();
      await quiet.close();
    }
  });

  it('leaves nothing behind on the signal once the request has settled', async () => {
    const peer = await support.slowPeer(200);
    const session = await library.open('127.0.0.1', peer.port);
    try {
      const controller = new AbortController();
      for (const [name, call] of KINDS) {
        const { error } = await settled(call(session, { signal: controller.signal }));
        assert.equal(error, undefined, `${name}: ${error}`);
      }
      // Request numbers are used again once taken: an abort now must not
      // reach the request that has the number of one that ended. (Other
      // blocks than the first ones, and no registration: the library holds
      // back a request that a late copy of an answer just taken could match.)
      const later = [session.read(0, 2, 4), session.write(0, 2, 'x')].map((call) => settled(call));
      while (peer.holding < later.length) await once(peer, 'request');
      controller.abort();
      for (const { error } of await Promise.all(later)) assert.equal(error, undefined, String(error));
    } finally {
      await session.close();
      await peer.close();
    }
  });

  it('rejects a batch at once, which runs to its end in the library', async () => {
    const quiet = await support.silentPeer();
    const session = await library.open('127.0.0.1', quiet.port);
    try {
      const reason = new Error('enough');
      const before = await settled(session.readBatch([{ area: 0, address: 0, length: 1 }], { signal: AbortSignal.abort(reason) }));
      isAbort(before.error, reason, null);
      assert.equal(quiet.seen.length, 0, 'an aborted signal: nothing sent');
      const controller = new AbortController();
      const blocks = [{ area: 0, address: 0, data: 'a' }, { area: 0, address: 1, data: 'b' }];
      const outcome = settled(session.writeBatch(blocks, { timeoutMs: 20000, signal: controller.signal }));
      await quiet.next();
      await quiet.next();
      const aborted = performance.now();
      controller.abort(reason);
      const { error } = await outcome;
      isAbort(error, reason, null);
      assert.match(error.message, /^batch of 2 writes: aborted: it runs to its end in the library$/);
      assert.ok(performance.now() - aborted < 500);
    } finally {
      await session.close(); // ends the batch still waiting in the library
      await quiet.close();
    }
  });

  it('is turned away when it is not an AbortSignal', async () => {
    const session = await library.open('127.0.0.1', 9);
    try {
      for (const signal of [true, {}, 'abort', null]) {
        await assert.rejects(session.read(0, 0, 1, { signal }), (error) => error instanceof tavrix.BadArgumentError && /^signal must be an AbortSignal, not /.test(error.message));
      }
    } finally {
      await session.close();
    }
  });
});

describe('a session and the process', () => {
  const open = (port) => `require('..').openSession('127.0.0.1', ${port}, ${JSON.stringify(support.libraryOptions('session'))})`;

  it('holds the process open while a \'message\' listener waits, and lets it end once it is removed', async () => {
    const server = await support.startServer();
    try {
      const script = `${open(server.port)}.then(async (session) => {
        await session.register(1);
        session.once('message', (message) => console.log('message', message.data.toString()));
        console.log('listening');
      })`;
      let pushed = false;
      const push = async () => {
        pushed = true;
        const other = await support.rawClient(server.port);
        await other.exchange(support.writeMessage(3, 0x10, Buffer.from('hello')));
        other.close();
      };
      const { code, output } = await runScript(script, 10000, (text) => !pushed && /listening/.test(text) && push());
      assert.equal(code, 0, output);
      assert.match(output, /listening\nmessage hello\n$/);
    } finally {
      await server.stop();
    }
  });

  // [name, what the script does with its session, what it prints]; each
  // ends by itself: a session holding the process with nothing coming would
  // be ended by the time limit.
  const CASES = [
    ['nothing to wait for', '', /^$/],
    ['a request, until it ends', `session.read(0, 0, 4, { timeoutMs: 300 }).catch((error) => console.log(error.name));`, /^NoAnswerError\n$/],
    ['unref\'d, with a listener and a request', `session.unref(); session.on('message', () => {}); session.read(0, 0, 4, { timeoutMs: 20000 }).catch(() => console.log('ended'));`, /^$/],
    ['ref\'d again, a request until it ends', `session.unref().ref(); session.read(0, 0, 4, { timeoutMs: 300 }).catch((error) => console.log(error.name));`, /^NoAnswerError\n$/],
    // The session stops its callbacks when the process has nothing left to
    // do, and takes them back when used again.
    ['a request made when the process had nothing left to do', `process.once('beforeExit', () => session.read(0, 0, 4, { timeoutMs: 300 }).catch((error) => console.log(error.name)));`, /^NoAnswerError\n$/],
  ];
  for (const [name, does, prints] of CASES) {
    it(`lets the process end with a session left open: ${name}`, async () => {
      const quiet = await support.silentPeer();
      try {
        const { code, output } = await runScript(`${open(quiet.port)}.then((session) => { ${does} })`, 10000);
        assert.equal(code, 0, output);
        assert.match(output, prints);
      } finally {
        await quiet.close();
      }
    });
  }
});

