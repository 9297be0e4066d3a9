#!/usr/bin/env bash
# A program and a library made for different machines, as the units and the
# page say it goes: the units refuse a 64-bit Windows compile with the
# message that names the fix, and a program that meets a library of another
# machine does not start, with the error the page quotes.
#
#   wrong_machine.sh linux FPC KIT_DIR WORK_DIR LIBRARY_DIR
#       each unit compiled with MSWINDOWS defined on this 64-bit compiler
#       (what a Win64 compile sees) stops; the example linked against
#       LIBRARY_DIR, run with a 32-bit libtavrix.so.1 (and then the Windows
#       DLL) first on LD_LIBRARY_PATH, stops at its start with the loader's
#       "wrong ELF class: ELFCLASS32" ("invalid ELF header")
#   wrong_machine.sh windows PPC386 FPC_UNITS KIT_DIR WORK_DIR EXAMPLE_EXE EMULATOR...
#       each unit compiled for i386-win32 with WIN64 defined stops; the
#       32-bit example run beside a 64-bit tavrix.dll does not start
set -euo pipefail
mode=$1
shift

fail() {
  echo "wrong_machine.sh: $*" >&2
  exit 1
}

# A library file's first bytes, the rest zeros: an ELF of the class and
# e_machine given, or a PE of the optional-header magic and machine given.
craft() {
  python3 - "$@" <<'EOF'
import struct, sys
kind, path, width, machine = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4], 0)
data = bytearray(512)
if kind == "elf":
    data[0:7] = b"\x7fELF" + bytes([width // 32, 1, 1])
    struct.pack_into("<HH", data, 16, 3, machine)
else:
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 0x80)
    data[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", data, 0x84, machine)
    struct.pack_into("<H", data, 0x98, 0x20B if width == 64 else 0x10B)
open(path, "wb").write(data)
EOF
}

# Each unit's compile must stop with its own message.
refuses() {
  local unit dll output
  for unit in tavrix tavrix_session; do
    dll=tavrix.dll
    [ "${unit}" = tavrix_session ] && dll=tavrix-session.dll
    if output=$("$@" "${kit}/${unit}.pas" 2>&1); then
      fail "${unit}.pas compiled for 64-bit Windows"
    fi
    grep -q "${dll} is a 32-bit DLL, which a 64-bit Windows program cannot load: build the program for 32-bit Windows" \
      <<<"${output}" || fail "${unit}.pas: not the message expected: ${output}"
  done
  echo "a 64-bit Windows compile of each unit stops, naming the fix"
}

case "${mode}" in
  linux)
    fpc=$1 kit=$2 work=$3 libraries=$4
    rm -rf "${work}"
    mkdir -p "${work}/units" "${work}/win64" "${work}/elf32" "${work}/pe"
    refuses "${fpc}" -dMSWINDOWS -FU"${work}/win64"
    "${fpc}" -Fu"${kit}" -FU"${work}/units" -FE"${work}" -Fl"${libraries}" "${kit}/example.pas" >/dev/null
    craft elf "${work}/elf32/libtavrix.so.1" 32 3
    craft pe "${work}/pe/libtavrix.so.1" 32 0x14c
    for case in "elf32:libtavrix.so.1: wrong ELF class: ELFCLASS32" "pe:libtavrix.so.1: invalid ELF header"; do
      folder=${case%%:*}
      expected=${case#*:}
      status=0
      output=$(LD_LIBRARY_PATH="${work}/${folder}" "${work}/example" 127.0.0.1 9 2>&1) || status=$?
      [ "${status}" -ne 0 ] || fail "the example started with ${folder}/libtavrix.so.1: ${output}"
      if ! grep -qF "error while loading shared libraries: " <<<"${output}" || ! grep -qF "${expected}" <<<"${output}"; then
        fail "not the loader's error the page quotes (${expected}): ${output}"
      fi
    done
    echo "a program that meets a library of another machine stops at its start with the loader's error"
    ;;
  windows)
    ppc386=$1 units=$2 kit=$3 work=$4 example=$5
    shift 5
    rm -rf "${work}"
    mkdir -p "${work}/win64" "${work}/run"
    refuses "${ppc386}" -n -Twin32 -dWIN64 -Fu"${units}" -FU"${work}/win64"
    cp "${example}" "${work}/run/example.exe"
    craft pe "${work}/run/tavrix.dll" 64 0x8664
    status=0
    output=$(cd "${work}/run" && "$@" "${work}/run/example.exe" 127.0.0.1 9 2>&1) || status=$?
    # Started, the example would print its endpoint or its registration.
    if [ "${status}" -eq 0 ] || grep -q -e "endpoint" -e "registration" <<<"${output}"; then
      fail "the 32-bit example beside a 64-bit tavrix.dll ran (status ${status}): ${output}"
    fi
    echo "a 32-bit program beside a 64-bit tavrix.dll does not start (status ${status})"
    ;;
  *)
    fail "no mode ${mode}"
    ;;
esac
