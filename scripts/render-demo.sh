#!/usr/bin/env bash
# Sets up the machine, builds the render tool with the libraries it loads (nothing
# else of the release preset) and renders the demo scene (demo.wav and demo.png in the
# current folder) through host, provider and renderer. Arguments are passed to the
# render tool (see its --help), for instance a scene file: examples/street.toml.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && scripts/setup.sh native &&
  cmake --preset linux-release >/dev/null &&
  cmake --build --preset linux-release -j "$(nproc)" --target kev3d-render)
exec "$root/build/linux-release/tools/kev3d-render" "$@"
