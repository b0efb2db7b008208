#!/usr/bin/env bash
# Runs the fuzz target for a while on a fresh copy of the seed corpus, so what
# it finds stays in WORK_DIR and never lands in the repository.
#   run_fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS [more libFuzzer options...]
# New inputs go to WORK_DIR/corpus, a failing input to WORK_DIR/artifacts.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
here=$(dirname "$0")

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -dict="$here/exchange.dict" -artifact_prefix="$work/artifacts/" "$@" "$work/corpus"
