#include "testing/at_exit.hpp"

#include <utility>

namespace zervtest {
namespace {

// Made before every object of default priority, so destroyed after all of them.
struct LastAtExit {
  std::function<void()>* check = nullptr;  // never freed: it runs at the end of the process
  ~LastAtExit() {
    if (check != nullptr && *check) (*check)();
  }
};

__attribute__((init_priority(101))) LastAtExit lastAtExit;

}  // namespace

void afterStaticsDestroyed(std::function<void()> check) {
  lastAtExit.check = new std::function<void()>(std::move(check));
}

}  // namespace zervtest
