#!/usr/bin/env bash
# Checks that every C and C++ source of the project is in the format of the
# committed .clang-format; build folders are not looked at. Lists each file
# that differs and fails when one does.
#   tools/check-format.sh          check
#   tools/check-format.sh --fix    reformat the files in place
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files --cached --others --exclude-standard \
  '*.c' '*.h' '*.cpp' '*.hpp' '*.cc' | grep -v -E '^(build[^/]*|out)/' | sort)

if [ "${1:-}" = "--fix" ]; then
  "${clang_format}" -i --style=file "${files[@]}"
  exit 0
fi

differ=()
for file in "${files[@]}"; do
  if ! "${clang_format}" --dry-run -Werror --style=file "${file}" >/dev/null 2>&1; then
    differ+=("${file}")
  fi
done
if [ ${#differ[@]} -gt 0 ]; then
  printf 'not in the format of .clang-format (tools/check-format.sh --fix):\n' >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files in the format of .clang-format"
