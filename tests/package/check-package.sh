#!/usr/bin/env bash
# Builds the .deb from the build tree and checks what a technician gets:
# the files in their places, the declared dependencies, a desktop entry
# that validates and names an installed program and icon, manual pages that
# man reads without complaint, and (where lintian is installed) a package
# lintian finds no error or warning in.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/velkor-console_*.deb)
fail() { echo "FAIL: $*"; exit 1; }

expected="./lib/systemd/system/velkor-serve@.service
./usr/bin/velkor-cli
./usr/bin/velkor-console
./usr/bin/velkor-sim
./usr/lib/velkor-console/plugins/velkor_labels.so
./usr/lib/velkor-console/plugins/velkor_netport.so
./usr/lib/velkor-console/plugins/velkor_trendchart.so
./usr/share/applications/velkor-console.desktop
./usr/share/doc/velkor-console/changelog.gz
./usr/share/doc/velkor-console/copyright
./usr/share/doc/velkor-console/examples/serve.conf
./usr/share/icons/hicolor/128x128/apps/velkor-console.png
./usr/share/icons/hicolor/24x24/apps/velkor-console.png
./usr/share/icons/hicolor/256x256/apps/velkor-console.png
./usr/share/icons/hicolor/48x48/apps/velkor-console.png
./usr/share/icons/hicolor/64x64/apps/velkor-console.png
./usr/share/man/man1/velkor-cli.1.gz
./usr/share/man/man1/velkor-console.1.gz
./usr/share/man/man1/velkor-sim.1.gz"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$files"))"

depends=$(dpkg-deb -f "$deb" Depends)
# Qt Network and Qt Charts are needed by the plugins alone.
for need in libqt6widgets6 libqt6serialport6 libqt6gui6 libqt6core6 libqt6network6 libqt6charts6 \
  fonts-noto-cjk; do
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
for page in velkor-console velkor-cli velkor-sim; do
  file="$out/root/usr/share/man/man1/$page.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page $page: $warnings"
  zcat "$file" | grep -q "^\\.SH SYNOPSIS" || fail "man page $page has no SYNOPSIS"
done
# serve's unit starts a program the package holds, and is not enabled: the
# package has no link into a .wants folder (checked by the file list above).
unit="$out/root/lib/systemd/system/velkor-serve@.service"
unit_exec=$(sed -n 's/^ExecStart=//p' "$unit")
[ -x "$out/root${unit_exec%% *}" ] || fail "ExecStart=$unit_exec is not in the package"
# The installed velkor-cli finds its network-port plugin beside it: a refused
# connection is reported as such, not as a missing plugin.
refused=$(env -u QT_PLUGIN_PATH "$out/root/usr/bin/velkor-cli" -p tcp://127.0.0.1:1 read temps 2>&1 || true)
[[ "$refused" == *"connection refused"* ]] || fail "installed velkor-cli, network port: $refused"
# velkor-cli's page is its --help text: every option of the one is in the other.
cli_page=$(zcat "$out/root/usr/share/man/man1/velkor-cli.1.gz" | sed 's/\\-/-/g')
for option in $("$build/cli/velkor-cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "$option" <<<"$cli_page" || fail "velkor-cli's man page lacks $option"
done

if command -v lintian >/dev/null 2>&1; then
  # Errors and warnings are what a user sees (apt, the package's tracker);
  # info and pedantic tags are not failures.
  lintian --fail-on error,warning "$deb" >"$out/lintian.log" 2>&1 || {
    cat "$out/lintian.log"; fail "lintian"; }
  echo "lintian: no errors or warnings"
else
  echo "lintian is not installed: not run"
fi
echo "package ok: $(basename "$deb")"
