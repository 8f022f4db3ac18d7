#!/usr/bin/env bash
# serve's systemd unit: systemd-analyze verify finds nothing to say, and its
# security exposure is at most 3.0 ("OK"). Both run offline on a scratch root
# holding the unit, the velkor-cli it starts and the host's own targets and
# slices, so nothing is installed or asked of a running systemd.
# Usage: check-unit.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
unit_file="$here/../../assets/package/velkor-serve@.service"
fail() { echo "FAIL: $*"; exit 1; }
command -v systemd-analyze >/dev/null || fail "systemd-analyze is not installed (scripts/setup-deps)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/bin" "$root/lib/systemd/system"
cp "$build/cli/velkor-cli" "$root/usr/bin/"
cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$root/lib/systemd/system/"
cp "$unit_file" "$root/lib/systemd/system/"
unit=velkor-serve@hall1.service

said=$(systemd-analyze verify --man=no --root="$root" "$unit" 2>&1) || fail "verify: $said"
[ -z "$said" ] || fail "verify: $said"

report=$(systemd-analyze security --offline=yes --root="$root" "$unit" 2>&1) ||
  fail "security: $report"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")
[ -n "$exposure" ] || fail "security gave no exposure level: $report"
awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }' ||
  fail "exposure $exposure, above 3.0:"$'\n'"$(grep '✗' <<<"$report")"

# What the exposure does not weigh: a usage error is not restarted, the
# descriptors are bounded, and Qt's serial lock files can be written.
for line in 'RestartPreventExitStatus=2' 'LimitNOFILE=' 'ReadWritePaths=-/run/lock'; do
  grep -q "^$line" "$unit_file" || fail "the unit lacks $line"
done
echo "unit ok: exposure $exposure"
