// A channel between threads (Go's chan): values sent by any thread, received in order by any thread;
// closing it ends every receive once the values sent before are taken. Receives and sends also end
// when a context given to them ends, which lets a task wait for a value or for its own end at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "cli/pkg/base/context.hpp"

namespace base {

template <class T>
class Channel {
 public:
  // Holds at most `capacity` values (at least one) that are sent but not yet received.
  explicit Channel(std::size_t capacity = 1) : s_(std::make_shared<State>()) { s_->capacity = capacity == 0 ? 1 : capacity; }

  // Waits for room; false when the channel is closed or `ctx` ended first (the value is dropped).
  bool send(T value, const Context& ctx = Context()) {
    return wait(ctx, [&] { return s_->closed || s_->items.size() < s_->capacity; }, [&] {
      if (s_->closed) return false;
      s_->items.push_back(std::move(value));
      return true;
    });
  }
  // The next value; nullopt once the channel is closed and drained, or when `stop` ended first.
  std::optional<T> recv(const Context& stop = Context()) {
    std::optional<T> out;
    wait(stop, [&] { return s_->closed || !s_->items.empty(); }, [&] {
      if (s_->items.empty()) return false;
      out = std::move(s_->items.front());
      s_->items.pop_front();
      return true;
    });
    return out;
  }
  // Further sends fail; receives take what is left and then end. Safe to call more than once.
  void close() {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
    s_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
    std::size_t capacity = 1;
    bool closed = false;
  };

  template <class Ready, class Act>
  bool wait(const Context& ctx, Ready ready, Act act) {
    if (ctx.done()) return false;
    // The context's callback may run after this wait has returned: it holds the state, not the channel.
    auto stopFlag = std::make_shared<bool>(false);
    auto state = s_;
    auto id = ctx.onCancel([state, stopFlag] {
      std::lock_guard lock(state->mu);
      *stopFlag = true;
      state->cv.notify_all();
    });
    bool result = false;
    {
      std::unique_lock lock(s_->mu);
      auto pred = [&] { return *stopFlag || ready() || ctx.done(); };
      if (auto d = ctx.deadline()) {
        s_->cv.wait_until(lock, *d, pred);
      } else {
        s_->cv.wait(lock, pred);
      }
      if (ready() && !*stopFlag && !ctx.done()) {
        result = act();
        s_->cv.notify_all();
      }
    }
    ctx.removeCallback(id);
    return result;
  }

  std::shared_ptr<State> s_;
};

}  // namespace base
