// A check that runs at the very end of the process's exit, for tests of what a thread that outlives
// main may still touch.
#pragma once

#include <functional>

namespace zervtest {

// Runs `check` while the process exits, after the destructors of every static object without an init
// priority of its own (all of the program's, the libraries' sentinels and tables included) and before
// the process ends. Meant for a child process that is about to exit, a death test's (EXPECT_EXIT with
// std::exit): a later call replaces the check.
void afterStaticsDestroyed(std::function<void()> check);

}  // namespace zervtest
