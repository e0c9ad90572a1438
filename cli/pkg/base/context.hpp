// Contexts: cancellation, deadlines and request-scoped values, passed first to every call that may
// block (HTTP, waits, pauses).
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/error.hpp"

namespace base {

// The errors a context ends with.
extern const Error& ErrCanceled;          // "context canceled"
extern const Error& ErrDeadlineExceeded;  // "context deadline exceeded"

using Clock = std::chrono::steady_clock;

class Context {
 public:
  struct State;

  // The background context: never done, no deadline, no values.
  Context();
  static Context background() { return Context(); }

  // True once cancelled or past the deadline (own or inherited).
  bool done() const;
  // ErrCanceled / ErrDeadlineExceeded once done, else success.
  Error err() const;
  // The earliest deadline of this context and its parents.
  std::optional<Clock::time_point> deadline() const;
  // Time left before the deadline, if there is one (never negative).
  std::optional<Duration> remaining() const;

  // A value stored with withValue under `key`, or nullptr (also when the type differs).
  template <class T>
  const T* value(const std::string& key) const {
    const std::any* v = findValue(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // Blocks until the context is done or `d` has passed. Returns true when the full time passed.
  bool waitFor(Duration d) const;

  // Runs `fn` once when the context becomes done through cancellation (also a parent's). Returns an id
  // for removeCallback. If the context is already cancelled, `fn` runs at once. Deadlines do not fire
  // callbacks by themselves; code that must react to them checks `done()` or waits with `waitFor`.
  std::uint64_t onCancel(std::function<void()> fn) const;
  void removeCallback(std::uint64_t id) const;

  const std::shared_ptr<State>& state() const { return state_; }

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  const std::any* findValue(const std::string& key) const;

  std::shared_ptr<State> state_;

  friend struct ContextFactory;
};

// Cancels its context; safe to call more than once and from any thread.
using CancelFunc = std::function<void()>;

struct WithCancelResult {
  Context ctx;
  CancelFunc cancel;
};

WithCancelResult withCancel(const Context& parent);
WithCancelResult withDeadline(const Context& parent, Clock::time_point deadline);
WithCancelResult withTimeout(const Context& parent, Duration timeout);
Context withValue(const Context& parent, std::string key, std::any value);
// A context that keeps the parent's values but not its cancellation or deadline (context.
// WithoutCancel): it is never done unless a context derived from it is.
Context withoutCancel(const Context& parent);

// A pause that ends early with its context: returns success after `d`, or the context's error.
Error sleepCtx(const Context& ctx, Duration d);

}  // namespace base
