"""The Linux wheel's platform tag, checked against the libraries it carries.

A manylinux_2_<y> wheel promises to load on any x86-64 Linux with glibc 2.<y>
or later: its libraries may need no glibc symbol version above GLIBC_2.<y>,
no C++ runtime version above what that policy's reference system ships, and
no library but the few every such system has. The tag is set here by hand
(TAG_GLIBC) and the packer fails when the libraries need more, so that a new
symbol version cannot raise the floor without the tag following.

The versions each library needs come from readelf (binutils): its version
needs section, the list the loader checks when it opens the file.
"""
import os
import re
import subprocess
import sys

# The glibc the tag names. The libraries need GLIBC_2.34 (glibc 2.34 moved
# the pthread calls into libc.so.6 under that version): glibc 2.34 or later,
# as on Debian 12, Ubuntu 22.04 and RHEL 9. Raise it, and the tag with it,
# when the packer says the libraries need more.
TAG_GLIBC = (2, 34)

# The C++ runtime a manylinux_2_34 system ships (GCC 11's libstdc++ and
# libgcc_s: the policy's x86-64 limits; they follow TAG_GLIBC), and the
# libraries such a wheel may need from the system.
_RUNTIME_LIMITS = {"GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)}
_RUNTIME_OTHER = {"CXXABI_TM_1", "CXXABI_FLOAT128"}
_SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                     "libgcc_s.so.1", "libstdc++.so.6"}
# The older names of the same promise (PEP 600), for the tags they cover.
_LEGACY_ALIASES = [((2, 5), "manylinux1"), ((2, 12), "manylinux2010"), ((2, 17), "manylinux2014")]


def _version(text):
    return tuple(int(number) for number in text.split("."))


def version_needs(readelf_output):
    """{library: [version name, ...]} from `readelf --version-info` output:
    its version needs section, one "File:" line per library, then a "Name:"
    line per version needed from it."""
    needs = {}
    library = None
    in_needs = False
    for line in readelf_output.splitlines():
        if line.startswith("Version needs section"):
            in_needs = True
        elif line and not line.startswith(" "):
            in_needs = False
        elif in_needs:
            file_match = re.search(r"File: (\S+)", line)
            name_match = re.search(r"Name: (\S+)", line)
            if file_match:
                library = file_match.group(1)
                needs.setdefault(library, [])
            elif name_match and library:
                needs[library].append(name_match.group(1))
    return needs


def needed_libraries(readelf_output):
    """The NEEDED entries of `readelf --dynamic` output."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf_output)


def faults(name, needs, needed, glibc=TAG_GLIBC):
    """What keeps a library of `needs` (version_needs) and `needed`
    (needed_libraries) from the manylinux_2_<glibc> tag: a list of lines,
    empty when it fits."""
    found = []
    for library in needed:
        if library not in _SYSTEM_LIBRARIES:
            found.append("%s needs %s, which a manylinux system need not have" % (name, library))
    for versions in needs.values():
        for version in versions:
            kind, _, number = version.partition("_")
            if version in _RUNTIME_OTHER or not re.fullmatch(r"[0-9.]+", number):
                continue
            if kind == "GLIBC" and _version(number) > glibc:
                found.append("%s needs %s: the tag names glibc %d.%d" % ((name, version) + tuple(glibc)))
            elif kind in _RUNTIME_LIMITS and _version(number) > _RUNTIME_LIMITS[kind]:
                found.append("%s needs %s, above what a manylinux_%d_%d system's C++ runtime has"
                             % ((name, version) + tuple(glibc)))
    return found


def glibc_floor(needs):
    """The highest GLIBC_x.y of `needs`, as (x, y), or None."""
    versions = [_version(v.partition("_")[2]) for vs in needs.values() for v in vs
                if v.startswith("GLIBC_") and re.fullmatch(r"GLIBC_[0-9.]+", v)]
    return max(versions) if versions else None


def tag(glibc=TAG_GLIBC):
    """The platform tag for glibc (x, y): manylinux_x_y_x86_64, with the
    legacy alias that covers it first where one does."""
    tags = ["manylinux_%d_%d_x86_64" % tuple(glibc)]
    tags += ["%s_x86_64" % alias for floor, alias in _LEGACY_ALIASES if tuple(glibc) <= floor][:1]
    return ".".join(tags)


def _readelf(option, path):
    try:
        return subprocess.run(["readelf", option, "--wide", path], check=True, capture_output=True,
                              text=True, env=dict(os.environ, LC_ALL="C")).stdout
    except FileNotFoundError:
        raise RuntimeError("readelf not found: the Linux wheel's check needs binutils "
                           "(apt-get install binutils)") from None


def check(paths):
    """The tag for the libraries at `paths` (name: file), after checking
    each against it with readelf. Raises RuntimeError naming every fault."""
    found = []
    floor = None
    for name, path in sorted(paths.items()):
        needs = version_needs(_readelf("--version-info", path))
        found += faults(name, needs, needed_libraries(_readelf("--dynamic", path)))
        floor = max(filter(None, (floor, glibc_floor(needs))), default=None)
    if found:
        raise RuntimeError("the Linux libraries do not fit the wheel's tag %s:\n  %s\n(raise TAG_GLIBC in %s "
                           "to what they need, or keep the libraries from the newer versions)"
                           % (tag(), "\n  ".join(found), os.path.abspath(__file__)))
    if floor and floor < TAG_GLIBC:
        print("the Linux libraries need glibc %d.%d only: the tag %s could name it" % (floor + (tag(),)),
              file=sys.stderr)
    return tag()
