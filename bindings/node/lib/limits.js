'use strict';
// The library's limits, as link/wire.h and each build's state define them
// (the declaration check compares these with the C sources).
module.exports = {
  MAX_BLOCK: 7992, // MAX_BLOCK: the largest read or write
  THREADED_MAX_DATA: 7996, // MAX_TRANS_DATA: the threaded build's largest data message
  DIRECT_MAX_DATA: 7997, // MAX_DATA_PAYLOAD: the direct build's largest data message
  THREADED_RECEIVE_BYTES: 7999, // MAX_PAYLOAD: the most the threaded Mem_Receive writes
  DIRECT_RECEIVE_BYTES: 7997, // MAX_DATA_PAYLOAD: the most the direct Mem_Receive writes
};
