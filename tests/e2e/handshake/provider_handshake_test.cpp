// The provider binary as Terraform starts it: the handshake line on stdout, mutual TLS over the socket
// it names, one call served, and a clean exit on Shutdown. The driver checks the line as go-plugin's
// client does; no platform API is needed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/driver/plugin_driver.hpp"

namespace zervtest {
namespace {

TEST(ProviderHandshake, ServesSchemaOverMutualTLSAndExitsOnShutdown) {
  const std::string binary = ZERV_E2E_TERRAFORM_PROVIDER_ZERV;
  auto p = PluginProcess::start(PluginOptions{.binary = binary});
  ASSERT_TRUE(p) << p.error().message();
  const Handshake& h = (*p)->handshake();
  EXPECT_EQ(h.coreVersion, 1);
  EXPECT_EQ(h.appVersion, 6);
  EXPECT_EQ(h.network, "unix");
  EXPECT_TRUE(std::filesystem::is_socket(h.address)) << h.address;
  EXPECT_EQ(h.protocol, "grpc");
  EXPECT_FALSE(h.serverCertDer.empty()) << "no server certificate: TLS was not offered";

  grpc::ClientContext ctx;
  tfplugin6::GetProviderSchema::Response resp;
  auto st = (*p)->provider().GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &resp);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(resp.diagnostics_size(), 0);
  bool hasURL = false;
  for (const auto& a : resp.provider().block().attributes()) hasURL = hasURL || a.name() == "api_url";
  EXPECT_TRUE(hasURL) << "the provider block lacks api_url";
  EXPECT_TRUE(resp.resource_schemas().contains("zerv_project"));
  EXPECT_TRUE(resp.data_source_schemas().contains("zerv_region"));

  auto ex = (*p)->close();
  EXPECT_TRUE(ex.exited) << "the provider had to be killed; its log:\n" << (*p)->stderrText();
  EXPECT_EQ(ex.status, 0);
  EXPECT_FALSE(std::filesystem::exists(h.address)) << "the socket was left behind";
  EXPECT_TRUE((*p)->laterStdout().empty()) << (*p)->laterStdout();
}

TEST(ProviderHandshake, RefusesToRunWithoutTheMagicCookie) {
  auto p = PluginProcess::start(
      PluginOptions{.binary = ZERV_E2E_TERRAFORM_PROVIDER_ZERV, .setMagicCookie = false});
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("plugin exited before we could connect"), std::string::npos)
      << p.error().message();
}

}  // namespace
}  // namespace zervtest
