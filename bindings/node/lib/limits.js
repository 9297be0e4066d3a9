'use strict';
// The library's limits, as link/wire.h and each build's state define them
// (bindings/check_declarations.py compares these with the C sources).
const MAX_BLOCK = 7992; // MAX_BLOCK: the largest read or write
const THREADED_MAX_DATA = 7996; // MAX_TRANS_DATA: the threaded build's largest data message
const DIRECT_MAX_DATA = 7997; // MAX_DATA_PAYLOAD: the direct build's largest data message
const THREADED_RECEIVE_BYTES = 7999; // MAX_RECEIVE_BYTES: the most the threaded Mem_Receive writes
const DIRECT_RECEIVE_BYTES = 7997; // MAX_DATA_PAYLOAD: the most the direct Mem_Receive writes
const SESSION_MAX_DATA = 7997; // TAVRIX_MAX_PAYLOAD: a session's largest data message and pushed payload
const SESSION_MAX_WINDOW = 256; // TAVRIX_MAX_WINDOW: a session's largest window
const SESSION_MAX_BATCH = 65536; // TAVRIX_MAX_BATCH: entries of one batch

module.exports = {
  MAX_BLOCK,
  THREADED_MAX_DATA,
  DIRECT_MAX_DATA,
  THREADED_RECEIVE_BYTES,
  DIRECT_RECEIVE_BYTES,
  SESSION_MAX_DATA,
  SESSION_MAX_WINDOW,
  SESSION_MAX_BATCH,
};
