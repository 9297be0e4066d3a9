#!/usr/bin/env bash
# The NuGet package as a host takes it, each case in a folder of its own
# under WORK (emptied first), with no TAVRIX_ variable, no LD_LIBRARY_PATH
# and no MONO_PATH but the one named here:
#
#   package.sh extracted ARTIFACTS WORK SERVER
#       the package extracted as NuGet does (packages/Tavrix.<version>/), a
#       host compiled by mcs against its lib/net45/Tavrix.Net.dll and run by
#       Mono with the assembly loaded from there: the assembly's identity,
#       then the first calls of each build against a reference server
#   package.sh project ARTIFACTS WORK SERVER
#       a .NET Framework project that references the package as NuGet adds
#       it (the assembly's HintPath, an Import of build/net45/Tavrix.targets),
#       built by xbuild; its output run: the libraries found beside the
#       assembly, under runtimes/
#   package.sh wrong-machine ARTIFACTS WORK
#       the package with its Linux threaded and session files replaced by the
#       package's 32-bit Windows DLLs: each first call's error names the file
#       and the one to install
#   package.sh reproducible ARTIFACTS WORK SOURCE_DIR
#       the package made again by tools/release/dotnet.sh from its own native
#       files, with the time its entries carry: the same bytes
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
with_server=$(cd "${here}/../../.." && pwd)/bindings/with-server.sh
mode=${1:-}
if [ $# -lt 3 ]; then
  echo "usage: $0 extracted|project|wrong-machine|reproducible ARTIFACTS WORK [SERVER|SOURCE_DIR]" >&2
  exit 2
fi
artifacts=$2
work=$3
rm -rf "${work}"
mkdir -p "${work}"

shopt -s nullglob
found=("${artifacts}"/Tavrix.*.nupkg)
if [ ${#found[@]} -ne 1 ]; then
  echo "$0: not one Tavrix.<version>.nupkg in ${artifacts}: ${found[*]}" >&2
  exit 1
fi
nupkg=${found[0]}
version=$(basename "${nupkg}" .nupkg)
version=${version#Tavrix.}
package=${work}/packages/Tavrix.${version}

# A command with nothing of this shell's that could name the library.
clean() {
  local unset=(-u LD_LIBRARY_PATH -u MONO_PATH)
  local name
  for name in $(compgen -e); do
    [[ ${name} == TAVRIX_* ]] && unset+=(-u "${name}")
  done
  env "${unset[@]}" "$@"
}

extract() {
  mkdir -p "${package}"
  python3 -m zipfile -e "${nupkg}" "${package}"
}

compile_host() {
  mkdir -p "${work}/app"
  cp "${here}/FirstCalls.cs" "${work}/app/"
  (cd "${work}/app" && mcs -nologo -warnaserror+ -r:"${package}/lib/net45/Tavrix.Net.dll" \
    -out:FirstCalls.exe FirstCalls.cs)
}

case "${mode}" in
  extracted)
    server=$4
    extract
    compile_host
    cd "${work}/app"
    clean MONO_PATH="${package}/lib/net45" mono FirstCalls.exe identity "${version}"
    for build in threaded direct session; do
      clean MONO_PATH="${package}/lib/net45" "${with_server}" "${server}" mono FirstCalls.exe "${build}" @PORT@
    done
    ;;
  project)
    server=$4
    extract
    mkdir -p "${work}/project"
    cp "${here}/FirstCalls.cs" "${work}/project/"
    sed "s/@VERSION@/${version}/g" "${here}/FirstCalls.csproj.in" >"${work}/project/FirstCalls.csproj"
    (cd "${work}/project" && clean xbuild /nologo /verbosity:quiet FirstCalls.csproj)
    cd "${work}/project/bin"
    for layout in runtimes/linux-x64/native/{threaded,direct}/libtavrix.so runtimes/linux-x64/native/session/libtavrix-session.so \
      runtimes/win-x86/native/{threaded,direct}/tavrix.dll runtimes/win-x86/native/session/tavrix-session.dll; do
      cmp "${layout}" "${package}/${layout}"
    done
    for build in threaded session; do
      clean "${with_server}" "${server}" mono FirstCalls.exe "${build}" @PORT@
    done
    ;;
  wrong-machine)
    extract
    compile_host
    cp "${package}/runtimes/win-x86/native/threaded/tavrix.dll" "${package}/runtimes/linux-x64/native/threaded/libtavrix.so"
    cp "${package}/runtimes/win-x86/native/session/tavrix-session.dll" \
      "${package}/runtimes/linux-x64/native/session/libtavrix-session.so"
    cd "${work}/app"
    for build in threaded session; do
      clean MONO_PATH="${package}/lib/net45" mono FirstCalls.exe wrong-machine "${build}"
    done
    ;;
  reproducible)
    source_dir=$4
    extract
    native=${work}/native
    mkdir -p "${native}"/linux-x64/{threaded,direct,session} "${native}"/win32-ia32/{threaded,direct,session}
    linux=${package}/runtimes/linux-x64/native
    windows=${package}/runtimes/win-x86/native
    cp "${linux}/threaded/libtavrix.so" "${native}/linux-x64/threaded/libtavrix.so.1"
    cp "${linux}/direct/libtavrix.so" "${native}/linux-x64/direct/libtavrix.so"
    cp "${linux}/session/libtavrix-session.so" "${native}/linux-x64/session/libtavrix-session.so.1"
    for build in threaded direct; do
      cp "${windows}/${build}/tavrix.dll" "${native}/win32-ia32/${build}/tavrix.dll"
    done
    cp "${windows}/session/tavrix-session.dll" "${native}/win32-ia32/session/tavrix-session.dll"
    # Zip keeps local times in two-second steps from 1980 on: the time of
    # the package's entries, read as UTC, stamps them the same again.
    epoch=$(python3 -c 'import calendar, sys, zipfile
print(calendar.timegm(zipfile.ZipFile(sys.argv[1]).infolist()[0].date_time + (0, 0, 0)))' "${nupkg}")
    SOURCE_DATE_EPOCH=${epoch} "${source_dir}/tools/release/dotnet.sh" "${native}" "${work}/again" >/dev/null
    cmp "${nupkg}" "${work}/again/$(basename "${nupkg}")"
    echo "$(basename "${nupkg}"): the same bytes made again"
    ;;
  *)
    echo "$0: no mode ${mode}" >&2
    exit 2
    ;;
esac
