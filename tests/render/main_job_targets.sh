#!/usr/bin/env bash
# The main job builds the render tool and what it loads, and nothing else: no tests,
# no benchmarks, no Windows programs; and configuring its build says nothing to someone
# who wants the demo, even where the test command's tools (spin) are missing.
#   main_job_targets.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
built=$(grep -o -- '--target [a-z0-9_-]*' "$source/scripts/render-demo.sh" | awk '{print $2}')
[ "$built" = kev3d-render ] || { echo "render-demo.sh builds '$built', not kev3d-render"; exit 1; }
commands=$(ninja -C "$build" -t commands kev3d-render)
extra=$(grep -oE '(tests|bench)/[^ ]*\.(cpp|o)' <<<"$commands" | sort -u || true)
[ -z "$extra" ] || { echo "kev3d-render pulls in:"; echo "$extra"; exit 1; }
grep -q 'libkev3d.so' <<<"$commands" || { echo "the provider is not built with the tool"; exit 1; }
echo "the main job builds $(grep -c '' <<<"$commands") commands, none of tests or benchmarks"

# The release preset configured as the main job does it, spin left out: its standard
# output goes nowhere there, so anything it says comes on standard error.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake -S "$source" -B "$scratch" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPIN=OFF \
  >/dev/null 2>"$scratch/said.txt"
if [ -s "$scratch/said.txt" ]; then
  echo "configuring the main job's build says:"
  cat "$scratch/said.txt"
  exit 1
fi
echo "configuring the main job's build says nothing"
