#!/usr/bin/env bash
# Installs, builds and runs comdireta-send's benchmark (bench/send_bench.cpp):
# its start to the frame's first byte, and its time per command against
# comdireta-sim at 9600 8N2 beside the bare client. Options go to the program
# (--runs N, --work-ms N).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
build_tree build -- comdireta-send-bench
exec build/bench/comdireta-send-bench "$@"
