#!/usr/bin/env python3
"""Makes the release a second time, from the same source tree, into a folder
of its own (so every build path differs from the first run's) and with the
first run's SOURCE_DATE_EPOCH, read from its Linux tarball:

    second_release.py ARTIFACTS SOURCE_DIR OUT
"""
import os
import shutil
import subprocess
import sys

from release_files import source_date_epoch


def main(artifacts, source, out):
    epoch = source_date_epoch(artifacts)
    if os.path.realpath(out) == os.path.realpath(artifacts):
        raise SystemExit("the second release must go to another folder than %s" % artifacts)
    # The scratch folder too: the run builds everything anew, as the first did.
    for stale in (out, out + ".scratch"):
        shutil.rmtree(stale, ignore_errors=True)
    environment = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
    print("SOURCE_DATE_EPOCH=%d %s/tools/release.sh %s" % (epoch, source, out), flush=True)
    return subprocess.run([os.path.join(source, "tools", "release.sh"), out], env=environment,
                          timeout=600).returncode


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print("usage: second_release.py ARTIFACTS SOURCE_DIR OUT", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
