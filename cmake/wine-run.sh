#!/bin/sh
# Runs a Windows program under wine, in the given prefix: the emulator of the
# cross build (CTest and test discovery run every test program through it).
#   wine-run.sh <prefix> <program> [arguments...]
#
# The first program of a prefix session starts the wine server and wine's
# helper processes, which outlive it and keep its output open; a caller that
# reads the program's output to its end (CTest, test discovery) would then
# wait for them too. So the server and the helpers are started here first,
# apart from the caller's output, under a lock so that programs started at
# the same moment wait for them (flock -o: the helpers must not inherit the
# lock). The server ends 10 s after the last program.
set -eu
WINEPREFIX=$1
shift
WINEDEBUG=-all
# No .NET or HTML runtimes offered for the prefix, and no debugger on a
# crash: with wine's debugger attached a crashed program can end with status
# 0, and its test would pass.
WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

flock -o "$WINEPREFIX/tavrix-session.lock" sh -c '
  if wineserver -p10 </dev/null >/dev/null 2>&1; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  fi'
exec wine "$@"
