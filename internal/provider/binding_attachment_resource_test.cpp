// zerv_binding_attachment: the copy of the platform's attachment and the spellings it keeps.
#include "internal/provider/binding_attachment_resource.hpp"

#include <gtest/gtest.h>

#include <string>

namespace provider {
namespace {

zerv::BindingAttachment attachment() {
  zerv::BindingAttachment a;
  a.ID = "a1";
  a.BindingID = "b1";
  a.ProjectID = "p1";
  a.Project = zerv::BindingAttachmentProject{.ID = "p1", .Name = "Shop", .Slug = "shop"};
  a.Binding = zerv::Binding{.ID = "b1", .Name = "orders", .Attachments = {}};
  return a;
}

TEST(BindingAttachmentFromAPI, ReferencesKeepTheirSpelling) {
  struct Case {
    types::String project, binding;
    std::string wantProject, wantBinding;
  } cases[] = {
      {types::StringValue("p1"), types::StringValue("b1"), "p1", "b1"},
      {types::StringValue("shop"), types::StringValue("orders"), "shop", "orders"},
      {types::StringValue("Shop"), types::StringValue("b1"), "Shop", "b1"},
      {types::StringValue("other"), types::StringValue("ORDERS"), "p1", "b1"},  // not the same: the API's IDs
      {types::StringNull(), types::StringNull(), "p1", "b1"},                   // after an import
  };
  for (const auto& c : cases) {
    bindingAttachmentModel m;
    m.ProjectID = c.project;
    m.BindingID = c.binding;
    framework::Diagnostics d;
    m.fromAPI(attachment(), d);
    EXPECT_EQ(m.ProjectID, types::StringValue(c.wantProject)) << c.project.toString();
    EXPECT_EQ(m.BindingID, types::StringValue(c.wantBinding)) << c.binding.toString();
  }
  // Without nested records only the IDs name them; empty IDs leave the prior values.
  zerv::BindingAttachment bare = attachment();
  bare.Project.reset();
  bare.Binding.reset();
  bare.ProjectID.clear();
  bindingAttachmentModel m;
  m.ProjectID = types::StringValue("shop");
  m.BindingID = types::StringValue("orders");
  framework::Diagnostics d;
  m.fromAPI(bare, d);
  EXPECT_EQ(m.ProjectID, types::StringValue("shop"));
  EXPECT_EQ(m.BindingID, types::StringValue("b1"));
}

TEST(BindingAttachmentFromAPI, CredentialsPrefixNamesAndEnvironment) {
  zerv::BindingAttachment a = attachment();
  bindingAttachmentModel m;
  m.Environment = types::StringValue("production");
  framework::Diagnostics d;
  m.fromAPI(a, d);
  EXPECT_EQ(m.Credentials, types::StringValue("static"));
  EXPECT_EQ(m.EnvPrefix, types::StringValue(""));
  EXPECT_TRUE(m.EnvNames.isNull());
  EXPECT_EQ(m.Environment, types::StringValue("production"));

  a.CredentialMode = "dynamic";
  a.EnvPrefix = "ORDERS_";
  a.EnvNames = {"ORDERS_DATABASE_URL"};
  a.EnvironmentID = "e1";
  a.Environment = "staging";
  m.Environment = types::StringValue("e1");
  m.fromAPI(a, d);
  EXPECT_EQ(m.Credentials, types::StringValue("dynamic"));
  EXPECT_EQ(m.EnvPrefix, types::StringValue("ORDERS_"));
  EXPECT_EQ(m.EnvNames.elements().size(), 1u);
  EXPECT_EQ(m.Environment, types::StringValue("e1"));
  m.Environment = types::StringNull();
  m.fromAPI(a, d);
  EXPECT_EQ(m.Environment, types::StringValue("staging"));
  EXPECT_FALSE(d.hasError());
}

}  // namespace
}  // namespace provider
