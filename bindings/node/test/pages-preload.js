'use strict';
// Loaded before a page's script (node --require): the pages' servers,
// 127.0.0.1:9100 and for sessions 127.0.0.1:9101, are the test's
// (TAVRIX_PAGES_PORT, TAVRIX_PAGES_SECOND_PORT), and the test hears when the
// script starts listening for pushed messages, so that it pushes one.
// The tavrix patched is the one the script's folder installed (as its
// scripts resolve it: from this file, 'tavrix' would be the source tree's).
const { createRequire } = require('node:module');
const path = require('node:path');
const tavrix = createRequire(path.join(process.cwd(), 'script.js'))('tavrix');

const port = Number(process.env.TAVRIX_PAGES_PORT);
const secondPort = Number(process.env.TAVRIX_PAGES_SECOND_PORT || port);
for (const Build of [tavrix.Threaded, tavrix.Direct]) {
  const { connect, listen } = Build.prototype;
  Build.prototype.connect = function (address, serverPort, ...rest) {
    return connect.call(this, address, address === '127.0.0.1' && serverPort === 9100 ? port : serverPort, ...rest);
  };
  Build.prototype.listen = function (...options) {
    const listener = listen.apply(this, options);
    if (process.send) process.send({ listening: true });
    return listener;
  };
}
const { open } = tavrix.SessionLibrary.prototype;
tavrix.SessionLibrary.prototype.open = async function (address, serverPort, ...rest) {
  const pages = { 9100: port, 9101: secondPort };
  const session = await open.call(this, address, (address === '127.0.0.1' && pages[serverPort]) || serverPort, ...rest);
  session.on('newListener', (event) => event === 'message' && process.send && process.send({ listening: true }));
  return session;
};
// The channel to the test keeps no script alive.
if (process.channel) process.channel.unref();
