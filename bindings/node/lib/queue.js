'use strict';
// A first-in, first-out line of asynchronous tasks: each starts when the one
// before it has settled, whatever its outcome.
class Queue {
  constructor() {
    this.tail = Promise.resolve();
    this.waiting = 0; // tasks queued or running
  }

  run(task) {
    this.waiting++;
    const result = this.tail.then(task);
    this.tail = result.then(
      () => this.waiting--,
      () => this.waiting--,
    );
    return result;
  }
}

module.exports = { Queue };
