#!/usr/bin/env bash
# Builds the three libraries for every platform the packages carry and lays
# them out in one folder, the layout every package's packer reads:
#
#   NATIVE/linux-x64/threaded/libtavrix.so.1
#   NATIVE/linux-x64/direct/libtavrix.so
#   NATIVE/linux-x64/session/libtavrix-session.so.1
#   NATIVE/win32-ia32/threaded/tavrix.dll
#   NATIVE/win32-ia32/direct/tavrix.dll
#   NATIVE/win32-ia32/session/tavrix-session.dll
#
# Usage: tools/release/stage-native.sh NATIVE [BUILD_ROOT]
# BUILD_ROOT (default NATIVE/../build) holds the two release build trees.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 NATIVE [BUILD_ROOT]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
native=$(cd "$1" && pwd)
build_root=${2:-${native}/../build}
mkdir -p "${build_root}"
build_root=$(cd "${build_root}" && pwd)

configure_and_build() {
  local tree=$1
  shift
  cmake -S "${source_dir}" -B "${tree}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_TOOLS=OFF -DTAVRIX_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "${tree}" --target tavrix_threaded tavrix_direct tavrix_session >/dev/null
}

configure_and_build "${build_root}/linux-x64"
configure_and_build "${build_root}/win32-ia32" \
  -DCMAKE_TOOLCHAIN_FILE="${source_dir}/cmake/toolchain-mingw-i686.cmake"

place() {
  local from=$1 to=$2
  mkdir -p "$(dirname "${to}")"
  cp "${from}" "${to}"
}
rm -rf "${native:?}/linux-x64" "${native:?}/win32-ia32"
linux=${build_root}/linux-x64
windows=${build_root}/win32-ia32
place "$(readlink -f "${linux}/threaded/libtavrix.so.1")" "${native}/linux-x64/threaded/libtavrix.so.1"
place "${linux}/direct/libtavrix.so" "${native}/linux-x64/direct/libtavrix.so"
place "$(readlink -f "${linux}/session/libtavrix-session.so.1")" "${native}/linux-x64/session/libtavrix-session.so.1"
place "${windows}/threaded/tavrix.dll" "${native}/win32-ia32/threaded/tavrix.dll"
place "${windows}/direct/tavrix.dll" "${native}/win32-ia32/direct/tavrix.dll"
place "${windows}/session/tavrix-session.dll" "${native}/win32-ia32/session/tavrix-session.dll"
echo "${native}"
