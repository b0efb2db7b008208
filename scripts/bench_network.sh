#!/usr/bin/env bash
# Installs, builds and runs the network line's benchmark (bench/network_bench.cpp):
# comdireta-send's time per command through ser2net in RFC 2217 mode against
# comdireta-sim at 9600 8N2, beside the same on the pty, the bare client
# through the same ser2net and pyserial's RFC 2217 client. Options go to the
# program (--runs N, --work-ms N).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
build_tree build -- comdireta-network-bench
exec build/bench/comdireta-network-bench "$@"
