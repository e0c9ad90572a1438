// The status-wait convention shared by every wait loop of the client: options with defaults, a
// context that ends at the limit, progress reported when the status changes, and the time-out error.
#pragma once

#include <functional>
#include <string>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/error.hpp"

namespace zerv {

// Time limit, poll interval and progress callback of a status wait.
struct WaitOptions {
  base::Duration Timeout{};                          // whole wait; <= 0 gives 600 s
  base::Duration Interval{};                         // between polls; <= 0 gives 2 s
  std::function<void(const std::string&)> Progress;  // told each new status

  // A copy with the standard defaults filled in.
  WaitOptions withDefaults() const;
};

namespace detail {

// The context of one wait: derived from the caller's, ends when the limit has passed, released when
// the wait returns.
class waitScope {
 public:
  waitScope(const base::Context& parent, base::Duration limit);
  ~waitScope();
  waitScope(const waitScope&) = delete;
  waitScope& operator=(const waitScope&) = delete;

  const base::Context& ctx() const { return ctx_; }
  // Sleeps one interval on a fresh timer; false when the wait's context ended first.
  bool pause(base::Duration interval) const;
  bool ended() const { return ctx_.done(); }

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
};

// Tells Progress a status only when it differs from the last one told.
class progressReporter {
 public:
  explicit progressReporter(const WaitOptions& opts) : progress_(opts.Progress) {}
  void report(const std::string& status);
  // Tells Progress a line unconditionally (events of a rollout).
  void tell(const std::string& line) const;
  const std::string& last() const { return last_; }

 private:
  std::function<void(const std::string&)> progress_;
  std::string last_;
};

}  // namespace detail
}  // namespace zerv
