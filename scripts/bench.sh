#!/usr/bin/env bash
# Installs, builds and runs the benchmark (bench/exchange_bench.cpp): the
# exchange against comdireta-sim at 9600 8N2, and the window on a private Xvfb.
# Prints one table; options go to the program (--runs N, --work-ms N,
# --idle-s N, --latency-runs N, --no-window).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
build_tree build
unset WAYLAND_DISPLAY
exec build/bench/comdireta-bench "$@"
