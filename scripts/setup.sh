#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), then
# configures and builds. Quick when everything is already there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# What the build of the programs and of the plain tree needs.
build_packages=(cmake g++ ninja-build qt6-base-dev libgtest-dev clang libclang-rt-14-dev
                nlohmann-json3-dev libcli11-dev pkg-config libxcb1-dev librsvg2-bin
                # the linker of the test command's Linux trees
                mold)
# What the tests need besides, and the Windows tree.
test_packages=(xvfb xauth xdotool socat x11-apps procps
               fonts-dejavu-core fonts-freefont-ttf wine64 g++-mingw-w64-x86-64-posix
               dpkg-dev file lintian desktop-file-utils man-db
               # what every desktop runs beside the window (its session and accessibility
               # buses), so that the window's tests meet what users' machines have
               at-spi2-core dbus-x11
               # the Windows installer and the icon inside the Windows programs
               nsis icoutils
               # a serial device server, for the network line's tests
               ser2net python3-serial
               # the traces' pcapng form read through the project's dissector
               tshark
               # the session report opened as a browser opens it
               chromium)

# install_missing PACKAGE...: installs those not installed yet.
install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if [[ -z ${apt_updated:-} ]]; then
        apt-get update -qq
        apt_updated=1
    fi
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# COMDIRETA_SETUP=build: the build's packages only; the test command
# installs the rest while the plain tree compiles.
if [[ ${COMDIRETA_SETUP:-all} == build ]]; then
    install_missing "${build_packages[@]}"
else
    install_missing "${build_packages[@]}" "${test_packages[@]}"
fi

# configure_tree DIR [cmake args...]: configure (errors on standard error).
configure_tree() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

# build_tree DIR [cmake args...] [-- targets...]: configure and build.
build_tree() {
    local dir=$1 args=() targets=()
    shift
    while (($#)) && [[ $1 != -- ]]; do args+=("$1"); shift; done
    (($#)) && shift && targets=("$@")
    configure_tree "$dir" "${args[@]}"
    cmake --build "$dir" ${targets[@]+--target "${targets[@]}"} -- -j"$(nproc)" >"$dir/build.log" 2>&1 || {
        cat "$dir/build.log"
        return 1
    }
    # A warning is news even when the build went through.
    if grep -q 'warning:' "$dir/build.log"; then
        echo "Warnings in $dir:"
        grep -A3 'warning:' "$dir/build.log"
    fi
}
