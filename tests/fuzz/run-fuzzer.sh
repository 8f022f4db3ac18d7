#!/usr/bin/env bash
# Runs a fuzzer for SECONDS from the seed corpus. New inputs go to a scratch
# folder, so the committed seeds stay as they are; a crash leaves its input
# in the current folder and fails the run. SEEDS.dict beside the seeds, when
# there is one, is the fuzzer's dictionary.
# Usage: run-fuzzer.sh FUZZER SEEDS SECONDS
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
work=$(mktemp -d)
export LSAN_OPTIONS="suppressions=$(dirname "$0")/../lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
trap 'rm -rf "$work"' EXIT
dict=()
[ -f "${seeds%/}.dict" ] && dict=(-dict="${seeds%/}.dict")
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
  -max_len=4096 "${dict[@]}" "$work" "$seeds"
