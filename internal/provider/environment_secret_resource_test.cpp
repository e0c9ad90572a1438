// zerv_environment_secret: the production refusal, the variable-name check and the written version.
#include "internal/provider/environment_secret_resource.hpp"

#include <gtest/gtest.h>

#include <string>

namespace provider {
namespace {

using framework::Path;
using framework::Value;

framework::Diagnostics validate(const framework::validator::Ptr& v, Value value) {
  framework::Config cfg;
  framework::validator::Response resp;
  v->validateValue({Path::Root("environment"), std::move(value), cfg, false}, resp);
  return resp.diagnostics;
}

TEST(EnvironmentSecret, NotProductionRefusesOnlyTheExactWord) {
  auto v = notProductionValidator("use zerv_env_var");
  auto d = validate(v, Value::StringVal("production"));
  ASSERT_EQ(d.errorCount(), 1u);
  EXPECT_EQ(d[0].summary, "Not for production");
  EXPECT_EQ(d[0].detail, "use zerv_env_var");
  EXPECT_EQ(d[0].path, Path::Root("environment"));
  for (Value ok : {Value::StringVal("Production"), Value::StringVal("staging"), Value::Null(framework::Type::String()),
                   Value::Unknown(framework::Type::String())})
    EXPECT_TRUE(validate(v, ok).empty()) << ok.goString();
  EXPECT_EQ(v->description(), "an environment other than production");
}

TEST(EnvironmentSecret, VariableNames) {
  auto v = variableNameValidator();
  EXPECT_TRUE(validate(v, Value::StringVal("DB_PASSWORD")).empty());
  for (const char* bad : {"", "1A", "A-B", "PORT"}) {
    auto d = validate(v, Value::StringVal(bad));
    ASSERT_EQ(d.errorCount(), 1u) << bad;
    EXPECT_EQ(d[0].summary, "Invalid variable name") << bad;
  }
  EXPECT_TRUE(validate(v, Value::Unknown(framework::Type::String())).empty());
}

TEST(EnvironmentSecret, WrittenVersionIsPlainDecimalOrNothing) {
  struct Case {
    const char* stored;
    std::optional<std::int64_t> want;
  } cases[] = {{"7", 7}, {"0", 0}, {"\"7\"", std::nullopt}, {"7.5", std::nullopt}, {"true", std::nullopt},
               {"-1", -1}};
  for (const auto& c : cases) {
    framework::PrivateData p;
    const bool stored = !p.setKey(kWrittenVersionKey, c.stored).hasError();
    EXPECT_TRUE(stored) << c.stored;
    if (!stored) continue;
    EXPECT_EQ(writtenVersion(p), c.want) << c.stored;
  }
  EXPECT_EQ(writtenVersion(framework::PrivateData()), std::nullopt);
}

}  // namespace
}  // namespace provider
