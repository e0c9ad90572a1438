#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of its
# own (build-sanitize/, or $SANITIZE_BUILD_DIR) and runs it with leak checking on. Any report fails the
# run: UBSan stops at the first finding, ASan and LeakSanitizer fail the process they found it in. The
# provider processes that the stand-in driver and the real Terraform start are not awaited for their exit
# status (Terraform never looks at it), so every instrumented process writes its reports into
# <build>/sanitizer-reports/ and the run fails when that folder is not empty at the end.
# Terraform kills a provider process 2 s after it has answered Shutdown, so an instrumented provider runs
# its end-of-process leak check in the Shutdown call, before the answer, and a long report is written
# whole while Terraform still waits.
# Usage: scripts/sanitize.sh [ctest arguments...]
#   SANITIZE_JOBS   parallel compile and test jobs (default: compile jobs bounded by the cores and the
#                   available memory, see scripts/jobs.sh; test jobs the number of processors)
#   SANITIZE_LSAN   more LeakSanitizer options, appended to the run's own
# A control that every provider process's leak report arrives: with
#   SANITIZE_LSAN=use_globals=0:use_stacks=0:use_registers=0:use_tls=0 scripts/sanitize.sh -R '<one case>'
# LeakSanitizer finds no pointer outside the heap, so every heap object counts as leaked: each process
# writes a long report, and the folder must hold one asan.<pid> file per provider process the case started
# (besides the test program's own), each ending in its SUMMARY line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${SANITIZE_BUILD_DIR:-$here/build-sanitize}"
"$here/scripts/setup.sh" --deps-only
build_jobs=$(JOBS="${SANITIZE_JOBS:-${JOBS:-}}" "$here/scripts/jobs.sh" sanitize)
jobs="${SANITIZE_JOBS:-$(nproc)}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERV_SANITIZE=address,undefined
cmake --build "$build" -j "$build_jobs"
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0${SANITIZE_LSAN:+:$SANITIZE_LSAN}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 "$@" || status=$?
found=$(find "$reports" -type f | sort)
if [ -n "$found" ]; then
  for f in $found; do
    echo "==== $f"
    cat "$f"
  done
  echo "sanitizer reports: $(echo "$found" | wc -l) (in $reports)" >&2
  status=1
fi
exit $status
