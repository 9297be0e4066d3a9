'use strict';
// The nodes in flows run by Node-RED against the reference server, with the
// command-line host as a second client of it.
const assert = require('node:assert/strict');
const { execFile, spawn } = require('node:child_process');
const { once } = require('node:events');
const path = require('node:path');
const readline = require('node:readline');
const { afterEach, describe, it } = require('node:test');
const { promisify } = require('node:util');
const helper = require('node-red-node-test-helper');
const tavrixNodes = require('../nodes/tavrix.js');
const support = require('../../node/test/support');

helper.init(require.resolve('node-red'));

const cli = process.env.TAVRIX_CLI || path.join(support.SOURCE_ROOT, 'build', 'linux', 'tools', 'cli', 'tavrix');
const runCli = (...args) => promisify(execFile)(cli, args);

function connection(id, port, build, more = {}) {
  return {
    id,
    type: 'tavrix-connection',
    server: '127.0.0.1',
    port,
    localPort: 0,
    build,
    registration: '1',
    interval: 5,
    library: support.libraryFile(build),
    ...more,
  };
}

// The statuses a node showed, oldest first (the helper's spy sees every node).
const statuses = (node) =>
  node.status
    .getCalls()
    .filter((call) => call.thisValue === node)
    .map((call) => call.args[0]);
const lastStatus = (node) => statuses(node).at(-1);

describe('tavrix nodes in a flow', () => {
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

  for (const build of ['threaded', 'direct']) {
    it(`writes, reads back and receives a push from a second client (${build} build)`, async () => {
      const port = await server();
      await helper.load(tavrixNodes, [
        connection('c1', port, build),
        { id: 'w1', type: 'tavrix write', connection: 'c1', area: 5, address: '0x200', wires: [['r1']] },
        { id: 'r1', type: 'tavrix read', connection: 'c1', area: 5, address: '0x200', length: 5, wires: [['h1']] },
        { id: 'i1', type: 'tavrix in', connection: 'c1', wires: [['h2']] },
        { id: 'i2', type: 'tavrix in', connection: 'c1', wires: [['h3']] },
        { id: 'h1', type: 'helper' },
        { id: 'h2', type: 'helper' },
        { id: 'h3', type: 'helper' },
      ]);
      await helper.getNode('c1').ready;
      assert.deepEqual(lastStatus(helper.getNode('r1')), { fill: 'green', shape: 'dot', text: 'connected' });

      const readBack = once(helper.getNode('h1'), 'input');
      helper.getNode('w1').receive({ payload: 'hello' });
      const [read] = await readBack;
      assert.deepEqual(
        { status: read.status, area: read.area, address: read.address, payload: read.payload },
        { status: 1, area: 5, address: 0x200, payload: Buffer.from('hello') },
      );

      const pushed = ['h2', 'h3'].map((id) => once(helper.getNode(id), 'input'));
      await runCli('--build', build, '--peer', `127.0.0.1:${port}`, 'write', '6', '0x300', '6869');
      for (const [message] of await Promise.all(pushed)) {
        assert.deepEqual(
          { kind: message.kind, area: message.area, address: message.address, payload: message.payload },
          { kind: 'write', area: 6, address: 0x300, payload: Buffer.from('hi') },
          'every tavrix in node gets the message',
        );
      }
    });
  }

  it('runs the example flow against a server', async () => {
    const port = await server();
    const example = require('../examples/read-write-and-pushed-messages.json').map((node) => {
      if (node.type === 'tavrix-connection') return { ...node, port };
      if (node.type === 'debug') return { id: node.id, z: node.z, type: 'helper' };
      return node;
    });
    const core = path.dirname(require.resolve('@node-red/nodes/package.json'));
    await helper.load(
      [tavrixNodes, require(path.join(core, 'core/common/20-inject.js'))],
      example,
    );
    await helper.getNode('tavrix.example.connection').ready;
    const readBack = once(helper.getNode('tavrix.example.debug-read'), 'input');
    helper.getNode('tavrix.example.inject-write').receive({});
    assert.deepEqual((await readBack)[0].payload, Buffer.from('Hello, tavrix!'));
    const pushed = once(helper.getNode('tavrix.example.debug-pushed'), 'input');
    await runCli('--peer', `127.0.0.1:${port}`, 'write', '7', '0x200', '6869');
    assert.deepEqual((await pushed)[0].payload, Buffer.from('hi'));
  });

  it('registers, and sends data that a second client receives', async () => {
    const port = await server();
    await helper.load(tavrixNodes, [
      connection('c1', port, 'threaded'),
      { id: 'g1', type: 'tavrix register', connection: 'c1', registration: 1, wires: [['h1']] },
      { id: 's1', type: 'tavrix send', connection: 'c1', wires: [[]] },
      { id: 'h1', type: 'helper' },
    ]);
    await helper.getNode('c1').ready;
    const registered = once(helper.getNode('h1'), 'input');
    helper.getNode('g1').receive({});
    assert.equal((await registered)[0].payload, 2, 'the connection registered first');

    const peer = ['--peer', `127.0.0.1:${port}`, '--local-port', String(await support.freePort())];
    await runCli(...peer, 'reg', '1');
    const listening = spawn(cli, [...peer, 'listen', '--count', '1', '--seconds', '20']);
    stops.push(async () => {
      if (listening.exitCode === null) process.kill(listening.pid, 'SIGTERM');
    });
    const lines = readline.createInterface({ input: listening.stdout });
    const output = [];
    const ready = new Promise((resolve) =>
      lines.on('line', (line) => {
        output.push(line);
        if (line.startsWith('listening')) resolve();
      }),
    );
    await ready;
    const exited = once(listening, 'exit');
    helper.getNode('s1').receive({ payload: Buffer.from('ping') });
    assert.equal((await exited)[0], 0, output.join('\n'));
    assert.match(output.join('\n'), /pushed data: 4 bytes[\s\S]*70 69 6e 67/);
  });

  it('refuses a second connection node with a clear status', async () => {
    const port = await server();
    await helper.load(tavrixNodes, [
      connection('c1', port, 'threaded', { name: 'first' }),
      connection('c2', port, 'threaded', { name: 'second' }),
      { id: 'r1', type: 'tavrix read', connection: 'c1', area: 0, address: '0', length: 1 },
      { id: 'r2', type: 'tavrix read', connection: 'c2', area: 0, address: '0', length: 1 },
    ]);
    await helper.getNode('c1').ready;
    await assert.rejects(helper.getNode('c2').ready, /another tavrix connection \(first\) is in use/);
    assert.match(lastStatus(helper.getNode('r2')).text, /^refused: another tavrix connection/);
    assert.equal(lastStatus(helper.getNode('r1')).text, 'connected');
    const failed = once(helper.getNode('r2'), 'call:error');
    helper.getNode('r2').receive({});
    assert.match(String((await failed)[0].args[0]), /another tavrix connection/);
  });

  it('shows waiting, then no answer, for a silent server', async () => {
    const peer = await support.silentPeer();
    stops.push(async () => peer.close());
    await helper.load(tavrixNodes, [
      connection('c1', peer.port, 'direct', { registration: '' }),
      { id: 'r1', type: 'tavrix read', connection: 'c1', area: 0, address: '0x10', length: 4 },
    ]);
    await helper.getNode('c1').ready;
    const r1 = helper.getNode('r1');
    const failed = once(r1, 'call:error');
    r1.receive({});
    await failed;
    assert.deepEqual(
      statuses(r1).slice(-3).map((status) => status.text),
      ['connected', 'waiting', 'no answer'],
    );
    assert.deepEqual(lastStatus(r1), { fill: 'red', shape: 'ring', text: 'no answer' });
  });
});
