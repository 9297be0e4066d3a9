#!/usr/bin/env bash
# Installs the npm packages of the Node.js binding and the Node-RED nodes
# from their lock files, so that their tests run without fetching anything.
# The binding first: the Node-RED package takes it from ../node.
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

# A 32-bit Windows Node.js and koffi's module for it, for the binding's tests
# under wine: packages for another system, so its checks are set aside.
echo "--- npm ci in bindings/node/test/windows (win32 ia32)"
(cd bindings/node/test/windows &&
  npm ci --ignore-scripts --no-audit --no-fund --os=win32 --cpu=ia32 --force)
