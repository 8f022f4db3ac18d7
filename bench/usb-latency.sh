#!/usr/bin/env bash
# What a USB adapter's latency timer costs a request: `velkor-cli read temps`
# (one request, 8 bytes out, 21 back) at 9600 bit/s on three velkor-sim
# modules that answer at once, interleaved:
#   COM10 a clean line; COM9 behind --usb-latency 16 (FTDI's default timer);
#   COM11 behind --echo --usb-latency 16 (an echoing adapter too).
# Prints the median, min and max wall time of each, and of
# `velkor-cli --version` (process start alone), and the goal: a request
# takes at most its wire time (29 bytes x 10 bits / 9600 = 30.2 ms) + 2 x the
# latency + the module's turnaround (0 here) = 62.2 ms, read off as the
# median less the start-up and the clean line's port and process overhead.
#
# Usage: bench/usb-latency.sh [-n N] [BUILD_DIR]     (default: build/, N: 20)
# Tools: bash, awk, sort.
set -euo pipefail
export LC_ALL=C

N=20
if [ "${1:-}" = "-n" ]; then
    N=$2
    shift 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cli=$build/cli/velkor-cli
sim=$build/sim/velkor-sim
for exe in "$cli" "$sim"; do
    [ -x "$exe" ] || {
        echo "usb-latency.sh: $exe is missing; build the project first" >&2
        exit 1
    }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config
ports=$XDG_CONFIG_HOME/velkor-console/ports
mkdir -p "$ports"

start_sim() { # PORT ARGS...
    local port=$1
    shift
    "$sim" --port "$port" --no-drift "$@" >"$work/sim$port.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 500); do
        [ -L "$ports/COM$port" ] && return
        sleep 0.02
    done
    echo "usb-latency.sh: velkor-sim made no link: $(cat "$work/sim$port.log")" >&2
    exit 1
}
start_sim 10
start_sim 9 --usb-latency 16
start_sim 11 --echo --usb-latency 16

ms_of() { # runs the command, prints its wall time in ms (3 decimals)
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    awk -v d=$((e - s)) 'BEGIN { printf "%.3f\n", d / 1e6 }'
}

reference=$("$cli" -p COM10 read temps)
for p in COM9 COM11; do
    [ "$("$cli" -p "$p" read temps)" = "$reference" ] || {
        echo "usb-latency.sh: $p reads other temperatures than COM10" >&2
        exit 1
    }
done
for _ in $(seq "$N"); do
    ms_of "$cli" --version >>"$work/version"
    ms_of "$cli" -p COM10 read temps >>"$work/clean"
    ms_of "$cli" -p COM9 read temps >>"$work/latency"
    ms_of "$cli" -p COM11 read temps >>"$work/echo"
done

stats() { sort -n "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%8.1f %8.1f %8.1f", m, v[1], v[NR] }'; }
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-42s %8s %8s %8s\n' "command ($N runs each)" median min max
printf '%-42s %s\n' "velkor-cli --version" "$(stats "$work/version")"
printf '%-42s %s\n' "read temps, clean line (COM10)" "$(stats "$work/clean")"
printf '%-42s %s\n' "read temps, USB latency 16 ms (COM9)" "$(stats "$work/latency")"
printf '%-42s %s\n' "read temps, echo + latency 16 ms (COM11)" "$(stats "$work/echo")"
awk -v c="$(median "$work/clean")" -v l="$(median "$work/latency")" -v e="$(median "$work/echo")" \
    'BEGIN { printf "latency costs %.1f ms a request, echo and latency %.1f ms; allowed: 2 x 16 = 32 ms\n", l - c, e - c }'
