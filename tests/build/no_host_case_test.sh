#!/usr/bin/env bash
# Case folding and case mapping in the libraries come from the program's own Unicode tables: no object
# of the given archives calls the C library's locale or wide-character case functions, whose answers
# depend on the locale files of the host (and are ASCII-only where a UTF-8 locale is missing).
# Usage: no_host_case_test.sh <archive or object file>...
set -euo pipefail
forbidden='^(newlocale|duplocale|uselocale|setlocale|towlower|towupper|towlower_l|towupper_l|towctrans|towctrans_l|wctrans|wctrans_l|__towlower_l|__towupper_l|__newlocale)(@.*)?$'
status=0
for archive in "$@"; do
  found=$(nm -A -u "$archive" | awk '{print $1, $NF}' | awk -v re="$forbidden" '{ if ($2 ~ re) print }')
  if [ -n "$found" ]; then
    echo "$(basename "$archive") calls locale or wide-character case functions:"
    echo "$found"
    status=1
  fi
done
exit $status
