'use strict';
// What holds the process open for a session: nothing in the event loop
// waits for a started request or a pushed message (the library's thread
// brings them), so a timer that never fires stands in for them, ref'd while
// the session has something to wait for, unref'd otherwise.
const LONGEST = 0x7fffffff; // the longest delay a timer takes, about 24.8 days

class KeepAlive {
  constructor() {
    this.timer = null;
  }

  // Holds the process open (true) or lets it end (false).
  hold(holding) {
    if (holding && !this.timer) this.timer = setInterval(() => {}, LONGEST);
    if (!this.timer) return;
    if (holding) this.timer.ref();
    else this.timer.unref();
  }

  close() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }
}

module.exports = { KeepAlive };
