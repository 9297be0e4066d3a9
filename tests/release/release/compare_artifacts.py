#!/usr/bin/env python3
"""Two release folders made from one commit with one SOURCE_DATE_EPOCH hold
the same files, byte for byte:

    compare_artifacts.py FIRST SECOND

For each artifact that differs it says where: in an archive (tar, zip and the
formats that are zips: wheels, .nupkg) the entries one has and the other has
not, their order, and each entry's fields and contents that differ, nested
archives included; in any other file the first differing byte and how many
differ.
"""
import gzip
import hashlib
import io
import os
import sys
import tarfile
import zipfile

TAR_SUFFIXES = (".tar.gz", ".tgz")
ZIP_SUFFIXES = (".zip", ".whl", ".nupkg")
SHOWN = 25  # lines of hints at most per artifact


def pe_fields(data):
    """Where a PE file keeps the fields a build time changes: {name: (start, end)}."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        return {}
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        return {}
    optional = pe + 24
    return {"the PE header's time stamp": (pe + 8, pe + 12),
            "the PE header's checksum": (optional + 64, optional + 68)}


def byte_hints(first, second):
    if len(first) != len(second):
        hints = ["%d bytes, then %d" % (len(first), len(second))]
    else:
        hints = []
    common = min(len(first), len(second))
    offsets = [i for i in range(common) if first[i] != second[i]]
    if offsets:
        hints.append("%d of the first %d bytes differ, the first at offset %d (0x%x)"
                     % (len(offsets), common, offsets[0], offsets[0]))
    for name, (start, end) in pe_fields(first).items():
        if first[start:end] != second[start:end]:
            hints.append("%s: %d, then %d" % (name, int.from_bytes(first[start:end], "little"),
                                              int.from_bytes(second[start:end], "little")))
    return hints


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def content_hints(name, first, second):
    """Hints for two versions of one entry's contents."""
    if first == second:
        return []
    inner = nested_hints(name, first, second)
    return inner if inner else ["%s: contents differ: %s" % (name, "; ".join(byte_hints(first, second)))]


def nested_hints(name, first, second):
    try:
        if name.endswith(TAR_SUFFIXES):
            hints = tar_hints(first, second)
        elif name.endswith(ZIP_SUFFIXES):
            hints = zip_hints(first, second)
        else:
            return []
    except (tarfile.TarError, zipfile.BadZipFile, OSError, EOFError) as error:
        return ["%s: not readable as an archive (%s)" % (name, error)]
    return ["%s: %s" % (name, hint) for hint in hints]


def field_hints(differences):
    """One line per field and pair of values, naming the entries that show it:
    one cause (a time stamp, a mode) differs in many entries alike."""
    grouped = {}
    for entry, field, first, second in differences:
        grouped.setdefault((field, repr(first), repr(second)), []).append(entry)
    hints = []
    for (field, first, second), entries in grouped.items():
        shown = ", ".join(entries[:3]) + (", ..." if len(entries) > 3 else "")
        hints.append("%s %s, then %s: %d entries (%s)" % (field, first, second, len(entries), shown))
    return hints


def order_and_presence(first_names, second_names):
    hints = []
    only_first = [n for n in first_names if n not in set(second_names)]
    only_second = [n for n in second_names if n not in set(first_names)]
    if only_first:
        hints.append("only in the first: %s" % ", ".join(only_first[:10]))
    if only_second:
        hints.append("only in the second: %s" % ", ".join(only_second[:10]))
    common_first = [n for n in first_names if n in set(second_names)]
    common_second = [n for n in second_names if n in set(first_names)]
    if common_first != common_second:
        at = next(i for i, (a, b) in enumerate(zip(common_first, common_second)) if a != b)
        hints.append("the entries lie in another order, from the %dth: %s, then %s"
                     % (at + 1, common_first[at], common_second[at]))
    return hints


def gzip_header_hints(first, second):
    hints = []
    # RFC 1952: flags at byte 3 (0x08: a file name follows), time at 4..7.
    if first[3] != second[3]:
        hints.append("gzip header flags %#x, then %#x (0x08: a file name)" % (first[3], second[3]))
    if first[4:8] != second[4:8]:
        hints.append("gzip header time %d, then %d (gzip -n leaves it 0)"
                     % (int.from_bytes(first[4:8], "little"), int.from_bytes(second[4:8], "little")))
    return hints


def tar_hints(first, second):
    hints = []
    if first[:2] == b"\x1f\x8b" and second[:2] == b"\x1f\x8b":
        hints += gzip_header_hints(first, second)
        first, second = gzip.decompress(first), gzip.decompress(second)
    with tarfile.open(fileobj=io.BytesIO(first)) as a, tarfile.open(fileobj=io.BytesIO(second)) as b:
        members_a = {m.name: m for m in a.getmembers()}
        members_b = {m.name: m for m in b.getmembers()}
        hints += order_and_presence(list(members_a), list(members_b))
        differences = []
        for name, ma in members_a.items():
            mb = members_b.get(name)
            if mb is None:
                continue
            for field in ("type", "mode", "uid", "gid", "uname", "gname", "mtime", "linkname", "size"):
                va, vb = getattr(ma, field), getattr(mb, field)
                if va != vb:
                    differences.append((name, field, va, vb))
            if ma.isfile() and mb.isfile():
                hints += content_hints(name, a.extractfile(ma).read(), b.extractfile(mb).read())
        hints += field_hints(differences)
        if not hints and first != second:
            hints.append("the entries are alike; the tar's own records differ (format, padding): "
                         + "; ".join(byte_hints(first, second)))
    return hints


def zip_hints(first, second):
    hints = []
    with zipfile.ZipFile(io.BytesIO(first)) as a, zipfile.ZipFile(io.BytesIO(second)) as b:
        infos_a = {i.filename: i for i in a.infolist()}
        infos_b = {i.filename: i for i in b.infolist()}
        hints += order_and_presence(list(infos_a), list(infos_b))
        differences = []
        for name, ia in infos_a.items():
            ib = infos_b.get(name)
            if ib is None:
                continue
            for field in ("date_time", "external_attr", "create_system", "extra", "flag_bits",
                          "compress_type", "comment", "file_size"):
                va, vb = getattr(ia, field), getattr(ib, field)
                if va != vb:
                    differences.append((name, field, va, vb))
            data_a, data_b = a.read(name), b.read(name)
            hints += content_hints(name, data_a, data_b)
            if data_a == data_b and ia.compress_size != ib.compress_size:
                differences.append((name, "the same contents compressed to", ia.compress_size,
                                    ib.compress_size))
        hints += field_hints(differences)
        if a.comment != b.comment:
            hints.append("archive comment %r, then %r" % (a.comment, b.comment))
    if not hints:
        hints.append("the entries are alike; the zip's own records differ: "
                     + "; ".join(byte_hints(first, second)))
    return hints


def main(first_folder, second_folder):
    first_names = sorted(os.listdir(first_folder))
    second_names = sorted(os.listdir(second_folder))
    faults = 0
    for name in sorted(set(first_names) | set(second_names)):
        if name not in second_names or name not in first_names:
            where = first_folder if name in first_names else second_folder
            print("not ok %s: only in %s" % (name, where))
            faults += 1
            continue
        with open(os.path.join(first_folder, name), "rb") as a, \
                open(os.path.join(second_folder, name), "rb") as b:
            first, second = a.read(), b.read()
        if first == second:
            print("ok %s (%d bytes, sha256 %s...)" % (name, len(first), digest(first)))
            continue
        faults += 1
        print("not ok %s differs:" % name)
        hints = nested_hints(name, first, second) or byte_hints(first, second)
        for hint in hints[:SHOWN]:
            print("    " + hint)
        if len(hints) > SHOWN:
            print("    ... and %d more" % (len(hints) - SHOWN))
    print("%d artifacts compared, %d differ or are missing" % (len(set(first_names) | set(second_names)),
                                                               faults))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: compare_artifacts.py FIRST SECOND", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
