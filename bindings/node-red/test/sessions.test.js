'use strict';
// Connections of the session build in one flow: each a session of its own,
// with its own server, beside a legacy connection that keeps the process's
// one connection.
const assert = require('node:assert/strict');
const dgram = require('node:dgram');
const { once } = require('node:events');
const { afterEach, describe, it } = require('node:test');
const helper = require('node-red-node-test-helper');
const tavrixNodes = require('../nodes/tavrix.js');
const support = require('./support');

helper.init(require.resolve('node-red'));

const { connection, failure, outcome, runCli, stateOf } = support;

describe('tavrix connections of the session build', { timeout: 30000 }, () => {
  const stops = [];
  afterEach(async () => {
    await helper.unload();
    while (stops.length > 0) await stops.pop()();
  });

  async function server() {
    const started = await support.startServer();
    stops.push(() => started.stop());
    return started.port;
  }

  it('talks to two servers from one flow, each connection its own session', async () => {
    const [one, two, three] = await Promise.all([server(), server(), server()]);
    const session = support.libraryFile('session');
    const flow = [
      connection('c1', one, 'auto', { library: session }),
      connection('c2', two, 'session', { library: session }),
      // 'auto' where the file named is a legacy build: the process's one connection
      connection('c3', three, 'auto', { library: support.libraryFile('threaded') }),
      connection('c4', three, 'threaded'),
    ];
    for (const id of ['1', '2', '3', '4']) {
      flow.push(
        { id: `w${id}`, type: 'tavrix write', connection: `c${id}`, area: 5, address: '0x200', wires: [['out']] },
        { id: `r${id}`, type: 'tavrix read', connection: `c${id}`, area: 5, address: '0x200', length: 3, wires: [['out']] },
        { id: `i${id}`, type: 'tavrix in', connection: `c${id}`, wires: [[`pushed${id}`]] },
        { id: `pushed${id}`, type: 'helper' },
      );
    }
    flow.push({ id: 'out', type: 'helper' });
    await helper.load(tavrixNodes, flow);
    const out = helper.getNode('out');
    await Promise.all(['c1', 'c2', 'c3'].map((id) => stateOf(helper.getNode(id), /^connected$/)));
    assert.deepEqual(
      ['c1', 'c2', 'c3'].map((id) => helper.getNode(id).build),
      ['session', 'session', 'threaded'],
    );
    assert.match(helper.getNode('c4').connection.state.text, /^refused: another tavrix connection/, 'a second legacy connection');

    const written = await Promise.all(
      ['one', 'two', 'six'].map((text, index) => outcome(helper.getNode(`w${index + 1}`), { payload: text }, out)),
    );
    assert.deepEqual(written.map(({ message }) => message.payload), [1, 1, 1]);
    const read = await Promise.all(['r1', 'r2', 'r3'].map((id) => outcome(helper.getNode(id), {}, out)));
    assert.deepEqual(read.map(({ message }) => message.payload.toString()), ['one', 'two', 'six']);

    const quiet = [];
    helper.getNode('pushed1').on('input', (msg) => quiet.push(msg));
    const pushed = once(helper.getNode('pushed2'), 'input');
    await runCli('--peer', `127.0.0.1:${two}`, 'write', '6', '0x300', '6869');
    const [msg] = await pushed;
    assert.deepEqual(
      { topic: msg.topic, kind: msg.kind, area: msg.area, address: msg.address, payload: msg.payload, raw: msg.raw },
      { topic: 'write', kind: 'write', area: 6, address: 0x300, payload: Buffer.from('hi'), raw: null },
      'the session keeps the kind',
    );
    const data = once(helper.getNode('pushed1'), 'input');
    const peer = ['--peer', `127.0.0.1:${one}`, '--local-port', String(await support.freePort())];
    await runCli(...peer, 'reg', '1'); // the server passes data on from registered clients only
    await runCli(...peer, 'send', '7879');
    const [sent] = await data;
    assert.deepEqual([sent.kind, sent.area, sent.address, sent.payload], ['data', 0, 0, Buffer.from('xy')]);
    assert.equal(quiet.length, 1, 'the write to the second server reached the first one\'s connection not at all');
  });

  it('registers again after its server stops and comes back, within its time limit', async () => {
    const port = await support.freePort();
    let first = await support.startServerOn(port);
    stops.push(() => first.stop());
    await helper.load(tavrixNodes, [
      connection('c1', port, 'session', { library: support.libraryFile('session'), timeLimit: '0.3', retry: '0.5', retryMax: '1' }),
      { id: 'r1', type: 'tavrix read', connection: 'c1', area: 7, address: '0x100', length: 2, wires: [['out']] },
      { id: 'i1', type: 'tavrix in', connection: 'c1', wires: [['pushed']] },
      { id: 'out', type: 'helper' },
      { id: 'pushed', type: 'helper' },
    ]);
    const c1 = helper.getNode('c1');
    const r1 = helper.getNode('r1');
    const out = helper.getNode('out');
    await stateOf(c1, /^connected$/);
    await first.stop();
    const started = performance.now();
    assert.match(await failure(r1, {}, out), /NoAnswerError: read of 2 bytes/);
    assert.ok(performance.now() - started < 2000, 'ended by the connection\'s time limit');
    await stateOf(c1, /^no answer; trying again in 0.5 s$/);
    first = await support.startServerOn(port); // knows no client
    await stateOf(c1, /^connected$/);
    const push = once(helper.getNode('pushed'), 'input');
    await runCli('--peer', `127.0.0.1:${port}`, 'write', '7', '0x300', '6f6b');
    assert.deepEqual((await push)[0].payload, Buffer.from('ok'), 'registered with the server that came back');
  });

  it('logs the library\'s warning of a server that stopped answering to the runtime\'s log', async () => {
    const quiet = await support.silentPeer();
    stops.push(() => quiet.close());
    // The tavrix the nodes use, whose library brings the lines.
    const tavrix = require(require.resolve('tavrix', { paths: [require('node:path').join(__dirname, '..', 'nodes')] }));
    const library = tavrix.load('session', { path: support.libraryFile('session') });
    const warning = new Promise((resolve) => {
      const take = (line) => line.level === 'warning' && resolve(library.off('log', take));
      library.on('log', take);
    });
    await helper.load(tavrixNodes, [
      connection('c1', quiet.port, 'session', { library: support.libraryFile('session'), timeLimit: '0.2', retry: '30', retryMax: '30' }),
    ]);
    await warning;
    await new Promise(setImmediate); // the connection's listener, after the test's
    const warned = helper
      .log()
      .getCalls()
      .map((call) => call.args[0])
      .filter((entry) => entry.level === helper.log().WARN && /^tavrix /.test(entry.msg));
    assert.deepEqual(
      warned.map((entry) => entry.msg),
      [`tavrix connection to 127.0.0.1:${quiet.port}: session ${helper.getNode('c1').connection.client.handle}: the server at 127.0.0.1:${quiet.port} does not answer`],
    );
  });

  it('checks at once when the link answers again while a check waits on its timer', async () => {
    const server = dgram.createSocket('udp4'); // a server that answers registrations once told to
    stops.push(() => new Promise((resolve) => server.close(resolve)));
    server.bind(0, '127.0.0.1');
    await once(server, 'listening');
    let answering = false;
    const client = new Promise((resolve) =>
      server.on('message', (bytes, from) => {
        resolve(from);
        if (answering && bytes[0] === 6) server.send(Buffer.from([7, 1]), from.port, from.address);
      }),
    );
    await helper.load(tavrixNodes, [
      connection('c1', server.address().port, 'session', { library: support.libraryFile('session'), timeLimit: '0.2', retry: '30', retryMax: '30' }),
    ]);
    const c1 = helper.getNode('c1');
    await stateOf(c1, /^no answer; trying again in 30 s$/);
    answering = true;
    const from = await client;
    const started = performance.now();
    server.send(Buffer.from([7, 1]), from.port, from.address); // a late answer: the server is heard
    await stateOf(c1, /^connected$/);
    assert.ok(performance.now() - started < 5000, 'not after the 30 s timer');
  });
});
