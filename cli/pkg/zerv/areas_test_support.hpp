// Test support for the API-area tests: the real client against the fake platform server, a wait clock
// that never pauses for real, short wait options, and helpers to read what the server received.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pkg/base/base64.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/wait.hpp"
#include "testing/fake_server.hpp"

namespace zerv::areatest {

using zervtest::RecordedRequest;
using zervtest::Reply;

inline Reply json(std::string body, int status = 200) { return Reply::json(status, std::move(body)); }

// One fake server serves every area test of the process (cleared for each test): starting and stopping
// a server per test only adds time. It is never destroyed; the process's end takes it down.
inline zervtest::FakeServer& sharedServer() {
  static zervtest::FakeServer* server = new zervtest::FakeServer();
  return *server;
}

// The wait clock of the tests: it stands still until a pause moves it on by the time paused, at once.
// A pause gives up only when its context has ended. Copies share one clock; a test may move it itself
// (from a server handler, to play a poll that takes long) and read the pauses taken.
class FakeClock {
 public:
  FakeClock() : s_(std::make_shared<State>()) {}

  base::Clock::time_point now() const {
    std::lock_guard lock(s_->mu);
    return s_->now;
  }
  void advance(base::Duration d) const {
    std::lock_guard lock(s_->mu);
    s_->now += d;
  }
  // The pauses taken since the last call.
  std::vector<base::Duration> takePauses() const {
    std::lock_guard lock(s_->mu);
    return std::exchange(s_->pauses, {});
  }
  WaitClock waitClock() const {
    return WaitClock{.now = [s = s_] {
                       std::lock_guard lock(s->mu);
                       return s->now;
                     },
                     .pause = [s = s_](const base::Context& ctx, base::Duration d) {
                       if (ctx.done()) return false;
                       std::lock_guard lock(s->mu);
                       s->pauses.push_back(d);
                       s->now += d;
                       return true;
                     }};
  }

 private:
  struct State {
    std::mutex mu;
    base::Clock::time_point now = base::Clock::time_point{} + std::chrono::hours(1);
    std::vector<base::Duration> pauses;
  };
  std::shared_ptr<State> s_;
};

struct API {
  API() : server(sharedServer()) { server.clear(); }
  ~API() { server.clear(); }
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  zervtest::FakeServer& server;
  FakeClock clock;  // the clock of every wait of client()
  Client client() {
    auto c = Client::New(Options{.APIURL = server.url(), .Token = "t", .HTTPClient = nullptr, .UserAgent = "",
                                 .Debug = nullptr, .Retries = -1});
    EXPECT_TRUE(c) << c.error().message();
    return c->withSleep([](base::Duration) {}).withWaitClock(clock.waitClock());
  }
  std::vector<RecordedRequest> requests() const { return server.requests(); }
  // The body of the only request (the test fails when there were others).
  nlohmann::json onlyBody() const {
    auto r = server.requests();
    EXPECT_EQ(r.size(), 1u);
    if (r.empty() || r.back().body.empty()) return nullptr;
    return nlohmann::json::parse(r.back().body);
  }
};

// Polls every millisecond of the wait clock; the limit is long unless a test shortens it.
inline WaitOptions fastWait(std::vector<std::string>* progress = nullptr,
                            base::Duration timeout = std::chrono::seconds(20)) {
  WaitOptions o;
  o.Timeout = timeout;
  o.Interval = std::chrono::milliseconds(1);
  if (progress) o.Progress = [progress](const std::string& s) { progress->push_back(s); };
  return o;
}

// Times out after `timeout` of the wait clock, in the pause after the first poll (the pause is far
// longer), so the wait ends with the first poll's answer in hand.
inline WaitOptions timeoutWait(base::Duration timeout = std::chrono::milliseconds(250)) {
  WaitOptions o;
  o.Timeout = timeout;
  o.Interval = std::chrono::seconds(2);
  return o;
}

inline base::Context bg() { return base::Context::background(); }

// Answers the scripted bodies in turn, the last one for ever.
inline zervtest::Handler sequence(std::vector<std::string> answers) {
  auto n = std::make_shared<std::atomic<std::size_t>>(0);
  return [answers = std::move(answers), n](const RecordedRequest&) {
    std::size_t i = n->fetch_add(1);
    return json(answers[std::min(i, answers.size() - 1)]);
  };
}

// The body of a request as JSON (null when empty).
inline nlohmann::json jsonBody(const RecordedRequest& r) {
  return r.body.empty() ? nlohmann::json() : nlohmann::json::parse(r.body);
}

// One server-sent event.
inline std::string sse(std::string_view type, std::string_view data) {
  return "event: " + std::string(type) + "\ndata: " + std::string(data) + "\n\n";
}

inline std::string b64(std::string_view s) { return base::base64::encode(s); }

}  // namespace zerv::areatest

namespace zerv {

// The same for fixture tests (TEST_F): the shared server, a client of it that never retries and waits
// on a fake clock, and the last request the server received.
struct APITest : ::testing::Test {
  explicit APITest(std::string token = "t")
      : server(areatest::sharedServer()),
        client(Client::New(Options{.APIURL = server.url(), .Token = std::move(token), .Retries = -1})
                   ->withWaitClock(clock.waitClock())) {
    server.clear();
  }
  ~APITest() override { server.clear(); }

  zervtest::RecordedRequest last() {
    auto reqs = server.requests();
    EXPECT_FALSE(reqs.empty());
    return reqs.empty() ? zervtest::RecordedRequest{} : reqs.back();
  }

  zervtest::FakeServer& server;
  areatest::FakeClock clock;  // declared before client, which takes its wait clock
  Client client;
  base::Context ctx;
};

}  // namespace zerv
