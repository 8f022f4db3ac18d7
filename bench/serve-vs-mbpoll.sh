#!/usr/bin/env bash
# CPU per exchange of velkor-cli serve against mbpoll polling the same way,
# side by side in one run: each on a velkor-sim of its own with eight
# modules at 9600 bit/s, reading the eight temperature registers of
# stations 1 to 8, about eight exchanges a second (serve --interval 1;
# mbpoll -a 1:8 -l POLL_MS, which waits that long after each read).
# Over SECONDS: each process's CPU time (the scheduler's own count,
# /proc/PID/schedstat, in ns) over the exchanges it made (serve: from
# /metrics; mbpoll: the replies it printed), and their resident memory.
#
# Usage: [POLL_MS=MS] bench/serve-vs-mbpoll.sh [SECONDS] [BUILD_DIR]
# Tools: bash, awk, curl, mbpoll, stdbuf (coreutils), python3.
set -euo pipefail
export LC_ALL=C

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
poll_ms=${POLL_MS:-85}
source "$root/bench/serve-common.sh"

# A velkor-sim with stations 1-8 in its own configuration, ended with the
# script (started here, not in a command substitution's subshell, whose
# pids would be lost); sets sim_dev to its device.
start_sim() {
    local config=$work/$1
    mkdir -p "$config/velkor-console/ports"
    XDG_CONFIG_HOME=$config "$build/sim/velkor-sim" --port 9 --stations 1-8 --baud 9600 \
        --no-drift >"$work/$1.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e "$config/velkor-console/ports/COM9" ] && break; sleep 0.1; done
    sim_dev=$(readlink "$config/velkor-console/ports/COM9")
}
start_sim serve
serve_dev=$sim_dev
start_sim mbpoll
mbpoll_dev=$sim_dev

metrics=$(free_port)
XDG_CONFIG_HOME=$work/serve "$build/cli/velkor-cli" -p "$serve_dev" serve --stations 1-8 \
    --interval 1 --metrics "127.0.0.1:$metrics" 2>"$work/serve.err" &
serve=$!
pids+=("$serve")
stdbuf -oL mbpoll -m rtu -b 9600 -P none -a 1:8 -r 41 -c 8 -l "$poll_ms" "$mbpoll_dev" \
    >"$work/mbpoll.out" 2>&1 &
mbpoll=$!
pids+=("$mbpoll")
sleep 3 # both up, every station read once

replies() { grep -c '^\[41\]' "$work/mbpoll.out" || true; }
s0=$(cpu_ns "$serve"); m0=$(cpu_ns "$mbpoll"); e0=$(polls); r0=$(replies)
sleep "$seconds"
s1=$(cpu_ns "$serve"); m1=$(cpu_ns "$mbpoll"); e1=$(polls); r1=$(replies)
sr=$(rss_kib "$serve"); mr=$(rss_kib "$mbpoll")
awk -v s="$((s1 - s0))" -v m="$((m1 - m0))" -v se="$((e1 - e0))" -v me="$((r1 - r0))" \
    -v t="$seconds" -v sr="$sr" -v mr="$mr" 'BEGIN {
    printf "| program | exchanges/s | CPU %% of a core | CPU per exchange | resident |\n|---|---|---|---|---|\n"
    printf "| serve | %.2f | %.2f | %.0f us | %d KiB |\n", se / t, 100 * s / 1e9 / t, s / 1e3 / se, sr
    printf "| mbpoll | %.2f | %.2f | %.0f us | %d KiB |\n", me / t, 100 * m / 1e9 / t, m / 1e3 / me, mr
    printf "serve / mbpoll per exchange: %.2f\n", (s / se) / (m / me) }'
