'use strict';
// Reads of 16 bytes, 16 in flight from the event loop, for `seconds`,
// against the server at 127.0.0.1:`port`: prints the round trips a second.
//   node started_in_flight.js PORT SECONDS   (TAVRIX_LIBRARY_DIR: the build)
const { openSession } = require('../../bindings/node');

async function main() {
  const port = Number(process.argv[2]);
  const seconds = Number(process.argv[3] || 2);
  const session = await openSession('127.0.0.1', port);
  const inFlight = 16;
  const end = Date.now() + seconds * 1000;
  let done = 0;
  let next = 0;
  async function reader() {
    while (Date.now() < end) {
      const address = 258 + (next++ % 1024) * 16;
      await session.read(0, address, 16);
      ++done;
    }
  }
  const start = process.hrtime.bigint();
  await Promise.all(Array.from({ length: inFlight }, reader));
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  await session.close();
  console.log((done / elapsed).toFixed(0));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
