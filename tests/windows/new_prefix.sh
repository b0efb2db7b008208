#!/usr/bin/env bash
# Makes a Wine prefix for a test, the one way every Windows test does.
#
#   new_prefix.sh PREFIX
#
# Booting a prefix costs about 6 s of processor time; a test run boots one
# (windows.prefix in tests/CMakeLists.txt) and names it in
# COMDIRETA_WINE_PREFIX_TEMPLATE, and each test copies it instead. Without
# that variable (a test run alone, a benchmark) the prefix is booted here.
# The prefix's Wine server has ended when this returns, so that its
# registry is on disk.
set -euo pipefail

prefix=$1
wine=${COMDIRETA_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
template=${COMDIRETA_WINE_PREFIX_TEMPLATE:-}

if [[ -n $template && -f $template/system.reg ]]; then
    mkdir -p "$(dirname "$prefix")"
    exec cp -a --reflink=auto "$template" "$prefix"
fi
WINEPREFIX=$prefix WINEDEBUG=-all "$wine" wineboot -i >/dev/null 2>&1
WINEPREFIX=$prefix "$wineserver" -w >/dev/null 2>&1
