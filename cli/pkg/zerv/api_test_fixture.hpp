// The fixture of the client's API tests: a fake platform server and a client bound to it that never
// retries, with the last recorded request at hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "testing/fake_server.hpp"

namespace zerv {

struct APITest : ::testing::Test {
  zervtest::FakeServer server;  // before the client, which is bound to its address

  explicit APITest(std::string token = "t")
      : client(*Client::New(Options{.APIURL = server.url(), .Token = std::move(token), .Retries = -1})) {}

  zervtest::RecordedRequest last() {
    auto reqs = server.requests();
    EXPECT_FALSE(reqs.empty());
    return reqs.empty() ? zervtest::RecordedRequest{} : reqs.back();
  }

  Client client;
  base::Context ctx;
};

}  // namespace zerv
