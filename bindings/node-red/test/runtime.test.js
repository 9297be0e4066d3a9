'use strict';
// A real Node-RED with many connections of the session build whose server
// does not answer: their requests hold no thread of libuv's pool, so the
// runtime's own HTTP server serves the editor's assets (read from disk on
// that pool) as fast as with no connection at all.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it } = require('node:test');
const support = require('./support');

const CONNECTIONS = 8;
const ASSET = '/red/red.min.js'; // the editor itself, about 1 MB

// How long the asset takes to come, in ms: the slowest of three fetches.
async function assetMs(url) {
  let slowest = 0;
  for (let i = 0; i < 3; i++) {
    const started = performance.now();
    const answer = await fetch(url + ASSET);
    await answer.arrayBuffer();
    assert.equal(answer.status, 200);
    slowest = Math.max(slowest, performance.now() - started);
  }
  return slowest;
}

// A flow of CONNECTIONS connections to `port`, each with a read node and an
// in node.
function failingFlow(port) {
  const flow = [{ id: 'tab', type: 'tab', label: 'a server down' }];
  for (let i = 0; i < CONNECTIONS; i++) {
    flow.push(
      support.connection(`down${i}`, port, 'session'),
      { id: `n.read${i}`, type: 'tavrix read', z: 'tab', connection: `down${i}`, area: 0, address: '0x0', length: 4, x: 200, y: 40 + 40 * i, wires: [] },
      { id: `n.in${i}`, type: 'tavrix in', z: 'tab', connection: `down${i}`, x: 400, y: 40 + 40 * i, wires: [] },
    );
  }
  return flow;
}

describe('Node-RED with connections to a server that is down', { timeout: 60000 }, () => {
  it(`serves the editor's assets as fast with ${CONNECTIONS} connections failing as with none`, async (t) => {
    const userDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrix-runtime-'));
    t.after(() => fs.rmSync(userDir, { recursive: true, force: true }));
    const settings = { nodesDir: [path.join(__dirname, '..', 'nodes')], credentialSecret: false };
    fs.writeFileSync(path.join(userDir, 'settings.js'), `module.exports = ${JSON.stringify(settings)};\n`);
    const quiet = await support.silentPeer();
    t.after(() => quiet.close());
    const red = await support.startNodeRed(userDir);
    t.after(() => red.stop());

    await assetMs(red.url); // the first fetches warm the runtime's caches
    const alone = await assetMs(red.url);

    await red.deploy(failingFlow(quiet.port));
    // Every connection's registration is out, and waits 3 s for an answer.
    const sources = new Set();
    while (sources.size < CONNECTIONS) sources.add((await quiet.next()).from);
    const failing = await assetMs(red.url);
    assert.ok(failing < alone * 3 + 250, `${failing} ms with ${CONNECTIONS} connections failing, ${alone} ms with none`);
    assert.ok(quiet.seen.every((datagram) => datagram.bytes[0] === 6), 'registrations only');
    assert.doesNotMatch(red.log.join(''), /Cannot find module|Waiting for missing types/);
  });
});
