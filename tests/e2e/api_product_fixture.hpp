// The fixture of the API product's end-to-end tests: the built provider driven as Terraform drives it,
// against the shared stateful fake platform.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/driver/plugin_driver.hpp"
#include "testing/fake_platform.hpp"
#include "tests/e2e/provider_binary.hpp"

namespace zervtest {

class APIProductE2E : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    binary = providerBinary();
    if (binary.empty()) GTEST_SKIP() << "terraform-provider-zerv not built";
    tf = std::make_unique<Terraform>(Terraform::Options{.binary = binary});
  }

  // The provider block: the fake platform, a token and short waits.
  std::string providerBlock() const {
    return json{{"api_url", platform.url()}, {"token", "t"}, {"poll_interval", "10ms"}}.dump();
  }
  // A configuration of (type, name, body) resources.
  Configuration config(std::vector<ResourceBlock> resources) const {
    return Configuration{.provider = providerBlock(), .resources = std::move(resources)};
  }

  Value attr(const std::string& address, const Path& p) {
    auto v = framework::valueAt(tf->stateValue(address), p);
    return v ? *v : Value();
  }
  Value attr(const std::string& address, const char* name) { return attr(address, Path::Root(name)); }
  std::string text(const std::string& address, const char* name) {
    Value v = attr(address, name);
    return v.isKnown() && v.type().kind() == framework::TypeKind::String ? v.asString() : std::string();
  }

  void ok(const Diagnostics& d) { EXPECT_FALSE(d.hasError()) << d.toString() << "\n" << tf->pluginLogs(); }
  // The planned action of one resource (NoOp when the plan leaves it out).
  Action action(const Configuration& cfg, const std::string& address) {
    Plan p = tf->plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    const Change* c = p.find(address);
    return c ? c->action : Action::NoOp;
  }
  bool noChange(const Configuration& cfg) {
    Plan p = tf->plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    return p.empty();
  }
  // The summaries of the errors or warnings of `d`, joined by "|".
  static std::string summaries(const std::vector<framework::Diagnostic>& ds) {
    std::string out;
    for (const auto& d : ds) out += (out.empty() ? "" : "|") + d.summary;
    return out;
  }

  std::string binary;
  FakePlatform platform;
  std::unique_ptr<Terraform> tf;
};

}  // namespace zervtest
