#!/usr/bin/env bash
# Installs the Windows installer silently in a throw-away Wine prefix, checks
# what it put where (files, a Start-menu folder other than the default, the
# user's PATH, each program's version and manifest), runs the installed
# programs, uninstalls silently and checks that nothing is left and the
# user's PATH is as it was; again with /NOPATH, and with the folder already
# in PATH; then runs the programs from the portable zip.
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

bash "$(dirname "$0")/../../tests/windows/new_prefix.sh" "$WINEPREFIX"

# reg_value KEY NAME: a registry value's data, empty when there is none.
reg_value() {
    "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]*SZ *//p"
}

# The user's own PATH entries, which must come out of an install and an
# uninstall as they went in (a variable among them). No empty entry: Wine's
# cmd.exe stops its search at one, where Windows' skips it.
user_path='C:\tools;%USERPROFILE%\bin'
"$wine" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$user_path" /f >/dev/null 2>&1
# A Start-menu folder other than the default, two levels deep, as the wizard's
# page would have saved it on an earlier install (a silent install reads it).
folder='Impressora Fiscal\comdireta'
"$wine" reg add 'HKLM\Software\comdireta\comdireta' /v 'Start Menu Folder' /d "$folder" /f >/dev/null 2>&1

# The installer ends when it is done; its server stays a few seconds more,
# and waiting for it also waits for anything the installer left running.
"$wine" "$installer" /S >/dev/null 2>&1 || fail "the installer failed: $?"
"$wineserver" -w

dir="$WINEPREFIX/drive_c/Program Files/comdireta"
for name in comdireta.exe comdireta-send.exe comdireta-monitor.exe copyright.txt Uninstall.exe; do
    [[ -f $dir/$name ]] || fail "not installed: $dir/$name"
done
echo "ok: installed under C:\\Program Files\\comdireta"
entry=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Impressora Fiscal/comdireta/*' \
    -name 'Comunicação Direta com a Impressora Fiscal.lnk' | head -n 1)
[[ -n $entry ]] || fail "no Start-menu entry in the folder chosen"
grep -aq 'comdireta\.exe' "$entry" || fail "the Start-menu entry does not start comdireta.exe"
echo "ok: Start-menu entry ${entry#"$WINEPREFIX/drive_c/"}"
# English unless the system speaks Portuguese (this prefix's locale is C).
language=$(reg_value 'HKLM\Software\comdireta\comdireta' 'Installer Language')
[[ $language == 1033 ]] || fail "installer language \"$language\", expected 1033 (English)"
echo "ok: the wizard spoke English"

expected_path="$user_path;C:\Program Files\comdireta"
got=$(reg_value 'HKCU\Environment' Path)
[[ $got == "$expected_path" ]] || fail "PATH \"$got\", expected \"$expected_path\""
echo "ok: the folder at the end of the user's PATH"

# version_string EXE KEY: a text of the program's version resource, which
# Explorer's file properties show. Each text is three 16-bit numbers (the
# last, 1, ends up just before the key), the key, padding and the value, all
# UTF-16 with zeros between.
version_string() {
    wrestool -x --raw --type=16 "$1" | iconv -c -f UTF-16LE -t UTF-8 | tr '\0' '\n' |
        awk -v key="$2" 'found && length { print; exit } substr($0, length($0) - length(key)) == "\001" key { found = 1 }'
}
# Every program shipped carries the project's version and names, and a
# manifest: no elevation, long paths, the UTF-8 code page its file names need.
for exe in "$dir"/*.exe; do
    name=$(basename "$exe")
    [[ $name == Uninstall.exe ]] && continue
    for pair in "ProductVersion=$version" "FileVersion=$version" \
        "ProductName=Comunicação Direta com a Impressora Fiscal" \
        "CompanyName=comdireta developers" "OriginalFilename=$name"; do
        got=$(version_string "$exe" "${pair%%=*}")
        [[ $got == "${pair#*=}" ]] || fail "$name: ${pair%%=*} \"$got\", expected \"${pair#*=}\""
    done
    for key in FileDescription LegalCopyright; do
        [[ -n $(version_string "$exe" $key) ]] || fail "$name: no $key"
    done
    manifest=$(wrestool -x --raw --type=24 "$exe")
    for setting in 'level="asInvoker"' '>UTF-8</activeCodePage>' '>true</longPathAware>'; do
        [[ $manifest == *"$setting"* ]] || fail "$name: the manifest lacks $setting"
    done
    echo "ok: $name's version and manifest"
done
[[ $(wrestool -x --raw --type=24 "$dir/comdireta.exe") == *Microsoft.Windows.Common-Controls* ]] ||
    fail "comdireta.exe does not ask for the common controls 6"

expect_output "installed comdireta-send.exe --version" "comdireta-send $version" \
    "$wine" 'C:\Program Files\comdireta\comdireta-send.exe' --version
expect_output "installed comdireta.exe --version" "comdireta $version" \
    "$wine" 'C:\Program Files\comdireta\comdireta.exe' --version
expect_output "installed comdireta-sim.exe --version" "comdireta-sim $version" \
    "$wine" 'C:\Program Files\comdireta\comdireta-sim.exe' --version
expect_output "installed comdireta-monitor.exe --version" "comdireta-monitor $version" \
    "$wine" 'C:\Program Files\comdireta\comdireta-monitor.exe' --version
# As a user types it in a new console: found through the PATH.
expect_output "comdireta-send --version from cmd.exe" "comdireta-send $version" \
    "$wine" cmd /c comdireta-send --version

# The uninstaller copies itself away and runs from there: wait for it.
"$wine" 'C:\Program Files\comdireta\Uninstall.exe' /S >/dev/null 2>&1 || fail "the uninstaller failed"
"$wineserver" -w
[[ ! -e $dir ]] || fail "left behind: $(find "$dir" | tr '\n' ' ')"
menu=$(dirname "$(dirname "$entry")")
[[ ! -e $menu ]] || fail "left behind: $(find "$menu" | tr '\n' ' ')"
got=$(reg_value 'HKCU\Environment' Path)
[[ $got == "$user_path" ]] || fail "PATH after uninstalling \"$got\", expected \"$user_path\""
"$wine" reg query 'HKLM\Software\comdireta' >/dev/null 2>&1 && fail "left behind: HKLM\\Software\\comdireta"
echo "ok: uninstalled, nothing left, the user's PATH as it was"

# /NOPATH: a PATH without the folder, and nothing in it to take out again.
"$wine" "$installer" /S /NOPATH >/dev/null 2>&1 || fail "the installer failed with /NOPATH: $?"
"$wineserver" -w
[[ -f $dir/comdireta-send.exe ]] || fail "not installed with /NOPATH"
got=$(reg_value 'HKCU\Environment' Path)
[[ $got == "$user_path" ]] || fail "PATH with /NOPATH \"$got\", expected \"$user_path\""
"$wine" 'C:\Program Files\comdireta\Uninstall.exe' /S >/dev/null 2>&1 || fail "the uninstaller failed"
"$wineserver" -w
[[ ! -e $dir ]] || fail "left behind after /NOPATH: $(find "$dir" | tr '\n' ' ')"
echo "ok: /NOPATH left the PATH alone"

# The folder already in the user's PATH (spelt otherwise, beside an empty
# entry): not added twice, and not taken out, for it is the user's.
own_path='C:\tools;;c:\program files\COMDIRETA;%USERPROFILE%\bin'
"$wine" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$own_path" /f >/dev/null 2>&1
"$wine" "$installer" /S >/dev/null 2>&1 || fail "the installer failed: $?"
"$wineserver" -w
got=$(reg_value 'HKCU\Environment' Path)
[[ $got == "$own_path" ]] || fail "PATH holding the folder \"$got\", expected \"$own_path\""
"$wine" 'C:\Program Files\comdireta\Uninstall.exe' /S >/dev/null 2>&1 || fail "the uninstaller failed"
"$wineserver" -w
got=$(reg_value 'HKCU\Environment' Path)
[[ $got == "$own_path" ]] || fail "PATH after uninstalling \"$got\", expected \"$own_path\""
echo "ok: the user's own entry for the folder kept"

# The portable zip: one folder, the programs run from wherever it is unpacked.
mkdir "$work/portable"
(cd "$work/portable" && cmake -E tar xf "$zip")
expect_output "portable comdireta-send.exe --version" "comdireta-send $version" \
    "$wine" "$work/portable/comdireta-$version-win64/comdireta-send.exe" --version
expect_output "portable comdireta-sim.exe --version" "comdireta-sim $version" \
    "$wine" "$work/portable/comdireta-$version-win64/comdireta-sim.exe" --version
expect_output "portable comdireta-monitor.exe --version" "comdireta-monitor $version" \
    "$wine" "$work/portable/comdireta-$version-win64/comdireta-monitor.exe" --version
