#!/usr/bin/env bash
# Installs, builds and runs every test: the plain build, the whole suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer, the serial layer and
# the network line under ThreadSanitizer, a minute of fuzzing the printer
# exchange (a clang tree with libFuzzer, tests/fuzz), and the Windows
# executables under Wine (cross built with mingw-w64). ctest's summary is the
# last thing printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

build_tree build-asan -DCOMDIRETA_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
build_tree build-tsan -DCOMDIRETA_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -- serial_test network_test
build_tree build-fuzz -DCOMDIRETA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
bash scripts/build-windows.sh build-windows
build_tree build -DCOMDIRETA_ASAN_BUILD="$PWD/build-asan" -DCOMDIRETA_TSAN_BUILD="$PWD/build-tsan" \
    -DCOMDIRETA_FUZZ_BUILD="$PWD/build-fuzz" -DCOMDIRETA_WINDOWS_BUILD="$PWD/build-windows"

# Nothing here needs a display; the tests that do start their own Xvfb.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure -j2 --timeout 600
