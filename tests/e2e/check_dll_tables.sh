#!/usr/bin/env bash
# The Windows artifacts as a loader sees them:
#  - kev3d.dll is PE32 i386, imports only KERNEL32, msvcrt, winmm and tol32.dll, takes
#    from tol32.dll only host functions by their plain names, and exports nothing;
#  - tol32.dll exports every host function by its plain name.
#   check_dll_tables.sh MINGW_BUILD_DIR SOURCE_DIR OBJDUMP
# Exit 77 (skipped) when the Windows build is missing.
set -uo pipefail
win_dir=$1
src=$2
objdump=${3:-i686-w64-mingw32-objdump}

for f in kev3d.dll tol32.dll; do
  if [ ! -f "$win_dir/$f" ]; then
    echo "SKIPPED: $win_dir/$f is missing; build the mingw-i686 preset first (scripts/test-all.sh does)"
    exit 77
  fi
done
if ! command -v "$objdump" >/dev/null; then
  echo "FAIL: $objdump not found"
  exit 1
fi

failures=0
check() {  # name, condition status, detail
  if [ "$2" -eq 0 ]; then echo "CHECK $1 PASS"; else echo "CHECK $1 FAIL: $3"; failures=$((failures + 1)); fi
}

# Names from a .def file, without the @N decoration.
def_names() { sed -n 's/^[[:space:]]\+\([A-Za-z_][A-Za-z0-9_]*\)@[0-9]\+.*/\1/p' "$1" | sort; }
# DLLs a PE file imports, lower case.
imported_dlls() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort; }
# Names imported from one DLL (the block after its "DLL Name" line).
imported_from() {
  "$objdump" -p "$1" | awk -v dll="$2" '
    /DLL Name:/ { on = (tolower($3) == tolower(dll)); next }
    on && /^[[:space:]]*$/ { on = 0 }
    on && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $3 }' | sort
}
# Names in the export table.
exported() {
  "$objdump" -p "$1" | awk '
    /\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^[[:space:]]*$/ { on = 0 }
    on { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print }' | sort
}

provider=$win_dir/kev3d.dll
host=$win_dir/tol32.dll

format=$("$objdump" -f "$provider" | sed -n 's/.*file format //p')
[ "$format" = pei-i386 ]
check "provider is PE32 i386" $? "file format $format"

extra=$(imported_dlls "$provider" | grep -vxE 'kernel32\.dll|msvcrt\.dll|winmm\.dll|tol32\.dll')
[ -z "$extra" ]
check "provider imports only KERNEL32 msvcrt winmm tol32" $? "also imports: $(echo $extra)"

host_names=$(def_names "$src/platform/tol32_imports.def")
from_host=$(imported_from "$provider" tol32.dll)
[ -n "$from_host" ]
check "provider imports host functions" $? "nothing imported from tol32.dll"
decorated=$(echo "$from_host" | grep '@')
[ -z "$decorated" ]
check "host imports are undecorated" $? "decorated: $(echo $decorated)"
unknown=$(comm -23 <(echo "$from_host") <(echo "$host_names"))
[ -z "$unknown" ]
check "host imports are host functions" $? "not host functions: $(echo $unknown)"

exports=$(exported "$provider")
[ -z "$exports" ]
check "provider exports nothing" $? "$(echo "$exports" | wc -l) exports, e.g. $(echo "$exports" | head -5 | tr '\n' ' ')"

host_exports=$(exported "$host")
missing=$(comm -23 <(def_names "$src/host/tol32.def") <(echo "$host_exports"))
[ -z "$missing" ]
check "tol32.dll exports every host function by its plain name" $? "missing: $(echo $missing)"
not_in_host=$(comm -23 <(echo "$from_host") <(echo "$host_exports"))
[ -z "$not_in_host" ]
check "tol32.dll has every function the provider imports" $? "missing: $(echo $not_in_host)"

[ $failures -eq 0 ] && echo "PASS" || echo "FAIL: $failures check(s)"
[ $failures -eq 0 ]
