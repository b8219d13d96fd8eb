#!/usr/bin/env bash
# The plotting libraries are the plot module's alone: the tool links none of them, a
# render without a plot loads none of them (every object the loader maps is listed),
# a render with one loads them with the module, and a module missing or broken is an
# error naming it, the WAV written all the same. So are the libraries only some renders
# use: the resampler (soxr, with its OpenMP run time) and the loudness meter are loaded
# by the first render that needs them, and toml++ is compiled in.
#   check_plot_module.sh TOOL PROVIDER WORK_DIR
set -uo pipefail
tool=$1 provider=$2 work=$3
plotting='cairo|pixman|fontconfig|freetype|png|isal|xcb|X11|Xrender|kev3d-render-plot'
at_need='soxr|gomp|ebur128|tomlplusplus'
export ALSOFT_DRIVERS=null

failures=0
check() {  # name, status, detail
  if [ "$2" -eq 0 ]; then echo "CHECK $1 PASS"; else echo "CHECK $1 FAIL: $3"; failures=$((failures + 1)); fi
}

rm -rf "$work" && mkdir -p "$work"
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
linked=$(grep -E "$plotting" <<<"$needed" || true)
check tool_links_no_plotting_library "$([ -z "$linked" ]; echo $?)" "$linked"

# The objects the loader maps, its own notes on each: "file=NAME [0];  needed by ..."
# or "... dynamically loaded by ...".
mapped() {  # render arguments
  LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$tool" -q --provider "$provider" -d 0.05 "$@" \
    >"$work/render.log" 2>&1
  local status=$?
  cat "$work"/ld.* 2>/dev/null | sed -n 's/.*file=\([^ ]*\) .*/\1/p' | sort -u
  rm -f "$work"/ld.*
  return $status
}
objects=$(mapped --no-png -o "$work/quiet.wav")
check no_png_render "$?" "$(cat "$work/render.log")"
loaded=$(grep -E "$plotting" <<<"$objects" || true)
check no_png_loads_no_plotting_library "$([ -z "$loaded" ]; echo $?)" "$loaded"

linked=$(grep -E "$at_need" <<<"$needed" || true)
check tool_links_no_library_at_need "$([ -z "$linked" ]; echo $?)" "$linked"
loaded=$(grep -E "$at_need" <<<"$objects" || true)
check plain_render_loads_no_library_at_need "$([ -z "$loaded" ]; echo $?)" "$loaded"
sox -n -r 192000 -b 16 -c 1 "$work/high.wav" synth 0.2 sine 440
objects=$(mapped --no-png -o "$work/high-out.wav" "$work/high.wav")
check resampled_render "$?" "$(cat "$work/render.log")"
check resampled_sound_loads_soxr "$(grep -q libsoxr <<<"$objects"; echo $?)" "$objects"
objects=$(mapped --no-png --loudness -o "$work/loud.wav")
check loudness_render "$?" "$(cat "$work/render.log")"
check loudness_loads_ebur128 "$(grep -q libebur128 <<<"$objects"; echo $?)" "$objects"
objects=$(mapped -o "$work/plotted.wav")
check png_render "$?" "$(cat "$work/render.log")"
for lib in kev3d-render-plot libcairo libfreetype; do
  check "png_loads_$lib" "$(grep -q "$lib" <<<"$objects"; echo $?)" "$objects"
done

# A copy of the tool in a folder of its own, where the module is missing, an empty
# file or a library that is not the module.
mkdir -p "$work/alone"
cp "$tool" "$work/alone/kev3d-render"
module=$work/alone/kev3d-render-plot.so
while IFS='|' read -r case make want; do
  rm -f "$module" "$work/alone.wav" "$work/alone.png"
  eval "$make"
  "$work/alone/kev3d-render" -q --provider "$provider" -d 0.05 -o "$work/alone.wav" \
    >"$work/alone.log" 2>&1
  status=$?
  check "${case}_exit_code" "$([ "$status" -eq 2 ]; echo $?)" "exit $status"
  check "${case}_says_why" "$(grep -qF "error: cannot write $work/alone.png: the plot module $module $want" \
    "$work/alone.log"; echo $?)" "$(cat "$work/alone.log")"
  check "${case}_wav_written" "$(cmp -s "$work/alone.wav" "$work/plotted.wav"; echo $?)" \
    "alone.wav differs from the WAV of the render with its plot"
done <<CASES
missing|:|cannot be loaded: $module: cannot open shared object file
empty|: >"$module"|cannot be loaded: $module: file too short
not_the_module|cp "$provider" "$module"|is broken: $module: undefined symbol: kev3d_render_plot_module
CASES

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
