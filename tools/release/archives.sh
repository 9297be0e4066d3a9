#!/usr/bin/env bash
# The two archives of the installed trees, made from the release build trees
# that tools/release/stage-native.sh left in BUILD_ROOT:
#
#   OUT/tavrix-<version>-linux-x86_64.tar.gz   what `cmake --install --strip` lays
#       out for Linux (docs/install.md), under tavrix-<version>-linux-x86_64/
#   OUT/tavrix-<version>-win32.zip             the Windows tree, under
#       tavrix-<version>-win32/, as the windows build's `package` target packs it
#
# Byte for byte the same from the same commit and SOURCE_DATE_EPOCH (when
# unset, the commit's time): entries sorted by name, each dated
# SOURCE_DATE_EPOCH, modes 755 or 644, owner and group 0, no name or time in
# the gzip header. The libraries in each are checked to be the native
# folder's, the bytes every other package carries.
#
# Usage: tools/release/archives.sh NATIVE OUT [BUILD_ROOT]
# BUILD_ROOT defaults to NATIVE/../build, as for stage-native.sh.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 NATIVE OUT [BUILD_ROOT]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
native=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
build_root=$(cd "${3:-${native}/../build}" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "${source_dir}" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH LC_ALL=C

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${build_root}/linux-x64/CMakeCache.txt")
if [ -z "${version}" ]; then
  echo "archives.sh: no release build in ${build_root}/linux-x64 (run stage-native.sh first)" >&2
  exit 1
fi
staging=${build_root}/archives
rm -rf "${staging}"
mkdir -p "${staging}"

# install_tree <platform> <folder name>: the platform's tree, stripped.
install_tree() {
  cmake --install "${build_root}/$1" --prefix "${staging}/$2" --strip >/dev/null
}

# same_as_native <installed file> <native file>
same_as_native() {
  if ! cmp -s "$1" "${native}/$2"; then
    echo "archives.sh: $1 is not the native folder's $2 (stage-native.sh again?)" >&2
    exit 1
  fi
}

linux=tavrix-${version}-linux-x86_64
install_tree linux-x64 "${linux}"
lib=${staging}/${linux}/lib
same_as_native "$(readlink -f "${lib}/libtavrix.so.1")" linux-x64/threaded/libtavrix.so.1
same_as_native "${lib}/tavrix-direct/libtavrix.so" linux-x64/direct/libtavrix.so
same_as_native "$(readlink -f "${lib}/libtavrix-session.so.1")" linux-x64/session/libtavrix-session.so.1
tar --create --format=gnu --sort=name --mtime="@${SOURCE_DATE_EPOCH}" \
  --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX \
  --directory="${staging}" "${linux}" | gzip -9 -n >"${out}/${linux}.tar.gz"

windows=tavrix-${version}-win32
install_tree win32-ia32 "${windows}"
for library in threaded/tavrix.dll direct/tavrix.dll session/tavrix-session.dll; do
  same_as_native "${staging}/${windows}/${library}" "win32-ia32/${library}"
done
python3 "${source_dir}/tools/release/zip_tree.py" "${staging}/${windows}" "${out}/${windows}.zip"
