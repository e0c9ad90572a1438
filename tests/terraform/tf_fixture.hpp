// The fixture of the acceptance suite: a fresh stateful fake platform and a private Terraform folder per
// test, skipped (with the reason) where no terraform CLI is on PATH.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/fake_platform.hpp"
#include "testing/terraform_cli.hpp"

namespace zervtest {

inline std::string providerUnderTest() {
#ifdef ZERV_TERRAFORM_PROVIDER_ZERV
  return ZERV_TERRAFORM_PROVIDER_ZERV;
#else
  return "";
#endif
}

class TerraformAcceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = TerraformCLI::skipReason(providerUnderTest()); !why.empty()) GTEST_SKIP() << why;
    tf = std::make_unique<TerraformCLI>(TerraformCLI::Options{.providerBinary = providerUnderTest()});
  }

  // Writes main.tf: the preamble for the fake platform followed by `body`, and runs init once.
  void configure(const std::string& body, const std::string& providerExtra = "") {
    tf->write("main.tf", TerraformCLI::preamble(platform.url(), providerExtra) + body);
    if (!initialised_) {
      auto r = tf->init();
      ASSERT_EQ(r.exit, 0) << r.text();
      initialised_ = true;
    }
  }
  // Asserts a run's exit status, printing its output when it differs.
  static void expectExit(const TerraformCLI::Run& r, int exit) { EXPECT_EQ(r.exit, exit) << r.text(); }

  FakePlatform platform;
  std::unique_ptr<TerraformCLI> tf;

 private:
  bool initialised_ = false;
};

}  // namespace zervtest
