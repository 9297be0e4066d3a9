'use strict';
// The session build's records as bytes: TavrixOptions, TavrixPushed and
// TavrixLink of tavrix_session.h, every field a little-endian 32-bit
// integer, each record starting with its own size.
const { checkInteger, describe } = require('./arguments');
const { BadArgumentError } = require('./errors');

const RESULTS = {
  TIMEOUT: -1,
  BUSY: -2,
  BAD_ARGUMENT: -3,
  CLOSED: -4,
  SOCKET_FAILED: -5,
  NOTHING_WAITING: -6,
  NO_RESOURCES: -7,
};
const KINDS = { 1: 'write', 2: 'data' };
const LINK_STATES = ['nothing-heard', 'answering', 'not-answering'];

// The option fields in their order after `size`, with the values the binding
// lets through (the library checks the exact ranges).
const OPTION_FIELDS = [
  ['waitMs', 0, 0x7fffffff],
  ['sends', 0, 0x7fffffff],
  ['queueDepth', 0, 0x7fffffff],
  ['dropNewest', 0, 1],
  ['queueBytes', 0, 0x7fffffff],
  ['receiveBufferBytes', -1, 0x7fffffff],
  ['sendBufferBytes', -1, 0x7fffffff],
];
const OPTIONS_SIZE = 4 * (1 + OPTION_FIELDS.length);
const PUSHED_SIZE = 24;
const LINK_SIZE = 28;

function options(given) {
  const record = Buffer.alloc(OPTIONS_SIZE);
  record.writeInt32LE(OPTIONS_SIZE, 0);
  OPTION_FIELDS.forEach(([name, low, high], index) => {
    let value = given[name] ?? 0;
    if (name === 'dropNewest' && typeof value === 'boolean') value = value ? 1 : 0;
    if (name === 'dropNewest' && value !== 0 && value !== 1) {
      throw new BadArgumentError(`dropNewest must be true or false, not ${describe(value)}`, 'Tavrix_Open');
    }
    checkInteger('Tavrix_Open', name, value, low, high);
    record.writeInt32LE(value, 4 * (index + 1));
  });
  return record;
}

function pushedRecord() {
  const record = Buffer.alloc(PUSHED_SIZE);
  record.writeInt32LE(PUSHED_SIZE, 0);
  return record;
}

// { kind: 'write' | 'data', area, address, data, dropped }; area and address
// are 0 for data.
function readPushed(record, data) {
  return {
    kind: KINDS[record.readInt32LE(4)],
    area: record.readInt32LE(8),
    address: record.readUInt32LE(12),
    data,
    dropped: record.readInt32LE(20),
  };
}

function linkRecord() {
  const record = Buffer.alloc(LINK_SIZE);
  record.writeInt32LE(LINK_SIZE, 0);
  return record;
}

function readLink(record) {
  const heard = record.readInt32LE(8);
  return {
    state: LINK_STATES[record.readInt32LE(4)],
    msSinceHeard: heard < 0 ? null : heard,
    timeoutsInARow: record.readInt32LE(12),
    dropped: record.readInt32LE(16),
    refused: record.readInt32LE(20),
    unmatched: record.readInt32LE(24),
  };
}

module.exports = { RESULTS, LINK_STATES, OPTION_FIELDS, options, pushedRecord, readPushed, linkRecord, readLink };
