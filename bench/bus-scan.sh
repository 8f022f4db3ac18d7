#!/usr/bin/env bash
# Times a whole bus scan: `velkor-cli scan --stations 1-247` at 9600 bit/s
# on velkor-sim --stations 3,7,200 (one pseudo-terminal, three modules on
# one bus), the same scan the window's 查找站点 runs (device/busscan). It
# prints the scan's wall time against the budget: 1.3 x 247 x the wait each
# station gets (twice the wire time of the 8-byte request and 15-byte reply
# at 10 bits a byte, plus 20 ms).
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
cleanup() {
    if [ -n "$simpid" ]; then
        kill "$simpid" 2>/dev/null || true
        wait "$simpid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$work/config
ports=$XDG_CONFIG_HOME/velkor-console/ports
mkdir -p "$ports"
"$sim" --port 9 --stations 3,7,200 --baud 9600 --no-drift >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 500); do
    [ -L "$ports/COM9" ] && break
    sleep 0.02
done
[ -L "$ports/COM9" ] || {
    echo "bus-scan.sh: velkor-sim made no link: $(cat "$work/sim.log")" >&2
    exit 1
}

wait_ms=$(awk 'BEGIN { w = 2 * (8 + 15) * 10 * 1000 / 9600; c = int(w); if (c < w) c++; print 20 + c }')
budget_ms=$(awk -v w="$wait_ms" 'BEGIN { printf "%d", 1.3 * 247 * w }')
printf 'wait per station %d ms; budget 1.3 x 247 x %d = %d ms\n' "$wait_ms" "$wait_ms" "$budget_ms"
for i in $(seq "$N"); do
    start=$(date +%s%N)
    out=$("$cli" scan --ports COM9 --rates 9600 --stations 1-247)
    end=$(date +%s%N)
    found=$(printf '%s\n' "$out" | awk -F'\t' '{ sub("station ", "", $3); printf "%s%s", sep, $3; sep = "," }')
    [ "$found" = "3,7,200" ] || {
        echo "bus-scan.sh: run $i found '$found', not 3,7,200" >&2
        exit 1
    }
    printf 'run %d: %d ms, found %s\n' "$i" $(((end - start) / 1000000)) "$found"
done
