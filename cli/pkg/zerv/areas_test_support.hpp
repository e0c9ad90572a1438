// Test support for the API-area tests: the real client against the fake platform server, short wait
// options, and helpers to read what the server received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

struct API {
  API() : server(sharedServer()) { server.clear(); }
  ~API() { server.clear(); }
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  zervtest::FakeServer& server;
  Client client() {
    auto c = Client::New(Options{.APIURL = server.url(), .Token = "t", .HTTPClient = nullptr, .UserAgent = "",
                                 .Debug = nullptr, .Retries = -1});
    EXPECT_TRUE(c) << c.error().message();
    return c->withSleep([](base::Duration) {});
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

// Polls every millisecond; the limit is long unless a test shortens it.
inline WaitOptions fastWait(std::vector<std::string>* progress = nullptr,
                            base::Duration timeout = std::chrono::seconds(20)) {
  WaitOptions o;
  o.Timeout = timeout;
  o.Interval = std::chrono::milliseconds(1);
  if (progress) o.Progress = [progress](const std::string& s) { progress->push_back(s); };
  return o;
}

// Times out after `timeout` in the pause after the first poll (the pause is far longer), so that the
// wait ends the same way on a slow machine: with the first poll's answer in hand.
inline WaitOptions timeoutWait(base::Duration timeout = std::chrono::milliseconds(250)) {
  WaitOptions o;
  o.Timeout = timeout;
  o.Interval = std::chrono::seconds(2);
  return o;
}

inline base::Context bg() { return base::Context::background(); }

}  // namespace zerv::areatest

namespace zerv {

// The same for fixture tests (TEST_F): the shared server, a client of it that never retries, and the
// last request the server received.
struct APITest : ::testing::Test {
  explicit APITest(std::string token = "t")
      : server(areatest::sharedServer()),
        client(*Client::New(Options{.APIURL = server.url(), .Token = std::move(token), .Retries = -1})) {
    server.clear();
  }
  ~APITest() override { server.clear(); }

  zervtest::RecordedRequest last() {
    auto reqs = server.requests();
    EXPECT_FALSE(reqs.empty());
    return reqs.empty() ? zervtest::RecordedRequest{} : reqs.back();
  }

  zervtest::FakeServer& server;
  Client client;
  base::Context ctx;
};

}  // namespace zerv
