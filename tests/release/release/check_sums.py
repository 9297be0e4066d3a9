#!/usr/bin/env python3
"""The release folder's SHA256SUMS names every other file of the folder once,
sorted by name, in sha256sum's format, each with the digest of its bytes:

    check_sums.py ARTIFACTS
"""
import hashlib
import os
import re
import sys

LINE = re.compile(r"^([0-9a-f]{64})  ([^/\n]+)$")


def main(folder):
    with open(os.path.join(folder, "SHA256SUMS"), encoding="utf-8") as sums:
        lines = sums.read().splitlines()
    faults = []
    listed = []
    for line in lines:
        matched = LINE.match(line)
        if not matched:
            faults.append("not a sha256sum line: %r" % line)
            continue
        digest, name = matched.groups()
        listed.append(name)
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            faults.append("%s is listed but not in the folder" % name)
            continue
        with open(path, "rb") as file:
            actual = hashlib.sha256(file.read()).hexdigest()
        if actual != digest:
            faults.append("%s: listed %s, its bytes give %s" % (name, digest, actual))
    if listed != sorted(listed):
        faults.append("the names are not sorted: %s" % listed)
    files = sorted(name for name in os.listdir(folder) if name != "SHA256SUMS")
    for name in sorted(set(files) - set(listed)):
        faults.append("%s is in the folder but not listed" % name)
    if len(set(listed)) != len(listed):
        faults.append("a name is listed twice: %s" % listed)
    for fault in faults:
        print("not ok " + fault)
    print("%d files listed, %d faults" % (len(listed), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_sums.py ARTIFACTS", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
