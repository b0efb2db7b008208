#!/usr/bin/env bash
# A long fuzz run of every target (tests/fuzz), for as long as asked: the
# test command's minute finds what is near the seeds, a night finds the rest.
#   scripts/fuzz.sh [DURATION] [TARGET...]
# DURATION is seconds, or a number with s, m or h (default 1h), shared among
# the targets as the test command's minute shares it; TARGET limits the run
# to those (exchange trace send_script command_text telnet ports_conf).
# Environment: FUZZ_JOBS (default: the cores) fuzzing processes per target;
# FUZZ_WORK (default /tmp/comdireta-fuzz) where each target's corpus grows
# and a failing input lands (FUZZ_WORK/<target>/artifacts). Ends with status
# 1 when any target found something, after all of them ran.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${1:-1h}
shift $(($# > 0 ? 1 : 0))
case $duration in
    *h) seconds=$((${duration%h} * 3600)) ;;
    *m) seconds=$((${duration%m} * 60)) ;;
    *s) seconds=${duration%s} ;;
    *) seconds=$duration ;;
esac
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 10)); then
    echo "fuzz.sh: give a duration of at least 10 s, such as 600, 30m or 8h" >&2
    exit 64
fi
jobs=${FUZZ_JOBS:-$(nproc)}
work=${FUZZ_WORK:-/tmp/comdireta-fuzz}

# The same shares as the test command's fuzz.all (tests/fuzz/CMakeLists.txt).
declare -A weight=([exchange]=16 [trace]=14 [send_script]=7 [command_text]=6 [telnet]=6
                   [ports_conf]=5)
targets=("$@")
((${#targets[@]})) || targets=(exchange trace send_script command_text telnet ports_conf)
total=0
for target in "${targets[@]}"; do
    [[ -n ${weight[$target]:-} ]] || { echo "fuzz.sh: no target $target" >&2; exit 64; }
    total=$((total + weight[$target]))
done

source scripts/setup.sh
build_tree build-fuzz -DCOMDIRETA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCOMDIRETA_WERROR=ON

failed=()
for target in "${targets[@]}"; do
    share=$((seconds * weight[$target] / total))
    seeds=tests/fuzz/${target}_corpus
    [[ $target == exchange ]] && seeds=tests/fuzz/corpus
    echo "=== $target: $share s on $jobs processes; $work/$target"
    bash tests/fuzz/run_fuzz.sh "build-fuzz/tests/fuzz/${target}_fuzz" "$seeds" "$work/$target" \
        "$share" -fork="$jobs" || failed+=("$target")
done
if ((${#failed[@]})); then
    echo "fuzz.sh: found something in: ${failed[*]}; the inputs are in $work/<target>/artifacts" >&2
    exit 1
fi
echo "fuzz.sh: nothing found; new inputs are in $work/<target>/corpus"
