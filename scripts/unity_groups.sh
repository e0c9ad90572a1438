#!/usr/bin/env bash
# Groups source files for a unity build so that compiling a group as one unit means exactly what
# compiling its files one by one means. Prints "<group number> <file>" for every file that may share a
# unit; a file it does not print is compiled alone.
#
# Usage: scripts/unity_groups.sh <files per group> <source file>...
#
# Joining files changes meaning where a name one file keeps to itself meets the same name of another
# file: two file-local functions of one name, or a file-local function and a function a header declares
# (which another file of the unit may bring in), merge into one overload set, and a call may then pick
# the other file's function without a word from the compiler. Types and variables of one name refuse
# to compile instead, so only the names of functions, using-declarations and macros are weighed here:
#   - two files whose file-local functions (in an unnamed namespace or static) or namespace-scope
#     using-declarations share a name never share a group (the same using-declaration, word for word,
#     in both is harmless), nor does a file that defines a macro with a file that mentions its name;
#   - files share a group only when they have the same namespace-scope using-directives (a directive
#     reaches the rest of its unit);
#   - a file whose file-local function or using-declaration (of no type) is named like a free function
#     declared in any of the project's headers stays alone: another file of its unit may bring that
#     header in, and argument-dependent lookup finds such functions in any namespace.
# The names come from universal-ctags (Debian's universal-ctags package).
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

tags() { ctags --language-force=C++ --c++-kinds="$1" --fields=+KZfs --extras=-q -f - "${@:2}"; }
mapfile -t headers < <(find "$here/cli" "$here/internal" "$here/testing" -name '*.hpp' 2>/dev/null | sort)

{
  # Free functions the headers declare or define, and the types they name.
  [ "${#headers[@]}" -eq 0 ] || tags fpcst "${headers[@]}" | sed 's/^/H\t/'
  tags fNUdvcsgut "$@" | sed 's/^/S\t/'
  # Every file that mentions a macro one of the files defines: a macro reaches the rest of its unit.
  tags d "$@" | cut -f1 | sort -u | while read -r macro; do
    grep -lw -F -- "$macro" "$@" | sed "s/^/W\t$macro\t/" || true
  done
  printf 'F\t%s\n' "$@"
} | awk -F'\t' -v size="$size" '
  # A tag line: name, file, pattern, then key:value fields (kind, scope, file: for internal linkage).
  function field(key,   i) {
    for (i = 5; i <= NF; i++) if (index($i, key ":") == 1) return substr($i, length(key) + 2)
    return ""
  }
  function fileLocal(   i) {
    for (i = 5; i <= NF; i++) if ($i == "file:") return 1
    return field("scope") ~ /__anon/
  }
  function note(name, file, what) {
    if ((name, file) in seen) return
    seen[name, file] = 1; owners[name] = owners[name] SUBSEP file; whats[name, file] = what
  }
  function member(   s) {
    s = field("scope")
    return s ~ /^(class|struct|union|function):/
  }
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
    if (kind == "function" && !fileLocal()) next
    # Types and variables of one name in two files refuse to compile together: they only keep the
    # files apart.
    if (kind != "function" && kind != "name" && kind != "macro") { what = kind ":" file; note(name, file, what); next }
    # TEST(Suite, Case) { and its kin read as functions; they define classes.
    if (kind == "function" && name ~ /^[A-Z0-9_]+$/) next
    # What the name stands for: the same using-declaration in two files does not collide.
    what = (kind == "name") ? $4 : kind ":" file
    if (kind == "macro") { defines[name] = defines[name] SUBSEP file; next }
    # A using-declaration of a type cannot merge with a function.
    if (!(kind == "name" && name in types)) local[file, name] = 1
    note(name, file, what)
    next
  }
  $1 == "W" { mentions[++w] = $2 SUBSEP $3; next }
  $1 == "F" { files[++n] = $2; next }
  END {
    # Files that must stay alone.
    for (k in local) {
      split(k, p, SUBSEP)
      if (p[2] in declared && !(p[1] in alone)) alone[p[1]] = p[2]
    }
    # Pairs of files that may not share a group.
    for (name in owners) {
      m = split(substr(owners[name], 2), fs, SUBSEP)
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++)
        if (whats[name, fs[i]] != whats[name, fs[j]] || whats[name, fs[i]] !~ /^\//) {
          clash[fs[i], fs[j]] = 1; clash[fs[j], fs[i]] = 1
        }
    }
    for (i = 1; i <= w; i++) {
      split(mentions[i], p, SUBSEP)
      m = split(substr(defines[p[1]], 2), fs, SUBSEP)
      for (j = 1; j <= m; j++) if (fs[j] != p[2]) { clash[fs[j], p[2]] = 1; clash[p[2], fs[j]] = 1 }
    }
    groups = 0
    for (i = 1; i <= n; i++) {
      f = files[i]
      if (f in alone) { if (ENVIRON["UNITY_GROUPS_DEBUG"] != "") print "alone", f, alone[f] > "/dev/stderr"; continue }
      placed = 0
      for (g = 1; g <= groups && !placed; g++) {
        if (count[g] >= size) continue
        ok = 1
        if (directives[f] != directives[member_of[g, 1]]) ok = 0
        for (j = 1; j <= count[g] && ok; j++) if ((f, member_of[g, j]) in clash) ok = 0
        if (ok) { member_of[g, ++count[g]] = f; placed = 1 }
      }
      if (!placed) { groups++; count[groups] = 1; member_of[groups, 1] = f; if (ENVIRON["UNITY_GROUPS_DEBUG"] != "") print "new group for", f > "/dev/stderr" }
    }
    for (g = 1; g <= groups; g++) {
      if (count[g] < 2) continue
      for (j = 1; j <= count[g]; j++) print g, member_of[g, j]
    }
  }'
