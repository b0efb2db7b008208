#!/usr/bin/env bash
# Installs the Windows installer silently in a throw-away Wine prefix, checks
# what it put where, runs the installed programs, uninstalls silently and
# checks that nothing is left; then runs the programs from the portable zip.
#
#   installer_test.sh WINDOWS_BUILD VERSION
#
# WINDOWS_BUILD holds comdireta-VERSION-win64.exe and .zip (cpack, as
# scripts/build-windows.sh runs it). No display is needed.
set -euo pipefail

build=$(realpath "$1")
version=$2
installer=$build/comdireta-$version-win64.exe
zip=$build/comdireta-$version-win64.zip
wine=${COMDIRETA_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver

work=$(mktemp -d "${TMPDIR:-/tmp}/comdireta-installer.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "installer_test: $*" >&2
    exit 1
}

# expect_output WHAT EXPECTED COMMAND...: the command's standard output, whole.
expect_output() {
    local what=$1 expected=$2 got
    shift 2
    got=$("$@" 2>/dev/null) || fail "$what: exit status $?"
    got=${got//$'\r'/}  # a console program's C library writes CR LF
    [[ $got == "$expected" ]] || fail "$what: \"$got\", expected \"$expected\""
    echo "ok: $what"
}

for file in "$installer" "$zip"; do
    [[ -f $file ]] || fail "missing $file"
done
file -b "$installer" | grep -q '^PE32+' || fail "the installer is not a 64-bit program"

"$wine" wineboot -i >/dev/null 2>&1
# The installer ends when it is done; its server stays a few seconds more,
# and waiting for it also waits for anything the installer left running.
"$wine" "$installer" /S >/dev/null 2>&1 || fail "the installer failed: $?"
"$wineserver" -w

dir="$WINEPREFIX/drive_c/Program Files/comdireta"
for name in comdireta.exe comdireta-send.exe copyright.txt Uninstall.exe; do
    [[ -f $dir/$name ]] || fail "not installed: $dir/$name"
done
echo "ok: installed under C:\\Program Files\\comdireta"
entry=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/comdireta/*' \
    -name 'Comunicação Direta com a Impressora Fiscal.lnk' | head -n 1)
[[ -n $entry ]] || fail "no Start-menu entry"
grep -aq 'comdireta\.exe' "$entry" || fail "the Start-menu entry does not start comdireta.exe"
echo "ok: Start-menu entry ${entry#"$WINEPREFIX/drive_c/"}"

expect_output "installed comdireta-send.exe --version" "comdireta-send $version" \
    "$wine" 'C:\Program Files\comdireta\comdireta-send.exe' --version
expect_output "installed comdireta.exe --version" "comdireta $version" \
    "$wine" 'C:\Program Files\comdireta\comdireta.exe' --version

# The uninstaller copies itself away and runs from there: wait for it.
"$wine" 'C:\Program Files\comdireta\Uninstall.exe' /S >/dev/null 2>&1 || fail "the uninstaller failed"
"$wineserver" -w
[[ ! -e $dir ]] || fail "left behind: $(find "$dir" | tr '\n' ' ')"
[[ ! -e $(dirname "$entry") ]] || fail "left behind: $(dirname "$entry")"
echo "ok: uninstalled, nothing left"

# The portable zip: one folder, the programs run from wherever it is unpacked.
mkdir "$work/portable"
(cd "$work/portable" && cmake -E tar xf "$zip")
expect_output "portable comdireta-send.exe --version" "comdireta-send $version" \
    "$wine" "$work/portable/comdireta-$version-win64/comdireta-send.exe" --version
