#!/usr/bin/env bash
# Builds the project the way a packager does, without the presets and their
# flags: a plain Release configure and build with GCC, with clang, and with
# the Windows toolchain, warnings left as warnings. The clang build is the
# whole project, and runs its tests (the standalone runs of each program are
# the presets' part); it is the only clang build of the tests. The GCC and
# Windows builds are what a package ships, built without the test suites
# (TAVRIX_BUILD_TESTS=OFF, so also without GoogleTest): the presets build and
# run those suites with the same compilers.
#   tools/plain-builds.sh [gcc|clang|mingw ...]   (all three by default)
# Build folders: build/plain-gcc, build/plain-clang, build/plain-mingw.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TAVRIX_JOBS:-6}
builds=("$@")
if [ ${#builds[@]} -eq 0 ]; then
  builds=(gcc clang mingw)
fi

for build in "${builds[@]}"; do
  dir="build/plain-${build}"
  echo "=== plain ${build} build in ${dir} ==="
  case "${build}" in
    gcc)
      cmake -S . -B "${dir}" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF
      cmake --build "${dir}" -j "${jobs}"
      ;;
    clang)
      CC=clang CXX=clang++ cmake -S . -B "${dir}" -DCMAKE_BUILD_TYPE=Release
      cmake --build "${dir}" -j "${jobs}"
      # The network suite tests the builds' behaviour on a network, not the
      # compiler: the preset run has it.
      ctest --test-dir "${dir}" -j "${jobs}" -LE 'standalone|network' --output-on-failure --timeout 300
      ;;
    mingw)
      cmake -S . -B "${dir}" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
      cmake --build "${dir}" -j "${jobs}"
      ;;
    *)
      echo "plain-builds.sh: unknown build ${build} (gcc, clang or mingw)" >&2
      exit 2
      ;;
  esac
done
echo "=== plain builds passed: ${builds[*]} ==="
