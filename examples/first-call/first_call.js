const tavrix = require('tavrix');

async function main() {
  const client = tavrix.load('threaded'); // where it looks: bindings/README.md
  await client.connect('127.0.0.1', 9100);
  console.log('registration:', await client.register(1));
  console.log('write status:', await client.write(0, 0x100, Buffer.from('hello')));
  console.log('read:', (await client.read(0, 0x100, 5)).toString());
  await client.close();
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
