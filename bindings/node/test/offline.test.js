'use strict';
// What needs no server: where each build is looked for, which file is
// accepted, how a threaded build's pushed message is read.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const tavrix = require('..');
const { prototypes } = require('../lib/loading');
const support = require('./support');

describe('finding a build', () => {
  const buildTree = (preset, build, file) => path.join(support.SOURCE_ROOT, 'build', preset, build, file);
  const ownLibrary = (platform, build, file) => path.join(__dirname, '..', 'prebuilds', platform, build, file);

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
        { platform: 'linux', arch: 'x64', env },
        [
          '/opt/dir/threaded/libtavrix.so',
          '/opt/dir/libtavrix.so.1',
          '/opt/dir/libtavrix.so',
          '/opt/tavrix/lib/libtavrix.so.1',
          '/opt/tavrix/lib64/libtavrix.so.1',
          '/opt/tavrix/lib/x86_64-linux-gnu/libtavrix.so.1',
          buildTree('linux', 'threaded', 'libtavrix.so'),
          ownLibrary('linux-x64', 'threaded', 'libtavrix.so.1'),
          '/opt/ld/libtavrix.so',
          '/usr/local/lib/libtavrix.so.1',
        ],
        ['/usr/lib/x86_64-linux-gnu/libtavrix.so.1', 'libtavrix.so.1'],
      ],
      [
        'direct, Linux',
        'direct',
        { platform: 'linux', arch: 'x64', env },
        [
          '/opt/a/libtavrix.so',
          '/opt/dir/direct/libtavrix.so',
          '/opt/dir/tavrix-direct/libtavrix.so',
          '/opt/dir/libtavrix.so',
          '/opt/tavrix/lib/tavrix-direct/libtavrix.so',
          '/opt/tavrix/lib64/tavrix-direct/libtavrix.so',
          '/opt/tavrix/lib/x86_64-linux-gnu/tavrix-direct/libtavrix.so',
          buildTree('linux', 'direct', 'libtavrix.so'),
          ownLibrary('linux-x64', 'direct', 'libtavrix.so'),
          '/opt/ld/tavrix-direct/libtavrix.so',
        ],
        ['/usr/lib/x86_64-linux-gnu/tavrix-direct/libtavrix.so'],
      ],
      [
        'threaded, Windows',
        'threaded',
        { platform: 'win32', arch: 'ia32', env: { TAVRIX_LIBRARY_DIR: '/zip', TAVRIX_PREFIX: '/opt/win' } },
        [
          path.join('/zip', 'threaded', 'tavrix.dll'),
          path.join('/zip', 'tavrix.dll'),
          path.join('/opt/win', 'threaded', 'tavrix.dll'),
          buildTree('windows', 'threaded', 'tavrix.dll'),
          ownLibrary('win32-ia32', 'threaded', 'tavrix.dll'),
        ],
        ['tavrix.dll'],
      ],
      [
        'session, Linux (no deprecated variable of its own)',
        'session',
        { platform: 'linux', arch: 'x64', env: { ...env, TAVRIX_SESSION_LIBRARY: '/opt/ignored' } },
        [
          '/opt/dir/session/libtavrix-session.so',
          '/opt/dir/libtavrix-session.so.1',
          '/opt/dir/libtavrix-session.so',
          '/opt/tavrix/lib/libtavrix-session.so.1',
          '/opt/tavrix/lib64/libtavrix-session.so.1',
          '/opt/tavrix/lib/x86_64-linux-gnu/libtavrix-session.so.1',
          buildTree('linux', 'session', 'libtavrix-session.so'),
          ownLibrary('linux-x64', 'session', 'libtavrix-session.so.1'),
          '/opt/ld/libtavrix-session.so',
          '/usr/local/lib/libtavrix-session.so.1',
        ],
        ['/usr/lib/x86_64-linux-gnu/libtavrix-session.so.1', 'libtavrix-session.so.1'],
      ],
      [
        'session, Windows',
        'session',
        { platform: 'win32', arch: 'ia32', env: { TAVRIX_LIBRARY_DIR: '/zip', TAVRIX_PREFIX: '/opt/win' } },
        [
          path.join('/zip', 'session', 'tavrix-session.dll'),
          path.join('/zip', 'tavrix-session.dll'),
          path.join('/opt/win', 'session', 'tavrix-session.dll'),
          buildTree('windows', 'session', 'tavrix-session.dll'),
          ownLibrary('win32-ia32', 'session', 'tavrix-session.dll'),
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

  it('turns away the other build and a missing file, saying how to fix it', () => {
    const fix = /To fix: set TAVRIX_LIBRARY_DIR to the folder holding .*, or TAVRIX_PREFIX to the prefix .*, or pass the file or its folder: load\('\w+', \{ path \}\)$/;
    const cases = [
      ['threaded from the direct file', 'threaded', { path: support.libraryFile('direct') }, /\(not the threaded build: the direct build\)/],
      ['direct from the threaded file', 'direct', { path: support.libraryFile('threaded') }, /\(not the direct build: the threaded build\)/],
      ['direct from the session file', 'direct', { path: support.libraryFile('session') }, /\(not the direct build: the session build\)/],
      ['session from the threaded file', 'session', { path: support.libraryFile('threaded') }, /\(not the session build: the threaded build\)/],
      ['absent', 'threaded', { path: '/nonexistent/libtavrix.so' }, /not found; tried: \/nonexistent\/libtavrix.so \(absent\)/],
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

// A copy of the package outside the source tree (so no build tree is
// looked in), carrying `libraries` ({ 'linux-x64/direct/libtavrix.so': file })
// under prebuilds/ as the release's package does; koffi is the test's.
function packageCopy(libraries) {
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrix-package-'));
  for (const entry of ['package.json', 'index.js', 'lib']) {
    fs.cpSync(path.join(__dirname, '..', entry), path.join(copy, entry), { recursive: true });
  }
  for (const [where, file] of Object.entries(libraries)) {
    fs.mkdirSync(path.dirname(path.join(copy, 'prebuilds', where)), { recursive: true });
    if (file) fs.copyFileSync(file, path.join(copy, 'prebuilds', where));
  }
  return copy;
}

describe("the package's own library", () => {
  const koffi = require('koffi');
  const copies = [];
  let released;
  let unreleased;
  before(() => {
    released = packageCopy({ 'linux-x64/direct/libtavrix.so': support.libraryFile('direct'), 'win32-ia32/direct/tavrix.dll': null });
    unreleased = packageCopy({});
    copies.push(released, unreleased);
  });
  after(() => {
    for (const copy of copies) fs.rmSync(copy, { recursive: true, force: true });
  });

  it('is taken when no variable names a place, after the places a variable names', () => {
    const own = path.join(released, 'prebuilds', 'linux-x64', 'direct', 'libtavrix.so');
    const linux = { platform: 'linux', arch: 'x64', koffi };
    assert.equal(require(released).load('direct', { ...linux, env: {} }).path, own);
    const named = { TAVRIX_LIBRARY_DIR: path.dirname(path.dirname(support.libraryFile('direct'))) };
    assert.equal(require(released).load('direct', { ...linux, env: named }).path, support.libraryFile('direct'));
  });

  it('says which platforms it carries when it has none for this one', () => {
    const cases = [
      ['released, ARM', released, 'arm64', /linux-arm64\/direct\/libtavrix\.so \(absent: the package carries libraries for linux-x64 and win32-ia32 only, not linux-arm64\)/],
      ['packed from the source tree', unreleased, 'x64', /linux-x64\/direct\/libtavrix\.so \(absent: this copy of the package carries no libraries \(the release's tarball does\)\)/],
    ];
    for (const [name, copy, arch, said] of cases) {
      const where = { platform: 'linux', arch, env: {}, koffi };
      assert.throws(() => require(copy).load('direct', where), (error) => {
        assert.equal(error.code, 'TAVRIX_LIBRARY_NOT_FOUND', `${name}: ${error.message}`); // the copy's own class
        assert.match(error.tried[0], said, name);
        assert.match(error.message, said, name);
        return true;
      });
    }
  });
});

// The first bytes of a library file built for another machine: an ELF
// header of `bits` and e_machine, or a PE one of its Machine field. Neither
// loads (there is nothing past the header), so load() reads what it is.
function elfHeader(bits, machine) {
  const head = Buffer.alloc(64);
  head.write('\x7fELF', 0, 'latin1');
  head[4] = bits === 64 ? 2 : 1;
  head[5] = 1; // little-endian
  head[6] = 1;
  head.writeUInt16LE(3, 16); // a shared object
  head.writeUInt16LE(machine, 18);
  return head;
}

function peHeader(machine) {
  const head = Buffer.alloc(0x100);
  head.write('MZ', 0, 'latin1');
  head.writeUInt32LE(0x80, 0x3c);
  head.write('PE\0\0', 0x80, 'latin1');
  head.writeUInt16LE(machine, 0x84);
  return head;
}

describe('a library of another machine or bitness', () => {
  let folder;
  before(() => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrix-machine-'));
  });
  after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const linux64 = /and this is a 64-bit x86-64 Node\.js on Linux: it cannot load it\. To fix: use the 64-bit x86-64 Linux library: this package's own \(prebuilds\/linux-x64/;
  const windows32 = /and this is a 32-bit x86 Node\.js on Windows: it cannot load it\. To fix: use the 32-bit DLL: this package's own \(prebuilds\/win32-ia32/;

  it('is told by its header: what the file is, what this Node.js is, and what to use', () => {
    // [name, header, the Node.js it is loaded into, what the file is said to be, what the Node.js is said to be]
    const cases = [
      ['32-bit Linux library, 64-bit Node.js', elfHeader(32, 3), 'linux', 'x64', 'a 32-bit x86 ELF library (Linux)', linux64],
      ['ARM Linux library', elfHeader(64, 183), 'linux', 'x64', 'a 64-bit ARM ELF library (Linux)', linux64],
      ['32-bit DLL on Linux', peHeader(0x14c), 'linux', 'x64', 'a 32-bit x86 Windows DLL', linux64],
      ['64-bit DLL, 32-bit Node.js', peHeader(0x8664), 'win32', 'ia32', 'a 64-bit x86-64 Windows DLL', windows32],
      ['Linux library on Windows', elfHeader(64, 62), 'win32', 'ia32', 'a 64-bit x86-64 ELF library (Linux)', windows32],
      ['another processor', elfHeader(64, 0x9999), 'linux', 'x64', 'a 64-bit ELF library (Linux) for machine 0x9999', linux64],
    ];
    for (const [name, header, platform, arch, fileIs, processIs] of cases) {
      const file = path.join(folder, name.replace(/\W+/g, '-'));
      fs.writeFileSync(file, header);
      assert.throws(() => tavrix.load('threaded', { path: file, platform, arch }), (error) => {
        assert.ok(error instanceof tavrix.WrongMachineError, `${name}: ${error.name}: ${error.message}`);
        assert.ok(error instanceof tavrix.LibraryNotFoundError, name);
        assert.equal(error.code, 'TAVRIX_WRONG_MACHINE', name);
        assert.equal(error.file, file, name);
        assert.ok(error.message.startsWith(`${file} is ${fileIs}, `), `${name}: ${error.message}`);
        assert.match(error.message, processIs, name);
        assert.deepEqual(error.tried, [`${file} (${fileIs})`], name);
        return true;
      });
    }
  });

  it('stops the search where a variable names it, though a later place holds the build', () => {
    const named = path.join(folder, 'named');
    fs.mkdirSync(path.join(named, 'direct'), { recursive: true });
    fs.writeFileSync(path.join(named, 'direct', 'libtavrix.so'), elfHeader(32, 3));
    // A later place, an install prefix, holds the direct build that works.
    const prefix = path.join(folder, 'prefix');
    const installed = path.join(prefix, 'lib', 'tavrix-direct', 'libtavrix.so');
    fs.mkdirSync(path.dirname(installed), { recursive: true });
    fs.copyFileSync(support.libraryFile('direct'), installed);
    const where = { platform: 'linux', arch: 'x64', env: { TAVRIX_LIBRARY_DIR: named, TAVRIX_PREFIX: prefix } };
    assert.ok(tavrix.candidates('direct', where).includes(installed));
    assert.throws(() => tavrix.load('direct', where), tavrix.WrongMachineError);
  });

  it("is read from the file the system's DLL search takes, a folder of PATH, for the bare name", () => {
    const onPath = path.join(folder, 'on-path');
    fs.mkdirSync(onPath);
    fs.writeFileSync(path.join(onPath, 'tavrix.dll'), peHeader(0x8664));
    const where = { platform: 'win32', arch: 'ia32', env: { PATH: onPath } };
    assert.equal(tavrix.candidates('threaded', where).at(-1), 'tavrix.dll');
    assert.throws(() => tavrix.load('threaded', where), (error) => {
      assert.equal(error.code, 'TAVRIX_WRONG_MACHINE', error.message);
      assert.equal(error.file, path.join(onPath, 'tavrix.dll'));
      assert.match(error.message, /is a 64-bit x86-64 Windows DLL, and this is a 32-bit x86 Node\.js on Windows/);
      return true;
    });
  });

  it('is not claimed for a file of this machine that fails to load for another reason', () => {
    const broken = path.join(folder, 'broken.so');
    fs.writeFileSync(broken, elfHeader(64, 62)); // this machine's header, nothing past it
    assert.throws(() => tavrix.load('threaded', { path: broken, platform: 'linux', arch: 'x64' }), (error) => {
      assert.equal(error.code, 'TAVRIX_LIBRARY_NOT_FOUND', error.message);
      return true;
    });
  });

  it('is every tavrix DLL in a 64-bit Node.js on Windows: said before any search', () => {
    for (const build of ['threaded', 'session']) {
      const name = build === 'session' ? 'tavrix-session.dll' : 'tavrix.dll';
      assert.throws(() => tavrix.load(build, { platform: 'win32', arch: 'x64' }), (error) => {
        assert.ok(error instanceof tavrix.WrongMachineError, error.message);
        assert.equal(error.file, null);
        assert.equal(
          error.message,
          `${name} is a 32-bit x86 DLL, and this is a 64-bit x86-64 Node.js on Windows: it cannot load it. ` +
            'To fix: tavrix DLLs are 32-bit only: install the 32-bit (x86) Node.js for Windows and run the program in it',
        );
        return true;
      });
    }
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
