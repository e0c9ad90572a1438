#pragma once
// Whether this build checks for leaks at the end of a process (AddressSanitizer, whose LeakSanitizer
// runs from an exit handler), and a way to run that check when the process ends through _exit, which
// skips the exit handlers. Normal builds have no check and the call does nothing.

#if defined(__SANITIZE_ADDRESS__)
#define ZERV_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZERV_LEAK_CHECK_AT_EXIT 1
#endif
#endif

#ifdef ZERV_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

namespace framework {

#ifdef ZERV_LEAK_CHECK_AT_EXIT
inline constexpr bool kLeakCheckAtExit = true;
#else
inline constexpr bool kLeakCheckAtExit = false;
#endif

// Runs the exit-time leak check now (once per process; later calls do nothing). On a leak it writes the
// report and ends the process with the sanitizer's exit status.
inline void leakCheckBeforeExit() {
#ifdef ZERV_LEAK_CHECK_AT_EXIT
  __lsan_do_leak_check();
#endif
}

}  // namespace framework
