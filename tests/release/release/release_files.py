"""What the release tests share: finding an artifact by its pattern, and the
SOURCE_DATE_EPOCH a release folder was made with."""
import glob
import os
import tarfile


def artifact(folder, pattern):
    """The one file of `folder` whose name matches `pattern`."""
    found = glob.glob(os.path.join(folder, pattern))
    if len(found) != 1:
        raise SystemExit("expected one %s in %s, found %d" % (pattern, folder, len(found)))
    return found[0]


def source_date_epoch(folder):
    """The time every entry of the Linux tarball carries: the release's
    SOURCE_DATE_EPOCH, whichever it was."""
    with tarfile.open(artifact(folder, "tavrix-*-linux-x86_64.tar.gz")) as tarball:
        times = {member.mtime for member in tarball.getmembers()}
    if len(times) != 1:
        raise SystemExit("the Linux tarball's entries carry %d times, not one" % len(times))
    return times.pop()
