#!/usr/bin/env bash
# The unity groups of the quick build never join files whose meaning would change together: small
# sources that would compile together but mean something else, and the groups the script forms of them.
# Exits 77 (skipped) without universal-ctags.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/unity_groups.sh"
ctags --version 2>/dev/null | grep -q "Universal Ctags" || { echo "universal-ctags not installed"; exit 77; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/include" "$dir/src"
cd "$dir/src"

cat > ../include/text.hpp <<'EOF'
#pragma once
#include <string>
#include <string_view>
namespace app {
std::string trim(std::string_view s);
}
EOF
# pick(long) and pick(int): together, a.cpp's pick(1) would call b.cpp's function.
cat > a.cpp <<'EOF'
namespace app {
namespace {
int pick(long v) { return int(v) + 1; }
}  // namespace
int fromA() { return pick(1); }
}  // namespace app
EOF
cat > b.cpp <<'EOF'
namespace app {
namespace {
int pick(int v) { return v + 2; }
}  // namespace
int fromB() { return pick(2); }
}  // namespace app
EOF
# Nothing in common with a.cpp.
cat > c.cpp <<'EOF'
namespace app {
int fromC() { return 3; }
}  // namespace app
EOF
# A file-local trim beside the header's app::trim: alone.
cat > d.cpp <<'EOF'
#include <string_view>
namespace app {
namespace {
std::string_view trim(std::string_view s) { return s; }
}  // namespace
std::string_view fromD(std::string_view s) { return trim(s); }
}  // namespace app
EOF
# A macro and a file that uses the word; a static variable that hides a global of that name.
cat > e.cpp <<'EOF'
#define LIMIT 3
namespace app {
int fromE() { return LIMIT; }
}  // namespace app
EOF
cat > f.cpp <<'EOF'
namespace app {
int LIMIT = 4;
static int timeout = 1;
int fromF() { return LIMIT + timeout; }
}  // namespace app
EOF
cat > g.cpp <<'EOF'
int timeout = 9;
namespace app {
int fromG() { return timeout; }
}  // namespace app
EOF
# The same using-directive may share a group; a file without it may not join them. The same
# using-declaration word for word in two files is harmless.
for x in h i; do
  printf '#include <chrono>\nusing namespace std::chrono_literals;\nnamespace app {\nlong from_%s() { return (1s).count(); }\n}\n' "$x" > "$x.cpp"
done
for x in j k; do
  printf '#include <string>\nnamespace app {\nusing std::string;\nstring from_%s() { return "%s"; }\n}\n' "$x" "$x" > "$x.cpp"
done

out=$(UNITY_GROUPS_HEADERS="$dir/include" "$script" 12 a.cpp b.cpp c.cpp d.cpp e.cpp f.cpp g.cpp h.cpp i.cpp j.cpp k.cpp)
group() { awk -v f="$1" '$2 == f {print $1}' <<< "$out"; }
failed=0
check() {  # check <description> <condition>
  if ! eval "$2"; then echo "FAILED: $1"; failed=1; fi
}
check "a and b apart" '[ "$(group a.cpp)" != "$(group b.cpp)" ] || [ -z "$(group a.cpp)" ]'
check "a shares a group" '[ -n "$(group a.cpp)" ]'
check "c joins a" '[ "$(group c.cpp)" = "$(group a.cpp)" ]'
check "d alone" '[ -z "$(group d.cpp)" ]'
check "e and f apart" '[ -z "$(group e.cpp)" ] || [ "$(group e.cpp)" != "$(group f.cpp)" ]'
check "f and g apart" '[ -z "$(group f.cpp)" ] || [ "$(group f.cpp)" != "$(group g.cpp)" ]'
check "h and i together" '[ -n "$(group h.cpp)" ] && [ "$(group h.cpp)" = "$(group i.cpp)" ]'
check "c not with h" '[ "$(group c.cpp)" != "$(group h.cpp)" ]'
check "j and k together" '[ -n "$(group j.cpp)" ] && [ "$(group j.cpp)" = "$(group k.cpp)" ]'

# No group holds more files than asked.
out=$(UNITY_GROUPS_HEADERS="$dir/include" "$script" 2 a.cpp c.cpp e.cpp j.cpp k.cpp)
check "groups of at most 2" '[ "$(awk "{print \$1}" <<< "$out" | sort | uniq -c | awk "\$1 > 2" | wc -l)" -eq 0 ]'
check "files grouped at size 2" '[ "$(wc -l <<< "$out")" -ge 4 ]'

if [ "$failed" -ne 0 ]; then
  echo "groups:"; UNITY_GROUPS_HEADERS="$dir/include" "$script" 12 a.cpp b.cpp c.cpp d.cpp e.cpp f.cpp g.cpp h.cpp i.cpp j.cpp k.cpp
  exit 1
fi
echo "unity groups: all checks passed"
