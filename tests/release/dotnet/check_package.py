#!/usr/bin/env python3
"""Checks that the NuGet package in ARTIFACTS is laid out as NuGet reads it:
one Tavrix.<version>.nupkg, its version the project's; the .nuspec at the
root with that id and version; [Content_Types].xml naming every extension;
_rels/.rels pointing at the .nuspec; the assembly in lib/net45/ under a
name no native file shares, even ignoring case; each build's native file in
runtimes/<rid>/native/<build>/ under the name the kit's DllImports ask for,
of that platform's machine, and the right build; the entries sorted, one
time stamp, no folders, no paths outside the package.

    check_package.py ARTIFACTS SOURCE_DIR
"""
import glob
import os
import re
import struct
import sys
import zipfile
import xml.etree.ElementTree as ElementTree

NUSPEC = "{http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd}"
TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"
RELATIONSHIPS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
MANIFEST = "http://schemas.microsoft.com/packaging/2010/07/manifest"
ASSEMBLY = "lib/net45/Tavrix.Net.dll"
# (rid, build): the file, and its ELF class and machine or PE machine.
NATIVE = {
    ("linux-x64", "threaded"): ("libtavrix.so", ("ELF", 2, 62)),
    ("linux-x64", "direct"): ("libtavrix.so", ("ELF", 2, 62)),
    ("linux-x64", "session"): ("libtavrix-session.so", ("ELF", 2, 62)),
    ("win-x86", "threaded"): ("tavrix.dll", ("PE", 0x14c)),
    ("win-x86", "direct"): ("tavrix.dll", ("PE", 0x14c)),
    ("win-x86", "session"): ("tavrix-session.dll", ("PE", 0x14c)),
}
# What tells the builds apart: the threaded build alone exports Mem_Close,
# the session build alone Tavrix_Open.
EXPORTS = {"threaded": (b"Mem_Close\0", b"Tavrix_Open\0"), "direct": (None, b"Mem_Close\0"),
           "session": (b"Tavrix_Open\0", b"Mem_Close\0")}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def machine(data):
    if data[:4] == b"\x7fELF":
        return ("ELF", data[4], struct.unpack_from("<H", data, 18)[0])
    if data[:2] == b"MZ":
        at = struct.unpack_from("<I", data, 0x3C)[0]
        if data[at:at + 4] == b"PE\0\0":
            return ("PE", struct.unpack_from("<H", data, at + 4)[0])
    return None


def main(artifacts, source_dir):
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as file:
        version = re.search(r"project\(tavrix VERSION ([0-9.]+)", file.read()).group(1)
    found = glob.glob(os.path.join(artifacts, "*.nupkg"))
    if not check([os.path.basename(path) for path in found] == ["Tavrix.%s.nupkg" % version],
                 "one package, Tavrix.%s.nupkg: %s" % (version, found)):
        return 1
    with zipfile.ZipFile(found[0]) as package:
        infos = package.infolist()
        names = [info.filename for info in infos]
        data = {name: package.read(name) for name in names}
    check(names == sorted(names), "entries sorted")
    check(len({info.date_time for info in infos}) == 1, "one time stamp")
    check(len(set(names)) == len(names), "no name twice")
    for name in names:
        check(not name.endswith("/") and not name.startswith("/") and ".." not in name.split("/")
              and "\\" not in name, "a file inside the package: %s" % name)
    folders = {}
    for name in names:
        folders.setdefault((os.path.dirname(name), os.path.basename(name).lower()), []).append(name)
    check(all(len(same) == 1 for same in folders.values()), "no two names of a folder differ only in case")

    manifests = [name for name in names if "/" not in name and name.endswith(".nuspec")]
    if check(manifests == ["Tavrix.nuspec"], "the .nuspec at the root: %s" % manifests):
        metadata = ElementTree.fromstring(data["Tavrix.nuspec"]).find(NUSPEC + "metadata")
        value = lambda tag: (metadata.findtext(NUSPEC + tag) or "").strip()
        check(value("id") == "Tavrix", "id Tavrix: %s" % value("id"))
        check(value("version") == version, "version %s: %s" % (version, value("version")))
        for tag in ("authors", "description"):
            check(value(tag), "a %s" % tag)
        license = metadata.find(NUSPEC + "license")
        check(license is not None and license.get("type") == "file" and license.text in names,
              "a license file in the package")
        groups = [group.get("targetFramework") for group in metadata.iter(NUSPEC + "group")]
        check(groups == [".NETFramework4.5"], "the dependency group of lib/net45/: %s" % groups)

    types = ElementTree.fromstring(data.get("[Content_Types].xml", b"<x/>"))
    extensions = {element.get("Extension").lower() for element in types.iter(TYPES + "Default")}
    overrides = {element.get("PartName") for element in types.iter(TYPES + "Override")}
    for name in names:
        if name == "[Content_Types].xml":
            continue
        extension = name.rsplit(".", 1)[1].lower() if "." in name.rsplit("/", 1)[-1] else None
        check(extension in extensions or "/" + name in overrides, "a content type for %s" % name)
    targets = [element.get("Target") for element in
               ElementTree.fromstring(data.get("_rels/.rels", b"<x/>")).iter(RELATIONSHIPS + "Relationship")
               if element.get("Type") == MANIFEST]
    check(targets == ["/Tavrix.nuspec"], "_rels/.rels points at the .nuspec: %s" % targets)

    check(ASSEMBLY in names and data[ASSEMBLY][:2] == b"MZ", "the assembly " + ASSEMBLY)
    check([name for name in names if name.startswith("lib/")] == [ASSEMBLY, "lib/net45/Tavrix.Net.xml"],
          "lib/ holds the assembly and its documentation only")
    natives = {os.path.basename(name).lower() for name in names if name.startswith("runtimes/")}
    for name in names:
        if name.startswith("lib/") and name.lower().endswith(".dll"):
            check(os.path.basename(name).lower() not in natives, "%s shares no native file's name" % name)
    for (rid, build), (file, kind) in NATIVE.items():
        name = "runtimes/%s/native/%s/%s" % (rid, build, file)
        if not check(name in data, "%s in the package" % name):
            continue
        check(machine(data[name]) == kind, "%s is %s: %s" % (name, kind, machine(data[name])))
        present, absent = EXPORTS[build]
        check(present is None or present in data[name], "%s is the %s build" % (name, build))
        check(absent not in data[name], "%s is not another build" % name)
    expected = {"runtimes/%s/native/%s/%s" % (rid, build, file) for (rid, build), (file, _) in NATIVE.items()}
    check({name for name in names if name.startswith("runtimes/")} == expected, "runtimes/ holds the six files only")

    for failure in failures:
        print("not ok: " + failure)
    print("%s: %d entries, %s" % (os.path.basename(found[0]), len(names),
                                  "laid out as NuGet reads it" if not failures else "%d faults" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: check_package.py ARTIFACTS SOURCE_DIR", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
