#include "cli/pkg/base/context.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(ContextTest, WithoutCancelKeepsValuesOnly) {
  auto [parent, cancel] = withTimeout(withValue(Context(), "k", std::string("v")), std::chrono::hours(1));
  Context detached = withoutCancel(parent);
  auto [child, cancelChild] = withCancel(detached);
  cancel();
  EXPECT_TRUE(parent.done());
  EXPECT_FALSE(detached.done());
  EXPECT_FALSE(child.done());
  EXPECT_FALSE(detached.deadline());
  ASSERT_NE(child.value<std::string>("k"), nullptr);
  EXPECT_EQ(*child.value<std::string>("k"), "v");
  cancelChild();
  EXPECT_TRUE(child.done());
}

}  // namespace
}  // namespace base
