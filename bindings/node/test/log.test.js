'use strict';
// The library's log as the SessionLibrary's 'log' events: the lines of
// sessions that open, close, resend and time out against a silent peer, the
// level the library is given (off without a listener), and a process with a
// 'log' listener that still ends by itself.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const dgram = require('node:dgram');
const { afterEach, beforeEach, describe, it } = require('node:test');
const tavrix = require('..');
const support = require('./support');

const library = tavrix.load('session', support.libraryOptions('session'));
const WAIT_MS = 5000;

// The 'log' lines of the library from now on, and a wait for one.
function heard() {
  const lines = [];
  const waiters = [];
  const listener = (line) => {
    lines.push(line);
    for (const waiter of [...waiters]) waiter();
  };
  library.on('log', listener);
  return {
    lines,
    of: (session) => lines.filter((line) => line.session === session),
    // The first line of `session`'s `event`; rejects after WAIT_MS.
    waitFor(session, event) {
      const found = () => lines.find((line) => line.session === session && line.event === event);
      if (found()) return Promise.resolve(found());
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${event} line of session ${session}: ${JSON.stringify(lines)}`)), WAIT_MS);
        const waiter = () => {
          if (!found()) return;
          clearTimeout(timer);
          waiters.splice(waiters.indexOf(waiter), 1);
          resolve(found());
        };
        waiters.push(waiter);
      });
    },
    stop: () => library.off('log', listener),
  };
}

describe('the library\'s log as \'log\' events', () => {
  let peer;
  let log;
  beforeEach(async () => {
    peer = await support.silentPeer();
    log = heard();
  });
  afterEach(async () => {
    log.stop();
    await library.setLogLevel('off');
    await peer.close();
  });

  it('brings a session\'s opening and closing at \'info\'', async () => {
    await library.setLogLevel('info');
    const session = await library.open('127.0.0.1', peer.port);
    await session.close();
    const closed = await log.waitFor(session.handle, 'closed');
    assert.deepEqual(log.of(session.handle).map(({ level, event }) => [level, event]), [
      ['info', 'opened'],
      ['info', 'closed'],
    ]);
    assert.match(log.of(session.handle)[0].text, new RegExp(`127\\.0\\.0\\.1:${peer.port} from local port ${session.localPort}$`));
    assert.equal(closed.text, `session ${session.handle} closed`);
  });

  it('brings each resend at \'debug\', then the server not answering as a warning', async () => {
    await library.setLogLevel('debug');
    const session = await library.open('127.0.0.1', peer.port, { waitMs: 50, sends: 2 });
    try {
      await assert.rejects(session.read(1, 0, 2), tavrix.NoAnswerError);
      const resent = await log.waitFor(session.handle, 'resent');
      const link = await log.waitFor(session.handle, 'link');
      assert.equal(resent.level, 'debug');
      assert.match(resent.text, /read of area 1, address 0, 2 bytes resent \(send 2 of 2\)$/);
      assert.equal(link.level, 'warning');
      assert.match(link.text, new RegExp(`127\\.0\\.0\\.1:${peer.port} does not answer$`));
    } finally {
      await session.close();
    }
  });

  it('brings no info lines at \'warning\': the warning comes first', async () => {
    await library.setLogLevel('warning');
    const session = await library.open('127.0.0.1', peer.port, { waitMs: 50, sends: 1 });
    try {
      await assert.rejects(session.read(1, 0, 2), tavrix.NoAnswerError);
      await log.waitFor(session.handle, 'link');
      assert.deepEqual(log.of(session.handle).map(({ level, event }) => [level, event]), [['warning', 'link']]);
    } finally {
      await session.close();
    }
  });
});

describe('the level the library is given', () => {
  it('is off while no \'log\' listener is attached, whatever the level chosen', async () => {
    const setLog = library.functions.Tavrix_SetLog;
    const given = [];
    library.functions.Tavrix_SetLog = Object.assign((...args) => setLog(...args), {
      async(session, level, callback, context, done) {
        given.push([session, level, callback !== null]);
        setLog.async(session, level, callback, context, done);
      },
    });
    const listener = () => {};
    try {
      assert.equal(library.logLevel, 'off');
      // [what is done, the calls it makes]
      const steps = [
        [() => library.setLogLevel('debug'), []],
        [() => library.on('log', listener), [[0, 3, true]]],
        [() => library.setLogLevel('info'), [[0, 2, true]]],
        [() => library.setLogLevel('info'), []],
        [() => library.off('log', listener), [[0, 0, false]]],
        [() => library.setLogLevel('warning'), []],
        [() => library.on('log', listener), [[0, 1, true]]],
        [() => library.setLogLevel('off'), [[0, 0, false]]],
        [() => library.off('log', listener), []],
      ];
      for (const [index, [step, calls]] of steps.entries()) {
        given.length = 0;
        step();
        await new Promise(setImmediate); // a listener's change is looked at after it is added
        await library.setLogLevel(library.logLevel); // the changes made
        assert.deepEqual(given, calls, `step ${index + 1}: ${step}`);
      }
      assert.equal(library.logLevel, 'off');
    } finally {
      library.off('log', listener);
      library.functions.Tavrix_SetLog = setLog;
    }
  });

  it('turns away a level it does not know', async () => {
    for (const level of ['verbose', 'DEBUG', 3, null, undefined]) {
      await assert.rejects(library.setLogLevel(level), (error) => {
        assert.ok(error instanceof tavrix.BadArgumentError, error.message);
        assert.match(error.message, /^level must be 'off', 'warning', 'info' or 'debug', not /);
        return true;
      });
    }
    assert.equal(library.logLevel, 'off');
  });
});

describe('a process with a \'log\' listener', () => {
  // Runs `script` in a Node.js of its own; resolves with its exit code (null:
  // it had not ended within `ms`, and was ended) and output.
  async function runScript(script, ms, onOutput = () => {}) {
    const child = spawn(process.execPath, ['-e', script], { cwd: __dirname, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const take = (chunk) => {
      output += chunk;
      onOutput(output);
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    return { code: await support.exitCode(child, ms), output };
  }

  // The script of a case: its library logs at 'info', printing each line's
  // event, and each level it gives the library; open() opens a session, and
  // heard(event) resolves once a line of that event came, holding the
  // process open meanwhile (lines on their way do not hold it).
  const scriptOf = (port, does) => `(async () => {
    const library = require('..').load('session', ${JSON.stringify(support.libraryOptions('session'))});
    const setLog = library.functions.Tavrix_SetLog;
    library.functions.Tavrix_SetLog = Object.assign((...args) => setLog(...args), {
      async: (...args) => console.log('level', args[1]) ?? setLog.async(...args),
    });
    library.on('log', (line) => console.log(line.event));
    await library.setLogLevel('info');
    const open = () => library.open('127.0.0.1', ${port});
    const heard = (event) => {
      const holding = setInterval(() => {}, 1000);
      return new Promise((resolve) => {
        const take = (line) => line.event === event && resolve(library.off('log', take));
        library.on('log', take);
      }).finally(() => clearInterval(holding));
    };
    ${does}
  })()`;

  // [name, what the script does, what it prints]; each ends by itself,
  // the library's log set off when the process had nothing left to do.
  // heard() is asked before what brings the line.
  const CASES = [
    [
      'a session closed',
      'const opened = heard(\'opened\'); const session = await open(); await opened; const closed = heard(\'closed\'); await session.close(); await closed;',
      /^level 2\nopened\nclosed\nlevel 0\n$/,
    ],
    ['a session left open', 'const opened = heard(\'opened\'); await open(); await opened;', /^level 2\nopened\nlevel 0\n$/],
    [
      'a session opened when the process had nothing left to do',
      'await Promise.all([heard(\'opened\'), open()]); process.once(\'beforeExit\', () => Promise.all([heard(\'opened\'), open()]));',
      /^level 2\nopened\nlevel 0\nlevel 2\nopened\nlevel 0\n$/,
    ],
  ];
  for (const [name, does, prints] of CASES) {
    it(`ends by itself: ${name}`, async () => {
      const quiet = await support.silentPeer();
      try {
        const { code, output } = await runScript(scriptOf(quiet.port, does), 10000);
        assert.equal(code, 0, output);
        assert.match(output, prints);
      } finally {
        await quiet.close();
      }
    });
  }

  // A line handed to koffi once the process's environment is gone would
  // abort the process: datagrams from elsewhere keep coming to its sessions
  // (each a refused line) while it ends.
  it('ends by itself while refused lines keep coming', async () => {
    const quiet = await support.silentPeer();
    const junk = dgram.createSocket('udp4');
    let flood = null;
    try {
      const does = `await library.setLogLevel('debug');
        const sessions = await Promise.all(Array.from({ length: 16 }, open));
        const refused = heard('refused');
        console.log('ports', sessions.map((session) => session.localPort).join(','));
        await refused;
        setTimeout(() => {}, 50);`;
      const { code, output } = await runScript(scriptOf(quiet.port, does), 10000, (text) => {
        const ports = /ports ([0-9,]+)\n/.exec(text);
        if (flood || !ports) return;
        const each = ports[1].split(',').map(Number);
        flood = setInterval(() => each.forEach((port) => junk.send('junk', port, '127.0.0.1')), 1);
      });
      assert.equal(code, 0, output);
      // Lines come until the library has taken the level asked.
      assert.match(output, /^level 2\nlevel 3\n((opened|refused|ports [0-9,]+)\n)+level 0\n(refused\n)*$/);
      assert.match(output, /^refused$/m);
    } finally {
      clearInterval(flood);
      junk.close();
      await quiet.close();
    }
  });
});
