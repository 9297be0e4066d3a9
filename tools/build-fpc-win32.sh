#!/usr/bin/env bash
# Builds a Free Pascal compiler for 32-bit Windows (i386-win32) and its
# runtime units from the fpc-source package, once per folder:
#   tools/build-fpc-win32.sh DIR
# leaves DIR/bin/ppc386 and DIR/units/ (system, sysutils, windows, ...), and
# prints the compiler's path. A second run finds DIR/ready and builds nothing.
# Compile with: DIR/bin/ppc386 -n -Twin32 -FuDIR/units program.pas
# Needs fpc (ppcx64, fpcmake) and fpc-source; the compiler links win32
# programs with its own internal linker, so no other tools are needed.
set -euo pipefail

dir=${1:?usage: build-fpc-win32.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -f "$dir/ready" ]; then
  echo "$dir/bin/ppc386"
  exit 0
fi

version=$(fpc -iV)
source=/usr/share/fpcsrc/$version
messages=/usr/lib/x86_64-linux-gnu/fpc/$version/msg
for needed in "$source/compiler" "$source/rtl" "$messages"; do
  if [ ! -d "$needed" ]; then
    echo "build-fpc-win32.sh: no $needed (Debian: apt-get install fpc fpc-source)" >&2
    exit 1
  fi
done

# One build at a time per folder; a build cut short starts again from a
# fresh copy.
exec 9>"$dir/lock"
flock 9
if [ -f "$dir/ready" ]; then
  echo "$dir/bin/ppc386"
  exit 0
fi
work=$dir/src
rm -rf "$work" "$dir/bin" "$dir/units"
mkdir -p "$work"
cp -r "$source/compiler" "$source/rtl" "$work/"
[ -f "$source/Makefile.fpc" ] && cp "$source"/Makefile* "$source"/fpmake* "$work/" 2>/dev/null || true
mkdir -p "$work/compiler/msg"
cp "$messages"/* "$work/compiler/msg/"
# The packaged source lacks the i386 unit list of the runtime's makefiles.
cat > "$work/rtl/i386/makefile.cpu" <<'CPU'
CPUNAMES=i386 math set setjump strings
CPUINCNAMES=$(addsuffix .inc,$(CPUNAMES))
CPU

log=$dir/build.log
{
  (cd "$work/compiler" && fpcmake -r -Tall)
  (cd "$work/rtl" && fpcmake -r -Tall)
  make -C "$work/compiler" PP=/usr/bin/ppcx64 CPC_TARGET=i386 all
  make -C "$work/rtl/win32" PP="$work/compiler/ppc386" CPU_TARGET=i386 OS_TARGET=win32 all
} >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  echo "build-fpc-win32.sh: build failed; the whole log is $log" >&2
  exit 1
}

mkdir -p "$dir/bin" "$dir/units"
cp "$work/compiler/ppc386" "$dir/bin/"
cp "$work"/rtl/units/i386-win32/* "$dir/units/"
rm -rf "$work"   # about 110 MB; the compiler carries its messages built in
touch "$dir/ready"
echo "$dir/bin/ppc386"
