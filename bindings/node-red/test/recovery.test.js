'use strict';
// A connection that recovers: from a server that starts after the flow, and
// from one that stops and comes back, against the reference server on a port
// chosen first. The direct build, whose calls give up after about 1 s, keeps
// the waits short; the checks are the same for both builds.
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { afterEach, describe, it } = require('node:test');
const helper = require('node-red-node-test-helper');
const tavrixNodes = require('../nodes/tavrix.js');
const support = require('./support');

helper.init(require.resolve('node-red'));

const { connection, failure, outcome, runCli, stateOf } = support;
const RETRY = { retry: '0.5', retryMax: '1' };

describe('a tavrix connection that recovers', { timeout: 60000 }, () => {
  const stops = [];
  afterEach(async () => {
    await helper.unload();
    while (stops.length > 0) await stops.pop()();
  });

  async function serverOn(port) {
    const server = await support.startServerOn(port);
    stops.push(() => server.stop());
    return server;
  }

  it('registers once the server starts, backing off, and sends no request meanwhile', async () => {
    const port = await support.freePort();
    const quiet = await support.silentPeer(port); // nothing answers on the port yet
    stops.push(() => quiet.close());
    await helper.load(tavrixNodes, [
      connection('c1', port, 'direct', RETRY),
      { id: 'r1', type: 'tavrix read', connection: 'c1', area: 7, address: '0x100', length: 2, wires: [['out']] },
      { id: 'i1', type: 'tavrix in', connection: 'c1', wires: [['pushed']] },
      { id: 'out', type: 'helper' },
      { id: 'pushed', type: 'helper' },
    ]);
    const c1 = helper.getNode('c1');
    const r1 = helper.getNode('r1');
    const out = helper.getNode('out');
    await stateOf(c1, /^no answer; trying again in 0.5 s$/);
    for (let i = 0; i < 5; i++) {
      assert.match(await failure(r1, {}, out), new RegExp(`not connected: no answer from 127.0.0.1:${port}`));
    }
    await stateOf(c1, /^no answer; trying again in 1 s$/);
    assert.deepEqual(
      quiet.seen.map((datagram) => datagram.bytes.toString('hex')),
      ['0601', '0601'],
      'one registration a try, and no read',
    );

    await quiet.close();
    stops.pop();
    await serverOn(port);
    await stateOf(c1, /^connected$/);
    await runCli('--build', 'direct', '--peer', `127.0.0.1:${port}`, 'write', '7', '0x100', '6869');
    assert.deepEqual((await outcome(r1, {}, out)).message.payload, Buffer.from('hi'));
    const push = once(helper.getNode('pushed'), 'input');
    await runCli('--build', 'direct', '--peer', `127.0.0.1:${port}`, 'write', '7', '0x300', '6f6b');
    assert.deepEqual((await push)[0].payload, Buffer.from('ok'), 'registered with the server that came');
  });

  it('registers again after a request gets no answer, with the value a register node used', async () => {
    const port = await support.freePort();
    const first = await serverOn(port);
    await helper.load(tavrixNodes, [
      connection('c1', port, 'direct', { ...RETRY, registration: '' }),
      { id: 'g1', type: 'tavrix register', connection: 'c1', registration: 1, wires: [['out']] },
      { id: 'r1', type: 'tavrix read', connection: 'c1', area: 7, address: '0x100', length: 2, wires: [['out']] },
      { id: 'i1', type: 'tavrix in', connection: 'c1', wires: [['pushed']] },
      { id: 'out', type: 'helper' },
      { id: 'pushed', type: 'helper' },
    ]);
    const c1 = helper.getNode('c1');
    const out = helper.getNode('out');
    await stateOf(c1, /^connected$/);
    assert.equal((await outcome(helper.getNode('g1'), {}, out)).message.payload, 1);

    await first.stop();
    stops.pop();
    const { error } = await outcome(helper.getNode('r1'), {}, out);
    assert.equal(error.code, 'TAVRIX_NO_ANSWER');
    await stateOf(c1, /^no answer; trying again in 0.5 s$/);
    await serverOn(port); // a new server, that knows no registration
    await stateOf(c1, /^connected$/);
    const push = once(helper.getNode('pushed'), 'input');
    await runCli('--build', 'direct', '--peer', `127.0.0.1:${port}`, 'write', '6', '0x10', '6869');
    assert.deepEqual((await push)[0].payload, Buffer.from('hi'), 'registered again, as 1');
    assert.equal((await outcome(helper.getNode('r1'), {}, out)).error, undefined);
  });
});
