'use strict';
// The Node-RED pages' install commands, as written, each in a fresh folder,
// offline, from the two tarballs npm pack makes of this source tree (the
// release's tarballs that a command installs are packed so too); then a
// real Node-RED on the first folder: it loads the nodes, takes a flow
// deployed through its admin API, and reads a block through it from the
// reference server; then the Sessions flow of docs/node-red.md, as written
// but for its two servers' ports.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const dgram = require('node:dgram');
const { once } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const pages = require('../../node/test/pages');
const support = require('./support');

const PAGES = ['docs/node-red.md', 'bindings/node-red/README.md'];

describe('the Node-RED packages, installed as the pages say', { timeout: 120000 }, () => {
  const folders = [];
  let server;
  before(async () => {
    server = await support.startServer();
    await support.runCli('--peer', `127.0.0.1:${server.port}`, 'write', '7', '0x100', '48656c6c6f2c2074617672697821');
  });
  after(async () => {
    await server.stop();
    for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
  });

  it('depends on the tavrix of the same version, from beside it', () => {
    const nodes = require('../package.json');
    const binding = require('../../node/package.json');
    assert.deepEqual(nodes.peerDependencies, { tavrix: binding.version });
    assert.equal(nodes.dependencies, undefined, 'no link that would dangle once packed');
    for (const field of ['license', 'repository', 'engines']) assert.ok(nodes[field] && binding[field], field);
    assert.ok(nodes.keywords.includes('node-red'));
    assert.match(nodes['node-red'].version, /^>=\d/);
  });

  for (const page of PAGES) {
    const blocks = pages.installBlocks(page);
    it(`${page} has install commands, and no script this test does not run`, () => {
      assert.ok(blocks.length > 0, 'no npm block');
      assert.deepEqual(pages.fencedBlocks(page, 'js'), [], 'a script here is run by node/test/pages.test.js: add the page there');
    });
    for (const block of blocks) {
      it(`installs as ${block.where} says`, async () => {
        const folder = pages.freshFolder('node-red');
        folders.push(folder);
        await pages.runShellBlock(block, folder);
        const nodes = path.join(folder, 'node_modules', 'node-red-contrib-tavrix');
        const found = execFileSync(process.execPath, ['-e', "process.stdout.write(require.resolve('tavrix'))"], { cwd: nodes });
        assert.equal(String(found), path.join(folder, 'node_modules', 'tavrix', 'index.js'), 'tavrix beside the nodes');
        assert.ok(!fs.lstatSync(path.join(folder, 'node_modules', 'tavrix')).isSymbolicLink(), 'a copy, not a link');
      });
    }
  }

  it('runs in a real Node-RED on the folder installed to', async (t) => {
    assert.ok(folders.length > 0, 'installed first');
    const red = await support.startNodeRed(folders[0], { TAVRIX_LIBRARY_DIR: pages.libraryFolder() });
    t.after(() => red.stop());
    const types = await fetch(`${red.url}/nodes`, { headers: { Accept: 'application/json' } }).then((r) => r.json());
    const set = types.find((entry) => entry.module === 'node-red-contrib-tavrix');
    assert.ok(set, red.log.join(''));
    assert.equal(set.err, undefined, set.err);
    assert.deepEqual(set.types, ['tavrix-connection', 'tavrix read', 'tavrix write', 'tavrix register', 'tavrix send', 'tavrix in']);

    const flow = [
      { id: 'tab', type: 'tab', label: 'tavrix' },
      { ...support.connection('c1', server.port, 'threaded', { registration: '' }), library: '' },
      // ids that no property value equals: Node-RED takes those for references
      { id: 'n.in', type: 'http in', z: 'tab', url: '/block', method: 'get', wires: [['n.read']] },
      { id: 'n.read', type: 'tavrix read', z: 'tab', connection: 'c1', area: 7, address: '0x100', length: 14, datatype: 'text', wires: [['n.reply']] },
      { id: 'n.reply', type: 'http response', z: 'tab' },
    ];
    const started = red.flowsStarted();
    const deployed = await fetch(`${red.url}/flows`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Node-RED-Deployment-Type': 'full' },
      body: JSON.stringify(flow),
    });
    assert.equal(deployed.status, 204, await deployed.text());
    await started;
    const answer = await fetch(`${red.url}/block`);
    assert.equal(await answer.text(), 'Hello, tavrix!', red.log.join(''));

    // The page's two-server flow: the block copied from the first server to
    // the second, which pushes the write to a client registered with it.
    const second = await support.startServer();
    t.after(() => second.stop());
    const watcher = dgram.createSocket('udp4');
    t.after(() => watcher.close());
    watcher.bind(0, '127.0.0.1');
    await once(watcher, 'listening');
    watcher.send(Buffer.from([6, 1]), second.port, '127.0.0.1');
    assert.deepEqual((await once(watcher, 'message'))[0], Buffer.from([7, 1]), 'registered');
    const pushed = once(watcher, 'message');
    const [block] = pages.fencedBlocks('docs/node-red.md', 'json');
    const twoServers = block.code.replaceAll('"9100"', `"${server.port}"`).replaceAll('"9101"', `"${second.port}"`);
    const redeployed = await fetch(`${red.url}/flows`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Node-RED-Deployment-Type': 'full' },
      body: twoServers,
    });
    assert.equal(redeployed.status, 204, await redeployed.text());
    const [write] = await pushed;
    assert.equal(write.toString('hex'), support.writeMessage(7, 0x100, Buffer.from('Hello, tavrix!')).toString('hex'), red.log.join(''));
    assert.doesNotMatch(red.log.join(''), /Cannot find module|\[error\]/);
  });
});
