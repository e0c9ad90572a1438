#pragma once
// Whether this build checks for leaks at the end of a process (AddressSanitizer, whose LeakSanitizer
// runs from an exit handler), and ways to run that check earlier: when the host asks the plugin to shut
// down, and when the process ends through _exit, which skips the exit handlers. Normal builds have no
// check and the calls do nothing.

#if defined(__SANITIZE_ADDRESS__)
#define ZERV_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZERV_LEAK_CHECK_AT_EXIT 1
#endif
#endif

#ifdef ZERV_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>

#include <mutex>
#endif

namespace framework {

#ifdef ZERV_LEAK_CHECK_AT_EXIT
inline constexpr bool kLeakCheckAtExit = true;
#else
inline constexpr bool kLeakCheckAtExit = false;
#endif

// The exit status of a process whose leak check found leaks (LeakSanitizer's own).
inline constexpr int kLeakExitStatus = 23;

#ifdef ZERV_LEAK_CHECK_AT_EXIT
namespace detail {
struct ShutdownLeakCheck {
  std::once_flag once;  // taken by the first check of either kind
  bool found = false;    // what the check at Shutdown found
};
inline ShutdownLeakCheck& shutdownLeakCheck() {
  static ShutdownLeakCheck check;
  return check;
}
}  // namespace detail
#endif

// Runs the end-of-process leak check at the host's Shutdown call, before the answer: the host waits for
// the answer without a time limit but kills the process 2 s after it, which cuts a long report short.
// The report is written now and the process goes on with its stop; leakCheckBeforeExit then gives the
// failure status instead of checking again. Once per process.
inline void leakCheckAtShutdown() {
#ifdef ZERV_LEAK_CHECK_AT_EXIT
  auto& check = detail::shutdownLeakCheck();
  std::call_once(check.once, [&] {
    check.found = __lsan_do_recoverable_leak_check() != 0;
  });
#endif
}

// Runs the exit-time leak check now, for a process that ends through _exit, and returns the status to
// exit with. On a leak it writes the report and ends the process with the sanitizer's exit status; after
// the check at Shutdown it only gives that check's outcome.
inline int leakCheckBeforeExit() {
#ifdef ZERV_LEAK_CHECK_AT_EXIT
  auto& check = detail::shutdownLeakCheck();
  bool first = false;
  std::call_once(check.once, [&] { first = true; });
  if (!first) return check.found ? kLeakExitStatus : 0;
  __lsan_do_leak_check();
#endif
  return 0;
}

}  // namespace framework
