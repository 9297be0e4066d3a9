'use strict';
// The nodes in flows run by Node-RED against the reference server, with the
// command-line host as a second client of it.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { afterEach, describe, it } = require('node:test');
const helper = require('node-red-node-test-helper');
const tavrixNodes = require('../nodes/tavrix.js');
const support = require('./support');

helper.init(require.resolve('node-red'));

const { connection, failure, lastStatus, outcome, runCli, stateOf } = support;

describe('tavrix nodes in a flow', { timeout: 60000 }, () => {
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
        { id: 'w1', type: 'tavrix write', connection: 'c1', area: 5, address: '0x200', wires: [['h0', 'r1']] },
        { id: 'r1', type: 'tavrix read', connection: 'c1', area: 5, address: '0x200', length: 5, wires: [['h1']] },
        { id: 'i1', type: 'tavrix in', connection: 'c1', wires: [['h2']] },
        { id: 'i2', type: 'tavrix in', connection: 'c1', wires: [['h3']] },
        { id: 'h0', type: 'helper' },
        { id: 'h1', type: 'helper' },
        { id: 'h2', type: 'helper' },
        { id: 'h3', type: 'helper' },
      ]);
      await stateOf(helper.getNode('c1'), /^connected$/);
      assert.deepEqual(lastStatus(helper.getNode('r1')), { fill: 'green', shape: 'dot', text: 'connected' });

      const written = once(helper.getNode('h0'), 'input');
      const readBack = once(helper.getNode('h1'), 'input');
      helper.getNode('w1').receive({ payload: 'hello' });
      const [write] = await written;
      assert.deepEqual(
        { payload: write.payload, tavrix: write.tavrix, status: write.status },
        { payload: 1, tavrix: { status: 1, area: 5, address: 0x200, length: 5, datatype: 'bytes' }, status: 1 },
        'the status in msg.payload and msg.tavrix.status; msg.status kept for this release',
      );
      const [read] = await readBack;
      assert.deepEqual(
        { area: read.area, address: read.address, payload: read.payload },
        { area: 5, address: 0x200, payload: Buffer.from('hello') },
      );

      const pushed = ['h2', 'h3'].map((id) => once(helper.getNode(id), 'input'));
      await runCli('--build', build, '--peer', `127.0.0.1:${port}`, 'write', '6', '0x300', '6869');
      for (const [message] of await Promise.all(pushed)) {
        assert.deepEqual(
          { kind: message.kind, area: message.area, address: message.address, payload: message.payload },
          { kind: 'write', area: 6, address: 0x300, payload: Buffer.from('hi') },
          'every tavrix in node gets the message',
        );
        assert.equal(message.raw === null, build === 'direct');
      }
    });
  }

  it('reads and writes each data type', async () => {
    const port = await server();
    const types = ['bytes', 'u8', 'i8', 'u16', 'i16', 'u32', 'i32', 'float32', 'text'];
    await helper.load(tavrixNodes, [
      connection('c1', port, 'threaded', { registration: '' }),
      ...types.flatMap((type) => [
        { id: `w-${type}`, type: 'tavrix write', connection: 'c1', area: 9, address: '0', datatype: type, wires: [['out']] },
        { id: `r-${type}`, type: 'tavrix read', connection: 'c1', area: 9, address: '0', datatype: type, length: 1, wires: [['out']] },
      ]),
      { id: 'raw', type: 'tavrix read', connection: 'c1', area: 9, address: '0', length: 8, wires: [['out']] },
      { id: 'out', type: 'helper' },
    ]);
    await stateOf(helper.getNode('c1'), /^connected$/);
    const out = helper.getNode('out');
    const result = async (id, msg) => {
      const { error, message } = await outcome(helper.getNode(id), msg, out);
      assert.equal(error, undefined, id);
      return message;
    };
    // type, payload written, the bytes in memory, what a read of `length` values gives
    const cases = [
      ['bytes', [1, 2, 255], '0102ff', 3, Buffer.from([1, 2, 255])],
      ['u8', [0, 255], '00ff', 2, [0, 255]],
      ['i8', [-1, -128, 127], 'ff807f', 3, [-1, -128, 127]],
      ['u16', [1, 65535], '0100ffff', 2, [1, 65535]],
      ['i16', -2, 'feff', 1, [-2]],
      ['u32', [0x01020304], '04030201', 1, [0x01020304]],
      ['i32', [-1, 7], 'ffffffff07000000', 2, [-1, 7]],
      ['float32', [1.5, -0.25], '0000c03f000080be', 2, [1.5, -0.25]],
      ['text', 'héllo', '68c3a96c6c6f', 8, 'héllo'],
    ];
    for (const [type, payload, memory, length, decoded] of cases) {
      await result(`w-${type}`, { payload: Buffer.alloc(8) }); // a Buffer goes as it is, whatever the type
      assert.equal((await result(`w-${type}`, { payload })).tavrix.length, memory.length / 2, type);
      assert.equal((await result('raw', {})).payload.toString('hex').slice(0, memory.length), memory, type);
      assert.deepEqual((await result(`r-${type}`, { length })).payload, decoded, type);
    }
    const refused = [
      ['u8', [256], /payload\[0\] must be an integer 0 to 255 for u8, not 256/],
      ['i16', [1.5], /payload\[0\] must be an integer -32768 to 32767/],
      ['text', 7, /payload must be text/],
      ['float32', ['1'], /payload\[0\] must be a number/],
    ];
    for (const [type, payload, message] of refused) {
      assert.match(await failure(helper.getNode(`w-${type}`), { payload }, out), message, type);
    }
    assert.match(await failure(helper.getNode('r-u32'), { length: 1999 }, out), /length must be an integer 0 to 1998/);
  });

  it('runs the example flow against a server', async () => {
    const port = await server();
    const example = require('../examples/read-write-and-pushed-messages.json').map((node) => {
      if (node.type === 'tavrix-connection') return { ...node, port, library: support.libraryFile(node.build) };
      if (node.type === 'debug') return { id: node.id, z: node.z, type: 'helper' };
      return node;
    });
    const core = path.dirname(require.resolve('@node-red/nodes/package.json'));
    await helper.load([tavrixNodes, require(path.join(core, 'core/common/20-inject.js'))], example);
    await stateOf(helper.getNode('tavrix.example.connection'), /^connected$/);
    const readBack = once(helper.getNode('tavrix.example.debug-read'), 'input');
    helper.getNode('tavrix.example.inject-write').receive({});
    assert.deepEqual((await readBack)[0].payload, Buffer.from('Hello, tavrix!'));
    const pushed = once(helper.getNode('tavrix.example.debug-pushed'), 'input');
    await runCli('--peer', `127.0.0.1:${port}`, 'write', '7', '0x200', '6869');
    assert.deepEqual((await pushed)[0].payload, Buffer.from('hi'));
  });

  it('registers with its setting or msg.registration, not a timestamp payload, and sends data', async () => {
    const port = await server();
    await helper.load(tavrixNodes, [
      connection('c1', port, 'threaded'),
      { id: 'g1', type: 'tavrix register', connection: 'c1', registration: 1, wires: [['h1']] },
      { id: 's1', type: 'tavrix send', connection: 'c1', wires: [[]] },
      { id: 'h1', type: 'helper' },
    ]);
    await stateOf(helper.getNode('c1'), /^connected$/);
    const g1 = helper.getNode('g1');
    const h1 = helper.getNode('h1');
    const registered = await outcome(g1, { payload: Date.now() }, h1); // what a default inject sends
    assert.equal(registered.error, undefined, String(registered.error));
    assert.deepEqual([registered.message.payload, registered.message.tavrix], [2, { registration: 1, result: 2 }], 'the connection registered first');
    const again = await outcome(g1, { payload: Date.now(), registration: 3 }, h1);
    assert.deepEqual(again.message.tavrix, { registration: 3, result: 2 });
    assert.match(
      await failure(g1, { registration: 256 }, h1),
      /registration must be an integer 0 to 255, not 256/,
    );

    const peer = ['--peer', `127.0.0.1:${port}`, '--local-port', String(await support.freePort())];
    await runCli(...peer, 'reg', '1');
    const listening = spawn(support.cli, [...peer, 'listen', '--count', '1', '--seconds', '20']);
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
      { id: 'r2', type: 'tavrix read', connection: 'c2', area: 0, address: '0', length: 1, wires: [['h1']] },
      { id: 'h1', type: 'helper' },
    ]);
    await stateOf(helper.getNode('c1'), /^connected$/);
    assert.match(lastStatus(helper.getNode('r2')).text, /^refused: another tavrix connection \(first\) is in use/);
    assert.equal(lastStatus(helper.getNode('r1')).text, 'connected');
    assert.match(await failure(helper.getNode('r2'), {}, helper.getNode('h1')), /another tavrix connection/);
  });

  it("registers every node's editor settings", () => {
    const html = fs.readFileSync(path.join(__dirname, '..', 'nodes', 'tavrix.html'), 'utf8');
    const script = /<script type="text\/javascript">([\s\S]*?)<\/script>/.exec(html)[1];
    const registered = {};
    const RED = {
      nodes: { registerType: (type, definition) => (registered[type] = definition) },
      validators: { regex: (re) => (v) => re.test(v) },
    };
    new Function('RED', script)(RED);
    assert.deepEqual(Object.keys(registered), ['tavrix-connection', 'tavrix read', 'tavrix write', 'tavrix register', 'tavrix send', 'tavrix in']);
    const connectionSettings = registered['tavrix-connection'].defaults;
    assert.equal(connectionSettings.port.validate(''), false, 'an empty port is marked in the editor');
    assert.equal(connectionSettings.retry.validate('0.5'), true);
    for (const type of ['tavrix read', 'tavrix write']) {
      assert.equal(registered[type].defaults.datatype.value, 'bytes', type);
      const template = html.split('<script').find((part) => part.includes(`data-template-name="${type}"`));
      assert.ok(template.includes('id="node-input-datatype"'), type);
    }
  });

  it('checks the connection settings at start, and sends nothing when they cannot work', async () => {
    const peer = await support.silentPeer();
    stops.push(() => peer.close());
    const cases = [
      ['empty server port', { port: '' }, 'config: server port not set'],
      ['server port 0', { port: 0 }, 'config: server port must be an integer 1 to 65535, not 0'],
      ['a server name for the direct build', { server: 'localhost' }, 'config: server must be a dotted-quad IPv4 address for the direct build, not "localhost"'],
      ['registration 256', { registration: '256' }, 'config: registration must be an integer 0 to 255, not "256"'],
      ['build', { build: 'fast' }, 'config: build must be auto, session, threaded or direct, not "fast"'],
      ['retry', { retry: '0' }, 'config: retry after must be a number of seconds above 0, not "0"'],
    ];
    for (const [name, settings, text] of cases) {
      await helper.load(tavrixNodes, [
        connection('c1', peer.port, 'direct', settings),
        { id: 'r1', type: 'tavrix read', connection: 'c1', area: 0, address: '0', length: 1, wires: [['h1']] },
        { id: 'h1', type: 'helper' },
      ]);
      assert.deepEqual(lastStatus(helper.getNode('r1')), { fill: 'red', shape: 'ring', text }, name);
      const expected = new RegExp(text.slice('config: '.length).replace(/[()"]/g, '.'));
      assert.match(await failure(helper.getNode('r1'), {}, helper.getNode('h1')), expected, name);
      await helper.unload();
    }
    assert.deepEqual(peer.seen, [], 'nothing was sent');
  });
});
