#!/usr/bin/env python3
"""The Python packages of the release as files, without installing them:

    layout.py ARTIFACTS VERSION SOURCE_DIR

- each wheel's name and tags (tavrix-VERSION-py3-none-manylinux_2_<y>_x86_64
  and -win32), its WHEEL and METADATA, and a RECORD that lists every other
  entry once with its sha256 and size;
- what each carries: the package's modules as the source tree has them, and
  its platform's three libraries in tavrix/_native/<build>/, read from their
  headers: ELF 64-bit x86-64 for Linux, PE32 i386 DLLs for Windows (the
  win32 wheel cannot be installed and run here);
- the sdist: one folder tavrix-VERSION/, no owner, the backend, the package
  and the libraries' sources.
Every archive's time stamps are one and the same.
"""
import base64
import glob
import hashlib
import os
import re
import struct
import sys
import tarfile
import zipfile

LIBRARIES = {
    "linux": {"threaded/libtavrix.so.1", "direct/libtavrix.so", "session/libtavrix-session.so.1"},
    "win32": {"threaded/tavrix.dll", "direct/tavrix.dll", "session/tavrix-session.dll"},
}


def elf64_x86_64(data):
    return (len(data) >= 20 and data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1
            and struct.unpack_from("<H", data, 18)[0] == 62)


def pe32_i386(data):
    if data[:2] != b"MZ" or len(data) < 0x40:
        return False
    (offset,) = struct.unpack_from("<I", data, 0x3C)
    if len(data) < offset + 26:
        return False
    (machine,) = struct.unpack_from("<H", data, offset + 4)
    (magic,) = struct.unpack_from("<H", data, offset + 24)
    return data[offset:offset + 4] == b"PE\0\0" and machine == 0x14C and magic == 0x10B


class Faults(list):
    def check(self, condition, text):
        if not condition:
            self.append(text)


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def package_modules(source):
    folder = os.path.join(source, "bindings", "python", "tavrix")
    modules = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(folder, name), "rb") as file:
                modules["tavrix/" + name] = file.read()
    return modules


def check_wheel(path, version, platform, modules, faults):
    name = os.path.basename(path)
    tags = re.fullmatch(r"tavrix-%s-(py3)-(none)-(.+)\.whl" % re.escape(version), name)
    faults.check(tags, "%s: not a tavrix %s wheel's name" % (name, version))
    if not tags:
        return
    dist_info = "tavrix-%s.dist-info" % version
    with zipfile.ZipFile(path) as wheel:
        entries = {info.filename: wheel.read(info) for info in wheel.infolist()}
        stamps = {info.date_time for info in wheel.infolist()}
    faults.check(len(stamps) == 1, "%s: entries of %d time stamps" % (name, len(stamps)))
    libraries = {"tavrix/_native/" + library for library in LIBRARIES[platform]}
    expected = set(modules) | libraries | {dist_info + "/" + f for f in ("METADATA", "WHEEL", "RECORD")}
    faults.check(set(entries) == expected, "%s: entries %s missing, %s not expected"
                 % (name, sorted(expected - set(entries)), sorted(set(entries) - expected)))
    for module, data in modules.items():
        faults.check(entries.get(module) == data, "%s: %s differs from the source tree's" % (name, module))
    header = "<PE32 i386 DLL>" if platform == "win32" else "<ELF 64-bit x86-64>"
    for library in sorted(libraries & set(entries)):
        fits = pe32_i386 if platform == "win32" else elf64_x86_64
        faults.check(fits(entries[library]), "%s: %s is no %s" % (name, library, header))
    wheel_file = entries.get(dist_info + "/WHEEL", b"").decode("utf-8").splitlines()
    wanted = ["Tag: %s-%s-%s" % (tags.group(1), tags.group(2), p) for p in tags.group(3).split(".")]
    faults.check([line for line in wheel_file if line.startswith("Tag: ")] == wanted,
                 "%s: WHEEL's tags are not %s" % (name, wanted))
    faults.check("Root-Is-Purelib: false" in wheel_file, "%s: WHEEL does not say platlib" % name)
    metadata = entries.get(dist_info + "/METADATA", b"").decode("utf-8").splitlines()
    faults.check("Name: tavrix" in metadata and "Version: " + version in metadata,
                 "%s: METADATA names another package or version" % name)
    record = entries.get(dist_info + "/RECORD", b"").decode("utf-8").splitlines()
    listed = sorted([record_line(e, d) for e, d in entries.items() if e != dist_info + "/RECORD"]
                    + [dist_info + "/RECORD,,"])
    faults.check(sorted(record) == listed, "%s: RECORD does not list each entry once with its hash and "
                 "size: %s" % (name, sorted(set(record) ^ set(listed))))


def check_sdist(path, version, faults):
    name = os.path.basename(path)
    base = "tavrix-%s/" % version
    with tarfile.open(path) as sdist:
        members = sdist.getmembers()
    names = {m.name for m in members}
    faults.check(all(m.name.startswith(base) and ".." not in m.name.split("/") for m in members),
                 "%s: an entry outside %s" % (name, base))
    faults.check(all(m.isfile() and m.uid == 0 and m.gid == 0 and not m.uname and not m.gname
                     for m in members), "%s: an entry not a plain file of no owner" % name)
    faults.check(len({m.mtime for m in members}) == 1, "%s: more than one time stamp" % name)
    for needed in ("PKG-INFO", "pyproject.toml", "build_backend/tavrix_build.py", "tavrix/__init__.py",
                   "source/CMakeLists.txt", "source/include/tavrix_session.h",
                   "source/session/CMakeLists.txt"):
        faults.check(base + needed in names, "%s: no %s" % (name, needed))


def main(artifacts, version, source):
    faults = Faults()
    modules = package_modules(source)
    patterns = {"linux": "tavrix-%s-py3-none-manylinux_2_*_x86_64*.whl" % version,
                "win32": "tavrix-%s-py3-none-win32.whl" % version}
    for platform, pattern in sorted(patterns.items()):
        found = glob.glob(os.path.join(artifacts, pattern))
        faults.check(len(found) == 1, "%d files match %s, not one" % (len(found), pattern))
        for path in found:
            check_wheel(path, version, platform, modules, faults)
    sdist = os.path.join(artifacts, "tavrix-%s.tar.gz" % version)
    faults.check(os.path.isfile(sdist), "no sdist %s" % sdist)
    if os.path.isfile(sdist):
        check_sdist(sdist, version, faults)
    for fault in faults:
        print(fault, file=sys.stderr)
    print("%d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
