'use strict';
// The settings of the nodes, checked when a flow starts: a connection whose
// settings cannot work says which one at once, and sends nothing.
const net = require('node:net');
const { BadArgumentError } = require('tavrix');

const empty = (value) => value === undefined || value === null || String(value).trim() === '';

// An integer from a setting or a message property; text may be hex ("0x100").
function integerFrom(value, name, low, high) {
  const number = typeof value === 'number' ? value : Number(String(value).trim());
  if (!Number.isInteger(number) || number < low || number > high) {
    throw new BadArgumentError(`${name} must be an integer ${low} to ${high}, not ${JSON.stringify(value)}`, null);
  }
  return number;
}

// A number of seconds, more than 0.
function secondsFrom(value, name) {
  const number = Number(String(value).trim());
  if (!Number.isFinite(number) || number <= 0) {
    throw new BadArgumentError(`${name} must be a number of seconds above 0, not ${JSON.stringify(value)}`, null);
  }
  return number;
}

// The connection's settings as the connection uses them. Throws a
// BadArgumentError whose message names the setting.
function connectionSettings(config) {
  const server = empty(config.server) ? '127.0.0.1' : String(config.server).trim();
  if (empty(config.port)) throw new BadArgumentError('server port not set', null);
  const build = empty(config.build) ? 'auto' : config.build;
  if (!['auto', 'session', 'threaded', 'direct'].includes(build)) {
    throw new BadArgumentError(`build must be auto, session, threaded or direct, not ${JSON.stringify(build)}`, null);
  }
  // The legacy builds take a dotted quad only; the session build also an
  // IPv6 literal or a host name, which it resolves as it opens.
  if (build === 'threaded' || build === 'direct') {
    if (!net.isIPv4(server)) {
      throw new BadArgumentError(`server must be a dotted-quad IPv4 address for the ${build} build, not ${JSON.stringify(server)}`, null);
    }
  } else if (server.length > 255 || !/^[\x21-\x7e]+$/.test(server)) {
    throw new BadArgumentError(`server must be an address or host name (1 to 255 characters, no spaces), not ${JSON.stringify(server)}`, null);
  }
  const retry = empty(config.retry) ? 1 : secondsFrom(config.retry, 'retry after');
  const retryMax = empty(config.retryMax) ? 30 : secondsFrom(config.retryMax, 'retry at most every');
  return {
    server,
    port: integerFrom(config.port, 'server port', 1, 65535),
    localPort: empty(config.localPort) ? 0 : integerFrom(config.localPort, 'local port', 0, 65535),
    build,
    registration: empty(config.registration) ? null : integerFrom(config.registration, 'registration', 0, 255),
    interval: empty(config.interval) ? 10 : integerFrom(config.interval, 'receive every', 1, 60000),
    library: empty(config.library) ? null : String(config.library),
    timeLimitMs: empty(config.timeLimit) ? 0 : Math.round(secondsFrom(config.timeLimit, 'time limit') * 1000),
    retryMs: retry * 1000,
    retryMaxMs: Math.max(retry, retryMax) * 1000,
  };
}

// A message property when the message has one, else the node's setting.
function fromMessageOr(msgValue, configValue, name, low, high) {
  const value = empty(msgValue) ? configValue : msgValue;
  if (empty(value)) throw new BadArgumentError(`${name} not set`, null);
  return integerFrom(value, name, low, high);
}

module.exports = { connectionSettings, fromMessageOr, integerFrom };
