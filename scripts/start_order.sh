#!/bin/sh
# Writes cmake/start-order.txt, the order in which the provider executable's link places its functions:
# those run before main, then those run from main to the handshake line, then those that serve
# GetProviderSchema and the stop, each group once. Every function the process touches in that time is
# then in one stretch of the executable instead of scattered over all of its text, so the kernel maps
# (and counts as resident) a few megabytes of code fewer, and the start takes fewer page faults.
#
#   scripts/start_order.sh [-build DIR]
#
# Builds the provider and bench/start_driver.cpp in DIR (default: build), runs the provider once under
# callgrind as the driver starts it (AutoMTLS, GetProviderSchema, Shutdown) and writes the list.
# Functions missing from the list (new code) only land in the rest of the text; run this again after
# larger changes. Installs valgrind through apt when missing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    -build) build=$2; shift 2 ;;
    *) echo "usage: $0 [-build DIR]" >&2; exit 2 ;;
  esac
done

if ! command -v valgrind >/dev/null 2>&1; then
  echo "installing: valgrind" >&2
  if [ "$(id -u)" = 0 ]; then sudo=""; else sudo=sudo; fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends valgrind >&2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" -j2 --target zerv_start_driver terraform-provider-zerv >&2
provider="$build/terraform-provider-zerv"

work=$(mktemp -d "${TMPDIR:-/tmp}/start-order-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
# A profile part is written before main and before the first poll (the wait after the handshake line);
# the last part holds the rest of the process's life.
cat > "$work/provider" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file="$work/cg.out" \
  --dump-before=main --dump-before=poll "$provider" "\$@" 2>"$work/valgrind.log"
EOF
chmod +x "$work/provider"
"$build/bench/zerv_start_driver" -n 1 -warmup 0 ours="$work/provider" >&2

parts=""
n=1
while [ -f "$work/cg.out.$n" ]; do
  parts="$parts $work/cg.out.$n"
  n=$((n + 1))
done
[ -n "$parts" ] || { echo "no profile parts written; see $work/valgrind.log" >&2; exit 1; }

# Function names (mangled) in order of the parts, the first mention of each; recursion marks ('2)
# dropped; addresses without a symbol skipped.
out="$root/cmake/start-order.txt"
# shellcheck disable=SC2086
awk '
  /^c?fn=\([0-9]+\) / {
    name = $0
    sub(/^c?fn=\([0-9]+\) /, "", name)
    sub(/\047[0-9]+$/, "", name)
    if (name ~ /^0x/ || name == "(below main)" || (name in seen)) next
    seen[name] = 1
    print name
  }' $parts "$work/cg.out" > "$out.tmp"
mv "$out.tmp" "$out"
echo "$(wc -l < "$out") functions written to $out" >&2
