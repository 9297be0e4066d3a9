#!/usr/bin/env bash
# Runs a command against a fresh reference server:
#   with-server.sh SERVER COMMAND [ARGUMENTS...]
# starts SERVER on 127.0.0.1 and a port of the system's choosing, waits for
# its ready line, runs COMMAND with each argument @PORT@ replaced by that
# port, then stops the server by its pid. Exits with the command's status.
set -euo pipefail
server=$1
shift

# The server gets SIGTERM when this script ends, however it ends.
exec {ready}< <(exec setpriv --pdeathsig TERM "$server" --address 127.0.0.1 --port 0)
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
line=
read -r -u "$ready" line || true
if [[ ! $line =~ listening\ on\ [0-9.]+:([0-9]+) ]]; then
  echo "with-server.sh: the server did not report its port: '$line'" >&2
  exit 1
fi
port=${BASH_REMATCH[1]}

arguments=()
for argument in "$@"; do
  arguments+=("${argument//@PORT@/$port}")
done
status=0
"${arguments[@]}" || status=$?
exit "$status"
