#include "cli/pkg/base/context.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace base {

const Error& ErrCanceled = immortal(sentinel("context canceled"));
const Error& ErrDeadlineExceeded = immortal(sentinel("context deadline exceeded"));

struct Context::State {
  std::shared_ptr<State> parent;
  // Set for cancellable nodes.
  bool cancellable = false;
  std::optional<Clock::time_point> deadline;
  // Set for a node that cuts off the parent's cancellation and deadline (its values stay).
  bool detached = false;
  // Set for value nodes.
  std::optional<std::string> key;
  std::any value;

  std::mutex mu;
  Error err;  // guarded by mu
  std::map<std::uint64_t, std::function<void()>> callbacks;  // guarded by mu
};

namespace {

std::atomic<std::uint64_t> nextCallbackID{1};

void cancelState(const std::shared_ptr<Context::State>& s, const Error& why) {
  std::map<std::uint64_t, std::function<void()>> run;
  {
    std::lock_guard lock(s->mu);
    if (s->err) return;
    s->err = why;
    run.swap(s->callbacks);
  }
  for (auto& [id, fn] : run) fn();
}

}  // namespace

struct ContextFactory {
  static Context make(std::shared_ptr<Context::State> s) { return Context(std::move(s)); }
};

Context::Context() = default;

Error Context::err() const {
  auto now = Clock::now();
  for (auto* s = state_.get(); s != nullptr && !s->detached; s = s->parent.get()) {
    if (!s->cancellable) continue;
    {
      std::lock_guard lock(s->mu);
      if (s->err) return s->err;
    }
    if (s->deadline && now >= *s->deadline) return ErrDeadlineExceeded;
  }
  return {};
}

bool Context::done() const { return static_cast<bool>(err()); }

std::optional<Clock::time_point> Context::deadline() const {
  std::optional<Clock::time_point> best;
  for (auto* s = state_.get(); s != nullptr && !s->detached; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

std::optional<Duration> Context::remaining() const {
  auto d = deadline();
  if (!d) return std::nullopt;
  auto left = std::chrono::duration_cast<Duration>(*d - Clock::now());
  return left.count() < 0 ? Duration(0) : left;
}

const std::any* Context::findValue(const std::string& key) const {
  for (auto* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->key && *s->key == key) return &s->value;
  }
  return nullptr;
}

std::uint64_t Context::onCancel(std::function<void()> fn) const {
  auto id = nextCallbackID.fetch_add(1);
  // Register on every cancellable node of the chain: whichever is cancelled first runs it. The shared
  // holder makes sure the function runs at most once.
  auto once = std::make_shared<std::once_flag>();
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  auto runOnce = [once, shared] { std::call_once(*once, [&] { (*shared)(); }); };
  bool already = false;
  for (auto* s = state_.get(); s != nullptr && !s->detached; s = s->parent.get()) {
    if (!s->cancellable) continue;
    std::lock_guard lock(s->mu);
    if (s->err) {
      already = true;
      break;
    }
    s->callbacks.emplace(id, runOnce);
  }
  if (already) {
    removeCallback(id);
    runOnce();
  }
  return id;
}

void Context::removeCallback(std::uint64_t id) const {
  for (auto* s = state_.get(); s != nullptr && !s->detached; s = s->parent.get()) {
    if (!s->cancellable) continue;
    std::lock_guard lock(s->mu);
    s->callbacks.erase(id);
  }
}

bool Context::waitFor(Duration d) const {
  auto target = Clock::now() + d;
  if (done()) return false;
  auto dl = deadline();
  auto until = (dl && *dl < target) ? *dl : target;

  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  auto w = std::make_shared<Waiter>();
  auto id = onCancel([w] {
    std::lock_guard lock(w->mu);
    w->fired = true;
    w->cv.notify_all();
  });
  {
    std::unique_lock lock(w->mu);
    w->cv.wait_until(lock, until, [&] { return w->fired; });
  }
  removeCallback(id);
  return !done() && Clock::now() >= target;
}

WithCancelResult withCancel(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent.state();
  s->cancellable = true;
  std::weak_ptr<Context::State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) cancelState(st, ErrCanceled);
  };
  return {ContextFactory::make(s), std::move(cancel)};
}

WithCancelResult withDeadline(const Context& parent, Clock::time_point deadline) {
  auto r = withCancel(parent);
  r.ctx.state()->deadline = deadline;
  return r;
}

WithCancelResult withTimeout(const Context& parent, Duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

Context withValue(const Context& parent, std::string key, std::any value) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent.state();
  s->key = std::move(key);
  s->value = std::move(value);
  return ContextFactory::make(std::move(s));
}

Context withoutCancel(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent.state();
  s->detached = true;
  return ContextFactory::make(std::move(s));
}

Error sleepCtx(const Context& ctx, Duration d) {
  if (ctx.waitFor(d)) return {};
  auto e = ctx.err();
  return e ? e : Error();
}

}  // namespace base
