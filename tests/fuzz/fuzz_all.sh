#!/usr/bin/env bash
# Runs fuzz targets one after the other, each for its share of the time, with
# run_fuzz.sh; after all of them ran, fails if any found something.
#   fuzz_all.sh FUZZER_DIR WORK_DIR TARGET:SECONDS...
# FUZZER_DIR holds <target>_fuzz. The seeds are beside this script: corpus/
# for the exchange, <target>_corpus/ for the others.
set -uo pipefail
fuzzers=$1 work=$2
shift 2
here=$(dirname "$0")

failed=()
for share in "$@"; do
    target=${share%%:*} seconds=${share#*:}
    seeds=$here/${target}_corpus
    [[ $target == exchange ]] && seeds=$here/corpus
    echo "=== $target, $seconds s"
    bash "$here/run_fuzz.sh" "$fuzzers/${target}_fuzz" "$seeds" "$work/$target" "$seconds" ||
        failed+=("$target")
done
if ((${#failed[@]})); then
    echo "failed: ${failed[*]}; the inputs are in $work/<target>/artifacts" >&2
    exit 1
fi
