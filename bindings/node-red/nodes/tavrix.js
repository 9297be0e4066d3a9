'use strict';
// Node-RED nodes for a tavrix server: a connection (config node) and the
// nodes that use it.
//
// The library keeps one connection per process, so one connection node holds
// it at a time: every node of that connection shares it, and a second
// connection node is refused (its nodes show why) until the first one closes,
// as on a redeploy.
const tavrix = require('tavrix');

const STATUS = {
  connecting: { fill: 'yellow', shape: 'ring', text: 'connecting' },
  connected: { fill: 'green', shape: 'dot', text: 'connected' },
  waiting: { fill: 'yellow', shape: 'ring', text: 'waiting' },
  noAnswer: { fill: 'red', shape: 'ring', text: 'no answer' },
};

function problem(text) {
  return { fill: 'red', shape: 'ring', text };
}

// The status a failed call leaves.
function statusOf(error) {
  if (error.code === 'TAVRIX_NO_ANSWER') return STATUS.noAnswer;
  if (error.code === 'TAVRIX_REFUSED') return problem('refused by the library');
  if (error.code === 'TAVRIX_NOT_CONNECTED') return problem('not connected');
  return problem(error.message);
}

// A number from the message when it has one, else from the node's settings.
// Settings may be written in hex ("0x100").
function numberFrom(msgValue, configValue, name) {
  const value = msgValue === undefined || msgValue === null || msgValue === '' ? configValue : msgValue;
  const number = typeof value === 'number' ? value : Number(String(value).trim());
  if (!Number.isInteger(number)) throw new TypeError(`${name} must be an integer, not ${String(value)}`);
  return number;
}

// The bytes of a payload: a Buffer, a typed array, an array of byte values or
// text (UTF-8).
function bytesFrom(payload) {
  if (Buffer.isBuffer(payload)) return payload;
  if (ArrayBuffer.isView(payload)) return Buffer.from(payload.buffer, payload.byteOffset, payload.byteLength);
  if (Array.isArray(payload)) return Buffer.from(payload);
  if (typeof payload === 'string') return Buffer.from(payload, 'utf8');
  if (payload && payload.type === 'Buffer' && Array.isArray(payload.data)) return Buffer.from(payload.data);
  throw new TypeError('payload must be a Buffer, an array of bytes or text');
}

// The connection node that holds this process's one connection, or null.
let holder = null;

module.exports = function (RED) {
  function TavrixConnectionNode(config) {
    RED.nodes.createNode(this, config);
    const node = this;
    node.server = config.server || '127.0.0.1';
    node.port = Number(config.port);
    node.localPort = Number(config.localPort || 0);
    node.build = config.build || 'threaded';
    node.registration = config.registration === undefined || config.registration === '' ? null : Number(config.registration);
    node.interval = Number(config.interval || 10);
    node.library = config.library || null;
    node.users = new Set(); // nodes that show this connection's status
    node.subscribers = new Set(); // tavrix in nodes
    node.listener = null;
    node.state = STATUS.connecting;
    node.closing = false;

    node.setState = (state) => {
      node.state = state;
      for (const user of node.users) user.status(state);
    };

    // Resolves to the connected client; rejects when this connection was
    // refused or could not connect.
    node.ready = (async () => {
      if (holder) {
        const other = holder.name || `${holder.server}:${holder.port}`;
        const error = new Error(`refused: another tavrix connection (${other}) is in use in this process`);
        node.setState(problem(error.message));
        throw error;
      }
      holder = node;
      try {
        const client = tavrix.load(node.build, node.library ? { path: node.library } : {});
        await client.connect(node.server, node.port, node.localPort);
        if (node.registration !== null) {
          node.setState(STATUS.waiting);
          await client.register(node.registration);
        }
        node.client = client;
        node.setState(STATUS.connected);
        if (node.subscribers.size > 0) node.startListening();
        return client;
      } catch (error) {
        node.setState(statusOf(error));
        node.error(`tavrix connection to ${node.server}:${node.port}: ${error.message}`);
        throw error;
      }
    })();
    node.ready.catch(() => {}); // reported through the status and the log

    node.attach = (user) => {
      node.users.add(user);
      user.status(node.state);
    };
    node.detach = (user) => {
      node.users.delete(user);
      node.subscribers.delete(user);
    };

    node.subscribe = (user) => {
      node.attach(user);
      node.subscribers.add(user);
      if (node.client) node.startListening();
    };

    node.startListening = () => {
      if (node.listener || node.closing) return;
      node.listener = node.client.listen({ interval: node.interval });
      node.listener.on('message', (message) => {
        for (const user of node.subscribers) user.deliver(message);
      });
      node.listener.on('error', (error) => node.error(`tavrix receive: ${error.message}`));
    };

    node.on('close', async (done) => {
      node.closing = true;
      if (node.listener) node.listener.close();
      if (holder === node) {
        await node.ready.catch(() => {});
        if (node.client) await node.client.close();
        holder = null;
      }
      done();
    });
  }
  RED.nodes.registerType('tavrix-connection', TavrixConnectionNode);

  // A node that makes one call per message: `perform(client, msg)` does the
  // call and fills in the message.
  function requestNodeType(type, perform) {
    function RequestNode(config) {
      RED.nodes.createNode(this, config);
      const node = this;
      node.config = config;
      node.connection = RED.nodes.getNode(config.connection);
      if (!node.connection) {
        node.status(problem('no connection set'));
        return;
      }
      node.connection.attach(node);
      let pending = 0;
      node.on('input', async (msg, send, done) => {
        try {
          const client = await node.connection.ready;
          pending++;
          node.status(STATUS.waiting);
          try {
            await perform(client, msg, config);
          } finally {
            pending--;
          }
          if (pending === 0) node.status(node.connection.state);
          send(msg);
          done();
        } catch (error) {
          node.status(statusOf(error));
          done(error);
        }
      });
      node.on('close', () => node.connection.detach(node));
    }
    RED.nodes.registerType(type, RequestNode);
  }

  requestNodeType('tavrix read', async (client, msg, config) => {
    const area = numberFrom(msg.area, config.area, 'area');
    const address = numberFrom(msg.address, config.address, 'address');
    const length = numberFrom(msg.length, config.length, 'length');
    msg.payload = await client.read(area, address, length);
    msg.area = area;
    msg.address = address;
  });

  requestNodeType('tavrix write', async (client, msg, config) => {
    const area = numberFrom(msg.area, config.area, 'area');
    const address = numberFrom(msg.address, config.address, 'address');
    msg.status = await client.write(area, address, bytesFrom(msg.payload));
    msg.area = area;
    msg.address = address;
  });

  requestNodeType('tavrix register', async (client, msg, config) => {
    const value = numberFrom(typeof msg.payload === 'number' ? msg.payload : undefined, config.registration, 'registration');
    msg.payload = await client.register(value);
  });

  requestNodeType('tavrix send', async (client, msg) => {
    await client.send(bytesFrom(msg.payload));
  });

  function TavrixInNode(config) {
    RED.nodes.createNode(this, config);
    const node = this;
    node.connection = RED.nodes.getNode(config.connection);
    if (!node.connection) {
      node.status(problem('no connection set'));
      return;
    }
    node.deliver = (message) => {
      node.send({
        topic: message.kind,
        kind: message.kind,
        area: message.area,
        address: message.address,
        payload: message.data,
      });
    };
    node.connection.subscribe(node);
    node.on('close', () => node.connection.detach(node));
  }
  RED.nodes.registerType('tavrix in', TavrixInNode);
};
