#!/usr/bin/env bash
# Runs every fuzz target for longer than the test command does:
#   tools/fuzz.sh [seconds per target]     (default 3600, all targets at once)
# Inputs found are kept in build/fuzz/fuzz/corpus/<target>/ and carried over
# to the next run; a crash leaves its input in build/fuzz/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3600}"
cmake --preset fuzz -DTAVRIX_FUZZ_SECONDS="${seconds}"
cmake --build --preset fuzz
status=0
ctest --preset fuzz || status=$?
# Put the bounded time of the test command back.
cmake --preset fuzz >/dev/null
exit "${status}"
