#!/bin/sh
# Runs one test program under valgrind memcheck (the memcheck preset's test
# runner). Only what memcheck is for fails the test: a memory error, a leak,
# or a crash. Timing assertions cannot hold at valgrind's speed, and the
# other presets check behaviour.
here=$(dirname "$0")
valgrind --quiet --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
  --suppressions="$here/memcheck.supp" "$@"
status=$?
if [ "$status" -eq 99 ] || [ "$status" -gt 128 ]; then
  echo "memcheck: memory error, leak or crash (status $status)" >&2
  exit 1
fi
exit 0
