#!/usr/bin/env bash
# Prints how many compile jobs a build may run at once: the number of cores, but no more than the memory
# available now holds, at the given need of the largest compile (MB). A compiler that the kernel ends
# for want of memory fails the build although nothing is wrong with the code. JOBS, when set, is taken
# as it is. The choice and its reason go to standard error, for the run's log.
# Usage: scripts/jobs.sh release | quick | sanitize
#   release   one file a compile (scripts/setup.sh, scripts/test.sh): about 1.1 GB at the most
#   quick     the unity groups of the cross build (scripts/arm.sh): up to about 1.9 GB
#   sanitize  one file a compile with AddressSanitizer and UndefinedBehaviorSanitizer
#   ZERV_MEMINFO  the file to read MemAvailable from (default /proc/meminfo)
set -euo pipefail

case "${1:-}" in
  release) per_mb=1500 ;;
  quick) per_mb=2300 ;;
  sanitize) per_mb=2000 ;;
  *) echo "usage: $0 release | quick | sanitize" >&2; exit 2 ;;
esac
if [ -n "${JOBS:-}" ]; then
  if ! [[ "$JOBS" =~ ^[1-9][0-9]*$ ]]; then
    echo "JOBS must be a positive whole number, not \"$JOBS\"" >&2
    exit 2
  fi
  echo "build: $JOBS compile job(s) (set by JOBS)" >&2
  echo "$JOBS"
  exit 0
fi

cores=$(nproc)
meminfo="${ZERV_MEMINFO:-/proc/meminfo}"
avail_kb=$(awk '$1 == "MemAvailable:" { print $2; exit }' "$meminfo" 2>/dev/null || true)
if ! [[ "$avail_kb" =~ ^[0-9]+$ ]]; then
  echo "build: $cores compile job(s) ($cores cores; available memory unknown)" >&2
  echo "$cores"
  exit 0
fi

by_memory=$((avail_kb / (per_mb * 1024)))
jobs=$cores
if [ "$by_memory" -lt "$jobs" ]; then jobs=$by_memory; fi
if [ "$jobs" -lt 1 ]; then jobs=1; fi
gb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1048576 }'; }
if [ "$jobs" -lt "$cores" ]; then
  why="bounded by memory: $(gb "$avail_kb") GB available, $(gb $((per_mb * 1024))) GB per compile; $cores cores"
else
  why="$cores cores; $(gb "$avail_kb") GB available, $(gb $((per_mb * 1024))) GB per compile"
fi
echo "build: $jobs compile job(s) ($why; JOBS sets it by hand)" >&2
echo "$jobs"
