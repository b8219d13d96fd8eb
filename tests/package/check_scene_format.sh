#!/usr/bin/env bash
# The scene format's reference against the reader of scene files: every field the
# reader knows is described, the reference's "every field" scenes use each of them,
# and they render with the installed examples' sounds.
#   check_scene_format.sh SCENE_FILE_CPP SCENE_FORMAT_MD EXAMPLES_DIR KEV3D_RENDER WORK_DIR
set -uo pipefail
reader=$1 reference=$2 examples=$3 tool=$4 work=$5

# The fields the reader accepts: the names in its only(...) lists.
fields=$(awk '/only\(/{on=1} on{print} on&&/\}\);/{on=0}' "$reader" | grep -oE '"[a-z_]+"' |
         tr -d '"' | sort -u)
[ "$(echo "$fields" | wc -l)" -ge 10 ] || { echo "found no field lists in $reader"; exit 1; }

# The scenes that show every field: the toml blocks that start "# file: every-field.toml"
# and, for fields that exclude others, "# file: every-field-NAME.toml". Each renders.
blocks=$(awk '/^```toml$/{getline l; if (l ~ /^# file: every-field(-[a-z]+)?\.toml$/) {on=1; print l}; next}
              on&&/^```$/{on=0} on{print}' "$reference")
scene=$(grep -v '^# file: ' <<<"$blocks")
names=$(grep '^# file: ' <<<"$blocks" | sed 's/^# file: //')
grep -qx 'every-field.toml' <<<"$names" || { echo "$reference has no every-field.toml block"; exit 1; }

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
for name in $names; do
  awk -v want="# file: $name" '$0 ~ /^# file: /{on=($0 == want); next} on{print}' \
    <<<"$blocks" >"$work/$name"
  wav=${name%.toml}.wav
  if ! (cd "$work" && "$tool" "$name" -q -o "$wav" >render.log 2>&1); then
    echo "the scene $name does not render:"
    cat "$work/render.log"
    failures=$((failures + 1))
  elif [ ! -s "$work/$wav" ]; then
    echo "the scene $name wrote no WAV"
    failures=$((failures + 1))
  fi
done
echo "$(echo "$fields" | wc -l) fields, $failures failure(s)"
[ "$failures" -eq 0 ]
