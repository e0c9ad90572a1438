#!/usr/bin/env bash
# The build scripts' compile job(s): the cores, but no more than the available memory holds at the need
# of the build's largest compile; JOBS sets them by hand; the reason reaches the log.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/jobs.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

meminfo() { printf 'MemTotal:       %s kB\nMemFree:        1000 kB\nMemAvailable:   %s kB\n' "$2" "$2" >"$dir/$1"; }
meminfo big 24117248      # 23 GB
meminfo busy 9437184      # 9 GB: other work beside the build
meminfo small 1048576     # 1 GB
printf 'MemTotal: 1000 kB\n' >"$dir/old"  # a kernel without MemAvailable

failed=0
# cores | meminfo | kind | JOBS | expected jobs | text expected in the log
while IFS='|' read -r cores mem kind jobs want log; do
  [ -z "$cores" ] && continue
  out=$(env -u JOBS OMP_NUM_THREADS="$cores" ZERV_MEMINFO="$dir/$mem" ${jobs:+JOBS="$jobs"} \
        bash "$script" "$kind" 2>"$dir/err")
  status=$?
  err=$(cat "$dir/err")
  if [ "$want" = "usage" ]; then
    if [ "$status" -ne 2 ] || [ -n "$out" ]; then
      echo "FAIL: $cores cores, $mem, $kind, JOBS=$jobs: want exit 2 and no number, got $status \"$out\""
      failed=1
    fi
  elif [ "$status" -ne 0 ] || [ "$out" != "$want" ]; then
    echo "FAIL: $cores cores, $mem, $kind, JOBS=$jobs: want $want, got \"$out\" (exit $status; $err)"
    failed=1
  fi
  if [[ "$err" != *"$log"* ]]; then
    echo "FAIL: $cores cores, $mem, $kind, JOBS=$jobs: log \"$err\" does not say \"$log\""
    failed=1
  fi
done <<'ROWS'
16|big|release||15|build: 15 compile job(s) (bounded by memory: 23.0 GB available, 1.5 GB per compile
16|big|quick||10|build: 10 compile job(s) (bounded by memory
16|busy|quick||4|4 compile job(s) (bounded by memory: 9.0 GB available, 2.2 GB per compile; 16 cores
16|busy|sanitize||4|bounded by memory
2|big|release||2|build: 2 compile job(s) (2 cores; 23.0 GB available
16|small|quick||1|build: 1 compile job(s) (bounded by memory
4|old|release||4|available memory unknown
16|small|quick|12|12|build: 12 compile job(s) (set by JOBS)
16|big|release|0|usage|JOBS must be a positive whole number
16|big|release|many|usage|JOBS must be a positive whole number
16|big|fast||usage|usage:
ROWS
# Every script that builds takes its compile jobs from there.
here="$(dirname "$script")"
for s in setup.sh test.sh arm.sh sanitize.sh; do
  if ! grep -q 'scripts/jobs.sh" \(release\|quick\|sanitize\)' "$here/$s" ||
     grep -E 'cmake --build .*-j "?\$\(nproc\)' "$here/$s"; then
    echo "FAIL: scripts/$s does not bound its compile jobs through scripts/jobs.sh"
    failed=1
  fi
done
exit $failed
