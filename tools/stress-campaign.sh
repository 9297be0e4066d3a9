#!/usr/bin/env bash
# A stress campaign, longer and wider than the test command's 5 s on 12 host
# threads (the session build's: 2 s on 8, then 2 s on 16 for started requests):
#
#   tools/stress-campaign.sh [--session] [--threads=N] [--seconds=S] [--filter=F]
#                            [plain|tsan ...]
#
# --session runs the session build's stress tests in place of the legacy
# threaded build's: tests/session/stress_test.cpp (8 sessions against 8
# reference servers, every call at once, sessions closed and opened again
# meanwhile), then tests/session/started_stress_test.cpp (started requests,
# cancels, takes with and without a wait, batches and blocking calls of the
# same blocks on 4 sessions against servers that drop and duplicate, sessions
# closed and opened again meanwhile), each for S seconds. --filter runs only
# the tests GoogleTest's filter F names (SessionStress.Started*: the second).
#
# Runs the stress test (tests/stress) with N host threads (default 16) for S
# seconds (default 60), once on the plain build and once under
# ThreadSanitizer (default: both, one after the other), at the lowest
# priority. Under ThreadSanitizer a report does not stop the run: every race
# is counted. It prints, per run, the calls of every export, the answers and
# ring messages checked, the requests the peer checked, the faults the test
# found and the races ThreadSanitizer reported; the whole output of a run is
# build/<preset>/stress-campaign.log. The status is 1 when a run fails, finds
# a fault or reports a race.
set -euo pipefail
cd "$(dirname "$0")/.."

threads=16
seconds=60
builds=()
target=stress_tests
program=tests/stress/stress_tests
name=stress-campaign
filter='*'
for arg in "$@"; do
  case "${arg}" in
  --session)
    target=session_stress_tests
    program=tests/session/session_stress_tests
    name=session-stress-campaign
    ;;
  --threads=*) threads="${arg#*=}" ;;
  --seconds=*) seconds="${arg#*=}" ;;
  --filter=*) filter="${arg#*=}" ;;
  plain | tsan) builds+=("${arg}") ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "stress-campaign.sh: unknown argument ${arg} (see --help)" >&2
    exit 2
    ;;
  esac
done
if [ "${#builds[@]}" -eq 0 ]; then
  builds=(plain tsan)
fi

status=0
for build in "${builds[@]}"; do
  preset=linux
  if [ "${build}" = tsan ]; then preset=tsan; fi
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" --target "${target}"
  log="build/${preset}/${name}.log"
  echo "=== ${build}: ${threads} host threads for ${seconds} s (log: ${log})"
  run=0
  TAVRIX_STRESS_THREADS="${threads}" TAVRIX_STRESS_SECONDS="${seconds}" \
    TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1" \
    nice -n 19 "build/${preset}/${program}" --gtest_filter="${filter}" >"${log}" 2>&1 || run=$?
  grep -E '^stress:' "${log}" || true
  races="$(grep -c 'WARNING: ThreadSanitizer' "${log}" || true)"
  echo "stress: races reported by ThreadSanitizer: $([ "${build}" = tsan ] && echo "${races}" || echo "- (plain build)")"
  if [ "${run}" -ne 0 ] || [ "${races}" -ne 0 ]; then
    echo "${build}: status ${run}, ${races} race reports; see ${log}" >&2
    status=1
  fi
done
exit "${status}"
