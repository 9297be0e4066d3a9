'use strict';
// Running what a page says: its fenced blocks, its install commands in a
// folder of their own (offline: npm takes everything from its cache, which
// tools/node-packages.sh fills; the release's tarballs they name packed from
// this source tree, or the release's own), and its scripts with the preload that points
// the pages' server, 127.0.0.1:9100, to the test's.
const assert = require('node:assert/strict');
const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const support = require('./support');

// The fenced blocks of `language` in a page, with the line each starts on.
function fencedBlocks(page, language) {
  const lines = fs.readFileSync(path.join(support.SOURCE_ROOT, page), 'utf8').split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    if (lines[i] !== '```' + language) continue;
    const start = i + 1;
    while (lines[++i] !== '```') assert.ok(i < lines.length, `${page}:${start}: the block does not end`);
    blocks.push({ where: `${page}:${start}`, code: lines.slice(start, i).join('\n') + '\n' });
  }
  return blocks;
}

// The shell blocks of a page that run npm: its install commands.
const installBlocks = (page) => fencedBlocks(page, 'sh').filter((block) => /^npm /m.test(block.code));

function freshFolder(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tavrix-${name}-`));
}

// npm with nothing from the network, no audit and no notices.
function npmEnvironment() {
  return {
    ...process.env,
    npm_config_offline: 'true',
    npm_config_audit: 'false',
    npm_config_fund: 'false',
    npm_config_update_notifier: 'false',
    npm_config_loglevel: 'warn',
  };
}

// The packages of this source tree, by the name of their tarballs.
const PACKAGES = { tavrix: 'bindings/node', 'node-red-contrib-tavrix': 'bindings/node-red' };

// The release's tarballs a block installs from the folder it runs in
// (./tavrix-1.0.2.tgz), where it does not pack them itself.
function tarballsInstalled(code) {
  if (/^npm pack /m.test(code)) return [];
  return [...new Set([...code.matchAll(/\.\/([\w-]+)-\d+\.\d+\.\d+\.tgz/g)].map((match) => match[0].slice(2)))];
}

// Puts each tarball `code` installs into `folder`: copied from `tarballs`
// (the release's artifacts) or, without it, packed from this source tree
// (the same package, but for the libraries only the release carries).
async function provideTarballs(code, folder, tarballs) {
  for (const file of tarballsInstalled(code)) {
    if (tarballs) {
      fs.copyFileSync(path.join(tarballs, file), path.join(folder, file));
      continue;
    }
    const name = file.replace(/-\d+\.\d+\.\d+\.tgz$/, '');
    assert.ok(PACKAGES[name], `${file}: no package of that name in the source tree`);
    const source = path.join(support.SOURCE_ROOT, PACKAGES[name]);
    await promisify(execFile)('npm', ['pack', source, '--pack-destination', folder, '--ignore-scripts'], { env: npmEnvironment() });
    assert.ok(fs.existsSync(path.join(folder, file)), `npm pack ${source} made no ${file}: is the page's version the package's?`);
  }
}

// Runs a shell block as written, but for the page's placeholders:
// /path/to/tavrix is this source tree, ~/.node-red is `folder`; the
// release's tarballs it installs are put into `folder` first (see
// provideTarballs: `options.tarballs`). `options.env` is added to npm's
// environment.
async function runShellBlock(block, folder, options = {}) {
  const code = block.code.replaceAll('/path/to/tavrix', support.SOURCE_ROOT).replaceAll('~/.node-red', folder);
  try {
    await provideTarballs(code, folder, options.tarballs);
    const env = { ...npmEnvironment(), ...options.env };
    await promisify(execFile)('bash', ['-euo', 'pipefail', '-c', code], { cwd: folder, env });
  } catch (error) {
    const hint = /ENOTCACHED/.test(error.stderr) ? ' (npm cache lacks a package: run tools/node-packages.sh)' : '';
    assert.fail(`${block.where}: ${error.message}${hint}\n${error.stdout ?? ''}${error.stderr ?? ''}`);
  }
}

// The folder holding both builds as TAVRIX_LIBRARY_DIR takes it (build/linux).
const libraryFolder = () => path.dirname(path.dirname(support.libraryFile('threaded')));

// Runs a page's script, as written, in `folder` (where tavrix is installed),
// against the servers on `ports` (the pages' 127.0.0.1:9100 and, where one
// is given, 127.0.0.1:9101); when the script listens for pushed messages,
// `onListen` is called. Resolves with its output.
async function runScript(block, folder, ports, onListen) {
  const [port, second = port] = [ports].flat();
  const esm = /^import /m.test(block.code);
  const file = path.join(folder, `snippet-${block.where.replace(/\W+/g, '-')}.${esm ? 'mjs' : 'js'}`);
  fs.writeFileSync(file, block.code);
  const env = { ...process.env, TAVRIX_LIBRARY_DIR: libraryFolder(), TAVRIX_PAGES_PORT: String(port), TAVRIX_PAGES_SECOND_PORT: String(second) };
  delete env.TAVRIX_THREADED_LIBRARY;
  delete env.TAVRIX_DIRECT_LIBRARY;
  const child = spawn(process.execPath, ['--require', path.join(__dirname, 'pages-preload.js'), file], {
    cwd: folder,
    env,
    stdio: ['ignore', 'pipe', 'pipe', 'ipc'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  child.on('message', (message) => message.listening && onListen && onListen());
  const code = await support.exitCode(child, 20000);
  assert.equal(code, 0, `${block.where} ended with ${code}:\n${output}`);
  return output;
}

module.exports = { PACKAGES, fencedBlocks, installBlocks, freshFolder, runShellBlock, runScript, libraryFolder, npmEnvironment };
