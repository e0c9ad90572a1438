// The plugin process as Terraform sees it: handshake, mutual TLS, refusing hosts without the cookie,
// Shutdown, through the server's stub plugin and the framework's test provider.
#include <gtest/gtest.h>

#include <signal.h>

#include "testing/driver/plugin_driver.hpp"

namespace zervtest {
namespace {

std::vector<std::string> plugins() {
  std::vector<std::string> out;
#ifdef ZERV_E2E_TERRAFORM_PROVIDER_FWTEST
  out.push_back(ZERV_E2E_TERRAFORM_PROVIDER_FWTEST);
#endif
#ifdef ZERV_E2E_ZERV_FRAMEWORK_TESTPLUGIN
  out.push_back(ZERV_E2E_ZERV_FRAMEWORK_TESTPLUGIN);
#endif
  return out;
}

TEST(PluginProcess, HandshakeMutualTLSAndShutdown) {
  if (plugins().empty()) GTEST_SKIP() << "no plugin binary built";
  for (const auto& bin : plugins()) {
    SCOPED_TRACE(bin);
    // Fresh certificates each run: padding mistakes only show for some certificate lengths.
    for (int i = 0; i < 3; ++i) {
      auto p = PluginProcess::start(PluginOptions{.binary = bin});
      ASSERT_TRUE(p) << p.error().message();
      const Handshake& h = (*p)->handshake();
      EXPECT_EQ(h.coreVersion, 1);
      EXPECT_EQ(h.appVersion, 6);
      EXPECT_EQ(h.protocol, "grpc");
      EXPECT_FALSE(h.serverCertDer.empty());
      grpc::ClientContext ctx;
      tfplugin6::GetProviderSchema::Response resp;
      auto st = (*p)->provider().GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &resp);
      EXPECT_TRUE(st.ok()) << st.error_message();
      EXPECT_TRUE(resp.has_provider());
      auto ex = (*p)->close();
      EXPECT_TRUE(ex.exited) << "the plugin had to be killed";
      EXPECT_EQ(ex.status, 0);
      EXPECT_TRUE((*p)->laterStdout().empty()) << (*p)->laterStdout();
    }
  }
}

TEST(PluginProcess, WithoutTLSWhenTheHostDisablesIt) {
  if (plugins().empty()) GTEST_SKIP() << "no plugin binary built";
  auto p = PluginProcess::start(PluginOptions{.binary = plugins().front(), .autoMTLS = false});
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_TRUE((*p)->handshake().serverCertDer.empty());
  grpc::ClientContext ctx;
  tfplugin6::GetProviderSchema::Response resp;
  EXPECT_TRUE((*p)->provider().GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &resp).ok());
}

TEST(PluginProcess, RefusesToRunWithoutTheMagicCookie) {
  if (plugins().empty()) GTEST_SKIP() << "no plugin binary built";
  auto p = PluginProcess::start(PluginOptions{.binary = plugins().front(), .setMagicCookie = false});
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("plugin exited before we could connect"), std::string::npos) << p.error().message();
}

TEST(PluginProcess, SigintIsIgnored) {
  if (plugins().empty()) GTEST_SKIP() << "no plugin binary built";
  auto p = PluginProcess::start(PluginOptions{.binary = plugins().front()});
  ASSERT_TRUE(p) << p.error().message();
  (*p)->signal(SIGINT);
  grpc::ClientContext ctx;
  tfplugin6::GetProviderSchema::Response resp;
  EXPECT_TRUE((*p)->provider().GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &resp).ok());
  EXPECT_TRUE((*p)->close().exited);
}

}  // namespace
}  // namespace zervtest

namespace zervtest {
namespace {

// Managed debug mode: the developer starts the provider with -debug; Terraform attaches through the
// printed TF_REATTACH_PROVIDERS setting, without TLS, and leaves the process running.
TEST(PluginProcess, DebugModeReattach) {
#ifndef ZERV_E2E_TERRAFORM_PROVIDER_FWTEST
  GTEST_SKIP() << "test provider not built";
#else
  auto p = PluginProcess::start(PluginOptions{.binary = ZERV_E2E_TERRAFORM_PROVIDER_FWTEST, .args = {"-debug"}, .debugMode = true});
  ASSERT_TRUE(p) << p.error().message();
  const ReattachConfig& rc = (*p)->reattach();
  EXPECT_EQ(rc.protocol, "grpc");
  EXPECT_EQ(rc.protocolVersion, 6);
  EXPECT_EQ(rc.pid, (*p)->pid());
  EXPECT_TRUE(rc.test);
  EXPECT_FALSE(rc.providerAddress.empty());
  // Several Terraform runs attach to the same process.
  for (int run = 0; run < 2; ++run) {
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Response resp;
    auto st = (*p)->provider().GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
  }
  auto ex = (*p)->close();  // SIGINT ends debug mode
  EXPECT_TRUE(ex.exited) << (*p)->stderrText();
  EXPECT_EQ(ex.status, 0);
#endif
}

}  // namespace
}  // namespace zervtest
