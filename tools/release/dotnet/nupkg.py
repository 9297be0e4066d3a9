#!/usr/bin/env python3
"""Writes a NuGet package: a zip of the files given, with the Open Packaging
parts NuGet reads beside them ([Content_Types].xml naming a content type for
every extension, _rels/.rels pointing at the .nuspec). Deterministic: the
entries sorted by name, each stamped with SOURCE_DATE_EPOCH (UTC, from 1980
on, as zip cannot say earlier), mode 0644, no folders, no extra fields.

    nupkg.py OUT.nupkg EPOCH NAME=FILE...

NAME is the entry's path in the package (forward slashes), FILE the file
to put there; exactly one NAME is a .nuspec at the root.
"""
import os
import sys
import time
import zipfile

RELATIONSHIPS = "application/vnd.openxmlformats-package.relationships+xml"
MANIFEST_TYPE = "http://schemas.microsoft.com/packaging/2010/07/manifest"
# The earliest time a zip entry can carry: 1980-01-01 00:00:00.
ZIP_EPOCH = 315532800


def content_types(names):
    extensions = sorted({name.rsplit(".", 1)[1].lower() for name in names if "." in name.rsplit("/", 1)[-1]})
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">',
             '  <Default Extension="rels" ContentType="%s" />' % RELATIONSHIPS]
    lines += ['  <Default Extension="%s" ContentType="application/octet" />' % extension
              for extension in extensions if extension != "rels"]
    lines.append("</Types>")
    return "\n".join(lines) + "\n"


def relationships(manifest):
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n'
            '  <Relationship Type="%s" Target="/%s" Id="Rmanifest" />\n'
            '</Relationships>\n' % (MANIFEST_TYPE, manifest))


def entry(name, stamp):
    info = zipfile.ZipInfo(name, date_time=stamp)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3
    info.external_attr = 0o100644 << 16
    return info


def main(args):
    if len(args) < 3:
        print("usage: nupkg.py OUT.nupkg EPOCH NAME=FILE...", file=sys.stderr)
        return 2
    out, epoch, pairs = args[0], int(args[1]), args[2:]
    files = {}
    for pair in pairs:
        name, _, path = pair.partition("=")
        if not name or not path or name.startswith("/") or ".." in name.split("/") or name in files:
            print("nupkg.py: bad or repeated entry %r" % pair, file=sys.stderr)
            return 2
        files[name] = path
    manifests = [name for name in files if "/" not in name and name.endswith(".nuspec")]
    if len(manifests) != 1:
        print("nupkg.py: exactly one .nuspec at the root, not %r" % manifests, file=sys.stderr)
        return 2
    parts = {name: open(path, "rb").read() for name, path in files.items()}
    parts["_rels/.rels"] = relationships(manifests[0]).encode()
    parts["[Content_Types].xml"] = content_types(list(parts)).encode()
    stamp = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    temporary = out + ".partial"
    with zipfile.ZipFile(temporary, "w") as package:
        for name in sorted(parts):
            package.writestr(entry(name, stamp), parts[name], compresslevel=9)
    os.replace(temporary, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
