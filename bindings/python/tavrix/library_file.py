"""What a library file is built for, read from its header, and what this
process can load: a loader that meets a file of another bitness or machine
says only "wrong ELF class" or error 193, so the kit reads the header itself
to say which file is wrong and why.

Standard library only and no import of the package, so the build backend
loads this file by its path to check the libraries it packs.
"""
import os
import platform
import struct
from typing import NamedTuple, Optional, Union

_ELF_MACHINES = {3: "i386", 62: "x86-64", 40: "arm", 183: "aarch64", 8: "mips", 20: "ppc",
                 21: "ppc64", 22: "s390", 243: "riscv"}
_PE_MACHINES = {0x14C: "i386", 0x8664: "x86-64", 0x1C0: "arm", 0x1C4: "arm", 0xAA64: "aarch64"}
_PE32_MAGIC, _PE32_PLUS_MAGIC = 0x10B, 0x20B


class Target(NamedTuple):
    """A kind of library file, or of process: "ELF" or "PE", 32 or 64 bits,
    and the machine ("i386", "x86-64", "aarch64", ...)."""
    format: str
    bits: int
    machine: str


def _elf(header: bytes) -> Optional[Target]:
    if len(header) < 20 or header[4] not in (1, 2) or header[5] not in (1, 2):
        return None
    order = "<" if header[5] == 1 else ">"
    (machine,) = struct.unpack_from(order + "H", header, 18)
    return Target("ELF", 32 if header[4] == 1 else 64, _ELF_MACHINES.get(machine, "machine %d" % machine))


def _pe(header: bytes) -> Optional[Target]:
    if len(header) < 0x40:
        return None
    (offset,) = struct.unpack_from("<I", header, 0x3C)
    if len(header) < offset + 26 or header[offset:offset + 4] != b"PE\0\0":
        return None
    (machine,) = struct.unpack_from("<H", header, offset + 4)
    (magic,) = struct.unpack_from("<H", header, offset + 24)  # the optional header's first field
    if magic not in (_PE32_MAGIC, _PE32_PLUS_MAGIC):
        return None
    return Target("PE", 32 if magic == _PE32_MAGIC else 64,
                  _PE_MACHINES.get(machine, "machine 0x%x" % machine))


def built_for(path: Union[str, "os.PathLike[str]"]) -> Optional[Target]:
    """What the file at `path` is built for, or None when it is no ELF or PE
    file (or cannot be read)."""
    try:
        with open(path, "rb") as file:
            header = file.read(4096)
    except OSError:
        return None
    if header[:4] == b"\x7fELF":
        return _elf(header)
    if header[:2] == b"MZ":
        return _pe(header)
    return None


def this_process() -> Target:
    """What this interpreter's process loads: its pointer size decides the
    bits (a 32-bit Python on 64-bit Windows reports the system's AMD64)."""
    bits = struct.calcsize("P") * 8
    machine = platform.machine().lower()
    if machine in ("x86_64", "amd64", "i386", "i486", "i586", "i686", "x86"):
        machine = "x86-64" if bits == 64 else "i386"
    elif machine in ("arm64", "aarch64", "armv8l", "armv7l", "arm"):
        machine = "aarch64" if bits == 64 else "arm"
    return Target("PE" if os.name == "nt" else "ELF", bits, machine)


def describe(target: Target) -> str:
    """The target in words: "a 32-bit Windows DLL (PE32, i386)"."""
    if target.format == "PE":
        return "a %d-bit Windows DLL (%s, %s)" % (target.bits, "PE32" if target.bits == 32 else "PE32+",
                                                  target.machine)
    return "a %d-bit ELF library (ELFCLASS%d, %s)" % (target.bits, target.bits, target.machine)


def describe_process(target: Target) -> str:
    """This process in words: "a 64-bit Python on Linux (x86-64)"."""
    return "a %d-bit Python on %s (%s)" % (target.bits, "Windows" if target.format == "PE" else "Linux",
                                           target.machine)
