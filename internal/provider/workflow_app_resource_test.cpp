// zerv_workflow_app: the state written from the platform's app.
#include "internal/provider/workflow_app_resource.hpp"

#include <gtest/gtest.h>

namespace provider {
namespace {

TEST(WorkflowApp, ToState) {
  zerv::WorkflowApp app;
  app.EndpointURL = "https://hooks.example.com/";
  app.EndpointOverride = "https://hooks.example.com/";
  app.KeyFingerprint = "fp1";
  workflowAppModel m;
  m.ProjectID = types::StringValue("p1");
  m.Environment = types::StringValue("staging");
  m.EndpointURL = types::StringValue("https://Hooks.example.com");
  workflowAppToState(m, app);
  EXPECT_EQ(m.ID, types::StringValue("p1/staging"));
  EXPECT_EQ(m.EndpointURL, types::StringValue("https://Hooks.example.com"));
  EXPECT_EQ(m.URL, types::StringValue("https://hooks.example.com/"));
  EXPECT_EQ(m.KeyFingerprint, types::StringValue("fp1"));

  // An override set elsewhere shows; none is null, and so is an empty fingerprint.
  m.EndpointURL = types::StringValue("https://other.example.com/");
  workflowAppToState(m, app);
  EXPECT_EQ(m.EndpointURL, types::StringValue("https://hooks.example.com/"));
  app.EndpointOverride.clear();
  app.KeyFingerprint.clear();
  m.Environment = types::StringNull();
  workflowAppToState(m, app);
  EXPECT_TRUE(m.EndpointURL.isNull());
  EXPECT_TRUE(m.KeyFingerprint.isNull());
  EXPECT_EQ(m.ID, types::StringValue("p1"));
}

}  // namespace
}  // namespace provider
