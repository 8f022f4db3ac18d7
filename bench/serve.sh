#!/usr/bin/env bash
# velkor-cli serve on velkor-sim --stations 1-8 at 9600 bit/s (one
# pseudo-terminal, eight modules on one bus):
#   throughput  --interval 0 for SECONDS: polls per second against the wire
#               bound, 8 request and 21 reply bytes per station at 10 bits a
#               byte (30.2 ms) plus the modules' turnaround (velkor-sim: the
#               request's own time on the line, then at once);
#   cpu         --interval 1 for SECONDS: serve's CPU time over wall time
#               (the scheduler's own count, /proc/PID/schedstat, in ns), and
#               how often serve woke up (voluntary context switches);
#   memory      --interval 0.2 with a broker (mosquitto) restarted twice and
#               station 8 flapping (--flap 8:30), for SECONDS: resident
#               memory at the start, the end and its highest;
#   gap         --interval 0 traced for SECONDS with strace's microsecond
#               clock: from the read that took a reply's last byte to the
#               write of the next request, on the port's descriptor.
# The polls are counted from /metrics (velkor_requests_total). REPLY_DELAY
# (ms, default 0) is velkor-sim's --reply-delay, the modules' turnaround,
# which the throughput bound then counts.
#
# Usage: [REPLY_DELAY=MS] bench/serve.sh throughput|cpu|memory|gap [SECONDS] [BUILD_DIR]
# Tools: bash, awk, curl, mosquitto (memory), strace (gap).
set -euo pipefail
export LC_ALL=C

what=${1:?throughput, cpu or memory}
seconds=${2:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${3:-$root/build}" && pwd)
cli=$build/cli/velkor-cli
sim=$build/sim/velkor-sim
source "$root/bench/serve-common.sh"
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/velkor-console/ports"

wakeups() { awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$1/status"; }

flap=()
[ "$what" = memory ] && flap=(--flap 8:30)
delay=${REPLY_DELAY:-0}
"$sim" --port 9 --stations 1-8 --baud 9600 --no-drift --reply-delay "$delay" "${flap[@]}" \
    >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$XDG_CONFIG_HOME/velkor-console/ports/COM9" ] && break; sleep 0.1; done

metrics=$(free_port)
args=(-p COM9 serve --stations 1-8 --metrics "127.0.0.1:$metrics")
case $what in
throughput | gap) args+=(--interval 0) ;;
cpu) args+=(--interval 1) ;;
memory)
    mqtt=$(free_port)
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt" >"$work/m.conf"
    mosquitto -c "$work/m.conf" >/dev/null 2>&1 &
    broker=$!
    pids+=("$broker")
    args+=(--interval 0.2 --mqtt "mqtt://127.0.0.1:$mqtt")
    ;;
esac
"$cli" "${args[@]}" 2>"$work/serve.log" &
serve=$!
pids+=("$serve")
sleep 3 # up, every station polled once

case $what in
throughput)
    a=$(polls); sleep "$seconds"; b=$(polls)
    # Modbus RTU also wants 3.5 characters (of 11 bits) of silence between
    # a reply and the next request: no master can poll faster than that.
    awk -v a="$a" -v b="$b" -v s="$seconds" -v d="$delay" 'BEGIN {
        rate = (b - a) / s; wire = 29 * 10 / 9600; gap = 3.5 * 11 / 9600
        bound = 1 / (wire + d / 1000); framed = 1 / (wire + d / 1000 + gap)
        printf "%.2f polls/s (%.2f ms a poll); bound of request, reply and %d ms turnaround %.2f polls/s: %.3f of it; with the 3.5-character gap %.2f polls/s (%.2f ms): %.3f of that\n", rate, 1000 / rate, d, bound, rate / bound, framed, 1000 / framed, rate / framed }'
    ;;
gap)
    fd=$(ls -l "/proc/$serve/fd" | awk '/\/dev\/pts\// {print $(NF - 2)}' | head -1)
    timeout "$seconds" strace -f -ttt -e trace=read,write -e "signal=none" -p "$serve" \
        -o "$work/trace" 2>/dev/null || true
    # A read of the port that got bytes, then the next write to it: the
    # time between is what serve waited after the reply's last byte came.
    awk -v fd="$fd" '
        $0 ~ "read\\(" fd "," && $NF > 0 { last = $2 }
        $0 ~ "write\\(" fd "," && last { print ($2 - last) * 1e6; last = 0 }' "$work/trace" |
        sort -n | awk '{ g[++n] = $1 } END {
            if (!n) { print "no exchanges traced"; exit 1 }
            printf "frame gap after a reply, %d polls: median %.0f us, min %.0f, max %.0f (3.5 characters at 11 bits: %.0f us)\n",
                n, g[int((n + 1) / 2)], g[1], g[n], 3.5 * 11 / 9600 * 1e6 }'
    ;;
cpu)
    # In 2-second windows as well: on a virtual machine the host's own
    # scheduling shows up as bursts of several per cent in single windows,
    # which the median leaves out.
    t0=$(cpu_ns "$serve"); w0=$(wakeups "$serve"); windows=()
    for _ in $(seq $((seconds / 2))); do
        a=$(cpu_ns "$serve"); sleep 2; windows+=($(($(cpu_ns "$serve") - a)))
    done
    t1=$(cpu_ns "$serve"); w1=$(wakeups "$serve")
    median=$(printf '%s\n' "${windows[@]}" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
    awk -v t="$((t1 - t0))" -v w="$((w1 - w0))" -v s="$seconds" -v m="$median" 'BEGIN {
        printf "CPU %.2f %% of a core over %d s, median of 2 s windows %.2f %%; %.0f wake-ups a second, %.0f us of CPU each\n",
            100 * t / 1e9 / s, s, 100 * m / 1e9 / 2, w / s, t / 1e3 / w }'
    ;;
memory)
    start=$(rss_kib "$serve"); high=$start
    for i in $(seq "$seconds"); do
        sleep 1
        r=$(rss_kib "$serve"); [ "$r" -gt "$high" ] && high=$r
        # The broker goes away twice, a third and two thirds of the way in, for 5 s.
        if [ "$i" -eq $((seconds / 3)) ] || [ "$i" -eq $((2 * seconds / 3)) ]; then
            kill "$broker"; wait "$broker" 2>/dev/null || true; sleep 5
            mosquitto -c "$work/m.conf" >/dev/null 2>&1 &
            broker=$!; pids+=("$broker")
        fi
    done
    end=$(rss_kib "$serve")
    echo "RSS start ${start} KiB, end ${end} KiB, highest ${high} KiB over ${seconds} s"
    # Resident file pages are mostly the libraries' code, shared with every
    # other Qt program; anonymous ones are serve's own.
    awk '/^Rss(Anon|File|Shmem)/ {printf "%s %s KiB  ", $1, $2} END {print ""}' "/proc/$serve/status"
    ;;
esac
grep -c "is down\|answers" "$work/serve.log" | awk '{print "serve logged " $1 " station changes"}'
