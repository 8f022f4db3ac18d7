# What serve.sh and serve-vs-mbpoll.sh share, sourced by both: a scratch
# folder ($work), the processes to end with the script ($pids), and readings
# of /proc and of /metrics.
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Polls and client requests serve has made, from the /metrics on port $metrics.
polls() { curl -s "http://127.0.0.1:$metrics/metrics" | awk '/^velkor_requests_total/ {n += $NF} END {print n+0}'; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
# CPU time in ns, the scheduler's own count.
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
