#!/usr/bin/env bash
# Sets up the machine, builds the native release and renders the demo scene
# (demo.wav and demo.png in the current folder) through host, provider and renderer.
# Arguments are passed to the render tool (see its --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && scripts/setup.sh native &&
  cmake --preset linux-release >/dev/null &&
  cmake --build --preset linux-release -j "$(nproc)")
exec "$root/build/linux-release/tools/kev3d-render" "$@"
