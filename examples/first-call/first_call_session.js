const tavrix = require('tavrix');

async function main() {
  const session = await tavrix.openSession('127.0.0.1', 9100); // where it looks: bindings/README.md
  console.log('registration:', await session.register(1));
  console.log('write status:', await session.write(0, 0x100, Buffer.from('hello'), { timeoutMs: 500 }));
  console.log('read:', (await session.read(0, 0x100, 5, { timeoutMs: 500 })).toString());
  await session.close();
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
