'use strict';
// Finding and opening one build of the library.
//
// Both builds carry the same file name, so the build is always named:
// 'threaded' or 'direct'. Without an explicit path the places tried are, in
// order: the file or folder in TAVRIX_THREADED_LIBRARY or
// TAVRIX_DIRECT_LIBRARY; the install tree in TAVRIX_PREFIX (lib/ for the
// threaded build, lib/tavrix-direct/ for the direct build; <build>/ on
// Windows); the build tree this package sits in (build/linux/<build>/,
// build/windows/<build>/ on Windows); the install trees /usr/local and /usr;
// the folders in LD_LIBRARY_PATH; and for the threaded build the system
// loader's own search for libtavrix.so.1.
const fs = require('node:fs');
const path = require('node:path');

const BUILDS = ['threaded', 'direct'];
const PACKAGE_DIR = path.resolve(__dirname, '..');

function fileName(platform) {
  return platform === 'win32' ? 'tavrix.dll' : 'libtavrix.so';
}

function checkBuild(build) {
  if (!BUILDS.includes(build)) {
    throw new TypeError(`build must be 'threaded' or 'direct', not ${JSON.stringify(build)}`);
  }
}

// A file, or the places in a folder where a build's library lies.
function inFileOrFolder(build, given, platform) {
  const name = fileName(platform);
  let isFolder = false;
  try {
    isFolder = fs.statSync(given).isDirectory();
  } catch {
    // absent: tried as a file, reported as absent
  }
  if (!isFolder) return [given];
  const folders = [given, path.join(given, build)];
  if (build === 'direct' && platform !== 'win32') folders.push(path.join(given, 'tavrix-direct'));
  return folders.map((folder) => path.join(folder, name));
}

function inInstallTree(build, prefix, platform) {
  const name = fileName(platform);
  if (platform === 'win32') return [path.join(prefix, build, name)];
  const libdirs = ['lib', 'lib64', 'lib/x86_64-linux-gnu'];
  return libdirs.map((libdir) =>
    build === 'threaded'
      ? path.join(prefix, libdir, name + '.1')
      : path.join(prefix, libdir, 'tavrix-direct', name),
  );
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
  const variable = `TAVRIX_${build.toUpperCase()}_LIBRARY`;
  if (env[variable]) tried.push(...inFileOrFolder(build, env[variable], platform));
  if (env.TAVRIX_PREFIX) tried.push(...inInstallTree(build, env.TAVRIX_PREFIX, platform));
  const sourceRoot = path.resolve(PACKAGE_DIR, '..', '..');
  const preset = platform === 'win32' ? 'windows' : 'linux';
  tried.push(path.join(sourceRoot, 'build', preset, build, fileName(platform)));
  if (platform !== 'win32') {
    for (const prefix of ['/usr/local', '/usr']) tried.push(...inInstallTree(build, prefix, platform));
  }
  if (platform !== 'win32') {
    for (const folder of (env.LD_LIBRARY_PATH || '').split(':').filter(Boolean)) {
      tried.push(
        build === 'threaded'
          ? path.join(folder, fileName(platform))
          : path.join(folder, 'tavrix-direct', fileName(platform)),
      );
    }
    if (build === 'threaded') tried.push(fileName(platform) + '.1');
  }
  return tried;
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
// functions }. Throws when no candidate loads, when the file found is the
// other build (the threaded build alone exports Mem_Close), and on Windows in
// a Node.js that is not 32-bit.
function open(build, options = {}) {
  checkBuild(build);
  const platform = options.platform || process.platform;
  const arch = options.arch || process.arch;
  if (platform === 'win32' && arch !== 'ia32') {
    throw new Error(`tavrix.dll is a 32-bit DLL: it loads only into a 32-bit (ia32) Node.js, not ${arch}`);
  }
  const koffi = options.koffi || require('koffi');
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
    const table = prototypes(build, stdcall);
    const isThreaded = hasFunction(library, prototypes('threaded', stdcall).Mem_Close);
    if (isThreaded !== (build === 'threaded')) {
      throw new Error(`${candidate} is not the ${build} build of tavrix`);
    }
    const functions = {};
    for (const [name, prototype] of Object.entries(table)) functions[name] = library.func(prototype);
    return { path: candidate, library, functions };
  }
  throw new Error(`tavrix ${build} build not found; tried: ${tried.join('; ')}`);
}

module.exports = { BUILDS, candidates, prototypes, open };
