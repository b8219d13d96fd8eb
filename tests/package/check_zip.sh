#!/usr/bin/env bash
# The Windows release as a user gets it: one cpack in the mingw build makes the ZIP;
# it holds exactly the expected files; its three binaries carry no debug sections
# and a version resource that reads back as the project's version.
#   check_zip.sh MINGW_BUILD_DIR WORK_DIR VERSION READ_VERSION_RESOURCE OBJDUMP [CMAKE]
# Where Wine is installed, it also runs the demo player from the unpacked ZIP.
# Exit 77 (skipped) when the Windows build is missing.
set -uo pipefail
win=$1 work=$2 version=$3 reader=$4 objdump=$5 cmake=${6:-cmake}
cpack=$(dirname "$cmake")/cpack
zip=$work/kev3d-$version-win32.zip

if [ ! -f "$win/CPackConfig.cmake" ] || [ ! -f "$win/kev3d.dll" ]; then
  echo "SKIPPED: no mingw-i686 build in $win; build that preset first (scripts/test-all.sh does)"
  exit 77
fi
failures=0
check() {  # name, status, detail
  if [ "$2" -eq 0 ]; then echo "CHECK $1 PASS"; else echo "CHECK $1 FAIL: $3"; failures=$((failures + 1)); fi
}

rm -rf "$work" && mkdir -p "$work"
if ! (cd "$win" && "$cpack" -B "$work") >"$work/cpack.log" 2>&1 || [ ! -f "$zip" ]; then
  cat "$work/cpack.log"
  echo "FAIL: cpack made no $zip"
  exit 1
fi
echo "made $zip"

expected=$(sort <<'LIST'
LICENSE.txt
README.txt
demo/kev3d_play.exe
demo/tol32.dll
docs/guide.md
kev3d.dll
LIST
)
actual=$("$cmake" -E tar tf "$zip" | grep -v '/$' | sort)
check listing "$([ "$expected" = "$actual" ]; echo $?)" "$(diff <(echo "$expected") <(echo "$actual"))"

mkdir -p "$work/unpacked"
(cd "$work/unpacked" && "$cmake" -E tar xf "$zip")

# What the user reads first: the cautions the readme must give.
readme=$work/unpacked/README.txt
for says in "32-bit" 'Never copy demo\tol32.dll' "where your host library looks for providers" \
            "load result=ok" "$version"; do
  check "readme_says_$says" "$(grep -qF "$says" "$readme"; echo $?)" "README.txt lacks '$says'"
done

# One row per binary: its file name and description; the rest is the same for all.
IFS=. read -r major minor patch <<<"$version"
while IFS='|' read -r file type description; do
  path=$work/unpacked/$file
  name=$(basename "$file")
  debug=$("$objdump" -h "$path" | grep -c '\.debug_')
  check "stripped_$name" "$([ "$debug" -eq 0 ]; echo $?)" "$debug debug sections"
  wrestool -x --raw --type=16 "$path" >"$work/$name.version" 2>"$work/$name.wrestool"
  got=$("$reader" "$work/$name.version" 2>&1)
  want="FILEVERSION=$major.$minor.$patch.0
PRODUCTVERSION=$major.$minor.$patch.0
FILETYPE=$type
ProductName=kev3d
ProductVersion=$version
FileDescription=$description
FileVersion=$version
InternalName=${name%.*}
OriginalFilename=$name
LegalCopyright=Copyright (c) 2026 The kev3d developers. MIT License."
  echo "--- $file"
  echo "$got"
  check "version_$name" "$([ "$got" = "$want" ]; echo $?)" "$(diff <(echo "$want") <(echo "$got"))"
done <<'ROWS'
kev3d.dll|DLL|kev3d 3D positional-audio provider
demo/tol32.dll|DLL|kev3d demo host audio library
demo/kev3d_play.exe|APP|kev3d demo player
ROWS

# The readme's own check, run from the unpacked ZIP under Wine: the player prints
# its usage without arguments, and loads the provider from the top folder through
# the host beside it (activation needs a sound server, which this test does not start).
if command -v wine >/dev/null && command -v wineserver >/dev/null; then
  export WINEPREFIX=$work/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # One server for the whole run: a wine started while the last one's server is
  # still shutting down can fail.
  wineserver -p
  trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null' EXIT
  timeout 120 wineboot -i >"$work/wineboot.log" 2>&1
  play=$work/unpacked/demo/kev3d_play.exe
  usage=$(cd "$work/unpacked" && timeout 60 wine "$play" 2>"$work/usage.err" | tr -d '\r')
  for says in "usage: kev3d_play" tone_right tone_left distance long loop3 voices16 waveout deactivate around; do
    check "usage_names_$says" "$(grep -qw -- "$says" <<<"$usage"; echo $?)" \
          "usage lacks '$says': $usage $(cat "$work/usage.err")"
  done
  provider="Z:$(sed 's|/|\\|g' <<<"$work/unpacked/kev3d.dll")"
  loaded=$(cd "$work/unpacked" && timeout 60 wine "$play" --provider "$provider" 2>"$work/load.err" |
             tr -d '\r')
  check load_from_zip "$(grep -q "load result=ok name=\"ZidedoRudad3A Doverudu Vuzazivoz\" version=258" \
        <<<"$loaded"; echo $?)" "$loaded $(cat "$work/load.err")"
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
else
  echo "NOTE: wine not found, the ZIP's programs were not run"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
