#!/usr/bin/env bash
# The Linux install as a user gets it: `cmake --install` of the build into a fresh
# prefix gives exactly the expected tree, versioned SONAMEs, run paths inside the
# prefix, a pkg-config file and a CMake package that an application builds against,
# the guide's programs built and run exactly as the guide shows, and the installed
# render tool with its plot module, manual page, completion, examples and scene reference.
#   check_install.sh BUILD_DIR WORK_DIR CONSUMER_SOURCE LIBDIR VERSION CMAKE SOURCE_DIR
set -uo pipefail
build=$1 work=$2 consumer=$3 libdir=$4 version=$5 cmake=${6:-cmake} source=${7:-$3/../../..}
here=$(dirname "$0")
major=${version%%.*}
minor=$(echo "$version" | cut -d. -f2)
prefix=$work/prefix

failures=0
check() {  # name, status, detail
  if [ "$2" -eq 0 ]; then echo "CHECK $1 PASS"; else echo "CHECK $1 FAIL: $3"; failures=$((failures + 1)); fi
}

rm -rf "$work" && mkdir -p "$work"
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

# The tree, file by file (the CMake targets file per configuration varies by name).
expected=$(sed -e "s|@LIBDIR@|$libdir|g" -e "s|@VERSION@|$version|g" -e "s|@MAJOR@|$major|g" <<'TREE' | sort
bin/kev3d-render
include/kev3d/host/client.h
include/kev3d/host/device.h
include/kev3d/host/host_app.h
include/kev3d/host/offline.h
include/kev3d/host/provider_api.h
include/kev3d/platform/abi.h
include/kev3d/platform/dsound_api.h
include/kev3d/platform/host_api.h
@LIBDIR@/cmake/kev3d/kev3dConfig.cmake
@LIBDIR@/cmake/kev3d/kev3dConfigVersion.cmake
@LIBDIR@/cmake/kev3d/kev3dTargets-CONFIG.cmake
@LIBDIR@/cmake/kev3d/kev3dTargets.cmake
@LIBDIR@/kev3d/kev3d-render-plot.so
@LIBDIR@/libkev3d.so.@MAJOR@
@LIBDIR@/libkev3d.so.@VERSION@
@LIBDIR@/libtol32.so
@LIBDIR@/libtol32.so.@MAJOR@
@LIBDIR@/libtol32.so.@VERSION@
@LIBDIR@/pkgconfig/kev3d.pc
share/bash-completion/completions/kev3d-render
share/doc/kev3d/LICENSE
share/doc/kev3d/README.md
share/doc/kev3d/guide.md
share/doc/kev3d/trace-format.md
share/kev3d/examples/chimes.toml
share/kev3d/examples/sounds/chime.wav
share/kev3d/examples/sounds/engine.wav
share/kev3d/examples/sounds/tone.wav
share/kev3d/examples/sounds/wind.wav
share/kev3d/examples/street.toml
share/kev3d/scene-format.md
share/man/man1/kev3d-render.1
TREE
)
actual=$(cd "$prefix" && find . -type f -o -type l | sed -e 's|^\./||' \
           -e 's|kev3dTargets-[a-z]*\.cmake$|kev3dTargets-CONFIG.cmake|' | sort)
check tree "$([ "$expected" = "$actual" ]; echo $?)" "$(diff <(echo "$expected") <(echo "$actual"))"

# SONAMEs carry the major version; the links point at the versioned files.
for lib in tol32 kev3d; do
  so=$(readelf -d "$prefix/$libdir/lib$lib.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  check "soname_$lib" "$([ "$so" = "lib$lib.so.$major" ]; echo $?)" "soname '$so'"
  target=$(readlink "$prefix/$libdir/lib$lib.so.$major")
  check "link_$lib" "$([ "$target" = "lib$lib.so.$version" ]; echo $?)" "lib$lib.so.$major -> '$target'"
done

# Installed files find their libraries only relative to themselves.
for f in "$prefix/bin/kev3d-render" "$prefix/$libdir/libkev3d.so.$version" \
         "$prefix/$libdir/libtol32.so.$version" "$prefix/$libdir/kev3d/kev3d-render-plot.so"; do
  paths=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  outside=$(tr ':' '\n' <<<"$paths" | grep -v '^\$ORIGIN' || true)
  check "runpath_$(basename "$f")" "$([ -z "$outside" ]; echo $?)" "run path '$paths'"
done

# pkg-config: the version, and the same application built from its flags.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
modversion=$(pkg-config --modversion kev3d 2>&1)
check pkgconfig_version "$([ "$modversion" = "$version" ]; echo $?)" "'$modversion'"
provider=$(pkg-config --variable=provider kev3d)
check pkgconfig_provider "$([ "$provider" -ef "$prefix/$libdir/libkev3d.so.$major" ]; echo $?)" \
      "provider '$provider'"
# shellcheck disable=SC2046
if c++ -std=c++17 -o "$work/consumer_pc" "$consumer/main.cpp" $(pkg-config --cflags --libs kev3d) \
     -DKEV3D_PROVIDER_PATH="\"$provider\"" -DEXPECTED_VERSION="$major*256+$minor" \
     -Wl,-rpath,"$prefix/$libdir" >"$work/pc_build.log" 2>&1; then
  "$work/consumer_pc" >"$work/pc_run.log" 2>&1
  check pkgconfig_application $? "$(cat "$work/pc_run.log")"
else
  check pkgconfig_application 1 "$(cat "$work/pc_build.log")"
fi

# find_package(kev3d) from a project of its own.
if "$cmake" -S "$consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     >"$work/cmake_build.log" 2>&1 &&
   "$cmake" --build "$work/consumer" >>"$work/cmake_build.log" 2>&1; then
  "$work/consumer/consumer" >"$work/cmake_run.log" 2>&1
  status=$?
  cat "$work/cmake_run.log"
  check find_package_application $status "$(cat "$work/cmake_run.log")"
else
  check find_package_application 1 "$(cat "$work/cmake_build.log")"
fi

# The installed render tool, run with no options in an empty folder.
mkdir -p "$work/run"
(cd "$work/run" && "$prefix/bin/kev3d-render") >"$work/render.log" 2>&1
status=$?
check render_demo "$status" "$(cat "$work/render.log")"
for f in demo.wav demo.png; do
  check "render_$f" "$([ -s "$work/run/$f" ]; echo $?)" "$f missing or empty"
done
check render_wav_header "$(head -c 4 "$work/run/demo.wav" 2>/dev/null | grep -q RIFF; echo $?)" \
      "demo.wav is not a RIFF file"

# The guide's programs, built and run exactly as the guide shows them.
"$here/check_guide.sh" "$prefix/share/doc/kev3d/guide.md" "$prefix" "$work/guide" \
  >"$work/guide.log" 2>&1
check guide_programs $? "$(cat "$work/guide.log")"

# The manual page: man finds it beside the tool, and it has every option of --help.
if command -v man >/dev/null; then
  page=$(PATH="$prefix/bin:$PATH" MANPATH='' man -w kev3d-render 2>&1)
  check man_found "$([ "$page" = "$prefix/share/man/man1/kev3d-render.1" ]; echo $?)" \
        "man -w kev3d-render: '$page'"
else
  echo "CHECK man_found SKIP: no man command"
fi
"$here/check_man_page.sh" "$prefix/bin/kev3d-render" "$prefix/share/man/man1/kev3d-render.1" \
  >"$work/man.log" 2>&1
check man_options $? "$(cat "$work/man.log")"

# The completion, loaded as bash-completion loads it: options, values and files.
complete_line() {  # words of the command line (the last one is being completed)
  (cd "$prefix/share/kev3d/examples" && bash -c '
    source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kev3d_render
    echo "${COMPREPLY[*]}"' "$prefix/share/bash-completion/completions/kev3d-render" "$@")
}
while IFS='|' read -r words want; do
  # shellcheck disable=SC2086
  got=$(complete_line $words "")
  check "completion_${words// /_}" "$([ "$(tr ' ' '\n' <<<"$got" | sort | xargs)" = "$want" ]; echo $?)" \
        "'$words' completes to '$got', not '$want'"
done <<'COMPLETIONS'
kev3d-render|chimes.toml sounds street.toml
kev3d-render --speakers|5.1 7.1 headphones quad stereo surround
kev3d-render --format|float pcm16 pcm24
kev3d-render -o x.wav --type|aiff caf flac rf64 w64 wav
COMPLETIONS
got=$(complete_line kev3d-render --lou)
check completion_option "$([ "$got" = "--loudness" ]; echo $?)" "'--lou' completes to '$got'"

# The examples render from the install tree, their sounds found beside them.
for scene in street chimes; do
  (cd "$work/run" && "$prefix/bin/kev3d-render" "$prefix/share/kev3d/examples/$scene.toml" -q &&
   [ -s "$scene.wav" ]) >"$work/$scene.log" 2>&1
  check "example_$scene" $? "$(cat "$work/$scene.log")"
done

# The scene reference describes every field the reader knows, and its scene renders.
"$here/check_scene_format.sh" "$source/tools/render/scene/scene_file.cpp" \
  "$prefix/share/kev3d/scene-format.md" "$prefix/share/kev3d/examples" \
  "$prefix/bin/kev3d-render" "$work/scene_format" >"$work/scene_format.log" 2>&1
check scene_reference $? "$(cat "$work/scene_format.log")"

echo "install tree under $prefix, $failures failure(s)"
[ "$failures" -eq 0 ]
