#!/usr/bin/env bash
# Runs every test suite: the format check, the plain Linux build, the
# sanitizer builds and the Windows build under wine, then the packager's plain
# builds without the presets, then the release: every package made, made
# again elsewhere to the same bytes, and installed and run as its page says.
# One command for everything; add suites here.
set -euo pipefail
cd "$(dirname "$0")/.."

workflows=(linux asan tsan fuzz memcheck windows)

echo "=== format ==="
tools/check-format.sh

tools/node-packages.sh

# Valgrind keeps a core busy for each program it runs: the memcheck tests run
# two to a core, whatever the preset's default, so that a small machine does
# not stretch their waits past what the tests allow.
cores=$(nproc 2>/dev/null || echo 2)
memcheck_jobs=$((cores * 2))
if [ "${memcheck_jobs}" -gt 16 ]; then
  memcheck_jobs=16
fi

for workflow in "${workflows[@]}"; do
  echo "=== ${workflow} ==="
  if [ "${workflow}" = memcheck ]; then
    cmake --preset memcheck
    cmake --build --preset memcheck
    ctest --preset memcheck -j "${memcheck_jobs}"
  else
    cmake --workflow --preset "${workflow}"
  fi
done
tools/plain-builds.sh

echo "=== release ==="
tools/release.sh build/release/artifacts
cmake -S tests/release -B build/release/tests -G Ninja -DARTIFACTS="${PWD}/build/release/artifacts"
ctest --test-dir build/release/tests --output-on-failure -j "${cores}" --timeout 600
echo "=== all test runs passed: format ${workflows[*]} plain builds release ==="
