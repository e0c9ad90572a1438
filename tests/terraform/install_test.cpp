// Installing the provider as users do: offline from a filesystem mirror, with a lock file.
#include <filesystem>

#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

TEST_F(TerraformAcceptance, InitFromMirrorWritesLockFile) {
  configure("");
  std::string lock = tf->read(".terraform.lock.hcl");
  EXPECT_NE(lock.find("registry.terraform.io/ostrel/zerv"), std::string::npos) << lock;
  EXPECT_NE(lock.find("0.7.13"), std::string::npos) << lock;
  expectExit(tf->validate(), 0);
}

}  // namespace
}  // namespace zervtest
