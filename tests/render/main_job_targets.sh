#!/usr/bin/env bash
# The main job builds the render tool and what it loads, and nothing else: no tests,
# no benchmarks, no Windows programs.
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
