#!/usr/bin/env bash
# A fuzzing campaign, longer than the test command's 30 s per target:
#
#   tools/fuzz.sh [--seconds=S] [--jobs=N] [target ...]
#
# Each target (default: fuzz_threaded_dispatch fuzz_direct fuzz_peer_address
# fuzz_session_dispatch)
# is fuzzed for S seconds (default 3600) in N processes (libFuzzer's -fork=N,
# default 4) at the lowest priority (nice 19), one target after the other,
# from its committed corpus (fuzz/corpus/<target>/), the seed corpus and
# whatever earlier campaigns found (build/fuzz/fuzz/campaign/<target>/).
# Inputs are up to 8192 bytes, above the largest datagram.
#
# Afterwards all of it is minimised (-merge=1: the fewest inputs that keep
# every feature) into fuzz/corpus/<target>/, which the test command replays
# in full before its own bounded fuzzing; inputs named regression-* stay
# whatever the merge keeps. Commit that folder after a campaign.
#
# A crash, leak or timeout stops the target's run with status 1 and leaves
# the input in build/fuzz/fuzz/artifacts/<target>/; once the fault is mended,
# add the input as fuzz/corpus/<target>/regression-<what> with the fix.
#
# The last lines give, per target: executions and coverage (cov: edges, ft:
# features) from libFuzzer's final status line of the campaign, and the
# corpus kept (inputs, bytes) with the coverage of its replay in one process,
# the figure the test command's replay shows. The whole libFuzzer log is
# build/fuzz/fuzz/campaign/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=3600
jobs=4
targets=()
for arg in "$@"; do
  case "${arg}" in
  --seconds=*) seconds="${arg#*=}" ;;
  --jobs=*) jobs="${arg#*=}" ;;
  [0-9]*) seconds="${arg}" ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "fuzz.sh: unknown option ${arg} (see --help)" >&2
    exit 2
    ;;
  *) targets+=("${arg}") ;;
  esac
done
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(fuzz_threaded_dispatch fuzz_direct fuzz_peer_address fuzz_session_dispatch)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bin=build/fuzz/fuzz
"${bin}/fuzz_seed_corpus" "${bin}/seeds"

options=(-max_len=8192 -timeout=10 -rss_limit_mb=2048)
summary=()
status=0
for target in "${targets[@]}"; do
  work="${bin}/campaign/${target}"
  artifacts="${bin}/artifacts/${target}"
  committed="fuzz/corpus/${target}"
  log="${bin}/campaign/${target}.log"
  mkdir -p "${work}" "${artifacts}" "${committed}"
  echo "=== ${target}: ${seconds} s in ${jobs} processes (log: ${log})"

  run=0
  nice -n 19 "${bin}/${target}" "${options[@]}" -fork="${jobs}" -max_total_time="${seconds}" \
    -artifact_prefix="${artifacts}/" "${work}" "${committed}" "${bin}/seeds/${target}" \
    >"${log}" 2>&1 || run=$?
  # Fork mode's status lines read "#<executions>: cov: <edges> ft: <features> ...".
  last="$(grep -E '^#[0-9]+' "${log}" | tail -n 1 || true)"
  echo "${last}"
  if [ "${run}" -ne 0 ]; then
    echo "${target}: stopped with status ${run}; its input is in ${artifacts}/" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "${log}" | tail -n 5 >&2 || true
    status=1
  fi

  merged="$(mktemp -d)"
  nice -n 19 "${bin}/${target}" "${options[@]}" -merge=1 "${merged}" "${committed}" "${work}" \
    >"${log}.merge" 2>&1
  find "${committed}" -maxdepth 1 -name 'regression-*' -exec cp {} "${merged}/" \;
  find "${committed}" -maxdepth 1 -type f ! -name 'regression-*' -delete
  cp "${merged}"/* "${committed}/"
  rm -rf "${merged}"

  executions="$(echo "${last}" | sed -E 's/^#([0-9]+).*/\1/')"
  coverage="$(echo "${last}" | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)"
  # The kept corpus replayed in one process, as the test command does.
  replay="$("${bin}/${target}" "${options[@]}" -runs=0 "${committed}" 2>&1 |
    grep -E '^#[0-9]+[[:space:]]+DONE' | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)"
  inputs="$(find "${committed}" -type f | wc -l)"
  bytes="$(find "${committed}" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')"
  summary+=("${target}: ${executions} executions (${coverage} across the processes);"
    "  corpus kept: ${inputs} inputs, ${bytes} bytes, replayed ${replay}")
done

echo "=== campaign"
printf '%s\n' "${summary[@]}"
exit "${status}"
