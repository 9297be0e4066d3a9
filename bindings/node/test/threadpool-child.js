'use strict';
// Run by started.test.js with UV_THREADPOOL_SIZE=1: `count` reads at once
// against the slow peer on `port`, through a session of `window`, and a
// file read from the threadpool started while they wait. Prints
// { readsMs, fileMs } as JSON.
const fs = require('node:fs');
const tavrix = require('..');
const support = require('./support');

async function main() {
  const [port, window, count] = process.argv.slice(2).map(Number);
  const session = await tavrix.load('session', support.libraryOptions('session')).open('127.0.0.1', port, { window });
  try {
    const started = performance.now();
    const reads = Array.from({ length: count }, (_, i) => session.read(1, i, 4));
    const fileStarted = performance.now();
    await fs.promises.readFile(__filename);
    const fileMs = performance.now() - fileStarted;
    await Promise.all(reads);
    process.stdout.write(JSON.stringify({ readsMs: performance.now() - started, fileMs }));
  } finally {
    await session.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
