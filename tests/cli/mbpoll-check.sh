#!/usr/bin/env bash
# velkor-sim and velkor-cli checked by a Modbus client that is not ours:
# mbpoll (Debian package mbpoll; its -r is 1-based, register 0x0028 is 41).
# Two modules on one bus, at stations 3 and 7:
#   - mbpoll reads both modules' temperatures (253, 248, then what velkor-cli
#     reads), and gets no reply from station 5;
#   - an offset velkor-cli writes to station 7 is what mbpoll reads back,
#     and station 3's offsets stay 0;
#   - a sensor type mbpoll writes to station 3 is what velkor-cli reads, and
#     station 7's types stay PT100.
# Usage: mbpoll-check.sh VELKOR_SIM VELKOR_CLI. Exit 77 (skipped) without mbpoll.
set -euo pipefail
export LC_ALL=C

sim=$1
cli=$2
mbpoll=$(command -v mbpoll) || {
    echo "mbpoll is not installed: skipped"
    exit 77
}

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

fail() {
    echo "FAIL: $*" >&2
    echo "--- velkor-sim log:" >&2
    cat "$work/sim.log" >&2 || true
    exit 1
}

export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME" "$work/ports"
"$sim" --port 9 --ports-dir "$work/ports" --stations 3,7 --no-drift --temps 25.3,24.8 \
    --verbose >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 1000); do # up to 20 s: the machine may be busy
    [ -L "$work/ports/COM9" ] && break
    kill -0 "$simpid" 2>/dev/null || fail "velkor-sim ended at start"
    sleep 0.02
done
[ -L "$work/ports/COM9" ] || fail "velkor-sim made no link in 20 s"
dev=$(readlink -f "$work/ports/COM9")

# mb STATION [mbpoll options]: one read, 5 s for the reply.
mb() {
    local station=$1
    shift
    "$mbpoll" -m rtu -b 9600 -P none -a "$station" -o 5 -1 -q "$@" "$dev"
}
# The values mbpoll printed, space-separated: "[41]: 	253" -> 253.
values() { sed -n 's/^\[[0-9]*\]:[[:space:]]*\(-\{0,1\}[0-9][0-9]*\).*/\1/p' | paste -sd' '; }
cli() { "$cli" -p "$dev" --timeout 5000 "$@"; }

# --- temperatures ------------------------------------------------------------------
for station in 3 7; do
    out=$(mb "$station" -r 41 -c 8) || fail "mbpoll read of station $station's temperatures: $out"
    got=$(values <<<"$out")
    [[ $got == "253 248 "* ]] || fail "station $station temperatures by mbpoll: '$got', want 253 248 ..."
    temps=$(cli -s "$station" read temps) || fail "velkor-cli read temps of station $station: $temps"
    want=$(awk -F'\t' '{ v = $2 * 10; printf "%d ", v < 0 ? v - 0.5 : v + 0.5 }' <<<"$temps")
    [ "$got" = "${want% }" ] ||
        fail "station $station: mbpoll reads '$got', velkor-cli '${want% }' (tenths)"
done

# Nobody at station 5: mbpoll times out (1 s is plenty for no reply).
if out=$("$mbpoll" -m rtu -b 9600 -P none -a 5 -o 1 -1 -q -r 41 -c 8 "$dev" 2>&1); then
    fail "mbpoll got a reply from station 5: $out"
fi
[ -z "$(values <<<"$out")" ] || fail "mbpoll printed values for station 5: $out"

# --- an offset written by velkor-cli, read by mbpoll --------------------------------------
cli -s 7 set offset 2 1.5 >/dev/null || fail "velkor-cli set offset at station 7"
# 0x01F4..0x01FB are 501..508; CH2's offset is 0x01F5.
got=$(mb 7 -r 501 -c 8 | values) || fail "mbpoll read of station 7's offsets"
[ "$got" = "0 15 0 0 0 0 0 0" ] || fail "station 7 offsets by mbpoll: '$got', want 0 15 0 0 0 0 0 0"
got=$(mb 3 -r 501 -c 8 | values) || fail "mbpoll read of station 3's offsets"
[ "$got" = "0 0 0 0 0 0 0 0" ] || fail "station 3 offsets by mbpoll: '$got', want all 0"

# --- a sensor type written by mbpoll, read by velkor-cli ---------------------------------
# 0x0258 (CH1's type) is 601; 1 is PT1000.
"$mbpoll" -m rtu -b 9600 -P none -a 3 -o 5 -q -r 601 "$dev" 1 >/dev/null ||
    fail "mbpoll write of 1 to station 3's 0x0258"
types=$(cli -s 3 read types) || fail "velkor-cli read types of station 3"
if [ "$(head -1 <<<"$types")" != $'CH1\tPT1000' ] ||
    [ "$(grep -c $'^CH[2-8]\tPT100$' <<<"$types")" -ne 7 ]; then
    fail "station 3 types by velkor-cli after mbpoll wrote CH1 = 1:
$types"
fi
types=$(cli -s 7 read types) || fail "velkor-cli read types of station 7"
[ "$(grep -c $'^CH[1-8]\tPT100$' <<<"$types")" -eq 8 ] || fail "station 7 types changed:
$types"

echo "mbpoll and velkor-cli agree"
