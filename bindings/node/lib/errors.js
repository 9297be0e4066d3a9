'use strict';
// Errors for the library's results that are not answers, and for arguments
// turned away before a call. Each carries the call (`call`, such as
// 'Mem_Read'), the call's result (`result`: the signed 32-bit value the
// library returned, or null when the binding turned the call away before
// making it) and a `code`.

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
  constructor(message, call, result, code = 'TAVRIX_NO_ANSWER') {
    super(message, call, result, code);
  }
}

// 0 where 0 is a refusal: a request of the same kind was in progress in the
// library (made by code other than this client). Nothing was sent.
class RefusedError extends TavrixError {
  constructor(message, call, result, code = 'TAVRIX_REFUSED') {
    super(message, call, result, code);
  }
}

// No usable connection: a call made before connect() succeeded or after
// close() (result null, nothing sent), or one of the two subclasses below.
class NotConnectedError extends TavrixError {
  constructor(message, call, result, code = 'TAVRIX_NOT_CONNECTED') {
    super(message, call, result, code);
  }
}

// A session that is closed (TAVRIX_CLOSED): a call after close(), and a
// call that was waiting when close() came. Nothing more is sent.
class ClosedError extends NotConnectedError {
  constructor(message, call, result) {
    super(message, call, result, 'TAVRIX_CLOSED');
  }
}

// -1 from Mem_Connect: no endpoint on the local port (or, threaded build, no
// receiver thread). From Tavrix_Open: TAVRIX_SOCKET_FAILED or
// TAVRIX_NO_RESOURCES.
class ConnectFailedError extends NotConnectedError {
  constructor(message, call, result) {
    super(message, call, result, 'TAVRIX_CONNECT_FAILED');
  }
}

// -1 from Mem_TransData, TAVRIX_SOCKET_FAILED from a session's call: the
// datagram was not sent.
class SendFailedError extends NotConnectedError {
  constructor(message, call, result) {
    super(message, call, result, 'TAVRIX_SEND_FAILED');
  }
}

// TAVRIX_BUSY from a session's registration, read or write: its time limit
// ended before its turn came (another registration, an overlapping write, a
// free request slot). Nothing was sent.
class BusyError extends TavrixError {
  constructor(message, call, result) {
    super(message, call, result, 'TAVRIX_BUSY');
  }
}

// An argument the binding turned away before calling: a wrong type, a value
// out of range, data over a limit, address text that is not a dotted quad
// (result null); or TAVRIX_BAD_ARGUMENT from the session build. Nothing was
// sent.
class BadArgumentError extends TavrixError {
  constructor(message, call, result = null) {
    super(message, call, result, 'TAVRIX_BAD_ARGUMENT');
  }
}

// TAVRIX_CANCELLED from a session's started request, and a call whose
// AbortSignal fired: the request was cancelled (result -8), or was never
// started (result null: the signal had fired, or fired while the call
// waited for a place). `cause` is the signal's reason. Named and coded as
// Node.js's own aborted operations are ('AbortError', 'ABORT_ERR').
class AbortError extends TavrixError {
  constructor(message, call, result, options) {
    super(message, call, result, 'ABORT_ERR');
    // as Error's own `cause`: not enumerable
    if (options && 'cause' in options) Object.defineProperty(this, 'cause', { value: options.cause, writable: true, configurable: true });
  }
}

// No file of the build where load() looked (or, with a path given, the file
// there is another build): `tried` lists each place and why it was passed
// over, and the message ends with how to point to the library. Thrown by
// load(); openSession() rejects with it.
class LibraryNotFoundError extends TavrixError {
  constructor(message, tried, code = 'TAVRIX_LIBRARY_NOT_FOUND') {
    super(message, 'load', null, code);
    this.tried = tried;
  }
}

// A library file built for another machine or bitness than this Node.js (a
// 32-bit DLL in a 64-bit Node.js, a 64-bit Linux library in a 32-bit one, a
// Windows DLL on Linux): `file` is the file (null where every file the
// search could find is such, as tavrix DLLs in a 64-bit Node.js on Windows),
// the message says what it is, what this Node.js is and what to use
// instead. The search stops there. A LibraryNotFoundError too.
class WrongMachineError extends LibraryNotFoundError {
  constructor(message, file, tried) {
    super(message, tried, 'TAVRIX_WRONG_MACHINE');
    this.file = file;
  }
}

module.exports = {
  TavrixError,
  NoAnswerError,
  RefusedError,
  NotConnectedError,
  ClosedError,
  ConnectFailedError,
  SendFailedError,
  BusyError,
  BadArgumentError,
  AbortError,
  LibraryNotFoundError,
  WrongMachineError,
};
