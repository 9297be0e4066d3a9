'use strict';
// The checks made before a call: a value the library would refuse or
// misread never reaches it. Each failed check is a BadArgumentError whose
// message names the argument, what it accepts and what it got.
const net = require('node:net');
const { BadArgumentError } = require('./errors');

// A value as a message shows it: the string '7' is not the number 7.
function describe(value) {
  if (typeof value === 'string') return `the string ${JSON.stringify(value).replace(/^"|"$/g, "'")}`;
  if (typeof value === 'bigint') return `the bigint ${value}n`;
  if (value === null || value === undefined || typeof value !== 'object') return String(value);
  if (Buffer.isBuffer(value)) return 'a Buffer';
  if (Array.isArray(value)) return 'an array';
  return `an object (${Object.prototype.toString.call(value).slice(8, -1)})`;
}

function checkInteger(call, name, value, low, high) {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < low || value > high) {
    throw new BadArgumentError(`${name} must be an integer ${low} to ${high}, not ${describe(value)}`, call);
  }
}

function checkBlock(call, area, address) {
  checkInteger(call, 'area', area, 0, 255);
  checkInteger(call, 'address', address, 0, 0xffffffff);
}

function checkAddressText(call, name, value) {
  if (typeof value !== 'string' || !net.isIPv4(value)) {
    throw new BadArgumentError(`${name} must be dotted-quad IPv4 text such as '127.0.0.1', not ${describe(value)}`, call);
  }
}

// A session's server: a dotted quad, an IPv6 literal or a host name, which
// the library resolves as it opens: 1 to 255 printable ASCII characters.
function checkServerText(call, name, value) {
  if (typeof value !== 'string' || value.length === 0 || value.length > 255 || !/^[\x21-\x7e]+$/.test(value)) {
    throw new BadArgumentError(
      `${name} must be a server's address or host name such as '127.0.0.1', '::1' or 'plc7.local' ` +
        `(1 to 255 characters, no spaces), not ${describe(value)}`,
      call,
    );
  }
}

// A copy of the bytes of `data` (a Buffer, a typed array or DataView, an
// ArrayBuffer, or text, sent as UTF-8), taken when the call is made, so that
// changes the caller makes while the call waits in line do not reach it; at
// least one byte (the library takes no null source), with the length.
function bytesOf(call, name, data, limit) {
  let bytes;
  if (Buffer.isBuffer(data)) bytes = data;
  else if (ArrayBuffer.isView(data)) bytes = Buffer.from(data.buffer, data.byteOffset, data.byteLength);
  else if (data instanceof ArrayBuffer) bytes = Buffer.from(data);
  else if (typeof data === 'string') bytes = Buffer.from(data, 'utf8');
  else {
    throw new BadArgumentError(
      `${name} must be a Buffer, a typed array, an ArrayBuffer or text, not ${describe(data)}`,
      call,
    );
  }
  if (bytes.length > limit) {
    throw new BadArgumentError(`${name} holds ${bytes.length} bytes; at most ${limit}`, call);
  }
  return { buffer: bytes.length > 0 ? Buffer.from(bytes) : Buffer.alloc(1), length: bytes.length };
}

// An options object whose every key is one of `known`: a misspelt option
// (waitMS for waitMs) is turned away, not left at its default unseen.
function checkOptions(call, options, known) {
  for (const key of Object.keys(options)) {
    if (known.includes(key)) continue;
    const meant = known.find((name) => name.toLowerCase() === key.toLowerCase());
    throw new BadArgumentError(
      `unknown option ${key}${meant ? ` (did you mean ${meant}?)` : ''}; the options are ${known.join(', ')}`,
      call,
    );
  }
}

module.exports = { describe, checkOptions, checkInteger, checkBlock, checkAddressText, checkServerText, bytesOf };
