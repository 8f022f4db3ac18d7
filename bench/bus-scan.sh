#!/usr/bin/env bash
# Times a whole bus scan: `velkor-cli scan --stations 1-247` at 9600 bit/s
# on velkor-sim --stations 3,7,200 (one pseudo-terminal, three modules on
# one bus), the same scan the window's 查找站点 runs (device/busscan), on
# three lines:
#   - clean, modules answering at once: the goal is 8 s for 1-247;
#   - modules taking the whole 20 ms turnaround allowed (--reply-delay 20):
#     none may be missed;
#   - a USB adapter's 16 ms latency timer (velkor-sim --usb-latency 16,
#     velkor-cli --latency 16): none may be missed.
# Each silent station gets the probe's time on the wire (8 bytes at 10 bits a
# byte, 8.3 ms), then the turnaround (20 ms), the latency, 1 ms of slack and
# one character for the reply's first byte (1.04 ms), rounded up once.
#
# Usage: bench/bus-scan.sh [-n N] [BUILD_DIR]     (default: build/, N runs: 3)
# Tools: bash, awk.
set -euo pipefail
export LC_ALL=C

N=3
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
        echo "bus-scan.sh: $exe is missing; build the project first" >&2
        exit 1
    }
done

work=$(mktemp -d)
simpid=""
stop_sim() {
    if [ -n "$simpid" ]; then
        kill "$simpid" 2>/dev/null || true
        wait "$simpid" 2>/dev/null || true
        simpid=""
    fi
}
cleanup() {
    stop_sim
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$work/config
ports=$XDG_CONFIG_HOME/velkor-console/ports
mkdir -p "$ports"

# scan_case LABEL "SIM ARGS" "CLI ARGS" LATENCY_MS
scan_case() {
    local label=$1 sim_args=$2 cli_args=$3 latency=$4
    # shellcheck disable=SC2086
    "$sim" --port 9 --stations 3,7,200 --baud 9600 --no-drift $sim_args >"$work/sim.log" 2>&1 &
    simpid=$!
    for _ in $(seq 500); do
        [ -L "$ports/COM9" ] && break
        sleep 0.02
    done
    [ -L "$ports/COM9" ] || {
        echo "bus-scan.sh: velkor-sim made no link: $(cat "$work/sim.log")" >&2
        exit 1
    }
    local wait_ms
    wait_ms=$(awk -v l="$latency" 'BEGIN { w = 9 * 10 * 1000 / 9600 + 20 + l + 1;
        c = int(w); if (c < w) c++; print c }')
    printf '%s: wait per silent station %d ms, 247 of them %d ms\n' "$label" "$wait_ms" \
        $((247 * wait_ms))
    for i in $(seq "$N"); do
        local start end out found
        start=$(date +%s%N)
        # shellcheck disable=SC2086
        out=$("$cli" scan --ports COM9 --rates 9600 --stations 1-247 $cli_args)
        end=$(date +%s%N)
        found=$(printf '%s\n' "$out" | awk -F'\t' '{ sub("station ", "", $3); printf "%s%s", sep, $3; sep = "," }')
        [ "$found" = "3,7,200" ] || {
            echo "bus-scan.sh: $label, run $i found '$found', not 3,7,200" >&2
            exit 1
        }
        printf '  run %d: %d ms, found %s\n' "$i" $(((end - start) / 1000000)) "$found"
    done
    stop_sim
    rm -f "$ports/COM9"
}

scan_case "clean line" "" "" 0
scan_case "modules turning round in 20 ms" "--reply-delay 20" "" 0
scan_case "USB latency 16 ms" "--usb-latency 16" "--latency 16" 16
