'use strict';
// What the release's npm package tests share: a fresh project to install
// the tarballs into, the pages' install commands run there (through the
// source tree's page runner, bindings/node/test/pages.js), and the README's
// first calls run in it against the reference server.
//
// No variable the package reads reaches what runs there: every TAVRIX_*
// variable and LD_LIBRARY_PATH is taken out of this process's environment
// before anything starts, so the package finds its library by itself.
const assert = require('node:assert/strict');
const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');

for (const name of Object.keys(process.env)) {
  if (name.startsWith('TAVRIX_') || name === 'LD_LIBRARY_PATH') delete process.env[name];
}

const SOURCE_ROOT = path.resolve(__dirname, '..', '..', '..');
const pages = require(path.join(SOURCE_ROOT, 'bindings', 'node', 'test', 'pages'));

const EXPECTED = fs.readFileSync(path.join(SOURCE_ROOT, 'examples', 'first-call', 'expected.txt'), 'utf8');
const PORT_IN_TEXT = '9100';

// The arguments CTest gives: the release's folder, the reference server's
// port (bindings/with-server.sh) and the scratch folder of this test.
function settings() {
  const [artifacts, port, work, ...rest] = process.argv.slice(2);
  assert.ok(artifacts && port && work, 'usage: <test>.js ARTIFACTS PORT WORK [...]');
  return { artifacts, port, work, rest };
}

// `work`, emptied, as a project of its own (npm init -y).
async function freshProject(work) {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  await promisify(execFile)('npm', ['init', '-y'], { cwd: work, env: pages.npmEnvironment() });
  return work;
}

// Runs the first install command of `page` in `folder` as written, the
// release's tarballs it names copied there from `artifacts`.
async function installAsPageSays(page, folder, artifacts, env = {}) {
  const [block] = pages.installBlocks(page);
  assert.ok(block, `${page}: no install command`);
  await pages.runShellBlock(block, folder, { tarballs: artifacts, env });
}

// The README's first calls in Node.js (the legacy build's and the
// session's): { where, file } each, written into `folder` with the
// server's port put in for the README's 9100.
function firstCalls(folder, port) {
  const blocks = pages.fencedBlocks('README.md', 'js');
  assert.equal(blocks.length, 2, 'README.md: the legacy and the session first call');
  return blocks.map((block, index) => {
    assert.ok(block.code.includes(PORT_IN_TEXT), `${block.where}: no server port ${PORT_IN_TEXT}`);
    const file = path.join(folder, `first-call-${index + 1}.js`);
    fs.writeFileSync(file, block.code.replaceAll(PORT_IN_TEXT, port));
    return { where: block.where, file };
  });
}

// Runs `command` in `folder`; resolves with its output, failing the test
// when it ends with another status than 0 or runs past `ms` (it is then
// ended by its pid).
async function run(command, folder, ms = 30000) {
  const child = spawn(command[0], command.slice(1), { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const closed = new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('close', (code, signal) => resolve(code ?? signal));
  });
  const timer = setTimeout(() => child.kill('SIGKILL'), ms);
  const code = await closed.finally(() => clearTimeout(timer));
  assert.equal(code, 0, `${command.join(' ')} ended with ${code}:\n${output}`);
  return output;
}

module.exports = { SOURCE_ROOT, EXPECTED, pages, settings, freshProject, installAsPageSays, firstCalls, run };
