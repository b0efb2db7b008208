#!/usr/bin/env bash
# Installs, builds and starts comdireta. Unless COMDIRETA_COM2 already names a
# device, the virtual printer is started on a pseudo-terminal for COM2 (the
# port the tool opens first) and stopped again when the window closes. Run
# from a terminal, the terminal talks to that printer (`help` lists its
# requests) and shows its frame log; otherwise the log goes to a file only.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
build_tree build

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    cat >&2 <<'MSG'
comdireta is built (build/app/comdireta), but there is no display to show its
window on. On a machine without one, start a virtual display first:

    Xvfb :99 -screen 0 1024x768x24 &
    DISPLAY=:99 bash scripts/run.sh
MSG
    exit 1
fi

if [[ -z ${COMDIRETA_COM2:-} ]]; then
    log=$PWD/build/comdireta-sim.log
    if [[ -t 0 ]]; then
        # A person at a terminal: what they type goes to the printer as
        # requests, and its frame log comes back to the terminal.
        exec {terminal}<&0
        exec {sim_out}< <(exec build/sim/comdireta-sim --control <&"$terminal")
    else
        exec {sim_out}< <(exec build/sim/comdireta-sim --log "$log" </dev/null)
    fi
    sim_pid=$!
    trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
    if ! read -r -t 10 -u "$sim_out" first || [[ $first != *"printer on "* ]]; then
        echo "The virtual printer did not start." >&2
        exit 1
    fi
    export COMDIRETA_COM2=${first##* }
    if [[ -t 0 ]]; then
        tee "$log" <&"$sim_out" &
        echo "Virtual printer on $COMDIRETA_COM2 (COM2); its frame log follows (also in $log)"
        echo "type \`help\` for the printer's requests"
    else
        echo "Virtual printer on $COMDIRETA_COM2 (COM2); its frame log: $log"
    fi
fi
build/app/comdireta
