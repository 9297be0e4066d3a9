#!/usr/bin/env bash
# The Python packages, made by the kit's own build backend
# (bindings/python/build_backend) from the native folder:
#
#   OUT/tavrix-<ver>-py3-none-manylinux_2_<y>_x86_64.whl   Linux x86-64
#   OUT/tavrix-<ver>-py3-none-win32.whl                    32-bit Windows
#   OUT/tavrix-<ver>.tar.gz                                the sdist
#
# Each wheel carries its platform's three libraries; the Linux one fails to
# build when the libraries need a newer glibc than its tag names
# (build_backend/tavrix_manylinux.py). Byte for byte the same from the same
# commit and SOURCE_DATE_EPOCH (the commit's time when unset).
#
# Usage: tools/release/python.sh NATIVE OUT
set -euo pipefail
# shellcheck source=packer-start.bash
source "$(dirname "$0")/packer-start.bash"
export PYTHONDONTWRITEBYTECODE=1

cd "${source_dir}/bindings/python/build_backend"
python3 - "${native}" "${out}" <<'EOF'
import sys

import tavrix_build

native, out = sys.argv[1:]
try:
    for platform in ("linux-x64", "win32-ia32"):
        print(tavrix_build.build_wheel(out, {"native": native, "platform": platform}))
    print(tavrix_build.build_sdist(out))
except RuntimeError as error:  # a library missing, of another platform, or above the tag
    sys.exit("python.sh: %s" % error)
EOF
