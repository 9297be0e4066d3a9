'use strict';
// Finding and opening one build of the library.
//
// The two legacy builds carry the same file name, so the build is always
// named: 'threaded', 'direct' or 'session' (libtavrix-session.so.1,
// tavrix-session.dll). The places tried, in order (the same in every tavrix
// kit):
//   1. the path given to load() (a file, or a folder): the only place then;
//   2. TAVRIX_THREADED_LIBRARY or TAVRIX_DIRECT_LIBRARY, a file or folder
//      (deprecated: use TAVRIX_LIBRARY_DIR; the session build has none);
//   3. TAVRIX_LIBRARY_DIR, a folder holding the builds as they are laid out
//      installed or in the Windows zip: <build>/, tavrix-direct/, or the
//      folder itself;
//   4. TAVRIX_PREFIX, an install prefix: lib/ (lib64/, lib/x86_64-linux-gnu/)
//      on Linux, the direct build in its tavrix-direct/; <build>/ on Windows;
//   5. the build tree of the source tree this package lies in
//      (build/linux/<build>/, build/windows/<build>/ on Windows);
//   6. the package's own library, which the released package carries for
//      linux-x64 and win32-ia32 (prebuilds/<platform>-<arch>/<build>/,
//      lib/prebuilt.js); one packed from the source tree carries none;
//   7. the system's places: on Linux the folders in LD_LIBRARY_PATH and the
//      install trees /usr/local and /usr (the direct build in their
//      tavrix-direct/), then the loader's own search for libtavrix.so.1 (the
//      threaded build) or libtavrix-session.so.1; on Windows the system's DLL
//      search for tavrix.dll or tavrix-session.dll.
// A file that is there but built for another machine or bitness (a 32-bit
// library in a 64-bit Node.js, or the reverse) ends the search with a
// WrongMachineError that says what the file is, what this Node.js is and
// what to use instead (lib/machine.js).
const fs = require('node:fs');
const path = require('node:path');
const { BadArgumentError, LibraryNotFoundError, WrongMachineError } = require('./errors');
const { checkOptions, describe } = require('./arguments');
const machine = require('./machine');
const prebuilt = require('./prebuilt');

const BUILDS = ['threaded', 'direct', 'session'];
const PACKAGE_DIR = path.resolve(__dirname, '..');
const LIBDIRS = ['lib', 'lib64', 'lib/x86_64-linux-gnu'];

function fileName(build, platform) {
  if (build === 'session') return platform === 'win32' ? 'tavrix-session.dll' : 'libtavrix-session.so';
  return platform === 'win32' ? 'tavrix.dll' : 'libtavrix.so';
}

// The builds whose installed Linux file is <name>.1 at the top of lib/.
const versioned = (build) => build !== 'direct';

function checkBuild(build) {
  if (!BUILDS.includes(build)) {
    throw new BadArgumentError(`build must be 'threaded', 'direct' or 'session', not ${describe(build)}`, 'load');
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
  const name = fileName(build, platform);
  const folders = [path.join(folder, build)];
  if (build === 'direct' && platform !== 'win32') folders.push(path.join(folder, 'tavrix-direct'));
  const files = folders.map((where) => path.join(where, name));
  if (versioned(build) && platform !== 'win32') files.push(path.join(folder, name + '.1'));
  files.push(path.join(folder, name));
  return files;
}

function inFileOrFolder(build, given, platform) {
  return isFolder(given) ? inFolder(build, given, platform) : [given];
}

function inInstallTree(build, prefix, platform) {
  const name = fileName(build, platform);
  if (platform === 'win32') return [path.join(prefix, build, name)];
  return LIBDIRS.map((libdir) =>
    versioned(build) ? path.join(prefix, libdir, name + '.1') : path.join(prefix, libdir, 'tavrix-direct', name),
  );
}

// The build tree, when this package lies in a source tree's bindings/.
function inBuildTree(build, platform) {
  const sourceRoot = path.resolve(PACKAGE_DIR, '..', '..');
  if (!fs.existsSync(path.join(sourceRoot, 'CMakePresets.json'))) return [];
  const preset = platform === 'win32' ? 'windows' : 'linux';
  return [path.join(sourceRoot, 'build', preset, build, fileName(build, platform))];
}

function inSystem(build, env, platform) {
  const name = fileName(build, platform);
  if (platform === 'win32') return [name];
  const folders = (env.LD_LIBRARY_PATH || '').split(':').filter(Boolean);
  const tried = folders.map((folder) =>
    versioned(build) ? path.join(folder, name) : path.join(folder, 'tavrix-direct', name),
  );
  for (const prefix of ['/usr/local', '/usr']) tried.push(...inInstallTree(build, prefix, platform));
  if (versioned(build)) tried.push(name + '.1');
  return tried;
}

// The files tried for `build`, in order. `options.path` (a file, or a folder
// holding the library directly, in <build>/ or in tavrix-direct/) replaces the
// search.
function candidates(build, options = {}) {
  checkBuild(build);
  const platform = options.platform || process.platform;
  const arch = options.arch || process.arch;
  const env = options.env || process.env;
  if (options.path !== undefined && options.path !== null) {
    return inFileOrFolder(build, String(options.path), platform);
  }
  const tried = [];
  const legacy = build === 'session' ? null : env[`TAVRIX_${build.toUpperCase()}_LIBRARY`];
  if (legacy) tried.push(...inFileOrFolder(build, legacy, platform));
  if (env.TAVRIX_LIBRARY_DIR) tried.push(...inFolder(build, env.TAVRIX_LIBRARY_DIR, platform));
  if (env.TAVRIX_PREFIX) tried.push(...inInstallTree(build, env.TAVRIX_PREFIX, platform));
  tried.push(...inBuildTree(build, platform));
  tried.push(prebuilt.prebuiltFile(build, platform, arch));
  tried.push(...inSystem(build, env, platform));
  return [...new Set(tried)];
}

// The file the system's DLL search would take for a bare `name`, for what
// its header says when loading it failed: the program's folder, the current
// one, then PATH's.
function inWindowsSearch(name, env) {
  const folders = [path.dirname(process.execPath), process.cwd(), ...(env.PATH || env.Path || '').split(';')];
  return folders.filter(Boolean).map((folder) => path.join(folder, name)).find((file) => fs.existsSync(file)) || null;
}

// The WrongMachineError for a candidate that failed to load, when its file
// is built for another machine than this Node.js's; null otherwise.
function wrongMachine(candidate, platform, arch, env, tried) {
  const bare = path.basename(candidate) === candidate; // a name the system's search resolves
  const file = !bare ? candidate : platform === 'win32' ? inWindowsSearch(candidate, env) : null;
  const wrong = file && machine.mismatch(file, platform, arch);
  return wrong ? new WrongMachineError(wrong.message, file, [...tried, `${file} (${wrong.is})`]) : null;
}

// What to do when no candidate held the build.
function howToFix(build, platform) {
  const name = fileName(build, platform);
  const where =
    platform === 'win32'
      ? `${build}\\${name}`
      : versioned(build)
        ? `${name}.1`
        : 'tavrix-direct/libtavrix.so';
  return (
    `set TAVRIX_LIBRARY_DIR to the folder holding ${where}, ` +
    `or TAVRIX_PREFIX to the prefix the library was installed to (cmake --install --prefix), ` +
    `or pass the file or its folder: load('${build}', { path })`
  );
}

// The prototype of each call of `build`, __stdcall where `stdcall` is set.
// The session build's records (options, pushed message, link) go as bytes
// the binding lays out itself (lib/records.js), its callback as a pointer to
// the prototype sessionCallback() declares.
function prototypes(build, stdcall) {
  const cc = stdcall ? '__stdcall ' : '';
  if (build === 'session') {
    return {
      Tavrix_Open: `int32_t ${cc}Tavrix_Open(const char *address, int32_t port, int32_t localPort, const uint8_t *options)`,
      Tavrix_Close: `int32_t ${cc}Tavrix_Close(int32_t session)`,
      Tavrix_LocalPort: `int32_t ${cc}Tavrix_LocalPort(int32_t session)`,
      Tavrix_Register: `int32_t ${cc}Tavrix_Register(int32_t session, int32_t registration, int32_t timeLimitMs)`,
      Tavrix_Read: `int32_t ${cc}Tavrix_Read(int32_t session, int32_t area, uint32_t address, int32_t length, uint8_t *destination, int32_t timeLimitMs)`,
      Tavrix_Write: `int32_t ${cc}Tavrix_Write(int32_t session, int32_t area, uint32_t address, int32_t length, const uint8_t *source, int32_t timeLimitMs)`,
      Tavrix_StartRegister: `int32_t ${cc}Tavrix_StartRegister(int32_t session, int32_t registration, int32_t timeLimitMs)`,
      Tavrix_StartRead: `int32_t ${cc}Tavrix_StartRead(int32_t session, int32_t area, uint32_t address, int32_t length, uint8_t *destination, int32_t timeLimitMs)`,
      Tavrix_StartWrite: `int32_t ${cc}Tavrix_StartWrite(int32_t session, int32_t area, uint32_t address, int32_t length, const uint8_t *source, int32_t timeLimitMs)`,
      Tavrix_Cancel: `int32_t ${cc}Tavrix_Cancel(int32_t session, int32_t request)`,
      Tavrix_TakeCompleted: `int32_t ${cc}Tavrix_TakeCompleted(int32_t session, int32_t *requests, int32_t *results, int32_t capacity, int32_t waitMs)`,
      Tavrix_ReadBatch: `int32_t ${cc}Tavrix_ReadBatch(int32_t session, int32_t count, const int32_t *areas, const uint32_t *addresses, const int32_t *lengths, uint8_t *buffer, int32_t bufferBytes, int32_t *results, int32_t timeLimitMs)`,
      Tavrix_WriteBatch: `int32_t ${cc}Tavrix_WriteBatch(int32_t session, int32_t count, const int32_t *areas, const uint32_t *addresses, const int32_t *lengths, const uint8_t *buffer, int32_t bufferBytes, int32_t *results, int32_t timeLimitMs)`,
      Tavrix_Send: `int32_t ${cc}Tavrix_Send(int32_t session, const uint8_t *data, int32_t length)`,
      Tavrix_Receive: `int32_t ${cc}Tavrix_Receive(int32_t session, uint8_t *message, uint8_t *buffer, int32_t capacity, int32_t waitMs)`,
      Tavrix_WaitHandle: `int32_t ${cc}Tavrix_WaitHandle(int32_t session, intptr_t *handle)`,
      Tavrix_SetCallback: `int32_t ${cc}Tavrix_SetCallback(int32_t session, TavrixCallback *callback, void *context)`,
      Tavrix_SetLog: `int32_t ${cc}Tavrix_SetLog(int32_t session, int32_t level, TavrixLogCallback *log, void *context)`,
      Tavrix_Link: `int32_t ${cc}Tavrix_Link(int32_t session, uint8_t *link)`,
      Tavrix_ResultText: `const char * ${cc}Tavrix_ResultText(int32_t result)`,
    };
  }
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

// Calls a session library may be without (one built before them): the
// binding works without what they give.
const OPTIONAL_CALLS = new Set(['Tavrix_SetLog']);

// The session build's callback prototypes, the session callback's and the
// log's, declared once per koffi module (koffi keeps type names for the
// process).
const callbackTypes = new WeakMap();
function sessionCallbacks(koffi, stdcall) {
  if (!callbackTypes.has(koffi)) {
    const cc = stdcall ? '__stdcall ' : '';
    callbackTypes.set(koffi, {
      callbackType: koffi.proto(`void ${cc}TavrixCallback(int32_t session, int32_t events, void *context)`),
      logCallbackType: koffi.proto(
        `void ${cc}TavrixLogCallback(int32_t session, int32_t level, int32_t event, const char *text, void *context)`,
      ),
    });
  }
  return callbackTypes.get(koffi);
}

function hasFunction(library, prototype) {
  try {
    library.func(prototype);
    return true;
  } catch {
    return false;
  }
}

// Which build a loaded file is, by the calls it exports: the session build
// alone has Tavrix_Open, the threaded build alone Mem_Close; null for none.
function buildOf(library, stdcall) {
  const cc = stdcall ? '__stdcall ' : '';
  if (hasFunction(library, `int32_t ${cc}Tavrix_Close(int32_t session)`)) return 'session';
  if (hasFunction(library, prototypes('threaded', stdcall).Mem_Close)) return 'threaded';
  if (hasFunction(library, prototypes('direct', stdcall).Mem_Connect)) return 'direct';
  return null;
}

// Opens the build's library with koffi (options.koffi, or the koffi this
// package depends on) and declares its calls. Returns { path, library,
// functions, koffi, callbackType, logCallbackType } (the callback types for
// the session build; a call of OPTIONAL_CALLS the file lacks is left out of
// functions). A
// file of another build is let go and the search goes on. Throws a
// LibraryNotFoundError when no candidate holds the build, a
// WrongMachineError for a file of another machine or bitness, and on
// Windows in a Node.js that is not 32-bit.
// load()'s options: path and koffi; platform, arch and env stand in for the
// process's own (the tests' other systems).
const LOAD_OPTIONS = ['path', 'koffi', 'platform', 'arch', 'env'];

function open(build, options = {}) {
  checkBuild(build);
  if (options === null || typeof options !== 'object') {
    throw new BadArgumentError(`options must be an object such as { path }, not ${describe(options)}`, 'load');
  }
  checkOptions('load', options, LOAD_OPTIONS);
  const platform = options.platform || process.platform;
  const arch = options.arch || process.arch;
  const env = options.env || process.env;
  const name = fileName(build, platform);
  if (platform === 'win32' && arch !== 'ia32') {
    // Every tavrix DLL is 32-bit: said before any search.
    const message = `${name} is a 32-bit x86 DLL, and this is ${machine.describeProcess(platform, arch)}: it cannot load it. To fix: ${machine.whatToUse(platform, arch)}`;
    throw new WrongMachineError(message, null, []);
  }
  const koffi = options.koffi || requireKoffi();
  const stdcall = platform === 'win32';
  const { callbackType = null, logCallbackType = null } = build === 'session' ? sessionCallbacks(koffi, stdcall) : {};
  const tried = [];
  const ownFile = prebuilt.prebuiltFile(build, platform, arch);
  for (const candidate of candidates(build, options)) {
    if (path.isAbsolute(candidate) && !fs.existsSync(candidate)) {
      tried.push(`${candidate} (${candidate === ownFile ? prebuilt.whyAbsent(platform, arch) : 'absent'})`);
      continue;
    }
    let library;
    try {
      library = koffi.load(candidate);
    } catch (error) {
      const wrong = wrongMachine(candidate, platform, arch, env, tried);
      if (wrong) throw wrong;
      tried.push(`${candidate} (${error.message})`);
      continue;
    }
    const found = buildOf(library, stdcall);
    if (found !== build) {
      library.unload();
      tried.push(`${candidate} (not the ${build} build: ${found ? `the ${found} build` : 'no tavrix build'})`);
      continue;
    }
    const functions = {};
    for (const [call, prototype] of Object.entries(prototypes(build, stdcall))) {
      if (OPTIONAL_CALLS.has(call) && !hasFunction(library, prototype)) continue;
      functions[call] = library.func(prototype);
    }
    return { path: candidate, library, functions, koffi, callbackType, logCallbackType };
  }
  throw new LibraryNotFoundError(
    `tavrix ${build} build not found; tried: ${tried.join('; ')}. To fix: ${howToFix(build, platform)}`,
    tried,
  );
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

module.exports = { BUILDS, LOAD_OPTIONS, candidates, prototypes, open };
