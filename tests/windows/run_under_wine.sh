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
# and a third printer behind ser2net, on 127.0.0.1, reached over Winsock by
# the addresses in COMDIRETA_TEST_SOCKET (raw TCP) and COMDIRETA_TEST_RFC2217.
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

bash "$(dirname "$0")/new_prefix.sh" "$WINEPREFIX"

start_sim printer --fault-for '*01=nak' --fault-for '*34=corrupt-always' \
    --fault-for '*06=silent' --fault-for '*07=error:0010' --fault-for '*02=split:1,1,1'
printer=$device
start_sim unplug --fault-for '*15=hangup' --reopen --link "$work/unplug"
start_sim network
# listening PORT: something listens on 127.0.0.1:PORT (0100007F, state 0A).
listening() {
    grep -q "^ *[0-9]*: 0100007F:$(printf '%04X' "$1") [0-9A-F:]* 0A " /proc/net/tcp
}
read -r raw_port rfc_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
cat >"$work/ser2net.yaml" <<CONF
%YAML 1.1
---
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$device,19200n81,local
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc_port
  connector: serialdev,$device,19200n81,local
CONF
ser2net -d -u -c "$work/ser2net.yaml" </dev/null >"$work/ser2net.log" 2>&1 &
sims+=($!)
for ((i = 0; i < 100; i++)); do
    listening "$raw_port" && listening "$rfc_port" && break
    sleep 0.1
done
export COMDIRETA_TEST_SOCKET=socket://127.0.0.1:$raw_port
export COMDIRETA_TEST_RFC2217=rfc2217://127.0.0.1:$rfc_port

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
