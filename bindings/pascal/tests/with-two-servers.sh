#!/usr/bin/env bash
# Runs a command against two fresh reference servers at once:
#   with-two-servers.sh SERVER COMMAND [ARGUMENTS...]
# each argument @PORT1@ and @PORT2@ replaced by the servers' ports. Each
# server is started and stopped by bindings/with-server.sh, one inside the
# other.
set -euo pipefail
with_server="$(cd "$(dirname "$0")/../.." && pwd)/with-server.sh"
case "$1" in
--first)   # --first PORT1 SERVER COMMAND...: start the second server
  first=$2
  server=$3
  shift 3
  exec "$with_server" "$server" "$0" --both "$first" @PORT@ "$@"
  ;;
--both)    # --both PORT1 PORT2 COMMAND...: run it
  first=$2
  second=$3
  shift 3
  arguments=()
  for argument in "$@"; do
    argument=${argument//@PORT1@/$first}
    arguments+=("${argument//@PORT2@/$second}")
  done
  exec "${arguments[@]}"
  ;;
esac
server=$1
shift
exec "$with_server" "$server" "$0" --first @PORT@ "$server" "$@"
