#!/usr/bin/env python3
"""Packs a folder into a zip whose bytes depend on the folder's names, file
contents and execute bits alone:

    zip_tree.py FOLDER ZIP

Every entry lies under the folder's own name, which has no entry of its own
(as CPack's zips have none); the entries are sorted by name, each folder
before what it holds; each carries
SOURCE_DATE_EPOCH as its time (in the DOS field, in UTC, and as the Unix time
of an extended time stamp, which unzip restores), a Unix mode of 755 for
folders and files with an execute bit and 644 for the rest, and no owner.
"""
import os
import stat
import struct
import sys
import time
import zipfile

# The DOS date field starts in 1980.
DOS_EPOCH = 315532800


def entries(folder):
    """(name in the zip, path) of the folder and everything under it, sorted."""
    top = os.path.basename(os.path.normpath(folder))
    found = []
    for root, folders, files in os.walk(folder):
        folders.sort()
        relative = os.path.relpath(root, folder)
        prefix = top + "/" if relative == "." else "%s/%s/" % (top, relative.replace(os.sep, "/"))
        for name in folders:
            path = os.path.join(root, name)
            if os.path.islink(path):
                sys.exit("zip_tree.py: %s is a link, which the zip cannot hold" % path)
            found.append((prefix + name + "/", path))
        for name in files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                sys.exit("zip_tree.py: %s is a link, which the zip cannot hold" % path)
            found.append((prefix + name, path))
    return sorted(found)


def zip_info(name, path, epoch):
    info = zipfile.ZipInfo(name, time.gmtime(max(epoch, DOS_EPOCH))[:6])
    info.create_system = 3  # Unix: external_attr's high half is the mode
    mode = os.lstat(path).st_mode
    if stat.S_ISDIR(mode):
        info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10  # 0x10: MS-DOS folder
    else:
        executable = mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        info.external_attr = (stat.S_IFREG | (0o755 if executable else 0o644)) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
    # Extended time stamp (0x5455): flags 1, the modification time alone.
    info.extra = struct.pack("<HHBl", 0x5455, 5, 1, epoch)
    return info


def main(folder, archive):
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    with zipfile.ZipFile(archive, "w", compresslevel=9) as out:
        for name, path in entries(folder):
            info = zip_info(name, path, epoch)
            if name.endswith("/"):
                out.writestr(info, b"")
            else:
                with open(path, "rb") as file:
                    out.writestr(info, file.read())


if __name__ == "__main__":
    if len(sys.argv) != 3 or "SOURCE_DATE_EPOCH" not in os.environ:
        print("usage: SOURCE_DATE_EPOCH=<seconds> zip_tree.py FOLDER ZIP", file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2])
