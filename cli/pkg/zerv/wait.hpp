// The status-wait convention shared by every wait loop of the client: options with defaults, a
// context that ends at the limit, progress reported when the status changes, and the error of a wait
// that stopped early: the time-out, or the caller's cancellation.
// Every wait reads the time and pauses through the client's WaitClock (Client::withWaitClock), so a
// test drives a wait of minutes without pausing for real.
#pragma once

#include <functional>
#include <string>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/error.hpp"

namespace zerv {

class Client;

// The clock and the pause of the client's waits. The real ones read base::Clock and wait on the
// context; tests put in a clock that the pause moves on. `pause` returns false when the context ended
// before the time passed.
struct WaitClock {
  std::function<base::Clock::time_point()> now;
  std::function<bool(const base::Context& ctx, base::Duration d)> pause;

  static WaitClock real();
};

// Time limit, poll interval and progress callback of a status wait.
struct WaitOptions {
  base::Duration Timeout{};                          // whole wait; <= 0 gives 600 s
  base::Duration Interval{};                         // between polls; <= 0 gives 2 s
  std::function<void(const std::string&)> Progress;  // told each new status

  // A copy with the standard defaults filled in.
  WaitOptions withDefaults() const;
};

namespace detail {

// The client's wait clock, or the real one when none was put in.
const WaitClock& waitClock(const Client& c);
// The time on the client's wait clock.
base::Clock::time_point waitNow(const Client& c);
// Pauses `d` on the client's wait clock (a fresh timer each call): success, or the context's error
// when it ended first.
base::Error waitPause(const Client& c, const base::Context& ctx, base::Duration d);

// One wait with a limit: its context is derived from the caller's and released when the wait returns;
// its deadline is the limit from now on the client's wait clock. With the real clock the context also
// ends at the deadline, so a poll in flight is cut there; an injected clock keeps the deadline to
// itself and the requests end only with the caller's context.
class waitScope {
 public:
  waitScope(const Client& c, const base::Context& parent, base::Duration limit);
  ~waitScope();
  waitScope(const waitScope&) = delete;
  waitScope& operator=(const waitScope&) = delete;

  const base::Context& ctx() const { return ctx_; }
  // Pauses one interval on a fresh timer, or until the deadline when that comes first. False, without
  // pausing, when the deadline has already passed or the context has ended; false after the pause
  // when the deadline came first or the context ended during it.
  bool pause(base::Duration interval) const;
  // The deadline has passed or the caller's context has ended.
  bool ended() const;
  // Why a wait that ended without reaching an end state stopped, with what it awaited and the last
  // status: the caller's context ended (its error, in a WaitCanceledError), else the limit passed
  // (TimeoutError with the limit).
  base::Error stopped(std::string what, std::string last) const;

 private:
  WaitClock clock_;
  base::Duration limit_;
  base::Context parent_;
  base::Clock::time_point deadline_;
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
