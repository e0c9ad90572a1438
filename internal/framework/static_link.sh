#!/bin/sh
# Link launcher (RULE_LAUNCH_LINK) of plugin executables.
#
#   static_link.sh <link command...>           gRPC, protobuf, Abseil, upb, RE2, c-ares and zlib from
#                                              their static archives; the rest stays shared
#   static_link.sh --all <link command...>     every library from its static archive, and -static:
#                                              an executable with no shared library at all
#
# The first form is for test plugins linked against the system's shared OpenSSL (one OpenSSL in the
# process is the only safe number): fewer shared objects to map and relocate, a faster start. The
# second is the provider itself. Archives depend on each other in cycles, so the linker searches them
# as a group.
set -e
all=0
if [ "$1" = "--all" ]; then all=1; shift; fi

static_for() {
  # $1: a shared library path; prints the archive to use, or nothing.
  base=$(basename "$1")
  a="$(dirname "$1")/${base%%.so*}.a"
  if [ $all = 0 ]; then
    case "$base" in
      libgrpc++.so*|libgrpc.so*|libgpr.so*|libupb.so*|libaddress_sorting.so*|libcares.so*|libabsl_*.so*|\
      libprotobuf.so*|libre2.so*|libz.so*) ;;
      *) return 0 ;;
    esac
  fi
  if [ -e "$a" ]; then echo "$a"; fi
}

first=1
for arg in "$@"; do
  if [ $first = 1 ]; then
    set --
    first=0
    set -- "$arg"
    if [ $all = 1 ]; then set -- "$@" -static; fi
    continue
  fi
  case "$arg" in
    *.so|*.so.*)
      a=$(static_for "$arg")
      if [ -n "$a" ]; then set -- "$@" "$a"; else set -- "$@" "$arg"; fi ;;
    -lre2)
      # RE2's link flags name it by -l: with -static the linker takes its archive anyway.
      if [ $all = 1 ]; then
        set -- "$@" "$arg"
      else
        set -- "$@" -Wl,-Bstatic "$arg" -Wl,-Bdynamic
      fi ;;
    -o)
      set -- "$@" -Wl,--start-group "$arg" ;;
    *)
      set -- "$@" "$arg" ;;
  esac
done
exec "$@" -Wl,--end-group
