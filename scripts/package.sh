#!/usr/bin/env bash
# Makes the Debian package: a build of the programs alone (no tests) with
# Debian's usual compiler and linker flags, then CPack. Prints the package's
# path last. Install it with: sudo apt install ./build-package/comdireta_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

# CMAKE_BUILD_TYPE=None: the flags are dpkg-buildflags' alone, as in a
# package Debian builds: optimised, with every hardening Debian knows, with
# debug information that CPack strips.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
build_tree build-package -DCMAKE_BUILD_TYPE=None -DCOMDIRETA_TESTS=OFF -DCOMDIRETA_PACKAGING=ON \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
rm -f build-package/comdireta_*.deb
(cd build-package && cpack >cpack.log 2>&1) || {
    cat build-package/cpack.log
    exit 1
}
lintian build-package/comdireta_*.deb 2>&1 | grep -v 'running with root privileges' || true
ls "$PWD"/build-package/comdireta_*.deb
