#!/usr/bin/env bash
# Builds the benchmarks (release build in build/bench) and runs them once:
# both legacy builds side by side with the raw socket, then the session
# build, every figure as a ratio to its floor. Then, where mingw-w64 and wine
# are installed, the Windows DLL's threaded round trip under wine against the
# raw socket there, and the session DLL's with a thousand sessions open, one of
# its peers the reference server outside wine (release build in
# build/bench-windows). Extra arguments go
# to the Linux benchmark program of the legacy builds, e.g.
#   tools/bench.sh --benchmark_min_time=2
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target tavrix_bench tavrix_session_bench
build/bench/bench/tavrix_bench "$@"
# The session build against the raw socket in the same run (its argument:
# seconds per throughput figure).
build/bench/bench/tavrix_session_bench 2

# The kits' started requests, 16 in flight from one event loop, against the
# reference server, each as a ratio to the C figure against the same server.
cmake --build build/bench --target tavrix-server
kits_out=$(mktemp)
build/bench/tools/server/tavrix-server --port 0 >"$kits_out" &
kits_server=$!
for _ in $(seq 100); do
  grep -q "listening on" "$kits_out" && break
  sleep 0.1
done
kits_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$kits_out")
c_rate=$(build/bench/bench/tavrix_session_bench --started "$kits_port" 2)
printf '%-44s %12s rt/s (reference server)\n' "C, 16 started in flight, one thread" "$c_rate"
for kit in node python; do
  if [ "$kit" = node ]; then
    rate=$(TAVRIX_LIBRARY_DIR="$PWD/build/bench" node bench/kits/started_in_flight.js "$kits_port" 2 || echo 0)
  else
    rate=$(TAVRIX_LIBRARY_DIR="$PWD/build/bench" python3 bench/kits/started_in_flight.py "$kits_port" 2 || echo 0)
  fi
  awk -v kit="$kit" -v rate="$rate" -v c="$c_rate" 'BEGIN {
    printf "%-44s %12.0f rt/s %12.2f of the C figure\n", kit ", 16 in flight, one event loop", rate, rate / c }'
done
kill "$kits_server"
rm -f "$kits_out"

if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  cmake -S . -B build/bench-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-i686.cmake" >/dev/null
  cmake --build build/bench-windows --target tavrix_wine_bench tavrix_session_wine_bench
  prefix="$PWD/build/bench-windows/wine-prefix"
  if [ ! -e "$prefix/tavrix-ready.stamp" ]; then
    WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init
    WINEPREFIX="$prefix" wineserver -w
    touch "$prefix/tavrix-ready.stamp"
  fi
  (cd build/bench-windows/bench && ../../../cmake/wine-run.sh "$prefix" ./tavrix_wine_bench.exe)
  cmake --build build/bench --target tavrix-server
  server_out=$(mktemp)
  build/bench/tools/server/tavrix-server --port 0 >"$server_out" &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q "listening on" "$server_out" && break
    sleep 0.1
  done
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$server_out")
  (cd build/bench-windows/bench &&
    ../../../cmake/wine-run.sh "$prefix" ./tavrix_session_wine_bench.exe "$port") || status=$?
  kill "$server_pid"
  rm -f "$server_out"
  [ "${status:-0}" = 0 ]
else
  echo "no wine or mingw-w64: the Windows DLL's round trip is not measured"
fi
