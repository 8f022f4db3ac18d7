#!/usr/bin/env bash
# Times velkor-cli against mbpoll (a general Modbus client) on one velkor-sim
# at 9600 bit/s, in one run, interleaved, and prints a table:
#   - `velkor-cli -p COM9 read temps` (the port by its number, which a link
#     in the console's ports folder pins) and `velkor-cli -p DEV read temps`
#     (the device path) against one mbpoll read of the eight temperature
#     registers (0x0028..0x002F, mbpoll's 1-based 41..48);
#   - `velkor-cli -p DEV dump` (four reads) against four mbpoll runs doing
#     the same four reads: mbpoll starts a process per read, and pays that
#     four times;
#   - median, min and max wall time of each, from bash's clock around the
#     command (fork and exec included, the same for both tools); beside them
#     `velkor-cli --version` and `mbpoll -V`, which only start and end: what
#     process start-up alone costs;
#   - the wire time of the exchanges, bytes x 10 bits / 9600 (8N1: start,
#     eight data bits, stop), and the simulated module's answer delay
#     (velkor-sim's --reply-delay default, read from its --help).
# Before timing, mbpoll's eight temperatures must equal velkor-cli's, and
# each of mbpoll's four dump reads must return its count of values; else the
# script stops.
#
# Usage: bench/cli-vs-mbpoll.sh [-n N] [BUILD_DIR]     (default: build/)
# Environment: N, rounds per command (20; -n wins). A round of all seven
# commands takes about 0.7 s.
#
# Tools: bash, awk, mbpoll (Debian package mbpoll).
set -euo pipefail
export LC_ALL=C

N=${N:-20}
if [ "${1:-}" = "-n" ]; then
    N=$2
    shift 2
fi
[[ $N =~ ^[1-9][0-9]*$ ]] || {
    echo "cli-vs-mbpoll.sh: N must be a positive whole number" >&2
    exit 2
}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cli=$build/cli/velkor-cli
sim=$build/sim/velkor-sim
for exe in "$cli" "$sim"; do
    [ -x "$exe" ] || {
        echo "cli-vs-mbpoll.sh: $exe is missing; build the project first" >&2
        exit 1
    }
done
mbpoll=$(command -v mbpoll) || {
    echo "cli-vs-mbpoll.sh: mbpoll is missing (Debian package: mbpoll)" >&2
    exit 1
}

BAUD=9600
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

log() { printf '%s\n' "$*" >&2; }
die() {
    log "cli-vs-mbpoll.sh: $*"
    exit 1
}

# --- velkor-sim, with its own config and ports folder ---------------------------
# The link goes in the console's ports folder, where velkor-cli looks up COM9.
export XDG_CONFIG_HOME=$work/config
ports=$XDG_CONFIG_HOME/velkor-console/ports
mkdir -p "$ports"
# The answer delay: what --reply-delay defaults to, 0 when there is no such option.
delay_ms=$("$sim" --help | tr '\n' ' ' | tr -s ' ' |
    sed -n 's/.*--reply-delay [^(]*(default \([0-9][0-9]*\)).*/\1/p')
delay_ms=${delay_ms:-0}
"$sim" --port 9 --ports-dir "$ports" --baud "$BAUD" --no-drift >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 500); do
    [ -L "$ports/COM9" ] && break
    sleep 0.02
done
[ -L "$ports/COM9" ] || die "velkor-sim made no link: $(cat "$work/sim.log")"
dev=$(readlink -f "$ports/COM9")
[ -c "$dev" ] || die "$dev is no character device"

mb() { "$mbpoll" -m rtu -b "$BAUD" -P none -a 1 -1 -q "$@" "$dev"; }
# The values mbpoll printed, one a line: "[41]: 	253" -> 253.
mb_values() { sed -n 's/^\[[0-9]*\]:[[:space:]]*\(-\{0,1\}[0-9][0-9]*\).*/\1/p'; }

cli_start() { "$cli" --version; }
mb_start() { "$mbpoll" -V; }
cli_com() { "$cli" -p COM9 -b "$BAUD" read temps; }
cli_temps() { "$cli" -p "$dev" -b "$BAUD" read temps; }
mb_temps() { mb -r 41 -c 8; }
cli_dump() { "$cli" -p "$dev" -b "$BAUD" dump; }
# The dump's four reads: 3 at 0x0001, 3 at 0x0021, 8 at 0x01F4, 8 at 0x0258.
dump_reads=("0x0001 3" "0x0021 3" "0x01F4 8" "0x0258 8")
mb_dump() {
    local r a c
    for r in "${dump_reads[@]}"; do
        read -r a c <<<"$r"
        mb -r $((a + 1)) -c "$c" || return
    done
}

# --- the same values, once, before timing -------------------------------------------
cli_temps >"$work/cli.temps" || die "velkor-cli read temps failed: $(cat "$work/cli.temps")"
mb_temps >"$work/mb.temps" 2>&1 || die "mbpoll read of 41..48 failed: $(cat "$work/mb.temps")"
# velkor-cli prints "CH1<tab>25.3": degrees to tenths.
awk -F'\t' '/^CH[1-8]\t/ { v = $2 * 10; printf "%d\n", v < 0 ? v - 0.5 : v + 0.5 }' \
    "$work/cli.temps" >"$work/cli.tenths"
mb_values <"$work/mb.temps" >"$work/mb.tenths"
if [ "$(wc -l <"$work/cli.tenths")" -ne 8 ] || ! cmp -s "$work/cli.tenths" "$work/mb.tenths"; then
    die "mbpoll and velkor-cli disagree on the temperatures:
velkor-cli: $(paste -sd' ' "$work/cli.tenths")
mbpoll:     $(paste -sd' ' "$work/mb.tenths")"
fi
log "same temperatures (tenths): $(paste -sd' ' "$work/mb.tenths")"
cli_com >"$work/cli.com" || die "velkor-cli -p COM9 read temps failed: $(cat "$work/cli.com")"
cmp -s "$work/cli.com" "$work/cli.temps" || die "velkor-cli reads other temperatures by COM9"
cli_dump >"$work/cli.dump" || die "velkor-cli dump failed"
for r in "${dump_reads[@]}"; do
    read -r a c <<<"$r"
    mb -r $((a + 1)) -c "$c" >"$work/mb.read" 2>&1 || die "mbpoll read of $c at $a failed"
    [ "$(mb_values <"$work/mb.read" | wc -l)" -eq "$c" ] ||
        die "mbpoll read of $c at $a gave: $(cat "$work/mb.read")"
done

# --- timing ------------------------------------------------------------------------
names=(cli_com cli_temps mb_temps cli_dump mb_dump cli_start mb_start)
failures=()
for name in "${names[@]}"; do : >"$work/$name.ms"; done
# timed NAME: runs the function NAME once and appends its wall time in ms.
timed() {
    local t0 t1 rc=0
    t0=$EPOCHREALTIME
    "$1" >/dev/null 2>&1 || rc=$?
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }' >>"$work/$1.ms"
    ((rc == 0)) || failures+=("$1 (exit $rc)")
}
log "timing: $N rounds, interleaved (velkor-cli first in odd rounds, mbpoll in even)"
for i in $(seq "$N"); do
    if ((i % 2)); then
        timed cli_com; timed cli_temps; timed mb_temps; timed cli_dump; timed mb_dump
        timed cli_start; timed mb_start
    else
        timed mb_temps; timed cli_temps; timed cli_com; timed mb_dump; timed cli_dump
        timed mb_start; timed cli_start
    fi
done

# --- table -------------------------------------------------------------------------
stats() { # "median min max" of a file of numbers
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.1f %.1f %.1f", m, v[1], v[NR] }'
}
wire() { awk -v b="$1" -v r="$BAUD" 'BEGIN { printf "%.1f", b * 10 * 1000 / r }'; }
calc() { awk "BEGIN { printf \"%.1f\", $* }"; }
verdict() { awk -v v="$1" -v g="$2" -v op="$3" \
    'BEGIN { ok = (op == "<") ? (v + 0 < g + 0) : (v + 0 <= g + 0); print ok ? "met" : "MISSED" }'; }

printf '\n%s, %s cores, load %s; %s rounds, velkor-sim at %s bit/s on %s\n' \
    "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" \
    "$N" "$BAUD" "$dev"

# On a pseudo-terminal a request arrives at once: velkor-sim paces only its
# replies, so "reply alone" is what of the wire time the run really waits for.
printf '\n%-34s %8s %8s %14s %16s %14s\n' "exchange (function 03)" "request" "reply" "wire time ms" \
    "answer delay ms" "reply alone ms"
dump_bytes=0 dump_reply_bytes=0
row() { # ADDRESS COUNT: one exchange's row; sets req and rep to its byte counts
    req=8 rep=$((5 + 2 * $2))
    printf '%-34s %6s B %6s B %14s %16s %14s\n' "read $2 at $1" "$req" "$rep" "$(wire $((req + rep)))" \
        "$delay_ms" "$(wire "$rep")"
}
row 0x0028 8
temps_wire=$(calc "$(wire $((req + rep)))" + "$delay_ms")
for r in "${dump_reads[@]}"; do
    read -r a c <<<"$r"
    row "$a" "$c"
    dump_bytes=$((dump_bytes + req + rep))
    dump_reply_bytes=$((dump_reply_bytes + rep))
done
dump_wire=$(calc "$(wire "$dump_bytes")" + 4 \* "$delay_ms")
dump_replies=$(calc "$(wire "$dump_reply_bytes")" + 4 \* "$delay_ms")
printf '%-34s %40s %31s\n' "dump, 4 exchanges, with delays" "$dump_wire ms" "$dump_replies ms"

printf '\n%-40s %8s %8s %8s\n' "command (wall time, ms)" "median" "min" "max"
label() {
    case $1 in
    cli_com) echo "velkor-cli -p COM9 read temps" ;;
    cli_temps) echo "velkor-cli -p DEV read temps" ;;
    mb_temps) echo "mbpoll -r 41 -c 8" ;;
    cli_dump) echo "velkor-cli dump" ;;
    mb_dump) echo "mbpoll, the dump's 4 reads (4 processes)" ;;
    cli_start) echo "velkor-cli --version (start-up only)" ;;
    mb_start) echo "mbpoll -V (start-up only)" ;;
    esac
}
declare -A median
for name in "${names[@]}"; do
    read -r med min max <<<"$(stats "$work/$name.ms")"
    printf '%-40s %8s %8s %8s\n' "$(label "$name")" "$med" "$min" "$max"
    median[$name]=$med
done

limit=$(calc 1.3 \* "$dump_wire")
printf '\ntargets\n'
printf '  read temps by COM number: velkor-cli median %s <= mbpoll median %s ms: %s\n' \
    "${median[cli_com]}" "${median[mb_temps]}" "$(verdict "${median[cli_com]}" "${median[mb_temps]}" "<=")"
printf '  read temps by device path: velkor-cli median %s <= mbpoll median %s ms: %s\n' \
    "${median[cli_temps]}" "${median[mb_temps]}" "$(verdict "${median[cli_temps]}" "${median[mb_temps]}" "<=")"
printf '  dump: velkor-cli median %s < 1.3 x %s = %s ms: %s\n' \
    "${median[cli_dump]}" "$dump_wire" "$limit" "$(verdict "${median[cli_dump]}" "$limit" "<")"
printf '  (read temps over its wire time %s ms: velkor-cli +%s, mbpoll +%s ms)\n' "$temps_wire" \
    "$(calc "${median[cli_temps]}" - "$temps_wire")" "$(calc "${median[mb_temps]}" - "$temps_wire")"
if ((${#failures[@]})); then
    printf '\nfailed runs (their times are in the figures): %s\n' "${failures[*]}"
    exit 1
fi
