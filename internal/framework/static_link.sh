#!/bin/sh
# Link launcher (RULE_LAUNCH_LINK) for zerv_link_runtime_static: runs the link command with gRPC,
# protobuf, Abseil, upb, RE2, c-ares and zlib taken from their static archives instead of their shared
# libraries, wherever the archive exists. OpenSSL and libcurl stay shared (libcurl's archive cannot be
# linked fully, and one OpenSSL in the process is the only safe number). Fewer shared objects to map
# and relocate: faster start and a smaller resident set.
set -e
lib=/usr/lib/x86_64-linux-gnu
for d in /usr/lib/x86_64-linux-gnu /usr/lib64 /usr/lib; do
  if [ -e "$d/libgrpc.a" ]; then lib=$d; break; fi
done
# A cross build names its sysroot's library folder with -L: its archives are the ones to take.
for arg in "$@"; do
  case "$arg" in
    -L*) if [ -e "${arg#-L}/libre2.a" ]; then lib=${arg#-L}; break; fi ;;
  esac
done

static_for() {
  # $1: a shared library path; prints the archive to use, or nothing.
  base=$(basename "$1")
  case "$base" in
    libgrpc++.so*|libgrpc.so*|libgpr.so*|libupb.so*|libaddress_sorting.so*|libcares.so*|libabsl_*.so*|\
    libprotobuf.so*|libre2.so*|libz.so*)
      a="$(dirname "$1")/${base%%.so*}.a"
      if [ -e "$a" ]; then echo "$a"; fi ;;
  esac
}

first=1
for arg in "$@"; do
  if [ $first = 1 ]; then set --; first=0; fi
  case "$arg" in
    *.so|*.so.*)
      a=$(static_for "$arg")
      if [ -n "$a" ]; then set -- "$@" "$a"; else set -- "$@" "$arg"; fi ;;
    -lre2)
      if [ -e "$lib/libre2.a" ]; then set -- "$@" "$lib/libre2.a"; else set -- "$@" "$arg"; fi ;;
    -o)
      # Archives depend on each other in cycles: let the linker search them as a group.
      set -- "$@" -Wl,--start-group "$arg" ;;
    *)
      set -- "$@" "$arg" ;;
  esac
done
exec "$@" -Wl,--end-group
