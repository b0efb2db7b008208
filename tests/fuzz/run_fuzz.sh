#!/usr/bin/env bash
# Runs a fuzz target for a while on a fresh copy of its seed corpus, so what
# it finds stays in WORK_DIR and never lands in the repository.
#   run_fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS [more libFuzzer options...]
# New inputs go to WORK_DIR/corpus, a failing input to WORK_DIR/artifacts.
# The dictionary is the one named after the target: exchange_fuzz takes
# exchange.dict.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
here=$(dirname "$0")
dict=$here/$(basename "$fuzzer" _fuzz).dict

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -dict="$dict" -artifact_prefix="$work/artifacts/" "$@" "$work/corpus"
