#!/usr/bin/env bash
# Builds the Windows executables from Linux: Debian's mingw-w64 (x86_64,
# posix threads), statically linked, so that each .exe runs on a clean
# Windows machine. Everything that needs no Qt: the window's native Win32
# front end (comdireta.exe), the printer link, the serial port, the
# command-line programs and their tests; then the installer and the
# portable zip (CPack: NSIS and ZIP).
#
#   scripts/build-windows.sh [DIR [CMAKE-OPTIONS...]]
#                                      the tree, build-windows by default
#
# Everything lands in DIR; scripts/test.sh runs the tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
dir=${1:-build-windows}
shift || true
# Release at -O2, as Debian builds the Linux programs: CMake's -O3 makes
# nothing of these programs measurably faster and takes a tenth longer to
# compile.
build_tree "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "$@"
(cd "$dir" && cpack >cpack.log 2>&1) || {
    cat "$dir/cpack.log"
    exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
echo "the window:    $dir/win32_window/comdireta.exe"
echo "the sender:    $dir/send/comdireta-send.exe"
echo "installer:     $dir/comdireta-$version-win64.exe"
echo "portable zip:  $dir/comdireta-$version-win64.zip"
