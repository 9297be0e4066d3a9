#!/bin/sh
# Makes the wine prefix the release's Windows Node.js runs in, once: a
# prefix made before (its stamp there) is used as it is.
#   wine-prefix.sh PREFIX
set -eu
prefix=$1
[ -f "$prefix/tavrix-ready.stamp" ] && exit 0
mkdir -p "$prefix"
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init
WINEPREFIX=$prefix wineserver -w
touch "$prefix/tavrix-ready.stamp"
