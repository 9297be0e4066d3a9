#!/usr/bin/env python3
"""The release's Windows zip holds what CPack's zip of the same tree holds
(the windows build's `package` target, which package.windows_zip tests):
the same entries, each with the same contents and Unix mode.

    zip_as_cpack.py ARTIFACTS CPACK WINDOWS_TREE WORK

WINDOWS_TREE is a Windows release build tree of the same commit (the second
release run's); CPack packs it into WORK with the release's
SOURCE_DATE_EPOCH, so that its stripped DLLs carry the same time stamp.
"""
import os
import shutil
import subprocess
import sys
import zipfile

from release_files import artifact, source_date_epoch


def entries(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: (info.external_attr >> 16, archive.read(info))
                for info in archive.infolist()}


def main(artifacts, cpack, tree, work):
    ours = artifact(artifacts, "tavrix-*-win32.zip")
    shutil.rmtree(work, ignore_errors=True)
    environment = dict(os.environ, SOURCE_DATE_EPOCH=str(source_date_epoch(artifacts)))
    subprocess.run([cpack, "-G", "ZIP", "--config", os.path.join(tree, "CPackConfig.cmake"), "-B", work],
                   env=environment, check=True, stdout=subprocess.DEVNULL, timeout=120)
    theirs = os.path.join(work, os.path.basename(ours))
    if not os.path.exists(theirs):
        raise SystemExit("CPack made no %s in %s: %s" % (os.path.basename(ours), work, os.listdir(work)))
    mine, cpacks = entries(ours), entries(theirs)
    faults = ["only in the release's zip: " + name for name in sorted(set(mine) - set(cpacks))]
    faults += ["only in CPack's zip: " + name for name in sorted(set(cpacks) - set(mine))]
    for name in sorted(set(mine) & set(cpacks)):
        (mode, data), (cpack_mode, cpack_data) = mine[name], cpacks[name]
        if mode != cpack_mode:
            faults.append("%s: mode %o, CPack's %o" % (name, mode, cpack_mode))
        if data != cpack_data:
            faults.append("%s: contents differ from CPack's" % name)
    for fault in faults:
        print("not ok " + fault)
    print("%d entries, as CPack's: %s" % (len(mine), "no" if faults else "yes"))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print("usage: zip_as_cpack.py ARTIFACTS CPACK WINDOWS_TREE WORK", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
