// Wakes a curl multi handle's wait when a context is cancelled: the HTTP transport's requests and the
// socket dialer's connection attempts both wait in curl_multi_poll and must end at once on cancel.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cli/pkg/base/context.hpp"

namespace base::http {

// Registered on the context for as long as it lives. The context's callback may run on another thread,
// even after the wait has finished, so it shares the state and finds the multi handle cleared then.
class CancelWaker {
 public:
  CancelWaker(const Context& ctx, CURLM* multi) : ctx_(ctx), state_(std::make_shared<State>()) {
    state_->multi = multi;
    id_ = ctx_.onCancel([s = state_] { s->fire(); });
  }
  ~CancelWaker() {
    {
      std::lock_guard lock(state_->mu);
      state_->multi = nullptr;
    }
    ctx_.removeCallback(id_);
  }
  CancelWaker(const CancelWaker&) = delete;
  CancelWaker& operator=(const CancelWaker&) = delete;

  // True once the context's cancellation reached the waker.
  bool fired() const { return state_->fired.load(); }

 private:
  struct State {
    std::mutex mu;
    CURLM* multi = nullptr;  // guarded by mu
    std::atomic<bool> fired{false};
    void fire() {
      fired.store(true);
      std::lock_guard lock(mu);
      if (multi != nullptr) curl_multi_wakeup(multi);
    }
  };
  const Context& ctx_;
  std::shared_ptr<State> state_;
  std::uint64_t id_ = 0;
};

}  // namespace base::http
