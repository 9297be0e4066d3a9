#!/usr/bin/env bash
# Builds the benchmarks (release build in build/bench) and runs them once:
# both builds side by side with the raw socket, every figure as a ratio to
# its floor. Extra arguments go to the benchmark program, e.g.
#   tools/bench.sh --benchmark_min_time=2
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target tavrix_bench
exec build/bench/bench/tavrix_bench "$@"
