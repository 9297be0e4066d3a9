'use strict';
// Errors for the library's results that are not answers. Each carries the
// call (`call`, such as 'Mem_Read') and the call's result (`result`: the
// signed 32-bit value the library returned, or null when the binding turned
// the call away before making it).

class TavrixError extends Error {
  constructor(message, call, result, code) {
    super(message);
    this.name = new.target.name;
    this.call = call;
    this.result = result;
    this.code = code;
  }
}

// -1 from a registration, read or write: no (acceptable) answer in time.
class NoAnswerError extends TavrixError {
  constructor(message, call, result) {
    super(message, call, result, 'TAVRIX_NO_ANSWER');
  }
}

// 0 where 0 is a refusal: a request of the same kind was in progress in the
// library (made by code other than this client). Nothing was sent.
class RefusedError extends TavrixError {
  constructor(message, call, result) {
    super(message, call, result, 'TAVRIX_REFUSED');
  }
}

// No usable connection: -1 from Mem_Connect (no endpoint on the local port,
// or no receiver thread), -1 from Mem_TransData (the send failed), or a call
// made before connect() succeeded or after close() (result null).
class NotConnectedError extends TavrixError {
  constructor(message, call, result) {
    super(message, call, result, 'TAVRIX_NOT_CONNECTED');
  }
}

module.exports = { TavrixError, NoAnswerError, RefusedError, NotConnectedError };
