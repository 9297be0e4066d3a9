#!/usr/bin/env bash
# The release's npm tarballs are what this tree's packer makes of the same
# libraries at the same SOURCE_DATE_EPOCH, byte for byte: the libraries and
# the epoch are taken back out of the release's tavrix tarball, packed
# again with tools/release/node.sh, and both tarballs compared.
#   reproducible.sh SOURCE_DIR ARTIFACTS WORK
set -euo pipefail
source_dir=$1 artifacts=$2 work=$3
version=$(node -p "require('${source_dir}/bindings/node/package.json').version")
red_version=$(node -p "require('${source_dir}/bindings/node-red/package.json').version")
tarballs=("tavrix-${version}.tgz" "node-red-contrib-tavrix-${red_version}.tgz")

rm -rf "${work}"
mkdir -p "${work}/native" "${work}/out"
# package/prebuilds/<platform>-<arch>/... is the native folder's layout;
# every entry carries the epoch as its time.
tar -C "${work}/native" -xzf "${artifacts}/${tarballs[0]}" --strip-components=2 package/prebuilds
epoch=$(stat -c %Y "${work}/native/linux-x64/threaded/libtavrix.so.1")
SOURCE_DATE_EPOCH=${epoch} "${source_dir}/tools/release/node.sh" "${work}/native" "${work}/out" >/dev/null

status=0
for tarball in "${tarballs[@]}"; do
  if cmp -s "${artifacts}/${tarball}" "${work}/out/${tarball}"; then
    echo "same bytes: ${tarball} ($(stat -c %s "${artifacts}/${tarball}") bytes, SOURCE_DATE_EPOCH ${epoch})"
  else
    echo "differs: ${tarball}: packed again from its own libraries at SOURCE_DATE_EPOCH ${epoch}," \
      "this tree's packer makes other bytes (a time or path of the build in it, or the tree changed since the release)" >&2
    status=1
  fi
done
exit "${status}"
