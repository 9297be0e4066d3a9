'use strict';
// The shared vectors (bindings/vectors.json) through this binding, against
// their peer (bindings/vector_peer.py): each case's result or error, and the
// datagrams the peer received for it, up to the marker sent after it. One
// build per process: TAVRIX_BUILD names it; without it, each build runs in a
// child process of its own.
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { after, before, describe, it } = require('node:test');
const support = require('./support');

const BINDINGS = path.join(support.SOURCE_ROOT, 'bindings');
const vectors = require(path.join(BINDINGS, 'vectors.json'));
const BUILD = process.env.TAVRIX_BUILD;

// The peer in a child process: its port, and the datagrams it prints.
async function startPeer() {
  const child = spawn(process.env.TAVRIX_PYTHON || 'python3', [path.join(support.SOURCE_ROOT, vectors.peer)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const waiter = waiters.shift();
    if (waiter) waiter(line);
    else lines.push(line);
  });
  const next = () => (lines.length > 0 ? Promise.resolve(lines.shift()) : new Promise((resolve) => waiters.push(resolve)));
  const first = await next();
  assert.match(first, /^port \d+$/);
  return {
    port: Number(first.split(' ')[1]),
    // The hex of every datagram received before the marker.
    async receivedUntilMarker() {
      const seen = [];
      for (;;) {
        const line = await next();
        assert.match(line, /^recv [0-9a-f]*$/);
        if (line.slice(5) === vectors.marker.wire) return seen;
        seen.push(line.slice(5));
      }
    },
    stop() {
      child.stdin.end();
    },
  };
}

const dataOf = (data) => {
  if (data && typeof data === 'object' && 'hex' in data) return Buffer.from(data.hex, 'hex');
  if (data && typeof data === 'object' && 'text' in data) return data.text; // sent as UTF-8
  return data; // a bad type, as it is
};

function call(client, name, args) {
  if (name === 'register') return client.register(args.registration);
  if (name === 'read') return client.read(args.area, args.address, args.length);
  if (name === 'write') return client.write(args.area, args.address, dataOf(args.data));
  if (name === 'send') return client.send(dataOf(args.data));
  throw new Error(`no call ${name}`);
}

async function check(client, vector) {
  const made = call(client, vector.call, vector.args);
  if (vector.error) {
    const type = require('..')[`${vector.error}Error`];
    await assert.rejects(made, (error) => {
      assert.ok(error instanceof type, `${error.name} (${error.message}), not ${vector.error}`);
      if (vector.message) assert.ok(error.message.includes(vector.message), error.message);
      return true;
    });
    return;
  }
  const result = await made;
  if ('hex' in vector.result) assert.equal(Buffer.from(result).toString('hex'), vector.result.hex);
  else if ('int' in vector.result) assert.equal(result, vector.result.int);
  else assert.equal(result, undefined);
}

if (!BUILD) {
  for (const build of ['threaded', 'direct']) {
    it(`runs the vectors on the ${build} build`, () => {
      const env = { ...process.env, TAVRIX_BUILD: build };
      delete env.NODE_TEST_CONTEXT; // a test run of its own, not a part of this one
      const run = spawnSync(process.execPath, ['--test', '--test-reporter=tap', __filename], { env, encoding: 'utf8' });
      assert.equal(run.status, 0, run.stdout + run.stderr);
      assert.match(run.stdout, /^# pass [1-9]\d*$/m);
      assert.match(run.stdout, /^# fail 0$/m);
    });
  }
} else {
  describe(`shared vectors, ${BUILD} build`, () => {
    const tavrix = require('..');
    const client = tavrix.load(BUILD, support.libraryOptions(BUILD));
    const cases = vectors.cases.filter((vector) => vector.build === 'both' || vector.build === BUILD);
    const unconnected = cases.filter((vector) => vector.connected === false);
    const connected = cases.filter((vector) => vector.connected !== false);
    let peer;
    before(async () => {
      peer = await startPeer();
    });
    after(async () => {
      await client.close();
      peer.stop();
    });

    for (const vector of unconnected) it(vector.name, () => check(client, vector));

    it('sent nothing before connecting', async () => {
      await client.connect('127.0.0.1', peer.port);
      await client.send(Buffer.from(vectors.marker.hex, 'hex'));
      assert.deepEqual(await peer.receivedUntilMarker(), []);
    });

    for (const vector of connected) {
      it(vector.name, async () => {
        try {
          await check(client, vector);
        } finally {
          await client.send(Buffer.from(vectors.marker.hex, 'hex'));
        }
        const sends = vector.error === 'NoAnswer' && BUILD === 'threaded' ? 3 : 1;
        const wire = vector.wire === null ? [] : Array(sends).fill(vector.wire.replace(/ /g, ''));
        assert.deepEqual(await peer.receivedUntilMarker(), wire, 'what the peer received');
      });
    }
  });
}
