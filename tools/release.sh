#!/usr/bin/env bash
# Makes every package of a release into one folder:
#
#   tools/release.sh OUT
#
# builds the native libraries (tools/release/stage-native.sh), then runs the
# archives' packer (tools/release/archives.sh) and every other packer in
# tools/release/ (each `<packer> NATIVE OUT`), then writes OUT/SHA256SUMS and
# lists what it made. OUT holds the artifacts alone; the build trees and the
# native folder lie beside it in OUT.scratch/, made anew each run and left
# for a look afterwards.
#
# Byte for byte the same artifacts from the same commit and
# SOURCE_DATE_EPOCH, wherever OUT is; when SOURCE_DATE_EPOCH is unset, the
# commit's time. The packers fetch nothing.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUT" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
scratch=${out}.scratch

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "${source_dir}" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC

# OUT is emptied first, but only when an earlier run made what it holds
# (its SHA256SUMS, or the scratch folder even of a run that failed): a folder
# named by mistake keeps its files.
if [ -n "$(ls -A "${out}")" ] && [ ! -e "${out}/SHA256SUMS" ] && [ ! -d "${scratch}" ]; then
  echo "release.sh: ${out} holds files that no release run made: left alone" >&2
  exit 1
fi
find "${out}" -mindepth 1 -delete
rm -rf "${scratch}"
mkdir -p "${scratch}"

# step <name> <command...>: runs one step and says how long it took.
step() {
  local name=$1 started=${SECONDS}
  shift
  echo "=== release: ${name} ==="
  "$@"
  echo "--- ${name}: $((SECONDS - started)) s"
}

native=${scratch}/native
stage_native() {
  "${source_dir}/tools/release/stage-native.sh" "${native}" "${scratch}/build" >/dev/null
}
step stage-native stage_native
step archives bash "${source_dir}/tools/release/archives.sh" "${native}" "${out}" "${scratch}/build"
for packer in "${source_dir}"/tools/release/*.sh; do
  case "$(basename "${packer}")" in
    stage-native.sh | archives.sh) continue ;;
  esac
  step "$(basename "${packer}" .sh)" bash "${packer}" "${native}" "${out}"
done

# The artifacts lie in OUT itself: a folder there is a packer's mistake.
strays=$(find "${out}" -mindepth 1 ! -type f)
if [ -n "${strays}" ]; then
  echo "release.sh: OUT must hold files only, not: ${strays}" >&2
  exit 1
fi
(
  cd "${out}"
  find . -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | sort | xargs -d '\n' sha256sum \
    >"${scratch}/SHA256SUMS"
)
mv "${scratch}/SHA256SUMS" "${out}/SHA256SUMS"

echo "=== release: made in ${out} (SOURCE_DATE_EPOCH ${SOURCE_DATE_EPOCH}) ==="
find "${out}" -mindepth 1 -maxdepth 1 -type f -printf '%s %f\n' | sort -k2 |
  while read -r size name; do
    printf '%10d bytes  %8s  %s\n' "${size}" "$(numfmt --to=iec-i --suffix=B "${size}")" "${name}"
  done
