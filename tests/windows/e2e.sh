#!/usr/bin/env bash
# The Windows programs end to end under Wine: velkor-sim (the Linux build)
# serves a pseudo-terminal that Wine maps to COM9, and velkor-cli.exe reads,
# dumps, applies and scans through it; velkor-cli.exe reaches a device server
# by URL without opening any COM port; the console's settings are read from
# the registry key Windows keeps them under.
# Usage: e2e.sh LINUX_BUILD_DIR WINE_RUN --build DIR
#        e2e.sh LINUX_BUILD_DIR WINE_RUN --installer SETUP.exe
# --build runs the programs of a Windows build tree, with the build's Qt and
# MinGW DLLs on WINEPATH (WINE_RUN, the build's wine-run, sets it); --installer
# installs silently (/S) and runs the installed programs with nothing on
# WINEPATH, so the installed folder must hold all they load. A fresh Wine
# prefix is made and removed.
set -euo pipefail
sim="$1/sim/velkor-sim"
wine_run=$2
mode=$3
target=$4
[ -x "$sim" ] || { echo "e2e: no velkor-sim at $sim"; exit 1; }

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/wine"
sim_pids=()
cleanup() {
  set +e
  for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null; done
  /usr/lib/wine/wineserver -k >/dev/null 2>&1
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fails=0
passes=0
pass() { echo "PASS: $*"; passes=$((passes + 1)); }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
winpath() { echo "Z:${1//\//\\}"; }
# Eight lines "CHn<TAB>value", as read temps prints them.
eight() { [ "$(grep -cE $'^CH[1-8]\t-?[0-9]+(\\.[0-9])?\r?$' <<<"$1")" -eq 8 ]; }
cli() {
  if [ "$mode" = --installer ]; then
    WINEPATH= WINEDEBUG=${WINEDEBUG:--all} /usr/lib/wine/wine64 "$cli_exe" "$@"
  else
    "$wine_run" "$cli_exe" "$@"
  fi
}

# velkor-sim in the background, until its banner is out.
start_sim() {  # log, args...
  local log=$1; shift
  "$sim" "$@" >"$log" 2>&1 &
  sim_pids+=($!)
  for _ in $(seq 100); do
    grep -q 'Serving until' "$log" 2>/dev/null && break
    sleep 0.1
  done
}

# A display for the console, from the start, so that Wine's desktop process
# draws on it too. Xvfb takes the first free display itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
sim_pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "e2e: Xvfb did not start: $(cat "$tmp/xvfb.log")"; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

echo "Making a Wine prefix"
start=$(date +%s)
"$wine_run" wineboot -i >/dev/null 2>&1

start_sim "$tmp/sim9.log" --ports-dir "$tmp/ports" --port 9 --seed 9 --verbose
pty=$(readlink "$tmp/ports/COM9") || { cat "$tmp/sim9.log"; exit 1; }
# Wine 8 reads no termios2 (BOTHER) rate: set a classic one first.
stty -F "$pty" 9600

# COM1..COM100 name nothing (an absent /dev/ttyS0 can block a program that
# opens it), except COM9, the simulator's pseudo-terminal.
{
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for n in $(seq 100); do
    if [ "$n" -eq 9 ]; then printf '"COM9"="%s"\r\n' "$pty"; else printf '"COM%d"=""\r\n' "$n"; fi
  done
} >"$tmp/ports.reg"
"$wine_run" regedit /S "$(winpath "$tmp/ports.reg")"
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
# The next server starts here, its output (a dump when it is stopped) discarded.
"$wine_run" wineboot >/dev/null 2>&1 || true
echo "Wine prefix ready in $(($(date +%s) - start)) s"

if [ "$mode" = --installer ]; then
  # Per machine, as an administrator installs it: Program Files.
  "$wine_run" "$target" /S || { echo "e2e: the installer failed"; exit 1; }
  programs="$WINEPREFIX/drive_c/Program Files/Velkor Console"
  for f in velkor-console.exe velkor-cli.exe Uninstall.exe; do
    [ -f "$programs/$f" ] && pass "installed $f" || fail "the installer left no $f"
  done
  cli_exe="$programs/velkor-cli.exe" console_exe="$programs/velkor-console.exe"
else
  cli_exe="$(cd "$target" && pwd)/cli/velkor-cli.exe"
  console_exe="$(cd "$target" && pwd)/startup/velkor-console.exe"
fi

# read temps: eight temperatures, exit 0.
out=$(cli -p COM9 read temps 2>&1) && eight "$out" \
  && pass "read temps on COM9" || fail "read temps on COM9: $out"
out=$(cli -p '\\.\COM9' read temps 2>&1) && eight "$out" \
  && pass 'read temps on \\.\COM9' || fail "read temps on \\\\.\\COM9: $out"

# dump, then apply what was dumped.
if cli -p COM9 dump "$(winpath "$tmp/module.conf")" >"$tmp/dump.log" 2>&1 && [ -s "$tmp/module.conf" ]; then
  pass "dump"
  out=$(cli -p COM9 apply "$(winpath "$tmp/module.conf")" 2>&1) && pass "apply" || fail "apply: $out"
else
  fail "dump: $(cat "$tmp/dump.log")"
fi

# scan: ports that open are those the system reports; the module is found.
t0=$(date +%s%N)
out=$(cli scan --rates 9600 --stations 1-3 2>&1) && grep -q $'COM9\t9600\tstation 1' <<<"$out" \
  && pass "scan finds COM9 at 9600, station 1 ($(( ($(date +%s%N) - t0) / 1000000 )) ms)" \
  || fail "scan: $out"

# The console's settings: ComPort is a position in the list of ports that
# open, read from the registry key below; position 0 is COM9, the only one.
key='HKCU\Software\VB and VBA Program Settings\velkor-console\Config'
"$wine_run" reg add "$key" /v ComPort /d 0 /f >/dev/null 2>&1
out=$(cli read temps 2>&1) && eight "$out" \
  && pass "read temps on the console's saved port" || fail "saved port: $out"

# A device server by URL: velkor-sim's raw TCP server; no COM port is opened
# (Wine's file trace names every device a program opens).
WINEDEBUG=trace+file cli -p COM9 read temps >/dev/null 2>"$tmp/trace9.log" || true
grep -qiE '\?\?[\\]+COM9' "$tmp/trace9.log" \
  || fail "Wine's file trace shows no open of COM9: the check below would prove nothing"
start_sim "$tmp/simtcp.log" --tcp 0 --seed 3
url=$(grep -o 'tcp://127.0.0.1:[0-9]*' "$tmp/simtcp.log" | head -n1)
out=$(WINEDEBUG=trace+file cli -p "$url" read temps 2>"$tmp/trace.log") \
  && eight "$out" && pass "read temps at $url" \
  || fail "read temps at $url: $out $(grep -v 'trace:' "$tmp/trace.log" | tail -5)"
if grep -qiE '\?\?[\\]+COM[0-9]' "$tmp/trace.log"; then
  fail "-p $url opened a COM port: $(grep -iE '\?\?[\\]+COM[0-9]' "$tmp/trace.log" | head -3)"
else
  pass "-p $url opened no COM port"
fi

# The console's scan probes COM9 at 300, 600, 1200, 2400 and 4800 bit/s, where
# the module hears the probe but stays silent, then at 9600. velkor-sim logs
# each probe with its time: from one probe to the next is the attempt's wait
# (4.5 times the probe's time on the line, at least 100 ms) and the 10 ms to
# the next attempt. Windows timers are coarse unless asked otherwise, and Wine
# adds its own scheduling: the gaps are shown, never early, and late only by
# what a loaded machine explains.
scan_waits() {  # sim log lines before the scan
  local gaps
  gaps=$(tail -n +"$(($1 + 1))" "$tmp/sim9.log" | awk '$2 == "<-" {
      split($1, t, /[:.]/); ms = ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]
      if (n++) printf "%d ", ms - last; last = ms }' | cut -d' ' -f1-5)
  local expected=(1210 610 310 160 110) i=0 g bad=""
  for g in $gaps; do
    [ "$g" -ge $((expected[i] - 3)) ] && [ "$g" -le $((expected[i] + 150)) ] \
      || bad="$bad ${g} ms where ${expected[i]} ms is due;"
    i=$((i + 1))
  done
  if [ "$i" -eq 5 ] && [ -z "$bad" ]; then
    pass "scan waits between probes: $gaps ms (due: ${expected[*]})"
  else
    fail "scan waits between probes: ${gaps:-none} (due: ${expected[*]})$bad"
  fi
}

# The console: F5 finds the module, 打开 opens the port, 读取所有 fills the
# eight boxes, and the port and rate land in the registry. With no window
# manager Wine's X window is the client area, so the points are the form's
# own (console/frmmain.ui, as in scripts/screenshot).
console() {
  if [ "$mode" = --installer ]; then
    WINEPATH= /usr/lib/wine/wine64 "$console_exe" >"$tmp/console.log" 2>&1 &
  else
    "$wine_run" "$console_exe" >"$tmp/console.log" 2>&1 &
  fi
  local wid console_pid=$!
  wid=$(timeout 180 xdotool search --sync --onlyvisible --name '^Velkor 热电偶型' | head -n1) || {
    import -window root "${E2E_SHOT:-/tmp/velkor-e2e-console.png}" 2>/dev/null
    fail "no console window within 180 s (windows: $(xdotool search --onlyvisible --name . \
      getwindowname %@ 2>/dev/null | tr '\n' '|'); screen in ${E2E_SHOT:-/tmp/velkor-e2e-console.png}):
      $(grep -v fixme "$tmp/console.log" | tail -5)"
    kill "$console_pid" 2>/dev/null
    return
  }
  sleep 1 # the splash goes at 2 s
  click() { xdotool mousemove --window "$wid" --sync "$1" "$2" click 1; sleep 0.5; }
  xdotool windowfocus --sync "$wid"
  local heard
  heard=$(wc -l <"$tmp/sim9.log")
  xdotool key --window "$wid" F5
  sleep 12 # the scan: COM9 (the only port) at 300 to 9600 bit/s
  scan_waits "$heard"
  click $((504 + 7 + 49 / 2)) $((64 + 21 + 25 / 2))       # Frame15 / Slaveaddr
  xdotool key --window "$wid" ctrl+a
  xdotool type --window "$wid" 1
  click $((16 + 96 + 39 / 2)) $((56 + 39 + 23 / 2))       # Frame1 / cmdOpenPort, 打开
  click $((15 + 27 + 111 / 2)) $((135 + 264 + 25 / 2))    # Frame3 / Command12, 读取所有
  xdotool mousemove 0 0
  inked() {  # x y w h: dark (text) pixels inside the box
    [ "$(convert "$tmp/shot.png" -crop "$(($3 - 6))x$(($4 - 6))+$(($1 + 3))+$(($2 + 3))" +repage \
          -colorspace Gray -format '%[fx:minima < 0.5]' info:)" = 1 ]
  }
  local boxes=("23 156" "22 186" "22 216" "22 246" "22 276" "21 306" "21 336" "21 366") filled=0 b
  for _ in $(seq 20); do
    sleep 0.5
    import -window "$wid" "$tmp/shot.png"
    filled=0
    for b in "${boxes[@]}"; do
      read -r bx by <<<"$b"
      inked $((15 + bx)) $((135 + by)) 65 25 && filled=$((filled + 1))
    done
    [ "$filled" -eq 8 ] && break
  done
  [ -n "${E2E_SHOT:-}" ] && cp "$tmp/shot.png" "$E2E_SHOT"
  [ "$filled" -eq 8 ] && pass "console: F5, 打开, 读取所有 filled the eight boxes" \
    || { cp "$tmp/shot.png" "${E2E_SHOT:-/tmp/velkor-e2e-console.png}" 2>/dev/null
         fail "console: $filled of 8 boxes filled (picture in ${E2E_SHOT:-/tmp/velkor-e2e-console.png})"; }
  xdotool windowclose "$wid" 2>/dev/null || true
  sleep 1
  kill "$console_pid" 2>/dev/null || true
  local saved
  saved=$("$wine_run" reg query "$key" 2>/dev/null | tr -d '\r')
  grep -qE 'ComPort\s+REG_SZ\s+0$' <<<"$saved" && grep -qE 'Baudrate\s+REG_SZ\s+5$' <<<"$saved" \
    && pass "console saved COM9 (position 0) and 9600 (position 5) under $key" \
    || fail "console's settings under $key: $saved"
}
"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true
console

# Text to a pipe from a program without a console: UTF-8.
cli --help 2>&1 | grep -q '°C' && pass "--help writes °C as UTF-8 to a pipe" \
  || fail "--help: no UTF-8 °C: $(cli --help 2>&1 | grep -a 'eight temperatures' | od -c | head -3)"

# Usage errors: exit 2 and one line.
rc=0
out=$(cli -p COM0 read temps 2>&1) || rc=$?
[ "$rc" -eq 2 ] && pass "-p COM0 refused" || fail "-p COM0: exit $rc: $out"

echo "e2e: $passes passed, $fails failed"
[ "$fails" -eq 0 ]
