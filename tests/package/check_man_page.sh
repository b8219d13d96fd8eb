#!/usr/bin/env bash
# The manual page against the tool it describes: it renders without a warning, and
# every option that `--help` lists has an entry of its own (a .TP tag) in OPTIONS,
# written with \- so that it can be copied from a terminal. Options the page has and
# --help has not are listed, not failed: they may be on their way.
#   check_man_page.sh KEV3D_RENDER MAN_PAGE
set -uo pipefail
tool=$1 page=$2

warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns on $page:"
  echo "$warnings"
  exit 1
fi

# The option column of --help: "  -o,--output TEXT   ..." gives -o and --output.
help_options=$("$tool" --help | sed -n 's/^ \{1,4\}\(-[^ ]*\).*/\1/p' | tr ',' '\n' |
               grep -E '^--?[A-Za-z]' | sort -u)
if [ -z "$help_options" ]; then
  echo "no options found in $tool --help"
  exit 1
fi
# The tags of OPTIONS: the line after each .TP, with \- as -, fonts dropped.
page_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" |
               sed -n '/^\.TP/{n;p}' | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' |
               grep -oE '(^|[ "])--?[A-Za-z][A-Za-z0-9-]*' | tr -d ' "' | sort -u)

missing=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
extra=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
[ -n "$extra" ] && echo "note: in the manual page, not (yet) in --help: $(echo "$extra" | xargs)"
if [ -n "$missing" ]; then
  echo "options of --help without an entry in the OPTIONS of $page: $(echo "$missing" | xargs)"
  exit 1
fi
echo "all $(echo "$help_options" | wc -l) options of --help have an entry in $page"
