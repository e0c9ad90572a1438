#!/usr/bin/env bash
# Groups source files for a unity build so that compiling a group as one unit means exactly what
# compiling its files one by one means. Prints "<group number> <file>" for every file that may share a
# unit; a file it does not print is compiled alone.
#
# Usage: scripts/unity_groups.sh <files per group> <source file>...
#
# Joining files changes meaning where a name one file keeps to itself reaches another file of the unit:
# two file-local functions of one name merge into one overload set, and a call may then pick the other
# file's function without a word from the compiler; a file-local variable or type hides a global of
# the same name; a macro rewrites what follows it. So:
#   - a file that owns a name (a file-local function, in an unnamed namespace or static; a variable,
#     type or macro it defines at namespace scope; a namespace-scope using-declaration) never shares a
#     group with a file that mentions that name anywhere, unless both bring it in by the same
#     using-declaration, word for word;
#   - files share a group only when they have the same namespace-scope using-directives (a directive
#     reaches the rest of its unit);
#   - a file whose file-local function or using-declaration (of no type) is named like a free function
#     declared in any of the project's headers stays alone: another file of its unit may bring that
#     header in, and argument-dependent lookup finds such functions in any namespace.
# The names come from universal-ctags (Debian's universal-ctags package). UNITY_GROUPS_DEBUG=1 tells on
# standard error why a file stays alone or opens a new group.
set -euo pipefail

if [ "$#" -lt 2 ]; then
  echo "usage: $0 <files per group> <source file>..." >&2
  exit 2
fi
size=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
if ! ctags --version 2>/dev/null | grep -q "Universal Ctags"; then
  echo "$0: universal-ctags is needed (Debian package universal-ctags)" >&2
  exit 1
fi

# (ctags warns of every using-directive it indexes: "definition tag for refonly kind".)
tags() {
  ctags --language-force=C++ --c++-kinds="$1" --fields=+KZfs --extras=-q -f - "${@:2}" 2> >(grep -v "refonly kind" >&2)
}
# The project's headers (UNITY_GROUPS_HEADERS: other folders, for the script's own test).
read -r -a header_dirs <<< "${UNITY_GROUPS_HEADERS:-$here/cli $here/internal $here/testing}"
mapfile -t headers < <(find "${header_dirs[@]}" -name '*.hpp' 2>/dev/null | sort)

{
  # Free functions the headers declare or define, and the types they name.
  [ "${#headers[@]}" -eq 0 ] || tags fpcst "${headers[@]}" | sed 's/^/H\t/'
  tags fNUdvcsgut "$@" | sed 's/^/S\t/'
  printf 'F\t%s\n' "$@"
} | awk -F'\t' -v size="$size" '
  # A tag line after its mark (H, S): name, file, pattern, kind, then key:value fields (scope, and
  # file: for internal linkage).
  function field(key,   i) {
    for (i = 5; i <= NF; i++) if (index($i, key ":") == 1) return substr($i, length(key) + 2)
    return ""
  }
  function fileLocal(   i) {
    for (i = 5; i <= NF; i++) if ($i == "file:") return 1
    return field("scope") ~ /__anon/
  }
  function member(   s) {
    s = field("scope")
    return s ~ /^(class|struct|union|function):/
  }
  function keepApart(a, b) { if (a != b) { clash[a, b] = 1; clash[b, a] = 1 } }
  function say(what) { if (ENVIRON["UNITY_GROUPS_DEBUG"] != "") print what > "/dev/stderr" }
  $1 == "H" {
    if ($5 == "function" || $5 == "prototype") { if (!member()) declared[$2] = 1 }
    else types[$2] = 1
    next
  }
  $1 == "S" {
    name = $2; file = $3; kind = $5
    if (member()) next
    if (kind == "using") {
      scope = field("scope"); gsub(/__anon[0-9a-f]+/, "__anon", scope)
      directives[file] = directives[file] "|" scope " " $4
      next
    }
    if (kind == "macro") { owned[name] = owned[name] SUBSEP file; next }
    if (kind == "function") {
      if (!fileLocal()) next
      # TEST(Suite, Case) { and its kin read as functions; they define classes.
      if (name ~ /^[A-Z0-9_]+$/) next
      if (name in declared) alone[file] = name
    }
    if (kind == "name") {
      usings[file, name] = $4
      # A using-declaration of a function merges with the functions a header declares.
      if (name in declared && !(name in types)) alone[file] = name
    }
    owned[name] = owned[name] SUBSEP file
    next
  }
  $1 == "F" { files[++n] = $2; next }
  END {
    # Every file that mentions a name another file owns stays apart from that file, unless both bring
    # the name in by the same using-declaration.
    for (i = 1; i <= n; i++) {
      f = files[i]
      delete mentioned
      while ((getline line < f) > 0) {
        gsub(/[^A-Za-z0-9_]+/, " ", line)
        m = split(line, words, " ")
        for (j = 1; j <= m; j++) if (words[j] in owned) mentioned[words[j]] = 1
      }
      close(f)
      for (name in mentioned) {
        k = split(substr(owned[name], 2), owners, SUBSEP)
        for (j = 1; j <= k; j++) {
          o = owners[j]
          if (o == f || ((o, name) in usings && (f, name) in usings && usings[o, name] == usings[f, name])) continue
          keepApart(o, f)
        }
      }
    }
    groups = 0
    for (i = 1; i <= n; i++) {
      f = files[i]
      if (f in alone) { say("alone " f ": " alone[f]); continue }
      placed = 0
      for (g = 1; g <= groups && !placed; g++) {
        if (count[g] >= size || directives[f] != directives[member_of[g, 1]]) continue
        ok = 1
        for (j = 1; j <= count[g] && ok; j++) if ((f, member_of[g, j]) in clash) ok = 0
        if (ok) { member_of[g, ++count[g]] = f; placed = 1 }
      }
      if (!placed) { groups++; count[groups] = 1; member_of[groups, 1] = f; say("new group for " f) }
    }
    for (g = 1; g <= groups; g++) {
      if (count[g] < 2) continue
      for (j = 1; j <= count[g]; j++) print g, member_of[g, j]
    }
  }'
