'use strict';
// Node-RED nodes for a tavrix server: a connection (config node) and the
// nodes that use it.
//
// With the session build (build 'auto' where the session library is found,
// or 'session') each connection node is a session of its own, so one flow
// talks to several servers. The legacy builds keep one connection per
// process, so one connection node holds it at a time: every node of that
// connection shares it, and a second connection node of a legacy build is
// refused (its nodes show why) until the first one closes, as on a redeploy.
// The connection recovers by itself from a server that does not answer
// (lib/connection.js).
const { PushedMessage } = require('tavrix');
const { Connection, chooseBuild, failed } = require('./lib/connection');
const datatypes = require('./lib/datatypes');
const { connectionSettings, fromMessageOr } = require('./lib/settings');

const WAITING = { fill: 'yellow', shape: 'ring', text: 'waiting' };

// The status a failed call leaves.
function statusOf(error) {
  if (error.code === 'TAVRIX_NO_ANSWER') return failed('no answer');
  if (error.code === 'TAVRIX_REFUSED') return failed('refused by the library');
  if (error.code === 'TAVRIX_BUSY') return failed('busy');
  if (error.code === 'TAVRIX_NOT_CONNECTED' || error.code === 'TAVRIX_CLOSED') return failed('not connected');
  return failed(error.message);
}

// The connection node that holds this process's one connection, or null.
let holder = null;

module.exports = function (RED) {
  function TavrixConnectionNode(config) {
    RED.nodes.createNode(this, config);
    const node = this;
    node.users = new Set(); // nodes that show this connection's status
    node.subscribers = new Set(); // tavrix in nodes
    node.listener = null;

    let settings = {};
    let problem = null;
    try {
      settings = connectionSettings(config);
      settings.build = chooseBuild(settings);
    } catch (error) {
      problem = error;
    }
    const ownSession = settings.build === 'session';
    node.build = settings.build;
    node.server = config.server;
    node.port = config.port;
    node.connection = new Connection(settings, {
      onState: (state) => {
        for (const user of node.users) user.status(state);
        node.emit('tavrix:state', state);
        if (state.text === 'connected' && node.subscribers.size > 0) node.startListening();
      },
      log: (text) => node.error(text),
      warn: (text) => RED.log.warn(text),
    });

    if (problem) {
      node.error(`tavrix connection: ${problem.message}`);
      node.connection.fail(problem, `config: ${problem.message}`);
    } else if (ownSession) {
      node.connection.start();
    } else if (holder) {
      const other = holder.name || `${holder.server}:${holder.port}`;
      const error = new Error(`refused: another tavrix connection (${other}) is in use in this process`);
      node.connection.fail(error, error.message);
    } else {
      holder = node;
      node.connection.start();
    }

    node.attach = (user) => {
      node.users.add(user);
      user.status(node.connection.state);
    };
    node.detach = (user) => {
      node.users.delete(user);
      node.subscribers.delete(user);
    };
    node.subscribe = (user) => {
      node.attach(user);
      node.subscribers.add(user);
      if (node.connection.mode === 'connected') node.startListening();
    };

    node.startListening = () => {
      if (node.listener || node.connection.mode === 'closed') return;
      if (ownSession) {
        const session = node.connection.client;
        const forward = (message) => {
          for (const user of node.subscribers) user.deliver(message);
        };
        session.on('message', forward);
        node.listener = { close: () => session.off('message', forward) };
        return;
      }
      node.listener = node.connection.client.listen({ interval: settings.interval });
      node.listener.on('message', (message) => {
        for (const user of node.subscribers) user.deliver(message);
      });
      node.listener.on('error', (error) => node.error(`tavrix receive: ${error.message}`));
    };

    node.on('close', async (done) => {
      if (node.listener) node.listener.close();
      if (ownSession) {
        await node.connection.close();
      } else if (holder === node) {
        await node.connection.close();
        holder = null;
      }
      done();
    });
  }
  RED.nodes.registerType('tavrix-connection', TavrixConnectionNode);

  // A node that makes one call per message: `perform(connection, msg,
  // config)` reads its arguments, makes the call and fills in the message.
  function requestNodeType(type, perform) {
    function RequestNode(config) {
      RED.nodes.createNode(this, config);
      const node = this;
      const owner = RED.nodes.getNode(config.connection);
      if (!owner) {
        node.status(failed('no connection set'));
        return;
      }
      owner.attach(node);
      let pending = 0;
      node.on('input', async (msg, send, done) => {
        pending++;
        node.status(WAITING);
        try {
          await perform(owner.connection, msg, config);
          if (--pending === 0) node.status(owner.connection.state);
          send(msg);
          done();
        } catch (error) {
          pending--;
          node.status(statusOf(error));
          done(error);
        }
      });
      node.on('close', () => owner.detach(node));
    }
    RED.nodes.registerType(type, RequestNode);
  }

  requestNodeType('tavrix read', async (connection, msg, config) => {
    const type = config.datatype || 'bytes';
    const area = fromMessageOr(msg.area, config.area, 'area', 0, 255);
    const address = fromMessageOr(msg.address, config.address, 'address', 0, 0xffffffff);
    const count = fromMessageOr(msg.length, config.length, 'length', 0, datatypes.maxCount(type));
    const length = count * datatypes.SIZES[type];
    const block = await connection.request('read', (client, limit) => client.read(area, address, length, limit));
    msg.payload = datatypes.decode(type, block);
    msg.area = area;
    msg.address = address;
    msg.tavrix = { area, address, length: block.length, datatype: type };
  });

  requestNodeType('tavrix write', async (connection, msg, config) => {
    const type = config.datatype || 'bytes';
    const area = fromMessageOr(msg.area, config.area, 'area', 0, 255);
    const address = fromMessageOr(msg.address, config.address, 'address', 0, 0xffffffff);
    const data = datatypes.encode(type, msg.payload);
    const status = await connection.request('write', (client, limit) => client.write(area, address, data, limit));
    msg.payload = status;
    msg.area = area;
    msg.address = address;
    msg.tavrix = { status, area, address, length: data.length, datatype: type };
    msg.status = status; // as in 1.0.2; to be dropped in the next release (msg.payload, msg.tavrix.status)
  });

  requestNodeType('tavrix register', async (connection, msg, config) => {
    const registration = fromMessageOr(msg.registration, config.registration, 'registration', 0, 255);
    const result = await connection.request('register', (client, limit) => client.register(registration, limit));
    connection.remember(registration);
    msg.payload = result;
    msg.tavrix = { registration, result };
  });

  requestNodeType('tavrix send', async (connection, msg) => {
    const data = datatypes.bytesFrom(msg.payload);
    await connection.request('send', (client) => client.send(data));
  });

  function TavrixInNode(config) {
    RED.nodes.createNode(this, config);
    const node = this;
    const owner = RED.nodes.getNode(config.connection);
    if (!owner) {
      node.status(failed('no connection set'));
      return;
    }
    // A session's message has its kind. The threaded build delivers a
    // message without its type byte: it is read by its length fields, and
    // the bytes as delivered go in msg.raw.
    node.deliver = (message) => {
      const threaded = message.area === null;
      const guess = (pushed) => (pushed.area === 0 && pushed.address === 0 ? 'write-or-data' : 'write');
      const reading = threaded ? PushedMessage.split(message.data) : { kind: message.kind ?? guess(message), ...message };
      node.send({
        topic: reading.kind,
        kind: reading.kind,
        area: reading.area,
        address: reading.address,
        payload: reading.data,
        raw: threaded ? message.data : null,
      });
    };
    owner.subscribe(node);
    node.on('close', () => owner.detach(node));
  }
  RED.nodes.registerType('tavrix in', TavrixInNode);
};
