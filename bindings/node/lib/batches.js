'use strict';
// Batches: the parallel arrays and the one buffer of Tavrix_ReadBatch and
// Tavrix_WriteBatch laid out from a list of blocks, and each entry's result
// in the shape Promise.allSettled gives.
const { bytesOf, checkInteger, describe } = require('./arguments');
const errors = require('./errors');
const { MAX_BLOCK, SESSION_MAX_BATCH: MAX_BATCH } = require('./limits');

function checkList(call, blocks) {
  if (!Array.isArray(blocks) || blocks.length < 1 || blocks.length > MAX_BATCH) {
    const got = Array.isArray(blocks) ? `${blocks.length} entries` : describe(blocks);
    throw new errors.BadArgumentError(`blocks must be an array of 1 to ${MAX_BATCH} entries, not ${got}`, call);
  }
  blocks.forEach((block, i) => {
    if (block === null || typeof block !== 'object') {
      throw new errors.BadArgumentError(`blocks[${i}] must be an object, not ${describe(block)}`, call);
    }
    checkInteger(call, `blocks[${i}].area`, block.area, 0, 255);
    checkInteger(call, `blocks[${i}].address`, block.address, 0, 0xffffffff);
  });
}

// The arrays, with each entry's length and place in the buffer.
function layout(blocks, lengths) {
  const count = blocks.length;
  const areas = Int32Array.from(blocks, (block) => block.area);
  const addresses = Uint32Array.from(blocks, (block) => block.address);
  const offsets = new Array(count);
  let bytes = 0;
  for (let i = 0; i < count; i++) {
    offsets[i] = bytes;
    bytes += lengths[i];
  }
  // The library takes no null buffer, even for blocks of 0 bytes only.
  return { count, areas, addresses, lengths, offsets, bytes, buffer: Buffer.alloc(Math.max(bytes, 1)), results: new Int32Array(count) };
}

// { area, address, length } each: the blocks to read.
function readLayout(blocks) {
  checkList('Tavrix_ReadBatch', blocks);
  const lengths = Int32Array.from(blocks, (block, i) => {
    checkInteger('Tavrix_ReadBatch', `blocks[${i}].length`, block.length, 0, MAX_BLOCK);
    return block.length;
  });
  return layout(blocks, lengths);
}

// { area, address, data } each: the blocks to write, copied when the call
// is made.
function writeLayout(blocks) {
  checkList('Tavrix_WriteBatch', blocks);
  const data = blocks.map((block, i) => bytesOf('Tavrix_WriteBatch', `blocks[${i}].data`, block.data, MAX_BLOCK));
  const laid = layout(blocks, Int32Array.from(data, (bytes) => bytes.length));
  data.forEach((bytes, i) => bytes.buffer.copy(laid.buffer, laid.offsets[i], 0, bytes.length));
  return laid;
}

// Each entry's outcome: { status: 'fulfilled', value } (a read's bytes, a
// view of the batch's buffer; a write's status byte) or { status:
// 'rejected', reason } (the error its blocking call would reject with).
function outcomes(laid, reading, errorOf) {
  return Array.from(laid.results, (result, i) => {
    if (result >= 0) {
      const value = reading ? laid.buffer.subarray(laid.offsets[i], laid.offsets[i] + result) : result;
      return { status: 'fulfilled', value };
    }
    const what = `${reading ? 'read' : 'write'} of ${laid.lengths[i]} bytes at ${laid.areas[i]}:${laid.addresses[i]}`;
    return { status: 'rejected', reason: errorOf(reading ? 'Tavrix_ReadBatch' : 'Tavrix_WriteBatch', result, what) };
  });
}

module.exports = { readLayout, writeLayout, outcomes };
