#!/usr/bin/env bash
# Installs the npm packages of the Node.js binding and the Node-RED nodes
# from their lock files, so that their tests run without fetching anything.
# The binding first: the Node-RED package takes it from ../node.
set -euo pipefail
cd "$(dirname "$0")/.."

for package in bindings/node bindings/node-red; do
  echo "--- npm ci in ${package}"
  (cd "${package}" && npm ci --ignore-scripts --no-audit --no-fund)
done
