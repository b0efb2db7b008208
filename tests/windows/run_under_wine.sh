#!/usr/bin/env bash
# Runs the Windows tree's tests under Wine, against the Linux virtual printer.
#
#   run_under_wine.sh WINDOWS_BUILD SIM
#
# One throw-away Wine prefix for the whole run. Its COM ports, mapped through
# the registry (HKLM\Software\Wine\Ports; Wine rewrites hand-made dosdevices
# links whenever its server starts):
#   COM1  a printer whose answer depends on the command (port_test.cpp)
#   COM2  a printer that hangs up in its reply to *15 and comes back on a new pty
#   COM5  /dev/null: a device that is no serial port
#   COM9  nothing: a port that does not exist
# Then the Windows tree's own ctest runs its tests through wine64.
set -euo pipefail

windows_build=$(realpath "$1")
sim=$(realpath "$2")
wine=${COMDIRETA_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver

work=$(mktemp -d "${TMPDIR:-/tmp}/comdireta-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# Wine reads the Linux command line in the locale's character set: UTF-8, so
# that a test's "ç" reaches the program as that character.
export LC_ALL=C.UTF-8
sims=()

cleanup() {
    local pid
    for pid in "${sims[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${sims[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# start_sim NAME ARGS...: starts a sim, its log in $work/NAME.log; sets
# `device` to the pty it prints first.
start_sim() {
    local name=$1 line=
    shift
    exec {out}< <(exec "$sim" --log "$work/$name.log" "$@" </dev/null)
    sims+=($!)
    if ! read -r -t 10 -u "$out" line || [[ $line != "comdireta-sim: printer on "* ]]; then
        echo "run_under_wine: $name did not start (${line:-no output})" >&2
        return 1
    fi
    device=${line##* }
}

"$wine" wineboot -i >/dev/null 2>&1

start_sim printer --fault-for '*01=nak' --fault-for '*34=corrupt-always' \
    --fault-for '*06=silent' --fault-for '*07=error:0010' --fault-for '*02=split:1,1,1'
printer=$device
start_sim unplug --fault-for '*15=hangup' --reopen --link "$work/unplug"

"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$printer" /f >/dev/null 2>&1
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM2 /t REG_SZ /d "$work/unplug" /f >/dev/null 2>&1
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d /dev/null /f >/dev/null 2>&1
# The mapping takes effect when the server starts again. A persistent
# server spares every test program the start of a new one.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
"$wineserver" -p >/dev/null 2>&1
"$wine" wineboot >/dev/null 2>&1

status=0
(cd "$windows_build" && ctest --output-on-failure --timeout 120) || status=$?
if ((status != 0)); then
    for log in "$work"/*.log; do
        echo "--- $(basename "$log")"
        tail -n 40 "$log"
    done
fi
exit "$status"
