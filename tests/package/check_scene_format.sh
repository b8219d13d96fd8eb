#!/usr/bin/env bash
# The scene format's reference against the reader of scene files: every field the
# reader knows is described, the reference's "every field" scene uses each of them,
# and that scene renders with the installed examples' sounds.
#   check_scene_format.sh SCENE_FILE_CPP SCENE_FORMAT_MD EXAMPLES_DIR KEV3D_RENDER WORK_DIR
set -uo pipefail
reader=$1 reference=$2 examples=$3 tool=$4 work=$5

# The fields the reader accepts: the names in its only(...) lists.
fields=$(awk '/only\(/{on=1} on{print} on&&/\}\);/{on=0}' "$reader" | grep -oE '"[a-z_]+"' |
         tr -d '"' | sort -u)
[ "$(echo "$fields" | wc -l)" -ge 10 ] || { echo "found no field lists in $reader"; exit 1; }

# The scene that shows every field: the toml block that starts "# file: every-field.toml".
scene=$(awk '/^```toml$/{getline l; if (l == "# file: every-field.toml") on=1; next}
             on&&/^```$/{on=0} on{print}' "$reference")
[ -n "$scene" ] || { echo "$reference has no every-field.toml block"; exit 1; }

failures=0
for f in $fields; do
  if ! grep -qE "\`$f\`|\`\[\[?$f\]\]?\`|[{,] $f = " "$reference"; then
    echo "field $f is not described in $reference"
    failures=$((failures + 1))
  fi
  if ! grep -qE "(^|[{,] )$f = |^\[\[?$f\]\]?$" <<<"$scene"; then
    echo "field $f is not in the every-field scene"
    failures=$((failures + 1))
  fi
done

rm -rf "$work" && mkdir -p "$work"
ln -s "$examples/sounds" "$work/sounds"
echo "$scene" >"$work/every-field.toml"
if ! (cd "$work" && "$tool" every-field.toml -q -o every-field.wav >render.log 2>&1); then
  echo "the every-field scene does not render:"
  cat "$work/render.log"
  failures=$((failures + 1))
elif [ ! -s "$work/every-field.wav" ]; then
  echo "the every-field scene wrote no WAV"
  failures=$((failures + 1))
fi
echo "$(echo "$fields" | wc -l) fields, $failures failure(s)"
[ "$failures" -eq 0 ]
