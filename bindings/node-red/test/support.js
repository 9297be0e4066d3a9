'use strict';
// Test support for the nodes in flows: a connection node's settings, the
// statuses a node showed, and a wait for a connection's state.
const { randomUUID } = require('node:crypto');
const { once } = require('node:events');
const path = require('node:path');
const { promisify } = require('node:util');
const { execFile } = require('node:child_process');
const support = require('../../node/test/support');

const cli = process.env.TAVRIX_CLI || path.join(support.SOURCE_ROOT, 'build', 'linux', 'tools', 'cli', 'tavrix');
const runCli = (...args) => promisify(execFile)(cli, args);

function connection(id, port, build, more = {}) {
  return {
    id,
    type: 'tavrix-connection',
    server: '127.0.0.1',
    port,
    localPort: 0,
    build,
    registration: '1',
    interval: 5,
    library: support.libraryFile(build),
    ...more,
  };
}

// The statuses a node showed, oldest first (the helper's spy sees every node).
const statuses = (node) =>
  node.status
    .getCalls()
    .filter((call) => call.thisValue === node)
    .map((call) => call.args[0]);
const lastStatus = (node) => statuses(node).at(-1);

// Resolves with the connection node's state once its text matches `pattern`.
async function stateOf(connectionNode, pattern) {
  for (let state = connectionNode.connection.state; !pattern.test(state.text); ) {
    [state] = await once(connectionNode, 'tavrix:state');
    if (pattern.test(state.text)) return state;
  }
  return connectionNode.connection.state;
}

// What a node's input ends in: { error } when it failed, { message } when it
// sent its message on to `sink`, a node it is wired to (Node-RED drops what an
// unwired node sends).
function outcome(node, msg, sink) {
  msg._msgid = randomUUID();
  return new Promise((resolve) => {
    const sent = (message) => {
      if (message._msgid !== msg._msgid) return;
      stop();
      resolve({ message });
    };
    const failed = (call) => {
      stop();
      resolve({ error: call.args[0] });
    };
    const stop = () => {
      sink.off('input', sent);
      node.off('call:error', failed);
    };
    sink.on('input', sent);
    node.on('call:error', failed);
    node.receive(msg);
  });
}

// The error a node's input ends in (it must fail).
async function failure(node, msg, sink) {
  const { error, message } = await outcome(node, msg, sink);
  if (!error) throw new Error(`${node.type} sent ${JSON.stringify(message.payload)} on; it should have failed`);
  return String(error);
}

module.exports = { ...support, cli, runCli, connection, statuses, lastStatus, stateOf, outcome, failure };
