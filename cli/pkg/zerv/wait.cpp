/*
 * Supplies the timing behind waits: default options, a clock that can be replaced, and a scope
 * that joins a time limit with the caller's cancellation. A polling loop creates a scope, reports
 * the status, pauses through the scope, and asks stopped() for the error once a pause returns
 * false.
 */
#include "cli/pkg/zerv/wait.hpp"

#include <algorithm>
#include <chrono>

#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {

WaitOptions WaitOptions::withDefaults() const {
  WaitOptions o = *this;
  if (o.Timeout <= base::Duration::zero()) o.Timeout = std::chrono::seconds(600);
  if (o.Interval <= base::Duration::zero()) o.Interval = std::chrono::seconds(2);
  return o;
}

WaitClock WaitClock::real() {
  return WaitClock{.now = [] { return base::Clock::now(); },
                   .pause = [](const base::Context& ctx, base::Duration d) { return ctx.waitFor(d); }};
}

namespace detail {

const WaitClock& waitClock(const Client& c) {
  // Static, so the reference returned below stays valid after the call.
  static const WaitClock realClock = WaitClock::real();
  const WaitClock* injected = c.waitClock();
  return injected ? *injected : realClock;
}

base::Clock::time_point waitNow(const Client& c) { return waitClock(c).now(); }

base::Error waitPause(const Client& c, const base::Context& ctx, base::Duration d) {
  if (waitClock(c).pause(ctx, d)) return {};
  if (auto err = ctx.err()) return err;
  return base::ErrCanceled;  // a pause that gave up although the context still runs
}

waitScope::waitScope(const Client& c, const base::Context& parent, base::Duration limit)
    : clock_(waitClock(c)), limit_(limit), parent_(parent), deadline_(clock_.now() + limit) {
  // With a replaced clock the context gets no real-time limit, since that would run apart from the
  // clock behind deadline_; ended() then enforces the limit by itself.
  auto r = c.waitClock() ? base::withCancel(parent) : base::withTimeout(parent, limit);
  ctx_ = std::move(r.ctx);
  cancel_ = std::move(r.cancel);
}

waitScope::~waitScope() {
  if (cancel_) cancel_();
}

bool waitScope::ended() const { return ctx_.done() || clock_.now() >= deadline_; }

bool waitScope::pause(base::Duration interval) const {
  if (ended()) return false;
  const base::Duration left = std::chrono::duration_cast<base::Duration>(deadline_ - clock_.now());
  // The pause is cut to the time left: with a 2 s interval and 0.5 s to go it lasts 0.5 s, and the
  // check after it ends the wait.
  if (!clock_.pause(ctx_, std::min(interval, left))) return false;
  return !ended();
}

base::Error waitScope::stopped(std::string what, std::string last) const {
  // The parent is asked first, so a cancellation by the caller is not reported as a time-out even
  // if the limit has passed too.
  if (parent_.done()) return waitCanceled(parent_, std::move(what), std::move(last));
  return timedOut(std::move(what), limit_, std::move(last));
}

void progressReporter::report(const std::string& status) {
  if (status == last_) return;
  // Remembered even without a callback, because last() feeds the stop message.
  last_ = status;
  if (progress_) progress_(status);
}

// Passes each line on, repeats included, and leaves the remembered status alone.
void progressReporter::tell(const std::string& line) const {
  if (progress_) progress_(line);
}

}  // namespace detail
}  // namespace zerv
