#!/usr/bin/env bash
# Installs the npm packages of the Node.js binding and the Node-RED nodes
# from their lock files, so that their tests run without fetching anything.
# The binding first: the Node-RED package takes it from ../node (a
# development dependency; packed, it takes tavrix from beside it).
set -euo pipefail
cd "$(dirname "$0")/.."

# Without npm the other suites still run; the Node.js tests then fail,
# naming the package (node.packages, bindings.missing.npm).
if ! command -v npm >/dev/null; then
  echo "--- npm not found (apt-get install npm): the Node.js packages are not installed" >&2
  exit 0
fi

for package in bindings/node bindings/node-red; do
  echo "--- npm ci in ${package}"
  (cd "${package}" && npm ci --ignore-scripts --no-audit --no-fund)
done

# What an offline npm install of the packed tarballs takes from npm's cache
# (the pages' install commands, which node.pages and node-red.package run as
# written, and the release's tests, which install the release's tarballs for
# this machine and for 32-bit Windows, to run under wine): the binding's
# dependencies for this machine and for win32 ia32, at the versions its lock
# file pins, with the registry's metadata of each.
echo "--- npm cache add: the binding's dependencies as bindings/node/package-lock.json pins them"
mapfile -t pinned < <(node -e '
  const lock = require("./bindings/node/package-lock.json");
  const fits = (list, value) => !list || list.includes(value);
  const systems = [[process.platform, process.arch], ["win32", "ia32"]];
  for (const [where, entry] of Object.entries(lock.packages)) {
    if (where && systems.some(([os, cpu]) => fits(entry.os, os) && fits(entry.cpu, cpu))) {
      console.log(`${where.replace(/^.*node_modules\//, "")}@${entry.version}`);
    }
  }')
npm cache add "${pinned[@]}"

# A 32-bit Windows Node.js and koffi's module for it, for the binding's tests
# under wine: packages for another system, so its checks are set aside.
echo "--- npm ci in bindings/node/test/windows (win32 ia32)"
(cd bindings/node/test/windows &&
  npm ci --ignore-scripts --no-audit --no-fund --os=win32 --cpu=ia32 --force)
