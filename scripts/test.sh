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
COMDIRETA_SETUP=build source scripts/setup.sh

# Line tables only (-g1): a sanitizer's report and a backtrace still name
# file and line, and the optimised trees compile a third faster than with
# full debug information. mold links a sanitized test program in a fifth of
# the time of GNU ld.
debug=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold)
optimised=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
           -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold)

# The tests' packages (Wine, mingw-w64, Xvfb, ser2net, …) install while the
# plain tree compiles.
install_log=$(mktemp)
install_missing "${test_packages[@]}" >"$install_log" 2>&1 &
installing=$!
installed() {
    local status=0
    wait "$installing" || status=$?
    cat "$install_log"
    rm -f "$install_log"
    if ((status)); then
        echo "Installing the tests' packages failed." >&2
        return 1
    fi
}

if (($#)); then
    if [[ $1 != -R || $# -ne 2 ]]; then
        echo "usage: bash scripts/test.sh [-R REGEX]" >&2
        exit 64
    fi
    build_tree build -DCOMDIRETA_WERROR=ON -DCOMDIRETA_PACKAGING=ON "${optimised[@]}"
    installed
    unset DISPLAY WAYLAND_DISPLAY
    export QT_QPA_PLATFORM=offscreen
    cd build
    exec ctest --output-on-failure -j2 --timeout 600 -R "$2"
fi

# The checked and fuzz trees are configured here, beside the plain tree's
# build, and built by the plain tree's ctest (tests build.asan, build.tsan,
# build.fuzz and build.windows, which configures its tree too), beside the
# plain tree's own tests.
# The checked trees are clang's: with the same sanitizers it compiles their
# code in three fifths of g++'s time (the plain and Windows trees are g++'s,
# what users build with).
configure_tree build-asan -DCOMDIRETA_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DCOMDIRETA_WERROR=ON \
    -DCMAKE_CXX_COMPILER=clang++ "${debug[@]}" &
asan=$!
configure_tree build-tsan -DCOMDIRETA_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DCOMDIRETA_WERROR=ON \
    -DCMAKE_CXX_COMPILER=clang++ "${debug[@]}" &
tsan=$!
configure_tree build-fuzz -DCOMDIRETA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCOMDIRETA_WERROR=ON "${optimised[@]}" &
fuzz=$!
build_tree build -DCOMDIRETA_WERROR=ON -DCOMDIRETA_PACKAGING=ON "${optimised[@]}" \
    -DCOMDIRETA_ASAN_BUILD="$PWD/build-asan" -DCOMDIRETA_TSAN_BUILD="$PWD/build-tsan" \
    -DCOMDIRETA_FUZZ_BUILD="$PWD/build-fuzz" -DCOMDIRETA_WINDOWS_BUILD="$PWD/build-windows"
wait "$asan"
wait "$tsan"
wait "$fuzz"
installed

# Nothing here needs a display; the tests that do start their own Xvfb.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure -j4 --timeout 600
