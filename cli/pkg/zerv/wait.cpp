#include "cli/pkg/zerv/wait.hpp"

#include <chrono>

namespace zerv {

WaitOptions WaitOptions::withDefaults() const {
  WaitOptions o = *this;
  if (o.Timeout <= base::Duration::zero()) o.Timeout = std::chrono::seconds(600);
  if (o.Interval <= base::Duration::zero()) o.Interval = std::chrono::seconds(2);
  return o;
}

namespace detail {

waitScope::waitScope(const base::Context& parent, base::Duration limit) {
  auto r = base::withTimeout(parent, limit);
  ctx_ = std::move(r.ctx);
  cancel_ = std::move(r.cancel);
}

waitScope::~waitScope() {
  if (cancel_) cancel_();
}

bool waitScope::pause(base::Duration interval) const { return ctx_.waitFor(interval); }

void progressReporter::report(const std::string& status) {
  if (status == last_) return;
  last_ = status;
  if (progress_) progress_(status);
}

void progressReporter::tell(const std::string& line) const {
  if (progress_) progress_(line);
}

}  // namespace detail
}  // namespace zerv
