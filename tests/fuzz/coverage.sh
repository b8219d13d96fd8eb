#!/usr/bin/env bash
# Line coverage of the provider by the fuzzer's corpus, measured with llvm-cov.
# usage: tests/fuzz/coverage.sh [CORPUS_DIR]   (default: the seed corpus)
# Prints the report per file and every line of the provider the corpus never runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
corpus=${1:-$root/tests/fuzz/corpus}
build=$root/build/fuzz-coverage
flags="-O0 -g -fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DKEV_FUZZ=ON >/dev/null
cmake --build "$build" --target kev3d_fuzz -j "${JOBS:-6}" >/dev/null
rm -f "$build"/fuzz-*.profraw
LLVM_PROFILE_FILE="$build/fuzz-%p.profraw" "$build/tests/fuzz/kev3d_fuzz" -runs=0 "$corpus" \
  >"$build/run.log" 2>&1
llvm-profdata merge -sparse "$build"/fuzz-*.profraw -o "$build/fuzz.profdata"
sources=()
for dir in provider voice space platform; do
  while IFS= read -r f; do sources+=("$f"); done < <(find "$root/$dir" -name '*.cpp' -o -name '*.h' | sort)
done
llvm-cov report "$build/tests/fuzz/kev3d_fuzz" -instr-profile="$build/fuzz.profdata" "${sources[@]}"
echo
echo "Lines never run:"
llvm-cov show "$build/tests/fuzz/kev3d_fuzz" -instr-profile="$build/fuzz.profdata" \
  -show-line-counts "${sources[@]}" |
  awk '/^\/.*:$/ { file = $0; sub(":$", "", file); sub(".*/kev3d[^/]*/|.*/issue10/", "", file) }
       /^ *[0-9]+\| *0\|/ { line = $0; n = line; sub(/\|.*/, "", n); gsub(/ /, "", n)
                              sub(/^[^|]*\|[^|]*\|/, "", line); print file ":" n ":" line }'
