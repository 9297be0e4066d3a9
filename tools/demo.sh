#!/usr/bin/env bash
# A short scripted session with tavrix: builds the server, the command-line
# host and the three library builds (the linux preset), starts tavrix-server
# on a free loopback port, registers two clients, writes a block from one and
# shows the push arriving at the other, reads the block back with each build,
# sends data, shows the session build's own client and time limit, and stops
# the server. Prints a transcript whose every "$ " line runs as it stands,
# from the top of the source tree, while the server runs.
#
# TAVRIX_DEMO_BUILD_DIR=<dir> skips the build and uses the programs in <dir>.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
server_pid=""
listener_pid=""
cleanup() {
  # Only the processes this script started, by their ids.
  if [ -n "$listener_pid" ] && kill -0 "$listener_pid" 2>/dev/null; then kill "$listener_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "demo: $*" >&2; exit 1; }

build_dir=${TAVRIX_DEMO_BUILD_DIR:-}
if [ -z "$build_dir" ]; then
  echo "== building: cmake --preset linux && cmake --build --preset linux --target tavrix tavrix-server"
  if ! { cmake --preset linux && cmake --build --preset linux --target tavrix tavrix-server; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    fail "the build failed (output above)"
  fi
  build_dir=build/linux
fi
server=$build_dir/tools/server/tavrix-server
cli=$build_dir/tools/cli/tavrix
[ -x "$server" ] && [ -x "$cli" ] || fail "no tavrix-server or tavrix in $build_dir"

# Waits up to 10 s for a line matching $2 in file $1.
await_line() {
  for _ in $(seq 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Prints a command line as a shell takes it.
show() {
  local line
  printf -v line '%q ' "$@"
  echo "\$ ${line% }"
}

echo "== starting the server"
show "$server" --verbose --port 0
"$server" --verbose --port 0 >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
await_line "$work/server.out" "listening on" || { cat "$work/server.log" >&2; fail "the server did not start"; }
cat "$work/server.out"
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
peer=127.0.0.1:$port

# Shows and runs a tavrix command; a failure is shown with its exit status.
tavrix() {
  show "$cli" --peer "$peer" "$@"
  local status=0
  "$cli" --peer "$peer" "$@" 2>&1 || status=$?
  [ "$status" = 0 ] || echo "(exit status $status)"
  return 0
}

# A client is known to the server by its local port. Registering on a random
# port, and trying another when that one is taken (exit status 3).
register() { # build value -> prints the port
  local build=$1 value=$2 candidate status
  for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 40000))
    status=0
    "$cli" --peer "$peer" --local-port "$candidate" --build "$build" reg "$value" >"$work/reg.out" 2>&1 || status=$?
    if [ "$status" = 0 ]; then echo "$candidate"; return 0; fi
    [ "$status" = 3 ] || { cat "$work/reg.out" >&2; return 1; }
  done
  return 1
}

echo
echo "== two clients register, A with the threaded build and B with the direct build"
echo "   (the server knows a client by its address and local port, whatever build it uses)"
a=$(register threaded 1) || fail "client A could not register"
show "$cli" --peer "$peer" --local-port "$a" --build threaded reg 1; cat "$work/reg.out"
b=$(register direct 2) || fail "client B could not register"
show "$cli" --peer "$peer" --local-port "$b" --build direct reg 2; cat "$work/reg.out"
tavrix --local-port "$a" reg 1

echo
echo "== B listens (now with the threaded build) while A writes a block and sends data"
show "$cli" --peer "$peer" --local-port "$b" listen --count 2 --seconds 10; echo "  (in the background)"
"$cli" --peer "$peer" --local-port "$b" listen --count 2 --seconds 10 >"$work/listen.out" 2>&1 &
listener_pid=$!
await_line "$work/listen.out" "^listening on" || fail "the listener did not start"
tavrix --local-port "$a" write 7 0x100 48656c6c6f2c2074617672697821
tavrix --local-port "$a" send 70696e67
status=0
wait "$listener_pid" || status=$?
listener_pid=""
echo "-- what B printed:"
cat "$work/listen.out"
[ "$status" = 0 ] || fail "B did not receive both pushed messages"

echo
echo "== the block read back with each build"
tavrix read 7 0x100 14
tavrix --build direct read 7 0x100 14
tavrix --json --build direct read 7 0x100 14

echo
echo "== a write beyond the end of the 64 KiB area is not stored"
tavrix write 7 65530 00112233445566

echo
echo "== the session build: client C opens a session of its own and listens while A writes"
c=$(register session 3) || fail "client C could not register"
show "$cli" --peer "$peer" --local-port "$c" --build session reg 3; cat "$work/reg.out"
show "$cli" --peer "$peer" --local-port "$c" --build session listen --count 1 --seconds 10; echo "  (in the background)"
"$cli" --peer "$peer" --local-port "$c" --build session listen --count 1 --seconds 10 >"$work/listen.out" 2>&1 &
listener_pid=$!
await_line "$work/listen.out" "^listening on" || fail "the session listener did not start"
tavrix --local-port "$a" write 7 0x100 48656c6c6f2c2074617672697821
status=0
wait "$listener_pid" || status=$?
listener_pid=""
echo "-- what C printed:"
cat "$work/listen.out"
[ "$status" = 0 ] || fail "C did not receive the pushed write"
tavrix --build session read 7 0x100 14
echo "-- a read beyond the end of the area, with a time limit of its own: no answer, and"
echo "   tavrix then reads 0 bytes at address 0, which the server answers"
tavrix --build session --time-limit 500 read 7 65530 14

echo
echo "== stopping the server (SIGTERM to its process id $server_pid)"
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
echo "-- its log (--verbose): time, direction, client, message"
cat "$work/server.log"
[ "$status" = 0 ] || fail "the server ended with status $status"
echo
echo "== demo finished"
