// The fixture of the provider's end-to-end tests: the built provider driven as Terraform drives it,
// against the shared stateful fake platform, for one resource address.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "tests/e2e/provider_binary.hpp"

namespace zervtest {

class ProviderE2E : public ::testing::Test {
 protected:
  ProviderE2E(std::string type, std::string name) : type_(std::move(type)), name_(std::move(name)) {}

  void SetUp() override {
    binary = providerBinary();
    if (binary.empty()) GTEST_SKIP() << "terraform-provider-zerv not built";
    tf = std::make_unique<Terraform>(Terraform::Options{.binary = binary});
  }

  std::string address() const { return type_ + "." + name_; }
  // The provider block: the fake server, a token and short waits.
  std::string providerBlock() const {
    return nlohmann::json{{"api_url", server.url()}, {"token", "t"}, {"poll_interval", "10ms"}}.dump();
  }
  Configuration config(const std::string& body) const {
    return Configuration{.provider = providerBlock(), .resources = {{type_, name_, body}}};
  }

  // The resource's state value at `p` (null when absent), in `t` or the fixture's Terraform.
  Value attr(const Path& p, Terraform* t = nullptr) {
    auto v = framework::valueAt((t ? t : tf.get())->stateValue(address()), p);
    return v ? *v : Value();
  }
  Value attr(const char* name) { return attr(Path::Root(name)); }

  void ok(const Diagnostics& d) { EXPECT_FALSE(d.hasError()) << d.toString() << "\n" << tf->pluginLogs(); }
  // The planned action of the resource (NoOp when the plan leaves it out).
  Action action(const Configuration& cfg) {
    Plan p = tf->plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    const Change* c = p.find(address());
    return c ? c->action : Action::NoOp;
  }
  bool noChange(Terraform& t, const Configuration& cfg) {
    Plan p = t.plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    return p.empty();
  }
  // How many requests of `method` the server got on paths that begin with `prefix`.
  std::size_t count(const std::string& method, const std::string& prefix) { return platform.count(method, prefix); }

  std::string binary;
  FakePlatform platform;
  FakeServer& server = platform.server();  // for scripting one reply (`once`) or reading requests
  std::unique_ptr<Terraform> tf;

 private:
  std::string type_, name_;
};

}  // namespace zervtest
