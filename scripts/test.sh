#!/usr/bin/env bash
# Builds what changed and runs the whole test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$here/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
# Compile jobs bounded by cores and available memory (JOBS sets them by hand); tests run one per core.
jobs=$("$here/scripts/jobs.sh" release)
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
