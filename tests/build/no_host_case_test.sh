#!/usr/bin/env bash
# Case folding and case mapping in the libraries come from the program's own Unicode tables: no object
# of the given archives calls the C library's locale or wide-character case functions, whose answers
# depend on the locale files of the host (and are ASCII-only where a UTF-8 locale is missing).
# Usage: no_host_case_test.sh <archive or object file>...
set -euo pipefail
forbidden='^(__)?(newlocale|duplocale|uselocale|setlocale|towlower|towupper|towlower_l|towupper_l|towctrans|towctrans_l|wctrans|wctrans_l)(@.*)?$'
symbols=$(nm -A -u "$@")
found=$(awk -v re="$forbidden" '$NF ~ re { print $1, $NF }' <<<"$symbols")
if [ -n "$found" ]; then
  echo "locale or wide-character case functions called:"
  echo "$found"
  exit 1
fi
