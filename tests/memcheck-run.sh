#!/bin/sh
# Runs one test program under valgrind memcheck (the memcheck preset's test
# runner). The test fails on a memory error, a leak or a crash, and on any
# failing test: the memcheck preset leaves out the tests labelled timing,
# whose elapsed-time bounds cannot hold at valgrind's speed.
here=$(dirname "$0")
valgrind --quiet --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
  --suppressions="$here/memcheck.supp" "$@"
status=$?
if [ "$status" -eq 99 ] || [ "$status" -gt 128 ]; then
  echo "memcheck: memory error, leak or crash (status $status)" >&2
fi
exit "$status"
