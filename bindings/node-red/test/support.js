'use strict';
// Test support for the nodes in flows: a connection node's settings, the
// statuses a node showed, a wait for a connection's state, and a real
// Node-RED in a process of its own.
const { randomUUID } = require('node:crypto');
const { once } = require('node:events');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');
const { promisify } = require('node:util');
const { execFile, spawn } = require('node:child_process');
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

// A TCP port free a moment ago, for Node-RED's editor and admin API.
async function freeTcpPort() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await new Promise((resolve) => server.once('listening', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Node-RED on `userDir` (its settings.js, where there is one), listening on
// 127.0.0.1, with `env` added to its environment; resolves once it serves.
// stop() ends it by its pid.
async function startNodeRed(userDir, env = {}) {
  const port = await freeTcpPort();
  const red = require.resolve('node-red/red.js');
  const child = spawn(process.execPath, [red, '--userDir', userDir, '--port', String(port), '-D', 'uiHost=127.0.0.1'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = [];
  child.stderr.on('data', (chunk) => log.push(String(chunk)));
  const lines = readline.createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`Node-RED ended (${code}):\n${log.join('')}`)));
    lines.on('line', (line) => {
      log.push(line + '\n');
      if (/Server now running at/.test(line)) resolve();
    });
  });
  // Resolves at the next "Started flows": a deployment answers before its
  // flows have started.
  const flowsStarted = () =>
    new Promise((resolve) => {
      const started = (line) => {
        if (!/\[info\] Started flows/.test(line)) return;
        lines.off('line', started);
        resolve();
      };
      lines.on('line', started);
    });
  // Deploys `flow` (all of it) through the admin API; resolves once it has
  // started.
  async function deploy(flow) {
    const started = flowsStarted();
    const deployed = await fetch(`http://127.0.0.1:${port}/flows`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Node-RED-Deployment-Type': 'full' },
      body: JSON.stringify(flow),
    });
    if (deployed.status !== 204) throw new Error(`deploy: ${deployed.status} ${await deployed.text()}`);
    await started;
  }
  return {
    url: `http://127.0.0.1:${port}`,
    log,
    flowsStarted,
    deploy,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      process.kill(child.pid, 'SIGTERM');
      await exited;
    },
  };
}

module.exports = { ...support, cli, runCli, connection, statuses, lastStatus, stateOf, outcome, failure, startNodeRed };
