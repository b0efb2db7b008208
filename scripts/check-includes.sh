#!/usr/bin/env bash
# Checks that the house reads one way down: a folder includes headers of its
# own and of the folders below it, never of a folder above it or beside it.
# Headers are included by their name alone (each library gives its folder
# to those that link it), so a name is looked up among the folders' headers.
#
#   scripts/check-includes.sh      prints each wrong include; status 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."

# Bottom first; folders on one line stand side by side (none includes another).
layers=(
    "protocol"
    "options"
    "serial/line"
    "serial/network"
    "serial/naming"
    "serial"
    "pty frame_trace printer_link"
    "form report"
    "window win32_window sim send monitor trace extcap"
    "app"
)

declare -A level owners
for i in "${!layers[@]}"; do
    for dir in ${layers[$i]}; do
        level[$dir]=$i
        for header in "$dir"/*.h; do
            [ -e "$header" ] && owners[${header##*/}]+=" $dir"
        done
    done
done

wrong=0
for dir in "${!level[@]}"; do
    while IFS=: read -r file line; do
        name=${line#*\"}
        name=${name%%\"*}
        found=${owners[${name##*/}]:-}
        [ -n "$found" ] || continue  # the system's or a library's
        ok=0
        for o in $found; do
            if [ "$o" = "$dir" ] || [ "${level[$o]}" -lt "${level[$dir]}" ]; then
                ok=1
            fi
        done
        if [ $ok = 0 ]; then
            echo "$file includes $name, of$found (not below $dir)"
            wrong=1
        fi
    done < <(grep -H '^#include "' "$dir"/*.cpp "$dir"/*.h 2>/dev/null || true)
done
exit $wrong
