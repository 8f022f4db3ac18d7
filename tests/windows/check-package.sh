#!/usr/bin/env bash
# Checks the portable zip against what its programs load: every DLL that a
# program or DLL of the folder imports (objdump -p) is in the folder or is
# one of Windows' own; the Qt plugins that Qt loads at run time are there;
# README.txt is text for Notepad; and the installer is a 64-bit program.
# Usage: check-package.sh BUILD_WIN_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
zip=$(ls "$build"/velkor-console-*-win64.zip)
installer=$(ls "$build"/velkor-console-*-win64.exe)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

(cd "$tmp" && unzip -q "$zip")
top="$tmp/$(basename "$zip" .zip)"
[ -d "$top" ] || { echo "FAIL: the zip has no folder $(basename "$top")"; exit 1; }

# Windows' own DLLs (and the API sets that stand for them), which no package carries.
system='^(kernel32|user32|gdi32|advapi32|shell32|shcore|ole32|oleaut32|comdlg32|ws2_32|msvcrt|winmm|version|netapi32|userenv|dwmapi|uxtheme|imm32|setupapi|cfgmgr32|shlwapi|mpr|crypt32|bcrypt|iphlpapi|dnsapi|winhttp|secur32|authz|d3d9|d3d11|d3d12|dxgi|dwrite|d2d1|wtsapi32|comctl32|rpcrt4|ntdll|api-ms-win-.*)\.dll$|^winspool\.drv$'
mapfile -t binaries < <(find "$top" -iname '*.exe' -o -iname '*.dll')
present=$(for f in "${binaries[@]}"; do basename "$f"; done | tr '[:upper:]' '[:lower:]')
for f in "${binaries[@]}"; do
  while read -r dll; do
    lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
    grep -qxF "$lower" <<<"$present" && continue
    grep -qE "$system" <<<"$lower" && continue
    fail "${f#"$top"/} imports $dll, which the package lacks"
  done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done

for f in velkor-console.exe velkor-cli.exe platforms/qwindows.dll styles/qwindowsvistastyle.dll \
         imageformats/qjpeg.dll imageformats/qico.dll; do
  [ -f "$top/$f" ] || fail "the zip lacks $f"
done
# README.txt reads well in Notepad: plain text, every line ending in CR LF,
# no Markdown and no pictures (the package has none); ASCII, or UTF-8 with a
# byte-order mark for its Chinese names, which every Notepad reads as such.
readme="$top/README.txt"
if [ ! -f "$readme" ]; then
  fail "the zip lacks README.txt"
else
  [ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] && [ -z "$(tail -c1 "$readme")" ] \
    || fail "README.txt has lines that do not end in CR LF"
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$readme"; then
    { [ "$(head -c3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] &&
        iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null; } ||
      fail "README.txt is neither ASCII nor UTF-8 with a byte-order mark"
  fi
  if grep -nE '!\[|\]\(|```|\.(png|jpe?g|gif|svg)\b' "$readme"; then
    fail "README.txt has Markdown or names a picture (lines above)"
  fi
fi
# Version information and the icon are resources of both programs.
for f in velkor-console.exe velkor-cli.exe; do
  [[ "$(x86_64-w64-mingw32-objdump -h "$top/$f")" == *.rsrc* ]] || fail "$f has no resources"
  LC_ALL=C grep -qaP 'F\x00i\x00l\x00e\x00V\x00e\x00r\x00s\x00i\x00o\x00n' "$top/$f" \
    || fail "$f has no version information"
done
# The console is a GUI program (subsystem 2), velkor-cli a console one (3).
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem\s*\([0-9]*\).*/\1/p'; }
[ "$(subsystem "$top/velkor-console.exe")" = 00000002 ] || fail "velkor-console.exe is not a GUI program"
[ "$(subsystem "$top/velkor-cli.exe")" = 00000003 ] || fail "velkor-cli.exe is not a console program"
file "$installer" | grep -q 'PE32+' || fail "the installer is not a 64-bit Windows program: $(file "$installer")"

count=${#binaries[@]}
if [ "$fails" -eq 0 ]; then
  echo "check-package: $count programs and DLLs, every import found; 1 passed, 0 failed"
else
  echo "check-package: 0 passed, 1 failed"
  exit 1
fi
