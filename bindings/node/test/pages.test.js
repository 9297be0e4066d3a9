'use strict';
// Every snippet of the Node.js pages (docs/node.md and the kit's README), as
// written: the install commands, each in a folder of its own, from this
// source tree and offline; then every script, in the folder the first
// install made, against the reference server holding the block the pages
// write with the command-line host (and, for the sessions, a second one).
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { after, before, describe, it } = require('node:test');
const pages = require('./pages');
const support = require('./support');

for (const page of ['docs/node.md', 'bindings/node/README.md']) {
  describe(page, () => {
    let server;
    let second;
    const folders = [];
    before(async () => {
      [server, second] = await Promise.all([support.startServer(), support.startServer()]);
      const other = await support.rawClient(server.port);
      await other.exchange(support.writeMessage(7, 0x100, Buffer.from('Hello, tavrix!')));
      other.close();
    });
    after(async () => {
      await Promise.all([server.stop(), second.stop()]);
      for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
    });

    const installs = pages.installBlocks(page);
    it('has install commands, and scripts', () => {
      assert.ok(installs.length > 0, 'no npm block');
      assert.ok(pages.fencedBlocks(page, 'js').length > 0, 'no js block');
    });
    for (const block of installs) {
      it(`installs as ${block.where} says`, async () => {
        const folder = pages.freshFolder('page');
        folders.push(folder);
        await pages.runShellBlock(block, folder);
        // Loading from CommonJS and from an ES module, in the folder the commands installed to
        const script = "const t = require('tavrix'); process.stdout.write(t.load('direct').build)";
        const env = { ...process.env, TAVRIX_LIBRARY_DIR: pages.libraryFolder() };
        assert.equal(String(execFileSync(process.execPath, ['-e', script], { cwd: folder, env })), 'direct');
        const module = "import { load, NoAnswerError } from 'tavrix'; process.stdout.write(typeof NoAnswerError + load('threaded').build)";
        const imported = execFileSync(process.execPath, ['--input-type=module', '-e', module], { cwd: folder, env });
        assert.equal(String(imported), 'functionthreaded');
      });
    }
    for (const block of pages.fencedBlocks(page, 'js')) {
      it(`runs the script at ${block.where}`, async () => {
        assert.ok(folders.length > 0, 'installed first');
        let listened = false;
        const push = async () => {
          listened = true;
          const other = await support.rawClient(server.port);
          await other.exchange(support.writeMessage(7, 0x200, Buffer.from('hello')));
          other.close();
        };
        const output = await pages.runScript(block, folders[0], [server.port, second.port], push);
        // A script that listens runs to the message it waits for, and past it.
        if (listened) assert.match(output, /<Buffer 68 65 6c 6c 6f>/, `${block.where} ended before the message:\n${output}`);
      });
    }
  });
}
