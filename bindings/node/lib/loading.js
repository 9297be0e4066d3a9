'use strict';
// Finding and opening one build of the library.
//
// Both builds carry the same file name, so the build is always named:
// 'threaded' or 'direct'. The places tried, in order (the same in every
// tavrix kit):
//   1. the path given to load() (a file, or a folder): the only place then;
//   2. TAVRIX_THREADED_LIBRARY or TAVRIX_DIRECT_LIBRARY, a file or folder
//      (deprecated: use TAVRIX_LIBRARY_DIR);
//   3. TAVRIX_LIBRARY_DIR, a folder holding the builds as they are laid out
//      installed or in the Windows zip: <build>/, tavrix-direct/, or the
//      folder itself;
//   4. TAVRIX_PREFIX, an install prefix: lib/ (lib64/, lib/x86_64-linux-gnu/)
//      on Linux, the direct build in its tavrix-direct/; <build>/ on Windows;
//   5. the build tree of the source tree this package lies in
//      (build/linux/<build>/, build/windows/<build>/ on Windows);
//   6. the system's places: on Linux the folders in LD_LIBRARY_PATH and the
//      install trees /usr/local and /usr (the direct build in their
//      tavrix-direct/), then the loader's own search for libtavrix.so.1 (the
//      threaded build); on Windows the system's DLL search for tavrix.dll.
const fs = require('node:fs');
const path = require('node:path');
const { BadArgumentError } = require('./errors');
const { describe } = require('./arguments');

const BUILDS = ['threaded', 'direct'];
const PACKAGE_DIR = path.resolve(__dirname, '..');
const LIBDIRS = ['lib', 'lib64', 'lib/x86_64-linux-gnu'];

function fileName(platform) {
  return platform === 'win32' ? 'tavrix.dll' : 'libtavrix.so';
}

function checkBuild(build) {
  if (!BUILDS.includes(build)) {
    throw new BadArgumentError(`build must be 'threaded' or 'direct', not ${describe(build)}`, 'load');
  }
}

function isFolder(given) {
  try {
    return fs.statSync(given).isDirectory();
  } catch {
    return false; // absent: tried as a file, reported as absent
  }
}

// The places in a folder where a build's library lies: its own folder first,
// as an installed lib/ holds the threaded build's file at its top.
function inFolder(build, folder, platform) {
  const name = fileName(platform);
  const folders = [path.join(folder, build)];
  if (build === 'direct' && platform !== 'win32') folders.push(path.join(folder, 'tavrix-direct'));
  const files = folders.map((where) => path.join(where, name));
  if (build === 'threaded' && platform !== 'win32') files.push(path.join(folder, name + '.1'));
  files.push(path.join(folder, name));
  return files;
}

function inFileOrFolder(build, given, platform) {
  return isFolder(given) ? inFolder(build, given, platform) : [given];
}

function inInstallTree(build, prefix, platform) {
  const name = fileName(platform);
  if (platform === 'win32') return [path.join(prefix, build, name)];
  return LIBDIRS.map((libdir) =>
    build === 'threaded' ? path.join(prefix, libdir, name + '.1') : path.join(prefix, libdir, 'tavrix-direct', name),
  );
}

// The build tree, when this package lies in a source tree's bindings/.
function inBuildTree(build, platform) {
  const sourceRoot = path.resolve(PACKAGE_DIR, '..', '..');
  if (!fs.existsSync(path.join(sourceRoot, 'CMakePresets.json'))) return [];
  const preset = platform === 'win32' ? 'windows' : 'linux';
  return [path.join(sourceRoot, 'build', preset, build, fileName(platform))];
}

function inSystem(build, env, platform) {
  const name = fileName(platform);
  if (platform === 'win32') return [name];
  const folders = (env.LD_LIBRARY_PATH || '').split(':').filter(Boolean);
  const tried = folders.map((folder) =>
    build === 'threaded' ? path.join(folder, name) : path.join(folder, 'tavrix-direct', name),
  );
  for (const prefix of ['/usr/local', '/usr']) tried.push(...inInstallTree(build, prefix, platform));
  if (build === 'threaded') tried.push(name + '.1');
  return tried;
}

// The files tried for `build`, in order. `options.path` (a file, or a folder
// holding the library directly, in <build>/ or in tavrix-direct/) replaces the
// search.
function candidates(build, options = {}) {
  checkBuild(build);
  const platform = options.platform || process.platform;
  const env = options.env || process.env;
  if (options.path !== undefined && options.path !== null) {
    return inFileOrFolder(build, String(options.path), platform);
  }
  const tried = [];
  const legacy = env[`TAVRIX_${build.toUpperCase()}_LIBRARY`];
  if (legacy) tried.push(...inFileOrFolder(build, legacy, platform));
  if (env.TAVRIX_LIBRARY_DIR) tried.push(...inFolder(build, env.TAVRIX_LIBRARY_DIR, platform));
  if (env.TAVRIX_PREFIX) tried.push(...inInstallTree(build, env.TAVRIX_PREFIX, platform));
  tried.push(...inBuildTree(build, platform));
  tried.push(...inSystem(build, env, platform));
  return [...new Set(tried)];
}

// What to do when no candidate held the build.
function howToFix(build, platform) {
  const where =
    platform === 'win32'
      ? `${build}\\tavrix.dll`
      : build === 'threaded'
        ? 'libtavrix.so.1'
        : 'tavrix-direct/libtavrix.so';
  return (
    `set TAVRIX_LIBRARY_DIR to the folder holding ${where}, ` +
    `or TAVRIX_PREFIX to the prefix the library was installed to (cmake --install --prefix), ` +
    `or pass the file or its folder: load('${build}', { path })`
  );
}

// The prototype of each call of `build`, __stdcall where `stdcall` is set.
function prototypes(build, stdcall) {
  const cc = stdcall ? '__stdcall ' : '';
  const table = {
    Mem_Connect: `int32_t ${cc}Mem_Connect(const char *address, int32_t peerPort, int32_t localPort)`,
    Mem_TransData: `int32_t ${cc}Mem_TransData(const uint8_t *data, int32_t length)`,
    Mem_Reg: `int32_t ${cc}Mem_Reg(int32_t registration)`,
    Mem_Read: `int32_t ${cc}Mem_Read(int32_t area, int32_t address, int32_t length, uint8_t *destination)`,
    Mem_Write: `int32_t ${cc}Mem_Write(int32_t area, const uint8_t *source, int32_t address, int32_t length)`,
  };
  if (build === 'threaded') {
    table.Mem_Receive = `int32_t ${cc}Mem_Receive(uint8_t *destination)`;
    table.Mem_Close = `void ${cc}Mem_Close(void)`;
  } else {
    table.Mem_Receive = `int32_t ${cc}Mem_Receive(uint8_t *area, uint32_t *address, uint8_t *destination)`;
  }
  return table;
}

function hasFunction(library, prototype) {
  try {
    library.func(prototype);
    return true;
  } catch {
    return false;
  }
}

// Opens the build's library with koffi (options.koffi, or the koffi this
// package depends on) and declares its calls. Returns { path, library,
// functions }. A file of the other build (the threaded build alone exports
// Mem_Close) is let go and the search goes on. Throws when no candidate
// holds the build, and on Windows in a Node.js that is not 32-bit.
function open(build, options = {}) {
  checkBuild(build);
  const platform = options.platform || process.platform;
  const arch = options.arch || process.arch;
  if (platform === 'win32' && arch !== 'ia32') {
    throw new Error(`tavrix.dll is a 32-bit DLL: it loads only into a 32-bit (ia32) Node.js, not ${arch}`);
  }
  const koffi = options.koffi || requireKoffi();
  const stdcall = platform === 'win32';
  const tried = [];
  for (const candidate of candidates(build, options)) {
    if (path.isAbsolute(candidate) && !fs.existsSync(candidate)) {
      tried.push(`${candidate} (absent)`);
      continue;
    }
    let library;
    try {
      library = koffi.load(candidate);
    } catch (error) {
      tried.push(`${candidate} (${error.message})`);
      continue;
    }
    const isThreaded = hasFunction(library, prototypes('threaded', stdcall).Mem_Close);
    if (isThreaded !== (build === 'threaded')) {
      library.unload();
      tried.push(`${candidate} (not the ${build} build: the ${isThreaded ? 'threaded' : 'direct'} build)`);
      continue;
    }
    const functions = {};
    for (const [name, prototype] of Object.entries(prototypes(build, stdcall))) {
      functions[name] = library.func(prototype);
    }
    return { path: candidate, library, functions };
  }
  throw new Error(`tavrix ${build} build not found; tried: ${tried.join('; ')}. To fix: ${howToFix(build, platform)}`);
}

// koffi, with what to do when it is missing: a folder installed as a link
// (npm install <folder>) brings none of its dependencies.
function requireKoffi() {
  try {
    return require('koffi');
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    throw new Error(
      `koffi, which tavrix needs, is not installed beside ${PACKAGE_DIR}: run npm ci there, ` +
        'or install tavrix as a copy (npm install --install-links <folder>, or the tarball npm pack makes)',
    );
  }
}

module.exports = { BUILDS, candidates, prototypes, open };
