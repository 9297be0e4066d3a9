#!/usr/bin/env bash
# The Python binding as a package: a fresh virtual environment, pip install
# with no index (nothing from the network), then
#   1. installed from the install tree, it finds that tree's libraries with
#      no path given;
#   2. installed from the source tree, the binding's own tests run through it
#      (its build backend's and the loading's among them).
#   run_package.sh PYTHON VENV SOURCE_PACKAGE
# with TAVRIX_INSTALL_PREFIX and TAVRIX_PYTHON_DIR naming the install tree
# and the tests' environment (support.py, test_package.py) set.
set -euo pipefail
python=$1
venv=$2
source=$3

rm -rf "$venv"
if ! "$python" -m venv "$venv"; then
  echo "run_package.sh: $python -m venv failed: apt-get install python3-venv" >&2
  exit 1
fi
install=("$venv/bin/python" -m pip install --no-index --no-cache-dir --disable-pip-version-check --quiet)
export TAVRIX_TEST_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1

"${install[@]}" "$TAVRIX_INSTALL_PREFIX/$TAVRIX_PYTHON_DIR"
cd "$source/tests"
"$venv/bin/python" -m unittest -v test_installed

"${install[@]}" --force-reinstall "$source"
for module in test_package test_build_backend test_wrong_machine test_threaded test_direct test_session test_session_aio test_session_log test_types \
    test_vectors.ThreadedVectors test_vectors.DirectVectors; do
  "$venv/bin/python" -m unittest -v "$module"
done
