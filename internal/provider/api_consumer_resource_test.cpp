// zerv_api_consumer: the copy of the platform's consumer.
#include "internal/provider/api_consumer_resource.hpp"

#include <gtest/gtest.h>

namespace provider {
namespace {

// Runs fromAPI over a table of held and incoming e-mail addresses and checks which one the model
// ends up with. An address that differs just in letter case keeps the held text; an empty one
// clears the field when the caller may manage the consumer and leaves it alone when not. Status,
// the two empty ids and the metadata are checked in each case as well.
TEST(APIConsumerModel, FromAPI) {
  struct Case {
    const char* what;
    std::string apiEmail;
    bool canManage;
    types::String held, want;
  } cases[] = {
      {"none anywhere", "", true, types::StringNull(), types::StringNull()},
      {"another letter case", "ann@example.com", true, types::StringValue("Ann@Example.com"),
       types::StringValue("Ann@Example.com")},
      {"hidden from a caller who may not manage it", "", false, types::StringValue("ann@example.com"),
       types::StringValue("ann@example.com")},
      {"removed elsewhere", "", true, types::StringValue("ann@example.com"), types::StringNull()},
      {"changed elsewhere", "bob@example.com", true, types::StringValue("ann@example.com"),
       types::StringValue("bob@example.com")},
  };
  for (const auto& c : cases) {
    zerv::APIConsumer api;
    api.ID = "c1";
    api.Name = "Acme";
    api.Status = "suspended";
    api.Email = c.apiEmail;
    api.CanManage = c.canManage;
    // The number 5 is expected back as the string "5", because the model's metadata is a map of
    // strings.
    api.Metadata = {{"seats", 5}};
    apiConsumerModel m;
    m.Email = c.held;
    framework::Diagnostics d;
    m.fromAPI(api, d);
    EXPECT_FALSE(d.hasError()) << d.toString();
    if (d.hasError()) continue;
    EXPECT_EQ(m.Email, c.want) << c.what;
    EXPECT_EQ(m.Status, types::StringValue("suspended"));
    EXPECT_TRUE(m.GatewayID.isNull());
    EXPECT_TRUE(m.PlanID.isNull());
    std::map<std::string, std::string> md;
    d.append(m.Metadata.elementsAs(md));
    EXPECT_EQ(md, (std::map<std::string, std::string>{{"seats", "5"}}));
  }
}

}  // namespace
}  // namespace provider
