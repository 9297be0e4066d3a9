#!/usr/bin/env bash
# Builds the project the way a packager does, without the presets and their
# flags: a plain Release configure and build with GCC, with clang, and with
# the Windows toolchain. Each must build in full; the Linux ones then run
# their tests (the standalone runs of each program once are the presets' part).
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
      cmake -S . -B "${dir}" -DCMAKE_BUILD_TYPE=Release
      cmake --build "${dir}" -j "${jobs}"
      ctest --test-dir "${dir}" -j "${jobs}" -LE standalone --output-on-failure --timeout 300
      ;;
    clang)
      CC=clang CXX=clang++ cmake -S . -B "${dir}" -DCMAKE_BUILD_TYPE=Release
      cmake --build "${dir}" -j "${jobs}"
      ctest --test-dir "${dir}" -j "${jobs}" -LE standalone --output-on-failure --timeout 300
      ;;
    mingw)
      # Built in full; its tests run under wine in the windows preset.
      cmake -S . -B "${dir}" -DCMAKE_BUILD_TYPE=Release \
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
