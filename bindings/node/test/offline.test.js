'use strict';
// What needs no server: where each build is looked for, which file is
// accepted, how a threaded build's pushed message is read.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it } = require('node:test');
const tavrix = require('..');
const { prototypes } = require('../lib/loading');
const support = require('./support');

describe('finding a build', () => {
  const buildTree = (preset, build, file) => path.join(support.SOURCE_ROOT, 'build', preset, build, file);

  it('tries the places in order', () => {
    const env = {
      TAVRIX_DIRECT_LIBRARY: '/opt/a/libtavrix.so',
      TAVRIX_LIBRARY_DIR: '/opt/dir',
      TAVRIX_PREFIX: '/opt/tavrix',
      LD_LIBRARY_PATH: '/opt/ld',
    };
    const cases = [
      [
        'threaded, Linux',
        'threaded',
        { platform: 'linux', env },
        [
          '/opt/dir/threaded/libtavrix.so',
          '/opt/dir/libtavrix.so.1',
          '/opt/dir/libtavrix.so',
          '/opt/tavrix/lib/libtavrix.so.1',
          '/opt/tavrix/lib64/libtavrix.so.1',
          '/opt/tavrix/lib/x86_64-linux-gnu/libtavrix.so.1',
          buildTree('linux', 'threaded', 'libtavrix.so'),
          '/opt/ld/libtavrix.so',
          '/usr/local/lib/libtavrix.so.1',
        ],
        ['/usr/lib/x86_64-linux-gnu/libtavrix.so.1', 'libtavrix.so.1'],
      ],
      [
        'direct, Linux',
        'direct',
        { platform: 'linux', env },
        [
          '/opt/a/libtavrix.so',
          '/opt/dir/direct/libtavrix.so',
          '/opt/dir/tavrix-direct/libtavrix.so',
          '/opt/dir/libtavrix.so',
          '/opt/tavrix/lib/tavrix-direct/libtavrix.so',
          '/opt/tavrix/lib64/tavrix-direct/libtavrix.so',
          '/opt/tavrix/lib/x86_64-linux-gnu/tavrix-direct/libtavrix.so',
          buildTree('linux', 'direct', 'libtavrix.so'),
          '/opt/ld/tavrix-direct/libtavrix.so',
        ],
        ['/usr/lib/x86_64-linux-gnu/tavrix-direct/libtavrix.so'],
      ],
      [
        'threaded, Windows',
        'threaded',
        { platform: 'win32', env: { TAVRIX_LIBRARY_DIR: '/zip', TAVRIX_PREFIX: '/opt/win' } },
        [
          path.join('/zip', 'threaded', 'tavrix.dll'),
          path.join('/zip', 'tavrix.dll'),
          path.join('/opt/win', 'threaded', 'tavrix.dll'),
          buildTree('windows', 'threaded', 'tavrix.dll'),
        ],
        ['tavrix.dll'],
      ],
      [
        'session, Linux (no deprecated variable of its own)',
        'session',
        { platform: 'linux', env: { ...env, TAVRIX_SESSION_LIBRARY: '/opt/ignored' } },
        [
          '/opt/dir/session/libtavrix-session.so',
          '/opt/dir/libtavrix-session.so.1',
          '/opt/dir/libtavrix-session.so',
          '/opt/tavrix/lib/libtavrix-session.so.1',
          '/opt/tavrix/lib64/libtavrix-session.so.1',
          '/opt/tavrix/lib/x86_64-linux-gnu/libtavrix-session.so.1',
          buildTree('linux', 'session', 'libtavrix-session.so'),
          '/opt/ld/libtavrix-session.so',
          '/usr/local/lib/libtavrix-session.so.1',
        ],
        ['/usr/lib/x86_64-linux-gnu/libtavrix-session.so.1', 'libtavrix-session.so.1'],
      ],
      [
        'session, Windows',
        'session',
        { platform: 'win32', env: { TAVRIX_LIBRARY_DIR: '/zip', TAVRIX_PREFIX: '/opt/win' } },
        [
          path.join('/zip', 'session', 'tavrix-session.dll'),
          path.join('/zip', 'tavrix-session.dll'),
          path.join('/opt/win', 'session', 'tavrix-session.dll'),
          buildTree('windows', 'session', 'tavrix-session.dll'),
        ],
        ['tavrix-session.dll'],
      ],
      ['explicit file', 'direct', { path: '/x/y.so', env }, ['/x/y.so'], []],
    ];
    for (const [name, build, options, first, last] of cases) {
      const tried = tavrix.candidates(build, options);
      assert.deepEqual(tried.slice(0, first.length), first, name);
      assert.deepEqual(tried.slice(tried.length - last.length), last, name);
    }
  });

  it('looks in a folder given: its <build>/, its tavrix-direct/, then itself', () => {
    const folder = support.SOURCE_ROOT;
    assert.deepEqual(tavrix.candidates('direct', { path: folder, platform: 'linux' }), [
      path.join(folder, 'direct', 'libtavrix.so'),
      path.join(folder, 'tavrix-direct', 'libtavrix.so'),
      path.join(folder, 'libtavrix.so'),
    ]);
  });

  it('finds each build in a folder laid out as the build tree is, by TAVRIX_LIBRARY_DIR', (t) => {
    const folder = path.dirname(path.dirname(support.libraryFile('direct')));
    for (const build of ['threaded', 'direct', 'session']) {
      const script = `process.stdout.write(require('..').load('${build}').path)`;
      const env = { PATH: process.env.PATH, TAVRIX_LIBRARY_DIR: folder };
      const found = require('node:child_process').execFileSync(process.execPath, ['-e', script], { cwd: __dirname, env });
      const name = build === 'session' ? 'libtavrix-session.so' : 'libtavrix.so';
      assert.equal(String(found), path.join(folder, build, name), build);
    }
  });

  it('says how to install koffi when a link brought the package without it', () => {
    const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrix-no-koffi-'));
    try {
      const package_ = path.join(__dirname, '..');
      for (const entry of ['package.json', 'index.js', 'lib']) {
        fs.cpSync(path.join(package_, entry), path.join(copy, entry), { recursive: true });
      }
      const script = `try { require(${JSON.stringify(copy)}).load('threaded') } catch (e) { process.stdout.write(e.message) }`;
      const said = String(require('node:child_process').execFileSync(process.execPath, ['-e', script], { cwd: os.tmpdir() }));
      assert.match(said, /^koffi, which tavrix needs, is not installed beside .*: run npm ci there, or install tavrix as a copy/);
    } finally {
      fs.rmSync(copy, { recursive: true, force: true });
    }
  });

  it('declares every call __stdcall for the Windows DLL only', () => {
    for (const build of ['threaded', 'direct']) {
      for (const prototype of Object.values(prototypes(build, true))) assert.match(prototype, / __stdcall Mem_/);
      for (const prototype of Object.values(prototypes(build, false))) assert.doesNotMatch(prototype, /stdcall/);
    }
    assert.ok('Mem_Close' in prototypes('threaded', false));
    assert.ok(!('Mem_Close' in prototypes('direct', false)));
  });

  it('turns away the other build, a missing file and a 64-bit Windows Node.js, saying how to fix it', () => {
    const fix = /To fix: set TAVRIX_LIBRARY_DIR to the folder holding .*, or TAVRIX_PREFIX to the prefix .*, or pass the file or its folder: load\('\w+', \{ path \}\)$/;
    const cases = [
      ['threaded from the direct file', 'threaded', { path: support.libraryFile('direct') }, /\(not the threaded build: the direct build\)/],
      ['direct from the threaded file', 'direct', { path: support.libraryFile('threaded') }, /\(not the direct build: the threaded build\)/],
      ['direct from the session file', 'direct', { path: support.libraryFile('session') }, /\(not the direct build: the session build\)/],
      ['session from the threaded file', 'session', { path: support.libraryFile('threaded') }, /\(not the session build: the threaded build\)/],
      ['absent', 'threaded', { path: '/nonexistent/libtavrix.so' }, /not found; tried: \/nonexistent\/libtavrix.so \(absent\)/],
      ['Windows x64', 'threaded', { platform: 'win32', arch: 'x64' }, /32-bit \(ia32\) Node.js/],
      ['Windows x64, session', 'session', { platform: 'win32', arch: 'x64' }, /tavrix-session.dll is a 32-bit DLL/],
      ['no such build', 'both', {}, /build must be 'threaded', 'direct' or 'session', not the string 'both'/],
    ];
    for (const [name, build, options, message] of cases) {
      assert.throws(() => tavrix.load(build, options), message, name);
      if (name.includes(' from ') || name === 'absent') assert.throws(() => tavrix.load(build, options), fix, name);
    }
    assert.throws(() => tavrix.load('both'), tavrix.BadArgumentError);
  });

  it('turns a library not found into a LibraryNotFoundError: thrown by load, a rejection of openSession', async () => {
    const where = { path: '/nonexistent/libtavrix-session.so' };
    const notFound = (error) => {
      assert.ok(error instanceof tavrix.LibraryNotFoundError, `${error.name}: ${error.message}`);
      assert.ok(error instanceof tavrix.TavrixError);
      assert.equal(error.code, 'TAVRIX_LIBRARY_NOT_FOUND');
      assert.deepEqual(error.tried, ['/nonexistent/libtavrix-session.so (absent)']);
      return true;
    };
    assert.throws(() => tavrix.load('session', where), notFound);
    let opening;
    assert.doesNotThrow(() => {
      opening = tavrix.openSession('127.0.0.1', 9, where);
    });
    await assert.rejects(opening, notFound);
    await assert.rejects(tavrix.openSession('127.0.0.1', 9, null), tavrix.BadArgumentError);
    assert.throws(() => tavrix.load('threaded', { pth: '/x' }), /^BadArgumentError: unknown option pth; the options are path, koffi, platform, arch, env$/);
  });

  it('gives one client per library file', () => {
    assert.equal(tavrix.load('direct', support.libraryOptions('direct')), tavrix.load('direct', support.libraryOptions('direct')));
  });
});

describe('declarations', () => {
  it('declare what the package exports, and nothing else', () => {
    const text = require('node:fs').readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
    const declared = new Set([...text.matchAll(/^export (?:class|function|const) (\w+)/gm)].map((m) => m[1]));
    assert.deepEqual([...declared].sort(), Object.keys(tavrix).sort());
  });
});

describe('pushed messages of the threaded build', () => {
  it('are split into writes and data messages by their length fields', () => {
    const cases = [
      ['write', '02 10 01 00 00 03 00 616263', { kind: 'write', area: 2, address: 0x110, data: '616263' }],
      ['data', '02 00 7879', { kind: 'data', area: 0, address: 0, data: '7879' }],
      // both fit: a write of 0 bytes, and a data message of 5 bytes
      ['either', '05 00 00 00 00 00 00', { kind: 'write-or-data', area: 5, address: 0, data: '' }],
      ['neither', '09 09 09', { kind: 'unknown', area: 0, address: 0, data: '090909' }],
      ['short', '01', { kind: 'unknown', area: 0, address: 0, data: '01' }],
    ];
    for (const [name, hex, expected] of cases) {
      const split = tavrix.PushedMessage.split(Buffer.from(hex.replace(/ /g, ''), 'hex'));
      assert.deepEqual({ ...split, data: split.data.toString('hex') }, expected, name);
    }
  });
});
