#!/usr/bin/env bash
# Packs the npm packages of a release into OUT:
#
#   tavrix-<version>.tgz                   bindings/node, with every build's
#                                          library for linux-x64 and win32-ia32
#                                          under prebuilds/<platform>-<arch>/<build>/
#   node-red-contrib-tavrix-<version>.tgz  bindings/node-red
#
# Usage: tools/release/node.sh NATIVE OUT
# NATIVE is the folder tools/release/stage-native.sh laid out; nothing else
# of the build is read. Offline: npm only packs.
#
# npm pack chooses what goes in (package.json's "files" and what npm always
# adds) and works on a copy, so that the source tree holds no libraries. Its
# archive has a fixed time of its own and npm's order, so each is unpacked
# and packed again: entries sorted by name, every one stamped with
# SOURCE_DATE_EPOCH (the commit's time when unset), owner 0, mode 0644, and
# gzip without a name or time, the same bytes for the same commit and epoch.
set -euo pipefail
# shellcheck source=packer-start.bash
source "$(dirname "$0")/packer-start.bash"
epoch=${SOURCE_DATE_EPOCH}

libraries=(
  linux-x64/threaded/libtavrix.so.1
  linux-x64/direct/libtavrix.so
  linux-x64/session/libtavrix-session.so.1
  win32-ia32/threaded/tavrix.dll
  win32-ia32/direct/tavrix.dll
  win32-ia32/session/tavrix-session.dll
)
for library in "${libraries[@]}"; do
  if [ ! -f "${native}/${library}" ]; then
    echo "$0: ${native}/${library} is missing: run tools/release/stage-native.sh ${native}" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
export npm_config_offline=true npm_config_audit=false npm_config_fund=false
export npm_config_update_notifier=false npm_config_loglevel=warn

# pack <package folder> <name> [with-libraries]: OUT/<name>-<version>.tgz
pack() {
  local from=$1 name=$2 libraries_too=${3:-}
  local copy=${work}/${name} packed=${work}/${name}-packed tree=${work}/${name}-tree
  mkdir -p "${copy}" "${packed}" "${tree}"
  tar -C "${from}" --exclude=./node_modules --exclude=./prebuilds -cf - . | tar -C "${copy}" -xf -
  if [ -n "${libraries_too}" ]; then
    for library in "${libraries[@]}"; do
      install -D -m 0644 "${native}/${library}" "${copy}/prebuilds/${library}"
    done
  fi
  local version
  version=$(node -p "require('${copy}/package.json').version")
  local file=${name}-${version}.tgz
  npm pack "${copy}" --pack-destination "${packed}" --ignore-scripts >/dev/null
  tar -C "${tree}" -xzf "${packed}/${file}"
  (cd "${tree}" && find package -type f | LC_ALL=C sort >"${work}/${name}.list")
  tar -C "${tree}" --format=ustar --no-recursion -T "${work}/${name}.list" \
    --mtime="@${epoch}" --owner=0 --group=0 --numeric-owner --mode=0644 -cf - |
    gzip -9 -n >"${out}/${file}"
  echo "${out}/${file}"
}

pack "${source_dir}/bindings/node" tavrix with-libraries
pack "${source_dir}/bindings/node-red" node-red-contrib-tavrix
