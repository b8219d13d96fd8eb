#!/usr/bin/env bash
# The guide's code against a fresh install: every code block is a complete file
# ("// file: NAME" or "# file: NAME" on its first line), a fragment of one ("//
# fragment of NAME": its lines appear in NAME in the same order), commands to run
# ("# run: ..."), or plain text (```text). The files are written to a folder, and the
# commands run there in the guide's order, as a user with kev3d installed under
# ~/.local would run them: each must succeed and print nothing on standard error.
#   check_guide.sh GUIDE PREFIX WORK_DIR
set -uo pipefail
guide=$1 prefix=$2 work=$3

rm -rf "$work" && mkdir -p "$work/blocks" "$work/src" "$work/home"
ln -s "$prefix" "$work/home/.local"  # the guide's ~/.local is the fresh install

# Splits the guide into blocks/N.LANG, one file per fenced block.
awk -v dir="$work/blocks" '
  /^```/ { if (out) { close(out); out = "" } else { lang = substr($0, 4); if (lang == "") lang = "none";
             out = sprintf("%s/%03d.%s", dir, ++n, lang) ; printf "" > out }; next }
  out { print > out }' "$guide"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
fragments=() runs=() n_files=0
for block in "$work"/blocks/*; do
  lang=${block##*.}
  first=$(head -n 1 "$block")
  case "$lang:$first" in
    text:*) ;;
    none:*) fail "block $(basename "$block"): a code block without a language" ;;
    *:"// file: "* | *:"# file: "*) cp "$block" "$work/src/${first#*file: }"; n_files=$((n_files + 1)) ;;
    *:"// fragment of "* | *:"# fragment of "*) fragments+=("$block") ;;
    sh:"# run: "*) runs+=("$block") ;;
    *) fail "block $(basename "$block") ($lang) is neither a file, a fragment of one nor commands to run: $first" ;;
  esac
done

# A fragment's lines, trimmed, appear in its file in the same order ("// ..." elides).
for block in "${fragments[@]}"; do
  name=$(head -n 1 "$block" | sed 's/.*fragment of //')
  if [ ! -f "$work/src/$name" ]; then
    fail "$(basename "$block"): a fragment of $name, which the guide does not give whole"
    continue
  fi
  if ! awk 'function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
            NR == FNR { if (FNR > 1) { t = trim($0); if (t != "" && t != "// ..." && t != "...") want[++n] = t }; next }
            i < n && trim($0) == want[i + 1] { i++ }
            END { if (i < n) { print "  not found in order: " want[i + 1]; exit 1 } }' \
         "$block" "$work/src/$name"; then
    fail "$(basename "$block"): not a fragment of $name"
  fi
done

# The commands, as the guide shows them, with no sound card needed.
[ ${#runs[@]} -gt 0 ] || fail "the guide shows no commands to build its programs"
command -v make >/dev/null || export CMAKE_GENERATOR=Ninja
for block in "${runs[@]}"; do
  what=$(head -n 1 "$block" | sed 's/^# run: //')
  if (cd "$work/src" && HOME="$work/home" bash -e -o pipefail "$block" \
        >"$block.out" 2>"$block.err") && [ ! -s "$block.err" ]; then
    echo "PASS $what"
  else
    fail "$what:"
    cat "$block.out" "$block.err"
  fi
done
echo "guide: $n_files files, ${#fragments[@]} fragments, ${#runs[@]} commands; $failures failure(s)"
[ "$failures" -eq 0 ]
