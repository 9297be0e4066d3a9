'use strict';
// The data types of the read and write nodes: how a block of the server's
// memory becomes a message payload and back. Numbers are little-endian.
const { BadArgumentError, MAX_BLOCK } = require('tavrix');

// Bytes per value; bytes and text count single bytes.
const SIZES = { bytes: 1, text: 1, u8: 1, i8: 1, u16: 2, i16: 2, u32: 4, i32: 4, float32: 4 };

const INTEGERS = {
  u8: [0, 0xff, 'writeUInt8', 'readUInt8'],
  i8: [-0x80, 0x7f, 'writeInt8', 'readInt8'],
  u16: [0, 0xffff, 'writeUInt16LE', 'readUInt16LE'],
  i16: [-0x8000, 0x7fff, 'writeInt16LE', 'readInt16LE'],
  u32: [0, 0xffffffff, 'writeUInt32LE', 'readUInt32LE'],
  i32: [-0x80000000, 0x7fffffff, 'writeInt32LE', 'readInt32LE'],
};

function checkType(type) {
  if (!Object.hasOwn(SIZES, type)) {
    throw new BadArgumentError(`data type must be one of ${Object.keys(SIZES).join(', ')}, not ${JSON.stringify(type)}`, null);
  }
  return SIZES[type];
}

// The largest count of values of `type` one read or write moves.
function maxCount(type) {
  return Math.floor(MAX_BLOCK / checkType(type));
}

// The payload a block read as `type` gives: the Buffer itself (bytes), text
// (UTF-8, up to the first zero byte) or an array of numbers (a trailing part
// of a value, which a short answer may leave, is dropped).
function decode(type, block) {
  const size = checkType(type);
  if (type === 'bytes') return block;
  if (type === 'text') {
    const end = block.indexOf(0);
    return block.toString('utf8', 0, end === -1 ? block.length : end);
  }
  const values = [];
  for (let at = 0; at + size <= block.length; at += size) {
    values.push(type === 'float32' ? block.readFloatLE(at) : block[INTEGERS[type][3]](at));
  }
  return values;
}

// The bytes of a byte payload: a Buffer, a typed array, an array of byte
// values, text (UTF-8) or a Buffer as JSON ({ type: 'Buffer', data }).
function bytesFrom(payload) {
  if (Buffer.isBuffer(payload)) return payload;
  if (ArrayBuffer.isView(payload)) return Buffer.from(payload.buffer, payload.byteOffset, payload.byteLength);
  if (typeof payload === 'string') return Buffer.from(payload, 'utf8');
  const values = Array.isArray(payload) ? payload : payload && payload.type === 'Buffer' ? payload.data : null;
  if (values && values.every((v) => Number.isInteger(v) && v >= 0 && v <= 255)) return Buffer.from(values);
  throw new BadArgumentError('payload must be a Buffer, an array of byte values 0 to 255, or text', 'Mem_Write');
}

// The bytes a payload written as `type` gives. A Buffer goes as it is,
// whatever the type; numbers are checked against the type's range.
function encode(type, payload) {
  const size = checkType(type);
  if (Buffer.isBuffer(payload) || type === 'bytes') return bytesFrom(payload);
  if (type === 'text') {
    if (typeof payload !== 'string') throw new BadArgumentError('payload must be text for data type text', 'Mem_Write');
    return Buffer.from(payload, 'utf8');
  }
  const values = Array.isArray(payload) ? payload : [payload];
  const block = Buffer.alloc(values.length * size);
  values.forEach((value, i) => {
    if (type === 'float32') {
      if (typeof value !== 'number') throw new BadArgumentError(`payload[${i}] must be a number, not ${String(value)}`, 'Mem_Write');
      block.writeFloatLE(value, i * size);
      return;
    }
    const [low, high, write] = INTEGERS[type];
    if (!Number.isInteger(value) || value < low || value > high) {
      throw new BadArgumentError(`payload[${i}] must be an integer ${low} to ${high} for ${type}, not ${String(value)}`, 'Mem_Write');
    }
    block[write](value, i * size);
  });
  return block;
}

module.exports = { SIZES, maxCount, decode, encode, bytesFrom };
