#!/usr/bin/env bash
# Builds the Windows executables from Linux: Debian's mingw-w64 (x86_64,
# posix threads), statically linked, so that each .exe runs on a clean
# Windows machine. Everything that needs no Qt: the printer link, the serial
# port, the command-line programs and their tests.
#
#   scripts/build-windows.sh [DIR [CMAKE-OPTIONS...]]
#                                      the tree, build-windows by default
#
# The .exe files land in DIR; scripts/test.sh runs their tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
dir=${1:-build-windows}
shift || true
build_tree "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release "$@"
find "$dir" -name '*.exe' -not -path '*/CMakeFiles/*' | sort
