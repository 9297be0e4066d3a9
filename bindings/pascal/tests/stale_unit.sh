#!/usr/bin/env bash
# The example compiled for the direct build into the folder that holds the
# threaded build's compiled unit stops with the message that names the fix,
# instead of a wrong-parameters error or a program of mixed builds.
#   stale_unit.sh FPC KIT_DIR WORK_DIR
set -euo pipefail
fpc=$1
kit=$2
work=$3

rm -rf "$work"
mkdir -p "$work"
compile=("$fpc" -Fu"$kit" -FU"$work" -FE"$work" -Cn "$kit/example.pas")
"${compile[@]}" >/dev/null
if output=$("${compile[@]}" -dTAVRIX_DIRECT 2>&1); then
  echo "stale_unit.sh: the direct build compiled over the threaded build's unit" >&2
  exit 1
fi
if ! grep -q "compiled for the threaded build: compile each build's units into a folder of their own" <<<"$output"; then
  echo "stale_unit.sh: not the message expected:" >&2
  echo "$output" >&2
  exit 1
fi
echo "the stale unit is named, with the fix"
