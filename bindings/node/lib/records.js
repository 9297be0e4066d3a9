'use strict';
// The session build's records as bytes: TavrixOptions, TavrixPushed and
// TavrixLink of tavrix_session.h, every field a little-endian 32-bit
// integer, each record starting with its own size.
const { checkInteger, describe } = require('./arguments');
const errors = require('./errors');

const { BadArgumentError } = errors;

// The session build's results: name, value, the error of a call and that of
// Tavrix_Open (null: no error). The same table as bindings/results.json,
// compared with it by bindings/check_declarations.py session.
const RESULT_TABLE = [
  ['TAVRIX_TIMEOUT', -1, errors.NoAnswerError, errors.NoAnswerError],
  ['TAVRIX_BUSY', -2, errors.BusyError, errors.BusyError],
  ['TAVRIX_BAD_ARGUMENT', -3, errors.BadArgumentError, errors.BadArgumentError],
  ['TAVRIX_CLOSED', -4, errors.ClosedError, errors.ClosedError],
  ['TAVRIX_SOCKET_FAILED', -5, errors.SendFailedError, errors.ConnectFailedError],
  ['TAVRIX_NOTHING_WAITING', -6, null, null],
  ['TAVRIX_NO_RESOURCES', -7, errors.ConnectFailedError, errors.ConnectFailedError],
  ['TAVRIX_CANCELLED', -8, errors.AbortError, errors.AbortError],
];
// { TAVRIX_TIMEOUT: -1, ... }
const RESULTS = Object.freeze(Object.fromEntries(RESULT_TABLE.map(([name, value]) => [name, value])));
const KINDS = { 1: 'write', 2: 'data' };
// TAVRIX_LINK_ states by value, as in bindings/results.json.
const LINK_STATES = Object.freeze([
  'nothing-heard', // TAVRIX_LINK_NOTHING_HEARD
  'answering', // TAVRIX_LINK_ANSWERING
  'not-answering', // TAVRIX_LINK_NOT_ANSWERING
]);

// The error of a negative result (null for one that is none, such as
// NOTHING_WAITING), carrying it as `result`; `opening`: from Tavrix_Open.
function errorOfResult(result, message, call, opening) {
  const row = RESULT_TABLE.find(([, value]) => value === result);
  if (!row) return new errors.TavrixError(message, call, result, 'TAVRIX_UNKNOWN');
  const Made = row[opening ? 3 : 2];
  return Made && new Made(message, call, result);
}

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
  ['window', 0, 0x7fffffff],
  ['steadyWaits', 0, 1],
  ['doubleWaits', 0, 1],
  ['waitFromRoundTrip', 0, 1],
  ['waitFloorMs', 0, 0x7fffffff],
];
// The options that are true or false (1 or 0 in the record).
const FLAGS = ['dropNewest', 'steadyWaits', 'doubleWaits', 'waitFromRoundTrip'];
const OPTIONS_SIZE = 4 * (1 + OPTION_FIELDS.length);
const PUSHED_SIZE = 24;
const LINK_SIZE = 60;

function options(given) {
  const record = Buffer.alloc(OPTIONS_SIZE);
  record.writeInt32LE(OPTIONS_SIZE, 0);
  OPTION_FIELDS.forEach(([name, low, high], index) => {
    let value = given[name] ?? 0;
    if (FLAGS.includes(name) && typeof value === 'boolean') value = value ? 1 : 0;
    if (FLAGS.includes(name) && value !== 0 && value !== 1) {
      throw new BadArgumentError(`${name} must be true or false, not ${describe(value)}`, 'Tavrix_Open');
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

// A field that is -1 while nothing is measured: null then.
const measured = (value) => (value < 0 ? null : value);

function readLink(record) {
  return {
    state: LINK_STATES[record.readInt32LE(4)],
    msSinceHeard: measured(record.readInt32LE(8)),
    timeoutsInARow: record.readInt32LE(12),
    dropped: record.readInt32LE(16),
    refused: record.readInt32LE(20),
    unmatched: record.readInt32LE(24),
    sent: record.readInt32LE(28),
    resent: record.readInt32LE(32),
    answeredFirst: record.readInt32LE(36),
    answeredAfterResend: record.readInt32LE(40),
    timedOut: record.readInt32LE(44),
    roundTripUs: measured(record.readInt32LE(48)),
    smoothedRoundTripUs: measured(record.readInt32LE(52)),
    leastRoundTripUs: measured(record.readInt32LE(56)),
  };
}

module.exports = { RESULT_TABLE, RESULTS, LINK_STATES, errorOfResult, OPTION_FIELDS, options, pushedRecord, readPushed, linkRecord, readLink };
