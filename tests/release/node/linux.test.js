'use strict';
// The release's npm packages on Linux: both tarballs installed offline into
// a fresh project outside the source tree, as docs/node.md and
// docs/node-red.md say, with no TAVRIX_* variable set; then the package's
// own libraries found, the README's first calls against the reference
// server, the bitness error for a real file of the other platform, and the
// Node-RED nodes loaded by a real Node-RED.
//   node linux.test.js ARTIFACTS PORT WORK
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { before, describe, it } = require('node:test');
const release = require('./release');

const { artifacts, port, work } = release.settings();
const OWN = { threaded: 'threaded/libtavrix.so.1', direct: 'direct/libtavrix.so', session: 'session/libtavrix-session.so.1' };

describe('the npm packages of the release, installed on Linux', { timeout: 120000 }, () => {
  let folder;
  before(async () => {
    folder = await release.freshProject(work);
    await release.installAsPageSays('docs/node.md', folder, artifacts);
    await release.installAsPageSays('docs/node-red.md', folder, artifacts);
  });

  it("finds every build in the package's own prebuilds/linux-x64/", async () => {
    const script = `const t = require('tavrix'); console.log(JSON.stringify(${JSON.stringify(Object.keys(OWN))}.map((b) => t.load(b).path)))`;
    const found = JSON.parse(await release.run([process.execPath, '-e', script], folder));
    const own = path.join(fs.realpathSync(folder), 'node_modules', 'tavrix', 'prebuilds', 'linux-x64');
    assert.deepEqual(found.map((file) => fs.realpathSync(file)), Object.values(OWN).map((file) => path.join(own, file)));
  });

  it("runs the README's first calls, the legacy build's and the session's", async () => {
    for (const { where, file } of release.firstCalls(folder, port)) {
      assert.equal(await release.run([process.execPath, file], folder), release.EXPECTED, where);
    }
  });

  it("tells the package's 32-bit Windows DLL from a library this Node.js loads", async () => {
    const dll = path.join(folder, 'node_modules', 'tavrix', 'prebuilds', 'win32-ia32', 'threaded', 'tavrix.dll');
    const script = `try { require('tavrix').load('threaded', { path: ${JSON.stringify(dll)} }) } catch (e) { console.log(e.code, e.message) }`;
    const said = await release.run([process.execPath, '-e', script], folder);
    assert.equal(
      said.trim(),
      `TAVRIX_WRONG_MACHINE ${dll} is a 32-bit x86 Windows DLL, and this is a 64-bit x86-64 Node.js on Linux: it cannot load it. ` +
        "To fix: use the 64-bit x86-64 Linux library: this package's own (prebuilds/linux-x64, found when no other place names one) or the release's Linux tarball",
    );
  });

  it('loads the Node-RED nodes from beside the package, in a real Node-RED', async (t) => {
    const nodeRed = require(path.join(release.SOURCE_ROOT, 'bindings', 'node-red', 'test', 'support'));
    const red = await nodeRed.startNodeRed(folder);
    t.after(() => red.stop());
    const types = await fetch(`${red.url}/nodes`, { headers: { Accept: 'application/json' } }).then((r) => r.json());
    const set = types.find((entry) => entry.module === 'node-red-contrib-tavrix');
    assert.ok(set, red.log.join(''));
    assert.equal(set.err, undefined, set.err);
    assert.equal(set.enabled, true);
    assert.deepEqual(set.types, ['tavrix-connection', 'tavrix read', 'tavrix write', 'tavrix register', 'tavrix send', 'tavrix in']);
    assert.doesNotMatch(red.log.join(''), /Cannot find module|\[error\]/);
  });
});
