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
# installs silently (/S) with each PATH choice, then runs the installed
# programs with nothing on WINEPATH, the console through its Start-menu
# shortcut, so the installed folder must hold all they load; then uninstalls,
# and installs and uninstalls for the current user. A fresh Wine prefix is
# made and removed.
set -euo pipefail
sim="$1/sim/velkor-sim"
wine_run=$2
mode=$3
target=$4
[ -x "$sim" ] || { echo "e2e: no velkor-sim at $sim"; exit 1; }

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/wine"
# Wine links the prefix's Desktop and Documents to the home folder: a home of
# the test's own keeps the installer's desktop icon out of the real one.
export HOME="$tmp/home"
mkdir -p "$HOME"
# A program that crashes ends at once, rather than wait in Wine's debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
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

drive_c="$WINEPREFIX/drive_c"
user=$(id -un) # Wine's profile folder is the Unix user's
machine_dir="$drive_c/Program Files/Velkor Console"
user_dir="$drive_c/users/$user/AppData/Local/Programs/Velkor Console"
machine_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velkor Console/Velkor Console.lnk"
user_menu="$drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velkor Console/Velkor Console.lnk"
public_desktop="$drive_c/users/Public/Desktop/Velkor Console.lnk"
system_env='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
user_env='HKCU\Environment'
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\velkor-console'
windows() { local p=${1#"$drive_c"/}; echo "C:\\${p//\//\\}"; }
# A registry value's data; nothing when there is no such value.
reg_value() {
  { "$wine_run" reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//Ip"
}
on_path() { reg_value "$1" Path | tr ';' '\n' | grep -qixF "$(windows "$2")"; }
# The file a shortcut starts, as a path here (lnkinfo reads the .lnk), if it exists.
lnk_target() {
  local target
  target=$(lnkinfo "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^\s*Local path\s*:\s*//p')
  target=${target#[Cc]:\\}
  [ -n "$target" ] && [ -f "$drive_c/${target//\\//}" ] && echo "$drive_c/${target//\\//}"
}
# velkor-cli by name from a new command prompt, which takes PATH from the
# registry. (An empty WINEPATH would put an empty entry first, where Wine's
# cmd stops looking.)
by_name() {
  { env -u WINEPATH WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c velkor-cli --version 2>&1 || true; } | tr -d '\r'
}
setup() { "$wine_run" "$target" /S "$@" || fail "the installer $* failed"; }
# Installed in DIR with its Start-menu entry MENU: the programs, and a
# shortcut that starts the console from that folder.
installed() {  # what dir menu
  local f missing=""
  for f in velkor-console.exe velkor-cli.exe Uninstall.exe README.txt; do
    [ -f "$2/$f" ] || missing="$missing $f"
  done
  [ -z "$missing" ] && pass "$1: the programs in $(windows "$2")" || fail "$1: $(windows "$2") lacks$missing"
  [ "$(lnk_target "$3")" = "$2/velkor-console.exe" ] \
    && pass "$1: the Start-menu entry starts $(windows "$2")\\velkor-console.exe" \
    || fail "$1: Start-menu entry $(windows "$3"): $(lnkinfo "$3" 2>&1 | grep -i 'local path' || echo missing)"
}
# velkor-cli's folder DIR on PATH for SCOPE (all, user or none) only, and
# velkor-cli by name from a new command prompt where it is.
path_is() {  # what scope dir
  local all=none user=none out
  on_path "$system_env" "$3" && all=all
  on_path "$user_env" "$3" && user=user
  out=$(by_name)
  case "$2:$all:$user" in
    all:all:none | user:none:user)
      grep -q '^velkor-cli [0-9]' <<<"$out" \
        && pass "$1: PATH for $2, velkor-cli runs by name from a new cmd" \
        || fail "$1: PATH for $2, but velkor-cli by name: $out" ;;
    none:none:none)
      grep -q '^velkor-cli [0-9]' <<<"$out" \
        && fail "$1: velkor-cli runs by name though not on PATH" || pass "$1: PATH left as it was" ;;
    *) fail "$1: PATH for $2 wanted; system PATH: $all, user PATH: $user" ;;
  esac
}
# Uninstalls as Apps does (QuietUninstallString under ROOT) and checks that
# nothing of it is left.
uninstall() {  # what root dir menu
  local line exe
  line=$(reg_value "$2\\$uninstall_key" QuietUninstallString)
  exe=${line#\"}
  exe=${exe%%\"*}
  [ -n "$exe" ] || { fail "$1: no uninstall entry under $2"; return; }
  # shellcheck disable=SC2086 # the switches after the quoted program
  "$wine_run" "$exe" ${line##*\"}
  # The uninstaller goes on from a copy of itself in TEMP.
  for _ in $(seq 120); do [ -e "$3" ] || break; sleep 0.5; done
  local left=()
  [ -e "$3" ] && left+=("$(windows "$3")")
  [ -e "$4" ] && left+=("the Start-menu entry")
  [ -e "$(dirname "$4")" ] && left+=("the Start-menu folder")
  [ -e "$public_desktop" ] && left+=("the desktop icon")
  on_path "$system_env" "$3" && left+=("system PATH")
  on_path "$user_env" "$3" && left+=("user PATH")
  "$wine_run" reg query "$2\\$uninstall_key" >/dev/null 2>&1 && left+=("$2\\$uninstall_key")
  "$wine_run" reg query 'HKLM\Software\Velkor' >/dev/null 2>&1 && left+=('HKLM\Software\Velkor')
  "$wine_run" reg query 'HKCU\Software\Velkor' >/dev/null 2>&1 && left+=('HKCU\Software\Velkor')
  [ ${#left[@]} -eq 0 ] && pass "$1: the uninstaller left nothing" \
    || fail "$1: the uninstaller left ${left[*]}"
}

if [ "$mode" = --installer ]; then
  command -v lnkinfo >/dev/null || { echo "e2e: no lnkinfo (apt-get install liblnk-utils)"; exit 1; }
  # Per machine, as an administrator installs it: Program Files. Each install
  # runs the earlier one's uninstaller first.
  setup /AddToPath=all /DesktopIcon
  installed "all users" "$machine_dir" "$machine_menu"
  path_is "all users" all "$machine_dir"
  [ "$(lnk_target "$public_desktop")" = "$machine_dir/velkor-console.exe" ] \
    && pass "the desktop icon starts the console" || fail "no desktop icon that starts the console"
  setup
  path_is "no PATH" none "$machine_dir"
  [ -e "$public_desktop" ] && fail "the desktop icon stayed without /DesktopIcon" \
    || pass "no desktop icon unless asked"
  setup /AddToPath=user
  path_is "current user" user "$machine_dir"
  cli_exe="$machine_dir/velkor-cli.exe" console_exe="$machine_dir/velkor-console.exe"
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
start_sim "$tmp/simtcp.log" --tcp 0 --seed 3 --verbose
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

# The console: F5 finds the module, and F6 pressed as soon as the scan ends
# opens the trend window with its chart; then 打开 opens the port, 读取所有
# fills the eight boxes, and the port and rate land in the registry. After the
# scan (serial ports opened and closed), the plugins still load: F6 opens the
# trend window again, whose 开始 draws the eight lines, and a network port of
# the ports file opens and is read. With no window manager Wine's X window is
# the client area, so the points are the form's own (console/frmmain.ui and
# console/trendwindow.ui, as in scripts/screenshot). Installed, the console is
# started through its Start-menu shortcut.
console() {
  if [ "$mode" = --installer ]; then
    WINEPATH= /usr/lib/wine/wine64 start /wait /unix "$machine_menu" >"$tmp/console.log" 2>&1 &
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
  inked() {  # x y w h: dark (text) pixels inside the box
    [ "$(convert "$tmp/shot.png" -crop "$(($3 - 6))x$(($4 - 6))+$(($1 + 3))+$(($2 + 3))" +repage \
          -colorspace Gray -format '%[fx:minima < 0.5]' info:)" = 1 ]
  }
  coloured() {  # saturated pixels in the trend's chart card, below the controls
    import -window "$trend" "$tmp/trend.png"
    convert "$tmp/trend.png" -crop 900x385+0+45 +repage -colorspace HSL -channel G -separate \
      +channel -threshold 40% -format '%[fx:round(mean*w*h)]' info:
  }
  local trend coloured0 coloured
  xdotool key --window "$wid" F5
  # The scan: COM9 (the only port) at 300 to 9600 bit/s, where the module
  # answers. The console takes the answer 100 ms after its last byte and 300 ms
  # later logs 检测完成!; F6 follows at once, with nothing pressed in between.
  local scanned=0
  for _ in $(seq 300); do
    tail -n +"$((heard + 1))" "$tmp/sim9.log" | grep -q ' -> ' && { scanned=1; break; }
    sleep 0.1
  done
  [ "$scanned" -eq 1 ] || fail "console: no probe of the scan was answered within 30 s"
  sleep 1
  xdotool key --window "$wid" F6
  if trend=$(timeout 60 xdotool search --sync --onlyvisible --name '^温度趋势$' | head -n1); then
    # The chart: its axes and the legend's eight colours.
    coloured=0
    for _ in $(seq 10); do
      sleep 1
      coloured=$(coloured)
      [ "$coloured" -gt 30 ] && break
    done
    [ "$coloured" -gt 30 ] \
      && pass "F6 straight after F5's 检测完成! opened the trend with its chart ($coloured coloured pixels)" \
      || { cp "$tmp/trend.png" "${E2E_SHOT:-/tmp/velkor-e2e-trend.png}" 2>/dev/null
           fail "F6 after F5: the trend shows no chart (picture in ${E2E_SHOT:-/tmp/velkor-e2e-trend.png})"; }
    # Closed, it is out of the way of the clicks below: Wine drops its X
    # window a second or two after Alt+F4.
    xdotool windowfocus --sync "$trend" 2>/dev/null || true
    xdotool key --window "$trend" alt+F4
    for _ in $(seq 40); do xdotool getwindowname "$trend" >/dev/null 2>&1 || break; sleep 0.25; done
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
  else
    import -window root "${E2E_SHOT:-/tmp/velkor-e2e-console.png}" 2>/dev/null
    fail "F6 straight after F5's 检测完成! opened no trend window within 60 s (screen in \
${E2E_SHOT:-/tmp/velkor-e2e-console.png}): $(grep -v fixme "$tmp/console.log" | tail -3)"
  fi
  scan_waits "$heard"
  click $((504 + 7 + 49 / 2)) $((64 + 21 + 25 / 2))       # Frame15 / Slaveaddr
  xdotool key --window "$wid" ctrl+a
  xdotool type --window "$wid" 1
  click $((16 + 96 + 39 / 2)) $((56 + 39 + 23 / 2))       # Frame1 / cmdOpenPort, 打开
  click $((15 + 27 + 111 / 2)) $((135 + 264 + 25 / 2))    # Frame3 / Command12, 读取所有
  xdotool mousemove 0 0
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
  local saved
  saved=$("$wine_run" reg query "$key" 2>/dev/null | tr -d '\r')
  grep -qE 'ComPort\s+REG_SZ\s+0$' <<<"$saved" && grep -qE 'Baudrate\s+REG_SZ\s+5$' <<<"$saved" \
    && pass "console saved COM9 (position 0) and 9600 (position 5) under $key" \
    || fail "console's settings under $key: $saved"

  # F6 again, after 打开 and 读取所有: 开始 (the first control, top left)
  # draws: coloured pixels in the chart besides its legend's.
  xdotool key --window "$wid" F6
  if trend=$(timeout 60 xdotool search --sync --onlyvisible --name '^温度趋势$' | head -n1); then
    sleep 1
    coloured0=$(coloured)
    xdotool mousemove --window "$trend" --sync 45 25 click 1
    for _ in $(seq 30); do
      sleep 1
      coloured=$(coloured)
      [ "$coloured" -gt $((coloured0 + 30)) ] && break
    done
    [ "$coloured" -gt $((coloured0 + 30)) ] \
      && pass "after F5, 打开 and 读取所有, F6 opened the trend and 开始 drew it ($coloured0 -> $coloured coloured pixels)" \
      || { cp "$tmp/trend.png" "${E2E_SHOT:-/tmp/velkor-e2e-trend.png}" 2>/dev/null
           fail "the trend drew nothing: $coloured0 -> $coloured coloured pixels (picture in ${E2E_SHOT:-/tmp/velkor-e2e-trend.png})"; }
    xdotool mousemove --window "$trend" --sync 45 25 click 1 # 暂停
    xdotool windowfocus --sync "$trend" 2>/dev/null || true
    xdotool key --window "$trend" alt+F4
    sleep 1
  else
    fail "after F5, 打开 and 读取所有, F6 opened no trend window within 60 s: $(grep -v fixme "$tmp/console.log" | tail -3)"
  fi

  # 关闭, COM20 (the ports file's network port, second in the list), 打开 and
  # 读取所有: the server hears the read.
  local heard_net
  heard_net=$(grep -c ' <- ' "$tmp/simtcp.log")
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 1
  # The first click may only bring the window back to the front; a second
  # one on the greyed button does nothing.
  click $((16 + 32 + 37 / 2)) $((56 + 40 + 23 / 2))       # Frame1 / cmdClosePort, 关闭
  click $((16 + 32 + 37 / 2)) $((56 + 40 + 23 / 2))
  click $((16 + 8 + 65 / 2)) $((56 + 16 + 20 / 2))        # Frame1 / ComboPort
  xdotool key Down Return
  sleep 0.5
  click $((16 + 96 + 39 / 2)) $((56 + 39 + 23 / 2))       # 打开
  click $((15 + 27 + 111 / 2)) $((135 + 264 + 25 / 2))    # 读取所有
  for _ in $(seq 40); do
    [ "$(grep -c ' <- ' "$tmp/simtcp.log")" -gt "$heard_net" ] && break
    sleep 0.5
  done
  [ "$(grep -c ' <- ' "$tmp/simtcp.log")" -gt "$heard_net" ] \
    && pass "after F5, the network port COM20 opened and was read" \
    || { import -window "$wid" "${E2E_SHOT:-/tmp/velkor-e2e-console.png}" 2>/dev/null
         fail "after F5, nothing came through COM20 (picture in ${E2E_SHOT:-/tmp/velkor-e2e-console.png}): $(grep -v fixme "$tmp/console.log" | tail -3)"; }
  # Alt+F4 closes the window, which ends the program (and the Start menu's
  # start, which waits for it).
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --window "$wid" alt+F4
  for _ in $(seq 60); do kill -0 "$console_pid" 2>/dev/null || break; sleep 0.5; done
  if kill -0 "$console_pid" 2>/dev/null; then
    fail "the console did not end within 30 s of Alt+F4"
    kill "$console_pid" 2>/dev/null || true
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true # the prefix's processes, all the test's
  else
    pass "the console ended when its window closed"
  fi
}
"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true
# A network port in the ports file, COM20: the TCP server above.
ports_ini="$drive_c/users/$user/AppData/Roaming/velkor-console/ports.ini"
mkdir -p "$(dirname "$ports_ini")"
printf '[Ports]\r\nCOM20=%s\r\n' "$url" >"$ports_ini"
console

# velkor-cli's scan: COM9, then the network port after it.
out=$(cli scan --rates 9600 --stations 1 2>&1) || true
grep -q $'COM9\t9600\tstation 1' <<<"$out" && grep -q $'COM20\t9600\tstation 1' <<<"$out" \
  && pass "scan finds COM9 and, after it, the network port COM20" || fail "scan with COM20: $out"

# Text to a pipe from a program without a console: UTF-8.
cli --help 2>&1 | grep -q '°C' && pass "--help writes °C as UTF-8 to a pipe" \
  || fail "--help: no UTF-8 °C: $(cli --help 2>&1 | grep -a 'eight temperatures' | od -c | head -3)"

# velkor-cli speaks Windows: its help names Windows' folders, port names and
# keys, and none of Linux's.
help=$({ cli --help 2>&1 || true; } | tr -d '\r')
wrong=""
for word in '%APPDATA%\velkor-console\ports.ini' '%LOCALAPPDATA%\velkor-console\calibration.jsonl' \
  '-p COM3 ' 'Ctrl-Break'; do
  grep -qF -- "$word" <<<"$help" || wrong="$wrong; lacks $word"
done
for word in '~/' '/dev/' 'SIGTERM' '.config' '.local/share'; do
  grep -qF -- "$word" <<<"$help" && wrong="$wrong; names $word"
done
[ -z "$wrong" ] && pass "--help names Windows' folders, ports and keys" || fail "--help$wrong"

# ports: the COM port with a device behind it and the ports file's, not the
# COM names Wine lists with nothing behind them; -v lists those too.
listed=$({ cli ports 2>&1 || true; } | tr -d '\r' | cut -f1 | tr '\n' ' ')
[ "$listed" = "COM9 COM20 " ] && pass "ports lists COM9 and COM20" || fail "ports lists: $listed"
listed=$({ cli ports -v 2>&1 || true; } | tr -d '\r' | cut -f1)
grep -qx COM1 <<<"$listed" && grep -qx COM9 <<<"$listed" && grep -qx COM20 <<<"$listed" \
  && pass "ports -v lists all $(wc -l <<<"$listed")" || fail "ports -v lists: $(tr '\n' ' ' <<<"$listed")"

# A reason that ends in a full stop of its own, as Windows' messages do,
# ends the message: one stop, not two.
for failing in "cannot write|-p COM9 dump $(winpath "$tmp/no/such/folder/module.json")" \
  'does not open|-p \\.\NUL read temps'; do
  # shellcheck disable=SC2086 # the arguments, split at the spaces
  out=$({ cli ${failing#*|} 2>&1 || true; } | tr -d '\r' | tail -n1)
  [[ "$out" == *"${failing%%|*}"*[!.]. ]] && pass "one full stop: $out" \
    || fail "velkor-cli ${failing#*|}: '$out' (${failing%%|*} ..., one full stop wanted)"
done

# Usage errors: exit 2 and one line.
rc=0
out=$(cli -p COM0 read temps 2>&1) || rc=$?
[ "$rc" -eq 2 ] && pass "-p COM0 refused" || fail "-p COM0: exit $rc: $out"

if [ "$mode" = --installer ]; then
  uninstall "all users" HKLM "$machine_dir" "$machine_menu"
  # Per user, as an account without administrator rights installs it.
  setup /CurrentUser /AddToPath=user
  installed "current user" "$user_dir" "$user_menu"
  "$wine_run" reg query "HKCU\\$uninstall_key" >/dev/null 2>&1 \
    && ! "$wine_run" reg query "HKLM\\$uninstall_key" >/dev/null 2>&1 \
    && pass "current user: the uninstall entry is the user's" \
    || fail "current user: no uninstall entry under HKCU alone"
  path_is "current user, per-user install" user "$user_dir"
  uninstall "current user" HKCU "$user_dir" "$user_menu"
fi

echo "e2e: $passes passed, $fails failed"
[ "$fails" -eq 0 ]
