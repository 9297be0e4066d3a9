#!/usr/bin/env bash
# Runs every test suite: the format check, the plain Linux build, the
# sanitizer builds and the Windows build under wine, then the packager's plain
# builds without the presets. One command for everything; add suites here.
set -euo pipefail
cd "$(dirname "$0")/.."

workflows=(linux asan tsan fuzz memcheck windows)

echo "=== format ==="
tools/check-format.sh

tools/node-packages.sh

for workflow in "${workflows[@]}"; do
  echo "=== ${workflow} ==="
  cmake --workflow --preset "${workflow}"
done
tools/plain-builds.sh
echo "=== all test runs passed: format ${workflows[*]} plain builds ==="
