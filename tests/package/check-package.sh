#!/usr/bin/env bash
# Builds the .deb from the build tree and checks what a technician gets:
# the files in their places, the declared dependencies, and a desktop entry
# that validates and names an installed program and icon.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/velkor-console_*.deb)
fail() { echo "FAIL: $*"; exit 1; }

expected="./usr/bin/velkor-cli
./usr/bin/velkor-console
./usr/bin/velkor-sim
./usr/share/applications/velkor-console.desktop
./usr/share/icons/hicolor/128x128/apps/velkor-console.png
./usr/share/icons/hicolor/24x24/apps/velkor-console.png
./usr/share/icons/hicolor/256x256/apps/velkor-console.png
./usr/share/icons/hicolor/48x48/apps/velkor-console.png
./usr/share/icons/hicolor/64x64/apps/velkor-console.png"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$files"))"

depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libqt6serialport6 libqt6gui6 libqt6core6 fonts-noto-cjk; do
  [[ "$depends" == *"$need"* ]] || fail "Depends lacks $need: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = velkor-console ] || fail "package name"

dpkg-deb -x "$deb" "$out/root"
desktop="$out/root/usr/share/applications/velkor-console.desktop"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$out/root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not in the package"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$out/root/usr/share/icons/hicolor/256x256/apps/$icon.png" ] || fail "no icon $icon"
for size in 24 48 64 128 256; do
  got=$(file -b "$out/root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png")
  [[ "$got" == *"$size x $size"* ]] || fail "icon ${size}x${size} is $got"
done
echo "package ok: $(basename "$deb")"
