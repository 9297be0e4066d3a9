'use strict';
// Which machine a library file is built for, read from its header, and
// whether this Node.js can load it. The loaders' own words for a file of the
// wrong bitness (Windows' error 193, "wrong ELF class") say neither what the
// file is nor what to do; load() says both.
const fs = require('node:fs');

// e_machine of an ELF header, IMAGE_FILE_HEADER.Machine of a PE one, and
// process.arch, each to one name.
const ELF_MACHINES = { 3: 'ia32', 8: 'mips', 20: 'ppc', 21: 'ppc64', 22: 's390x', 40: 'arm', 62: 'x64', 183: 'arm64', 243: 'riscv64', 258: 'loong64' };
const PE_MACHINES = { 0x14c: 'ia32', 0x8664: 'x64', 0x1c4: 'arm', 0xaa64: 'arm64' };
const ARCH_NAMES = {
  ia32: '32-bit x86',
  x64: '64-bit x86-64',
  arm: '32-bit ARM',
  arm64: '64-bit ARM',
  mips: 'MIPS',
  ppc: '32-bit PowerPC',
  ppc64: '64-bit PowerPC',
  s390x: '64-bit s390x',
  riscv64: '64-bit RISC-V',
  loong64: '64-bit LoongArch',
};

const HEADER_BYTES = 4096; // a PE header lies within the first page

function readHead(file) {
  let handle;
  try {
    handle = fs.openSync(file, 'r');
    const head = Buffer.alloc(HEADER_BYTES);
    return head.subarray(0, fs.readSync(handle, head, 0, HEADER_BYTES, 0));
  } catch {
    return null; // unreadable: nothing to tell
  } finally {
    if (handle !== undefined) fs.closeSync(handle);
  }
}

// { format: 'elf' | 'pe', bits: 32 | 64, arch } of a library file, arch a
// process.arch name where it maps to one (else 'machine 0x..'); null for a
// file that is neither (or cannot be read).
function fileMachine(file) {
  const head = readHead(file);
  if (!head) return null;
  if (head.length >= 20 && head.readUInt32BE(0) === 0x7f454c46) {
    const bits = head[4] === 2 ? 64 : 32;
    const machine = head[5] === 2 ? head.readUInt16BE(18) : head.readUInt16LE(18);
    return { format: 'elf', bits, arch: ELF_MACHINES[machine] || `machine 0x${machine.toString(16)}` };
  }
  if (head.length >= 0x40 && head.toString('latin1', 0, 2) === 'MZ') {
    const pe = head.readUInt32LE(0x3c);
    if (pe + 6 > head.length || head.readUInt32BE(pe) !== 0x50450000) return null;
    const machine = head.readUInt16LE(pe + 4);
    const arch = PE_MACHINES[machine] || `machine 0x${machine.toString(16)}`;
    return { format: 'pe', bits: arch === 'ia32' || arch === 'arm' ? 32 : 64, arch };
  }
  return null;
}

function describeFile({ format, bits, arch }) {
  const kind = format === 'pe' ? 'Windows DLL' : 'ELF library (Linux)';
  return ARCH_NAMES[arch] ? `a ${ARCH_NAMES[arch]} ${kind}` : `a ${bits}-bit ${kind} for ${arch}`;
}

const PLATFORM_NAMES = { linux: 'Linux', win32: 'Windows', darwin: 'macOS', freebsd: 'FreeBSD', openbsd: 'OpenBSD' };

function describeProcess(platform, arch) {
  return `a ${ARCH_NAMES[arch] || arch} Node.js on ${PLATFORM_NAMES[platform] || platform}`;
}

// What to install or run instead, for a Node.js of `platform` and `arch`.
function whatToUse(platform, arch) {
  if (platform === 'win32' && arch === 'ia32') {
    return "use the 32-bit DLL: this package's own (prebuilds/win32-ia32, found when no other place names one) or the release's Windows zip";
  }
  if (platform === 'win32') {
    return 'tavrix DLLs are 32-bit only: install the 32-bit (x86) Node.js for Windows and run the program in it';
  }
  if (platform === 'linux' && arch === 'x64') {
    return "use the 64-bit x86-64 Linux library: this package's own (prebuilds/linux-x64, found when no other place names one) or the release's Linux tarball";
  }
  return (
    'tavrix ships libraries for Linux x86-64 and 32-bit Windows only: run the program in a 64-bit Node.js on ' +
    'Linux x86-64 (a 32-bit one on Windows), or build the library for this machine from its source and name it'
  );
}

// Why `file` cannot load into a Node.js of `platform` and `arch`: { is,
// message }, `is` what the file is ('a 32-bit x86 Windows DLL'), the message
// what the file and the process are and what to use instead; null when its
// header fits (or is not one this reads).
function mismatch(file, platform, arch) {
  const found = fileMachine(file);
  if (!found) return null;
  const format = platform === 'win32' ? 'pe' : 'elf';
  if (found.format === format && found.arch === arch) return null;
  const is = describeFile(found);
  const message = `${file} is ${is}, and this is ${describeProcess(platform, arch)}: it cannot load it. To fix: ${whatToUse(platform, arch)}`;
  return { is, message };
}

module.exports = { fileMachine, mismatch, whatToUse, describeProcess };
