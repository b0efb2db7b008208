#!/usr/bin/env bash
# Installs, builds and runs the benchmark of comdireta.exe under Wine
# (bench/wine_window_bench.cpp): "Cupom Fiscal" through the window beside
# comdireta-send.exe against paced virtual printers, beside the window
# through comdireta-monitor.exe --app-device and through the port pair alone,
# and the window's and the monitor's idle CPU and wake-ups beside Wine's
# floor (about two minutes). Options go to the program (--rounds N,
# --work-ms N, --idle-s N).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
bash scripts/build-windows.sh build-windows >/dev/null
build_tree build -- comdireta-wine-bench
exec build/bench/comdireta-wine-bench --windows-build "$PWD/build-windows" "$@"
