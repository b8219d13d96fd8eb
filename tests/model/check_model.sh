#!/usr/bin/env bash
# Checks the gate and lifecycle model with spin: assertions (mutual exclusion, a
# serial lifecycle) and invalid end states (deadlock), over every interleaving.
# usage: check_model.sh MODEL WORKDIR holds|breaks [-DNAME ...]
# "breaks" expects a counter-example, which is printed: a model of a known-bad gate
# that spin could not break would mean the model checks nothing.
set -euo pipefail
model=$1 work=$2 expect=$3
shift 3
mkdir -p "$work"
cd "$work"
rm -f pan pan.* ./*.trail
cp "$model" model.pml
spin -a "$@" model.pml
cc -O2 -DSAFETY -DCOLLAPSE -w -o pan pan.c
out=$(./pan -m2000000 2>&1)
errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' <<<"$out")
states=$(sed -n 's/^ *\([0-9e+.]*\) states, stored.*/\1/p' <<<"$out")
echo "model $(basename "$model") $*: $states states stored, $errors errors"
grep -E '^pan:|depth reached' <<<"$out" || true
if [[ $errors != 0 ]]; then
  # The counter-example, step by step, ending where the threads are stuck.
  spin -t -p "$@" model.pml | grep -E 'proc |invalid|assert|timeout' | tail -12 || true
fi
if grep -q 'search not completed\|max search depth too small' <<<"$out"; then
  echo "the search did not cover the whole state space"
  exit 1
fi
case $expect in
  holds) [[ $errors == 0 ]] ;;
  breaks) [[ $errors != 0 ]] ;;
  *) echo "expect holds or breaks"; exit 2 ;;
esac
