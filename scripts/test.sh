#!/usr/bin/env bash
# Installs, builds and runs every test: the plain build, the whole suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer, the serial layer and
# the network line under ThreadSanitizer, a minute of fuzzing the printer
# exchange and the parsers of user input (a clang tree with libFuzzer,
# tests/fuzz), and the Windows executables under Wine (cross built with
# mingw-w64). A warning in our own code fails the build here. ctest's summary
# is the last thing printed.
#
#   bash scripts/test.sh              everything, as CI runs it
#   bash scripts/test.sh -R REGEX     the plain tree only, and the tests whose
#                                     names match REGEX (ctest -R)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

# Line tables only (-g1): a sanitizer's report and a backtrace still name
# file and line, and the optimised trees compile a third faster than with
# full debug information.
debug=(-DCMAKE_CXX_FLAGS_DEBUG=-g1)
optimised=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

if (($#)); then
    if [[ $1 != -R || $# -ne 2 ]]; then
        echo "usage: bash scripts/test.sh [-R REGEX]" >&2
        exit 64
    fi
    build_tree build -DCOMDIRETA_WERROR=ON -DCOMDIRETA_PACKAGING=ON "${optimised[@]}"
    unset DISPLAY WAYLAND_DISPLAY
    export QT_QPA_PLATFORM=offscreen
    cd build
    exec ctest --output-on-failure -j2 --timeout 600 -R "$2"
fi

# The checked, fuzz and Windows trees are configured here and built by the
# plain tree's ctest (tests build.asan, build.tsan, build.fuzz and
# build.windows), beside the plain tree's own tests.
configure() {
    cmake -S . -B "$@" -G Ninja >/dev/null
}
configure build-asan -DCOMDIRETA_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DCOMDIRETA_WERROR=ON "${debug[@]}"
configure build-tsan -DCOMDIRETA_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DCOMDIRETA_WERROR=ON "${debug[@]}"
configure build-fuzz -DCOMDIRETA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCOMDIRETA_WERROR=ON "${optimised[@]}"
configure build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DCOMDIRETA_WERROR=ON
build_tree build -DCOMDIRETA_WERROR=ON -DCOMDIRETA_PACKAGING=ON "${optimised[@]}" \
    -DCOMDIRETA_ASAN_BUILD="$PWD/build-asan" -DCOMDIRETA_TSAN_BUILD="$PWD/build-tsan" \
    -DCOMDIRETA_FUZZ_BUILD="$PWD/build-fuzz" -DCOMDIRETA_WINDOWS_BUILD="$PWD/build-windows"

# Nothing here needs a display; the tests that do start their own Xvfb.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure -j4 --timeout 600
