#!/bin/sh
# Runs a script in a Windows Node.js under wine (cmake/wine-run.sh) and shows
# its output. Node.js under wine cannot write to a pipe, which is what CTest
# gives it, so its output goes to a file first.
#   wine-node.sh <wine-run.sh> <prefix> <node.exe> <script> [arguments...]
set -u
run=$1
shift
output=$(mktemp)
"$run" "$@" >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit $status
