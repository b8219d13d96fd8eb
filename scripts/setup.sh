#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing).
#   scripts/setup.sh          everything: native build, cross build, Wine and audio capture
#   scripts/setup.sh native   what the native build and the render tool need
set -euo pipefail

native=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
        libopenal-dev libsndfile1-dev libcli11-dev libcairo2-dev libpng-dev libtomlplusplus-dev
        libfreetype-dev fonts-dejavu-core libisal-dev
        libsoxr-dev libebur128-dev libxxhash-dev libpulse-dev)
# Test tools: the fuzzer (clang with its runtime), the model checker, resource reader,
# the manual page's renderer and man itself, a JSON reader for the render tool's
# summaries, and Python (its wave module reads the tool's WAVs as older readers do).
tools=(clang libclang-rt-14-dev llvm spin icoutils groff-base man-db nlohmann-json3-dev
       python3)
cross=(g++-mingw-w64-i686-posix mingw-w64-i686-dev)
wine_i386=(wine wine32 wine64)
audio=(pulseaudio pulseaudio-utils sox)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing() {
  local out=()
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || out+=("$p")
  done
  echo "${out[@]:-}"
}

install() {
  [ $# -eq 0 ] && return 0
  echo "setup: installing $*"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$@"
}

updated=0
need() {
  local m
  m=$(missing "$@")
  [ -z "$m" ] && return 0
  if [ $updated -eq 0 ]; then "${sudo_cmd[@]}" apt-get update -q; updated=1; fi
  # shellcheck disable=SC2086
  install $m
}

need "${native[@]}"
[ "${1:-all}" = native ] && exit 0
need "${cross[@]}" "${tools[@]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  updated=0
fi
need "${wine_i386[@]}" "${audio[@]}"
