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
# BUILD_ROOT (default NATIVE/../build) holds the two release build trees,
# linux-x64/ and win32-ia32/, and what `cmake --install --strip` makes of each
# (installed/linux-x64/, installed/win32-ia32/), where the libraries are taken
# from: stripped, as a release ships them.
#
# The same commit and SOURCE_DATE_EPOCH (when unset, the commit's time) give
# the same bytes in any two folders: the compiler writes no path of the source
# or build folder, and the DLLs' header time stamp is SOURCE_DATE_EPOCH (the
# linker's and strip's own rule).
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

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "${source_dir}" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
# Flags from the caller's environment would go into the first configure of a
# tree and make the release depend on the shell it was made in.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

configure_and_build() {
  local tree=$1
  shift
  # A DLL is stamped when it is linked, which the build does not redo for a
  # new SOURCE_DATE_EPOCH alone: a tree built under another one starts anew.
  local stamp="${tree}/tavrix-source-date-epoch"
  if [ -e "${tree}" ] && [ "$(cat "${stamp}" 2>/dev/null)" != "${SOURCE_DATE_EPOCH}" ]; then
    rm -rf "${tree}"
  fi
  mkdir -p "${tree}"
  echo "${SOURCE_DATE_EPOCH}" >"${stamp}"
  # The prefix maps keep the folders out of anything the compiler writes
  # (__FILE__, debug information); the build folder, which may lie in the
  # source folder, comes last, as the last matching map wins. Release flags
  # only: a packager's plain build keeps its paths for its debugger.
  local maps="-ffile-prefix-map=${source_dir}=tavrix -ffile-prefix-map=${tree}=build"
  # The library folder is fixed: GNUInstallDirs picks lib or lib64 by the
  # host's distribution, and the archives must not depend on the machine
  # that made them.
  cmake -S "${source_dir}" -B "${tree}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_TOOLS=OFF -DTAVRIX_BUILD_BENCH=OFF \
    -DCMAKE_INSTALL_LIBDIR=lib "-DCMAKE_C_FLAGS=${maps}" "-DCMAKE_CXX_FLAGS=${maps}" "$@" >/dev/null
  cmake --build "${tree}" >/dev/null
}

# The shared libraries' mode too, 644 as Debian has it: CMake's default
# follows the host's distribution (755 elsewhere).
configure_and_build "${build_root}/linux-x64" -DCMAKE_INSTALL_SO_NO_EXE=ON
configure_and_build "${build_root}/win32-ia32" \
  -DCMAKE_TOOLCHAIN_FILE="${source_dir}/cmake/toolchain-mingw-i686.cmake"

# Installed afresh each time: an install over an earlier one skips the files
# that look up to date, and with them their stripping.
for platform in linux-x64 win32-ia32; do
  rm -rf "${build_root}/installed/${platform}"
  cmake --install "${build_root}/${platform}" --prefix "${build_root}/installed/${platform}" \
    --strip >/dev/null
done

place() {
  local from=$1 to=$2
  mkdir -p "$(dirname "${to}")"
  cp "${from}" "${to}"
}
rm -rf "${native:?}/linux-x64" "${native:?}/win32-ia32"
linux=${build_root}/installed/linux-x64/lib
windows=${build_root}/installed/win32-ia32
place "$(readlink -f "${linux}/libtavrix.so.1")" "${native}/linux-x64/threaded/libtavrix.so.1"
place "${linux}/tavrix-direct/libtavrix.so" "${native}/linux-x64/direct/libtavrix.so"
place "$(readlink -f "${linux}/libtavrix-session.so.1")" "${native}/linux-x64/session/libtavrix-session.so.1"
place "${windows}/threaded/tavrix.dll" "${native}/win32-ia32/threaded/tavrix.dll"
place "${windows}/direct/tavrix.dll" "${native}/win32-ia32/direct/tavrix.dll"
place "${windows}/session/tavrix-session.dll" "${native}/win32-ia32/session/tavrix-session.dll"
echo "${native}"
