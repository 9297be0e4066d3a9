#!/usr/bin/env bash
# Makes the .NET kit's NuGet package, OUT/Tavrix.<version>.nupkg, from the
# native folder that tools/release/stage-native.sh lays out, without network:
#
#   lib/net45/Tavrix.Net.dll, .xml        the kit (Tavrix.cs put together from
#                                         bindings/dotnet/src/), compiled by mcs
#                                         against .NET Framework 4.5's reference
#                                         assemblies, and its documentation
#   runtimes/linux-x64/native/<build>/    libtavrix.so (threaded, direct),
#                                         libtavrix-session.so (session)
#   runtimes/win-x86/native/<build>/      tavrix.dll (threaded, direct),
#                                         tavrix-session.dll (session)
#   build/net45/Tavrix.targets            copies runtimes/ into the output of a
#                                         .NET Framework project
#   Tavrix.nuspec, LICENSE.txt            and the zip's [Content_Types].xml, _rels/.rels
#
# The managed assembly is Tavrix.Net.dll, not Tavrix.dll: on Windows it lands
# in one folder with the native tavrix.dll, where names ignore case. Each
# native file has the name the kit's DllImports ask for (Mono off Windows
# looks for lib<name>.so); the two legacy builds share theirs, so each build
# has a folder of its own, as in the Windows zip, and the kit picks its
# build's folder (bindings/dotnet/README.md, "Finding the library").
#
# Deterministic: mcs writes no time stamp and draws the module's id from its
# content (-deterministic says so to any mcs that would do otherwise);
# nupkg.py sorts the entries and stamps each with SOURCE_DATE_EPOCH (when
# unset, the commit's time).
#
# Usage: tools/release/dotnet.sh NATIVE OUT
set -euo pipefail
# shellcheck source=packer-start.bash
source "$(dirname "$0")/packer-start.bash"
here=${source_dir}/tools/release/dotnet

for program in mcs python3; do
  if ! command -v "${program}" >/dev/null; then
    echo "$0: ${program} not found (Debian: apt-get install mono-mcs mono-devel python3)" >&2
    exit 1
  fi
done
api=$(dirname "$(readlink -f "$(command -v mcs)")")/../lib/mono/4.5-api
[ -f "${api}/mscorlib.dll" ] || api=/usr/lib/mono/4.5-api
if [ ! -f "${api}/mscorlib.dll" ]; then
  echo "$0: .NET Framework 4.5's reference assemblies not found (Debian: apt-get install mono-devel)" >&2
  exit 1
fi

version=$(sed -n 's/^project(tavrix VERSION \([0-9.]*\) .*/\1/p' "${source_dir}/CMakeLists.txt")
if [ -z "${version}" ]; then
  echo "$0: no project version in CMakeLists.txt" >&2
  exit 1
fi
epoch=${SOURCE_DATE_EPOCH}

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT

python3 "${source_dir}/bindings/dotnet/assemble.py" --output "${work}/Tavrix.cs"
sed "s/@VERSION@/${version}/g" "${here}/AssemblyInfo.cs.in" >"${work}/AssemblyInfo.cs"
sed "s/@VERSION@/${version}/g" "${here}/package-manifest.xml.in" >"${work}/Tavrix.nuspec"
# From the work folder, so that no path of this machine can reach the output.
(cd "${work}" && mcs -deterministic -langversion:6 -warnaserror+ -nowarn:1591 -nologo -target:library \
  -nostdlib -r:"${api}/mscorlib.dll" -r:"${api}/System.dll" -r:"${api}/System.Core.dll" \
  -doc:Tavrix.Net.xml -out:Tavrix.Net.dll Tavrix.cs AssemblyInfo.cs)

linux=${native}/linux-x64
windows=${native}/win32-ia32
python3 "${here}/nupkg.py" "${out}/Tavrix.${version}.nupkg" "${epoch}" \
  "Tavrix.nuspec=${work}/Tavrix.nuspec" \
  "LICENSE.txt=${here}/LICENSE.txt" \
  "build/net45/Tavrix.targets=${here}/Tavrix.targets" \
  "lib/net45/Tavrix.Net.dll=${work}/Tavrix.Net.dll" \
  "lib/net45/Tavrix.Net.xml=${work}/Tavrix.Net.xml" \
  "runtimes/linux-x64/native/threaded/libtavrix.so=${linux}/threaded/libtavrix.so.1" \
  "runtimes/linux-x64/native/direct/libtavrix.so=${linux}/direct/libtavrix.so" \
  "runtimes/linux-x64/native/session/libtavrix-session.so=${linux}/session/libtavrix-session.so.1" \
  "runtimes/win-x86/native/threaded/tavrix.dll=${windows}/threaded/tavrix.dll" \
  "runtimes/win-x86/native/direct/tavrix.dll=${windows}/direct/tavrix.dll" \
  "runtimes/win-x86/native/session/tavrix-session.dll=${windows}/session/tavrix-session.dll"
echo "${out}/Tavrix.${version}.nupkg"
