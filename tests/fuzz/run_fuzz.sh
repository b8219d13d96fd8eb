#!/usr/bin/env bash
# Runs the provider fuzzer from the seed corpus for a bounded time.
# usage: run_fuzz.sh FUZZER CORPUS WORKDIR SECONDS [more libFuzzer options]
# KEV_FUZZ_SECONDS, when set, takes the place of SECONDS.
set -euo pipefail
fuzzer=$1 corpus=$2 work=$3 seconds=${KEV_FUZZ_SECONDS:-$4}
shift 4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/crashes"
cp "$corpus"/* "$work/corpus/"
cd "$work"
# Every seed first, then new inputs; a crash, leak, timeout or broken invariant fails.
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$work/crashes/" -print_final_stats=1 "$@" "$work/corpus"
