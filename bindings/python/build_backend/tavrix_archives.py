"""The wheel and the sdist as archives that come out byte for byte the same
from the same files: entries in a fixed order, every time stamp
SOURCE_DATE_EPOCH (1980-01-01 when it is unset, the first day a zip can
hold), fixed modes and no owner, nothing of the building machine.

Contents are lists of (name in the archive, bytes, executable).
"""
import base64
import gzip
import hashlib
import io
import os
import tarfile
import time
import zipfile

_ZIP_FIRST_DAY = 315532800  # 1980-01-01 00:00:00 UTC


def epoch():
    """SOURCE_DATE_EPOCH, or the zip format's first day."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    return max(int(value), _ZIP_FIRST_DAY) if value else _ZIP_FIRST_DAY


def _mode(executable):
    return 0o755 if executable else 0o644


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _wheel_file(tags, purelib):
    lines = ["Wheel-Version: 1.0", "Generator: tavrix_build", "Root-Is-Purelib: %s" % str(purelib).lower()]
    python, abi, platforms = tags.split("-")
    lines += ["Tag: %s-%s-%s" % (python, abi, platform) for platform in platforms.split(".")]
    return ("\n".join(lines) + "\n").encode("ascii")


def write_wheel(path, contents, dist_info, metadata, tags, purelib):
    """Writes the wheel at `path`: `contents` sorted by name, then the
    dist-info's METADATA, WHEEL and the RECORD of every file, last as the
    format asks. `tags` is the wheel's tag triple ("py3-none-win32", the
    platforms joined by dots)."""
    entries = sorted(contents)
    entries += [(dist_info + "/METADATA", metadata, False),
                (dist_info + "/WHEEL", _wheel_file(tags, purelib), False)]
    record = [_record_line(name, data) for name, data, _ in entries] + [dist_info + "/RECORD,,"]
    entries.append((dist_info + "/RECORD", ("\n".join(record) + "\n").encode("utf-8"), False))
    stamp = time.gmtime(epoch())[:6]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, executable in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below are read
            info.external_attr = (0o100000 | _mode(executable)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)


def write_sdist(path, base, contents):
    """Writes the sdist at `path`: a pax tar under the folder `base`,
    gzipped without the file's name or time in the gzip header."""
    stamp = epoch()
    with open(path, "wb") as file, \
            gzip.GzipFile(filename="", mode="wb", fileobj=file, mtime=stamp) as packed, \
            tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for name, data, executable in sorted(contents):
            info = tarfile.TarInfo(base + "/" + name)
            info.size = len(data)
            info.mtime = stamp
            info.mode = _mode(executable)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            archive.addfile(info, io.BytesIO(data))
