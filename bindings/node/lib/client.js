'use strict';
// The two builds as Node.js objects.
//
// Every call returns a Promise. The calls that wait for an answer (register,
// read, write: up to about 3 s threaded, 1 s direct) run on a worker thread
// through koffi's asynchronous calls, so the event loop keeps running; the
// others (connect, send, receive, close) return at once from the library and
// run on the calling thread. Arguments are checked before the call
// (BadArgumentError), so a call never reaches the library with a value it
// would refuse or misread. Results become Node.js terms: Buffers for data,
// an Error subclass for -1 and for refusals.
const { checkAddressText, checkBlock, checkInteger, bytesOf } = require('./arguments');
const {
  ConnectFailedError,
  NoAnswerError,
  NotConnectedError,
  RefusedError,
  SendFailedError,
} = require('./errors');
const limits = require('./limits');
const { Listener } = require('./listener');
const { PushedMessage } = require('./pushed');
const { Queue } = require('./queue');

const { MAX_BLOCK } = limits;

// The library keeps one request of each kind at a time, and its state is
// process-wide: the lines are the build's, shared by every client of it in
// this process (two library files of one build are one library to the
// system loader, which goes by the shared name).
const LINES = {
  threaded: { register: new Queue(), read: new Queue(), write: new Queue() },
  direct: new Queue(),
};

function callAsync(fn, ...args) {
  return new Promise((resolve, reject) => {
    fn.async(...args, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

class Client {
  constructor(build, opened, maxData) {
    this.build = build;
    this.path = opened.path;
    // The koffi functions, every call declared, for direct use. Calls made
    // through them bypass this client's queues and checks.
    this.functions = opened.functions;
    this.library = opened.library;
    this.maxData = maxData;
    this.connected = false;
    this.listeners = new Set();
  }

  // Sets the server (dotted-quad text and port) and binds localPort (0 lets
  // the system choose). Rejects with ConnectFailedError for -1.
  async connect(serverAddress, serverPort, localPort = 0) {
    checkAddressText('Mem_Connect', 'serverAddress', serverAddress);
    checkInteger('Mem_Connect', 'serverPort', serverPort, 0, 65535);
    checkInteger('Mem_Connect', 'localPort', localPort, 0, 65535);
    return this.oneAtATime(() => {
      const result = this.functions.Mem_Connect(serverAddress, serverPort, localPort);
      this.connected = result === 1;
      if (result !== 1) {
        throw new ConnectFailedError(`no endpoint on local port ${localPort}`, 'Mem_Connect', result);
      }
    });
  }

  // Sends one data message. Rejects with SendFailedError for -1 (the send
  // failed), RefusedError for 0.
  async send(data) {
    const { buffer, length } = bytesOf('Mem_TransData', 'data', data, this.maxData);
    this.requireConnection('Mem_TransData');
    return this.oneAtATime(() => {
      const result = this.functions.Mem_TransData(buffer, length);
      if (result === -1) throw new SendFailedError('data message not sent', 'Mem_TransData', result);
      if (result === 0) throw new RefusedError('data message refused', 'Mem_TransData', result);
    });
  }

  // Takes pushed messages with receive() every `interval` ms (default 10)
  // until its close() or this client's; see Listener.
  listen(options = {}) {
    const listener = new Listener(() => this.receive(), options);
    this.listeners.add(listener);
    listener.once('close', () => this.listeners.delete(listener));
    return listener;
  }

  closeListeners() {
    for (const listener of [...this.listeners]) listener.close();
  }

  requireConnection(call) {
    if (!this.connected) throw new NotConnectedError('not connected: call connect() first', call, null);
  }
}

// The threaded build. Requests of different kinds (registration, read,
// write) run at once; requests of one kind wait in a line of their own, one
// at a time, as the library takes only one of each kind at a time.
class Threaded extends Client {
  constructor(opened) {
    super('threaded', opened, limits.THREADED_MAX_DATA);
    this.kinds = LINES.threaded;
    this.receiveBuffer = Buffer.alloc(limits.THREADED_RECEIVE_BYTES); // receive() runs to its end at once
  }

  oneAtATime(task) {
    return Promise.resolve().then(task);
  }

  // Resolves to the server's result, 1 or 2. NoAnswerError after three
  // unanswered sends (about 3 s); RefusedError when another registration of
  // this process, made outside this client, was in progress.
  async register(registration) {
    checkInteger('Mem_Reg', 'registration', registration, 0, 255);
    this.requireConnection('Mem_Reg');
    const result = await this.kinds.register.run(() => callAsync(this.functions.Mem_Reg, registration));
    if (result === -1) throw new NoAnswerError('no registration answer after three sends', 'Mem_Reg', result);
    if (result === 0) throw new RefusedError('a registration was already in progress', 'Mem_Reg', result);
    return result;
  }

  // Resolves to a Buffer of `length` bytes. NoAnswerError after three
  // unanswered sends; RefusedError as for register().
  async read(area, address, length) {
    checkBlock('Mem_Read', area, address);
    checkInteger('Mem_Read', 'length', length, 0, MAX_BLOCK);
    this.requireConnection('Mem_Read');
    const destination = Buffer.alloc(Math.max(length, 1));
    const result = await this.kinds.read.run(() =>
      callAsync(this.functions.Mem_Read, area, address | 0, length, destination),
    );
    if (result === -1) throw new NoAnswerError('no read answer after three sends', 'Mem_Read', result);
    if (result === 0 && length > 0) throw new RefusedError('a read was already in progress', 'Mem_Read', result);
    return destination.subarray(0, result);
  }

  // Writes `data` (at most 7992 bytes) and resolves to the server's status
  // byte, 0 to 255 (0 is a status, not an error). NoAnswerError after three
  // unanswered sends.
  async write(area, address, data) {
    checkBlock('Mem_Write', area, address);
    const { buffer, length } = bytesOf('Mem_Write', 'data', data, MAX_BLOCK);
    this.requireConnection('Mem_Write');
    const result = await this.kinds.write.run(() =>
      callAsync(this.functions.Mem_Write, area, buffer, address | 0, length),
    );
    if (result === -1) throw new NoAnswerError('no write answer after three sends', 'Mem_Write', result);
    return result;
  }

  // The oldest waiting pushed message as a PushedMessage (its data all that
  // Mem_Receive delivered, area and address null), or null when none waits.
  // Messages received before close() can still be taken after it.
  async receive() {
    const destination = this.receiveBuffer;
    const count = this.functions.Mem_Receive(destination);
    return count > 0 ? new PushedMessage(Buffer.from(destination.subarray(0, count)), null, null) : null;
  }

  // Stops this client's listeners and the library's receiver thread, and
  // closes the endpoint. Requests still waiting end with their own results.
  async close() {
    this.closeListeners();
    this.connected = false;
    this.functions.Mem_Close();
  }
}

// The direct build. Its state is unguarded, so every call of the build
// waits in one line and runs alone; register, read and write poll for up to
// about one second on a worker thread, and the first datagram that arrives is
// their answer, whatever it holds.
class Direct extends Client {
  constructor(opened) {
    super('direct', opened, limits.DIRECT_MAX_DATA);
    this.line = LINES.direct;
    // receive() runs alone and to its end at once
    this.receiveArea = new Uint8Array(1);
    this.receiveAddress = new Uint32Array(1);
    this.receiveBuffer = Buffer.alloc(limits.DIRECT_RECEIVE_BYTES);
  }

  oneAtATime(task) {
    return this.line.run(task);
  }

  // Resolves to the server's result, 1 or 2. NoAnswerError when no answer
  // came within about one second, or the first datagram was not an answer of
  // 1 or 2.
  async register(registration) {
    checkInteger('Mem_Reg', 'registration', registration, 0, 255);
    this.requireConnection('Mem_Reg');
    const result = await this.line.run(() => callAsync(this.functions.Mem_Reg, registration));
    if (result === -1) throw new NoAnswerError('no registration answer of 1 or 2', 'Mem_Reg', result);
    return result;
  }

  // Resolves to the data of the first datagram that arrives: the length its
  // answer states, at most `length` bytes. NoAnswerError when nothing came
  // within about one second.
  async read(area, address, length) {
    checkBlock('Mem_Read', area, address);
    checkInteger('Mem_Read', 'length', length, 0, MAX_BLOCK);
    this.requireConnection('Mem_Read');
    const destination = Buffer.alloc(Math.max(length, 1));
    const result = await this.line.run(() =>
      callAsync(this.functions.Mem_Read, area, address | 0, length, destination),
    );
    if (result === -1) throw new NoAnswerError('no read answer within about one second', 'Mem_Read', result);
    return destination.subarray(0, Math.min(result, length));
  }

  // Writes `data` (at most 7992 bytes) and resolves to the status byte of the
  // first datagram that arrives, 0 to 255. NoAnswerError when nothing came
  // within about one second.
  async write(area, address, data) {
    checkBlock('Mem_Write', area, address);
    const { buffer, length } = bytesOf('Mem_Write', 'data', data, MAX_BLOCK);
    this.requireConnection('Mem_Write');
    const result = await this.line.run(() =>
      callAsync(this.functions.Mem_Write, area, buffer, address | 0, length),
    );
    if (result === -1) throw new NoAnswerError('no write answer within about one second', 'Mem_Write', result);
    return result;
  }

  // One look for a pushed message: a PushedMessage, or null when none was
  // taken (also for a pushed message without data, which the library reports
  // as 0 bytes). Waits in line behind calls in progress.
  async receive() {
    return this.line.run(() => {
      const area = this.receiveArea;
      const address = this.receiveAddress;
      const destination = this.receiveBuffer;
      const count = this.functions.Mem_Receive(area, address, destination);
      if (count <= 0) return null;
      return new PushedMessage(Buffer.from(destination.subarray(0, count)), area[0], address[0]);
    });
  }

  // The library has no Mem_Close: this stops the client's listeners and
  // turns its later calls away until the next connect(). The endpoint stays
  // open until a connect() with another local port or the end of the process.
  async close() {
    this.closeListeners();
    this.connected = false;
  }
}

module.exports = { Threaded, Direct };
