#!/usr/bin/env bash
# Measures the console as a process, in one run, and prints a small table:
#   - start to first window: the real velkor-console (offscreen, velkor-sim
#     giving it a port, a fresh XDG_CONFIG_HOME) to its "splash shown" log
#     line, beside velkor-bench-empty to its "window shown"; RUNS runs each,
#     interleaved, median;
#   - resident memory of the console after start, and of velkor-bench-window
#     after it opened the port and after EXCHANGES reads of all temperatures;
#   - CPU of velkor-bench-window idle with the port open for IDLE_SECONDS
#     (and, for comparison, with the port closed).
#
# Usage: bench/process.sh [BUILD_DIR]      (default: build/)
# Environment: RUNS (7), IDLE_SECONDS (60), CLOSED_SECONDS (60, 0 skips it),
# EXCHANGES (1000), SCREEN (offscreen, or xvfb: a real X display on Xvfb,
# where CuteCom's memory is measured too when it is installed). A full run
# takes about IDLE + CLOSED + EXCHANGES x 0.5 s.
#
# Tools: bash, awk, ps, /usr/bin/time -v, /proc/PID/{stat,status,task};
# with SCREEN=xvfb also Xvfb and xdotool.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
RUNS=${RUNS:-7}
IDLE_SECONDS=${IDLE_SECONDS:-60}
CLOSED_SECONDS=${CLOSED_SECONDS:-60}
EXCHANGES=${EXCHANGES:-1000}
SCREEN=${SCREEN:-offscreen}

console=$build/startup/velkor-console
sim=$build/sim/velkor-sim
empty=$build/bench/velkor-bench-empty
driver=$build/bench/velkor-bench-window
for exe in "$console" "$sim" "$empty" "$driver"; do
    [ -x "$exe" ] || {
        echo "process.sh: $exe is missing; build the project first" >&2
        exit 1
    }
done
[ -x /usr/bin/time ] || {
    echo "process.sh: /usr/bin/time is missing (Debian package: time)" >&2
    exit 1
}

work=$(mktemp -d)
started=()
cleanup() {
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ "$SCREEN" = xvfb ]; then
    # A display of its own: Xvfb takes the first free number.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    started+=("$!")
    for _ in $(seq 250); do
        [ -s "$work/display" ] && break
        sleep 0.02
    done
    [ -s "$work/display" ] || {
        echo "process.sh: Xvfb did not start" >&2
        exit 1
    }
    export DISPLAY=":$(<"$work/display")" QT_QPA_PLATFORM=xcb
else
    export QT_QPA_PLATFORM=offscreen
fi
export XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The stamps are wall-clock times of day, compared with bash's clock at the
# moment of exec: %{time process} counts from the program's first log
# message (it reads 0.000 on "splash shown"), not from the start.
export TZ=UTC
export QT_LOGGING_RULES='velkor.startup.debug=true;velkor.bench.debug=true'
export QT_MESSAGE_PATTERN='%{time process} %{time HH:mm:ss.zzz} %{category}: %{message}'

log() { printf '%s\n' "$*" >&2; }

# wait_for FILE PATTERN SECONDS: until a line of FILE matches PATTERN.
wait_for() {
    local deadline=$((SECONDS + $3))
    until grep -q -- "$2" "$1" 2>/dev/null; do
        if ((SECONDS >= deadline)); then
            log "process.sh: no '$2' in $1 within $3 s:"
            tail -5 "$1" >&2 || true
            return 1
        fi
        sleep 0.02
    done
}

stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# The child that /usr/bin/time started.
child_of() {
    local pid=""
    for _ in $(seq 100); do
        pid=$(ps -o pid= --ppid "$1" | tr -d ' ' | head -1)
        [ -n "$pid" ] && break
        sleep 0.01
    done
    printf '%s' "$pid"
}

# A field of /proc/PID/status: kB for memory, a count for context switches.
kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# utime+stime ticks of the whole process (ended threads included), on-CPU
# nanoseconds of its live threads (finer, but blind to a thread that ends
# between two samples), and voluntary context switches of the GUI thread:
# each is one wakeup of its event loop.
cpu_sample() {
    local pid=$1 stat rest ns=0 n t
    read -r stat <"/proc/$pid/stat"
    rest=${stat##*) }
    # shellcheck disable=SC2086
    set -- $rest
    for t in /proc/"$pid"/task/*; do
        n=0
        read -r n _ <"$t/schedstat" 2>/dev/null || true
        ns=$((ns + n))
    done
    printf '%s %s %s %s\n' "$((${12} + ${13}))" "$ns" "$(kib "$pid" voluntary_ctxt_switches)" \
        "$EPOCHREALTIME"
}

# cpu_between BEFORE AFTER: "ticks% ns% wakeups/s" over the interval.
cpu_between() {
    awk -v hz="$(getconf CLK_TCK)" -v a="$1" -v b="$2" 'BEGIN {
        split(a, x, " "); split(b, y, " "); dt = y[4] - x[4]
        printf "%.3f %.3f %.1f", 100 * (y[1] - x[1]) / hz / dt, 100 * (y[2] - x[2]) / 1e9 / dt,
            (y[3] - x[3]) / dt }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# start_ms EXE MESSAGE: milliseconds from exec to the MESSAGE log line.
start_ms() {
    local exe=$1 message=$2 out=$work/start.log pid t0 stamp
    rm -f "$out" "$out.t0"
    (
        printf '%s\n' "$EPOCHREALTIME" >"$out.t0"
        exec "$exe" 2>"$out"
    ) &
    pid=$!
    wait_for "$out" "$message" 30 || {
        stop "$pid"
        return 1
    }
    stop "$pid"
    t0=$(<"$out.t0")
    stamp=$(grep -m1 -- "$message" "$out" | awk '{ print $2 }')
    awk -v t0="$t0" -v s="$stamp" 'BEGIN {
        split(s, h, ":"); at = h[1] * 3600 + h[2] * 60 + h[3]
        d = at - (t0 % 86400); if (d < -43200) d += 86400
        printf "%.0f\n", d * 1000 }'
}

# --- velkor-sim on COM9 of the console's own ports folder -------------------
ports=$XDG_CONFIG_HOME/velkor-console/ports
"$sim" --port 9 --no-drift >"$work/sim.log" 2>&1 &
simpid=$!
started+=("$simpid")
for _ in $(seq 500); do
    [ -L "$ports/COM9" ] && break
    sleep 0.02
done
[ -L "$ports/COM9" ] || {
    log "process.sh: velkor-sim made no link:"
    cat "$work/sim.log" >&2
    exit 1
}

# --- start to first window ----------------------------------------------------
log "start-up: $RUNS runs each of velkor-console and velkor-bench-empty"
# One run of each first, not counted: it brings the libraries and fonts into
# the page cache, as they are on a machine that has started Qt programs before.
start_ms "$console" "velkor.startup: splash shown" >/dev/null
start_ms "$empty" "velkor.bench: window shown" >/dev/null
: >"$work/console.ms"
: >"$work/empty.ms"
for _ in $(seq "$RUNS"); do
    start_ms "$console" "velkor.startup: splash shown" >>"$work/console.ms"
    start_ms "$empty" "velkor.bench: window shown" >>"$work/empty.ms"
done
console_ms=$(median <"$work/console.ms")
empty_ms=$(median <"$work/empty.ms")
diff_ms=$(awk -v a="$console_ms" -v b="$empty_ms" 'BEGIN { printf "%.0f", a - b }')

# --- resident memory after start ------------------------------------------------
# rss_after_start EXE MESSAGE: sets rss and hwm (KiB) one second after MESSAGE.
rss_after_start() {
    local out=$work/rss.log tpid pid
    /usr/bin/time -v -o "$work/rss.time" "$1" 2>"$out" &
    tpid=$!
    started+=("$tpid")
    wait_for "$out" "$2" 30
    pid=$(child_of "$tpid")
    sleep 1
    rss=$(kib "$pid" VmRSS)
    hwm=$(kib "$pid" VmHWM)
    stop "$pid"
    wait "$tpid" 2>/dev/null || true
}
log "memory: velkor-console after its main window and the splash's close"
rss_after_start "$console" "velkor.startup: splash closed"
console_rss=$rss console_hwm=$hwm
rss_after_start "$empty" "velkor.bench: window shown"
empty_rss=$rss empty_hwm=$hwm
# CuteCom, a serial terminal in Qt, for comparison: 1 s after its window maps.
cutecom_rss=
if [ "$SCREEN" = xvfb ] && command -v cutecom >/dev/null && command -v xdotool >/dev/null; then
    log "memory: CuteCom after its window appeared"
    cutecom >/dev/null 2>&1 &
    pid=$!
    started+=("$pid")
    if timeout 30 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null 2>&1; then
        sleep 1
        cutecom_rss=$(kib "$pid" VmRSS)
    fi
    stop "$pid"
fi

# --- idle CPU -------------------------------------------------------------------
# idle_cpu SECONDS [--closed]: sets cpu to "ticks% ns% wakeups/s" of the
# driver while it idles.
idle_cpu() {
    local seconds=$1 out=$work/idle.out pid before after
    shift
    "$driver" --ports-dir "$ports" --idle "$@" >"$out" 2>"$work/idle.err" &
    pid=$!
    started+=("$pid")
    wait_for "$out" "^ready" 30
    sleep 2 # the window's first paint and layout are not idle time
    before=$(cpu_sample "$pid")
    sleep "$seconds"
    after=$(cpu_sample "$pid")
    stop "$pid"
    cpu=$(cpu_between "$before" "$after")
}
log "idle: port open for $IDLE_SECONDS s"
idle_cpu "$IDLE_SECONDS"
read -r idle_ticks idle_ns idle_wakeups <<<"$cpu"
if ((CLOSED_SECONDS > 0)); then
    log "idle: port closed for $CLOSED_SECONDS s"
    idle_cpu "$CLOSED_SECONDS" --closed
    read -r closed_ticks closed_ns closed_wakeups <<<"$cpu"
fi

# --- exchanges ------------------------------------------------------------------
log "exchanges: $EXCHANGES reads of all temperatures against velkor-sim"
out=$work/driver.out
/usr/bin/time -v -o "$work/driver.time" "$driver" --ports-dir "$ports" \
    --exchanges "$EXCHANGES" >"$out" 2>"$work/driver.err" &
tpid=$!
started+=("$tpid")
wait_for "$out" "^ready" 30
pid=$(sed -n 's/^ready pid=\([0-9]*\).*/\1/p' "$out")
sleep 1
open_rss=$(kib "$pid" VmRSS)
before=$(cpu_sample "$pid")
wait_for "$out" "^done" $((EXCHANGES * 5 + 60))
after=$(cpu_sample "$pid")
ex_rss=$(kib "$pid" VmRSS)
ex_hwm=$(kib "$pid" VmHWM)
done_line=$(grep -m1 '^done' "$out")
stop "$pid"
wait "$tpid" 2>/dev/null || true
ex_maxrss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/driver.time")
read -r ex_ticks _ _ <<<"$(cpu_between "$before" "$after")"
ex_ms=$(sed -n 's/.* ms=\([0-9]*\).*/\1/p' <<<"$done_line")
ex_timeouts=$(sed -n 's/.* timeouts=\([0-9]*\).*/\1/p' <<<"$done_line")

# --- table ----------------------------------------------------------------------
# goal VALUE OP LIMIT, OP one of <= and <.
goal() {
    awk -v v="$1" -v op="$2" -v g="$3" \
        'BEGIN { ok = (op == "<") ? (v + 0 < g + 0) : (v + 0 <= g + 0); print ok ? "met" : "MISSED" }'
}
printf '\n%s, %s cores, load %s, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(nproc)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$SCREEN"
printf '%-52s %s\n' "what" "figure"
printf '%-52s %s\n' "----" "------"
printf '%-52s %s ms  (runs: %s)\n' "velkor-console start to splash shown, median" \
    "$console_ms" "$(paste -sd' ' "$work/console.ms")"
printf '%-52s %s ms  (runs: %s)\n' "velkor-bench-empty start to window shown, median" \
    "$empty_ms" "$(paste -sd' ' "$work/empty.ms")"
printf '%-52s %s ms  (goal <= 50 ms: %s)\n' "difference" "$diff_ms" "$(goal "$diff_ms" "<=" 50)"
printf '%-52s %s  (peak %s)\n' "velkor-console VmRSS after start" \
    "$(mib "$console_rss")" "$(mib "$console_hwm")"
printf '%-52s %s  (peak %s)\n' "velkor-bench-empty VmRSS" "$(mib "$empty_rss")" "$(mib "$empty_hwm")"
if [ -n "$cutecom_rss" ]; then
    printf '%-52s %s  (console/CuteCom %s, goal <= 0.5: %s)\n' "CuteCom VmRSS after start" \
        "$(mib "$cutecom_rss")" "$(awk -v a="$console_rss" -v b="$cutecom_rss" 'BEGIN { printf "%.2f", a / b }')" \
        "$(goal "$(awk -v a="$console_rss" -v b="$cutecom_rss" 'BEGIN { print a / b }')" "<=" 0.5)"
fi
printf '%-52s %s\n' "velkor-bench-window VmRSS, port open" "$(mib "$open_rss")"
printf '%-52s %s  (peak %s, time -v max %s)\n' \
    "velkor-bench-window VmRSS after $EXCHANGES exchanges" \
    "$(mib "$ex_rss")" "$(mib "$ex_hwm")" "$(mib "$ex_maxrss")"
printf '%-52s %s ms each, %s timed out; CPU %s %% of a core\n' \
    "exchanges" "$(awk -v t="$ex_ms" -v n="$EXCHANGES" 'BEGIN { printf "%.0f", t / n }')" \
    "$ex_timeouts" "$ex_ticks"
printf '%-52s %s %% of a core (live threads on CPU: %s %%), %s wakeups/s  (goal < 0.3 %%: %s)\n' \
    "idle CPU, port open, $IDLE_SECONDS s" "$idle_ticks" "$idle_ns" "$idle_wakeups" \
    "$(goal "$idle_ticks" "<" 0.3)"
if ((CLOSED_SECONDS > 0)); then
    printf '%-52s %s %% of a core (live threads on CPU: %s %%), %s wakeups/s\n' \
        "idle CPU, port closed, $CLOSED_SECONDS s" "$closed_ticks" "$closed_ns" "$closed_wakeups"
fi
