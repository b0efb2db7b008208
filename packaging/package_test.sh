#!/usr/bin/env bash
# package_test.sh BUILD SCRATCH VERSION PROGRAM...
# Packs the build tree BUILD with CPack, lists the package, unpacks it into a
# scratch root under SCRATCH and runs each program's --help and --version
# from there (no display), checks the desktop entry, renders the manual pages
# (no warning, every section, every option that --help names) and looks for
# the documents; lintian must find no error. The machine's own installation
# is never touched.
set -euo pipefail
build=$1 scratch=$2 version=$3
shift 3
programs=("$@")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack did not make the package"
fi
debs=("$scratch"/out/comdireta_*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "expected one comdireta_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "== $(basename "$deb")"
dpkg-deb --info "$deb"
echo "== contents"
dpkg-deb --contents "$deb" | tee "$scratch/contents"

[[ $(basename "$deb") == comdireta_"$version"_$(dpkg --print-architecture).deb ]] ||
    fail "the file is not named <package>_<version>_<arch>.deb"
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "Version is not $version"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libqt6widgets6; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library (dpkg-shlibdeps): $depends"
done

expected=(./usr/share/applications/comdireta.desktop
          ./usr/share/icons/hicolor/scalable/apps/comdireta.svg
          ./usr/share/icons/hicolor/48x48/apps/comdireta.png
          ./usr/share/doc/comdireta/copyright
          ./usr/share/doc/comdireta/changelog.gz
          ./usr/share/doc/comdireta/README.md
          ./usr/share/doc/comdireta/sim/USAGE.md
          ./usr/share/doc/comdireta/docs/leitura-x.png
          ./usr/lib/x86_64-linux-gnu/wireshark/plugins/comdireta.lua
          ./usr/lib/x86_64-linux-gnu/wireshark/extcap/comdireta-extcap
          ./usr/share/man/man1/comdireta-extcap.1.gz)
for program in "${programs[@]}"; do
    expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
done
for path in "${expected[@]}"; do
    grep -q " $path\$" "$scratch/contents" || fail "$path is not in the package"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for program in "${programs[@]}"; do
    binary=$root/usr/bin/$program
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" --help) ||
        fail "$program --help ended with status $?"
    [[ $help == *[Uu]sage:*"$program"* ]] || fail "$program --help shows no usage: $help"
    shown=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" --version) ||
        fail "$program --version ended with status $?"
    [[ $shown == "$program $version" ]] || fail "$program --version says \"$shown\""
    echo "== $program --help from the unpacked package: $(wc -l <<<"$help") lines, status 0"

    page=$root/usr/share/man/man1/$program.1.gz
    text=$scratch/$program.txt
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$text") ||
        fail "man -l $page failed: $warnings"
    [[ -z $warnings ]] || fail "man -l $page warns: $warnings"
    zcat "$page" | iconv -f UTF-8 -t UTF-8 >/dev/null || fail "$page is not UTF-8"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -q "^$section\$" "$text" || fail "the manual page of $program has no $section"
    done
    # The page keeps up with the program: every option its --help names.
    for option in $(grep -o -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
        grep -q -- "$option" "$text" || fail "the manual page of $program lacks $option"
    done
done
# Texts outside ASCII come out as themselves, not as question marks.
if [[ -f $scratch/comdireta-send.txt ]]; then
    grep -q '“ç” is 0xE7' "$scratch/comdireta-send.txt" || fail "comdireta-send.1 garbles ç"
fi
grep -q 'Alteração de Status' "$scratch/comdireta.txt" || fail "comdireta.1 garbles the window's texts"

if [[ -x $root/usr/bin/comdireta-send ]]; then
    # The port map from the unpacked program, with a ports file of the test's.
    mkdir -p "$scratch/config/comdireta"
    echo "COM1=/dev/ttyUSB0" >"$scratch/config/comdireta/ports.conf"
    listed=$(XDG_CONFIG_HOME=$scratch/config COMDIRETA_COM1= "$root/usr/bin/comdireta-send" --list-ports) ||
        fail "comdireta-send --list-ports ended with status $?"
    echo "== comdireta-send --list-ports from the unpacked package:"
    echo "$listed"
    grep -Eq '^COM1 +/dev/ttyUSB0 +file ' <<<"$listed" || fail "--list-ports does not show the file's COM1"
fi

desktop-file-validate "$root/usr/share/applications/comdireta.desktop" ||
    fail "desktop-file-validate"

echo "== lintian"
status=0
lintian --fail-on error "$deb" >"$scratch/lintian.txt" 2>&1 || status=$?
cat "$scratch/lintian.txt"
if ((status != 0)) || grep -q '^E: ' "$scratch/lintian.txt"; then
    fail "lintian reports errors (status $status)"
fi
echo "package test passed"
