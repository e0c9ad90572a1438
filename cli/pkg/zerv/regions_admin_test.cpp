/*
 * Checks the Knative calls and the waits on a region against a scripted API server. The action
 * test goes through a table of calls and compares the recorded path and body of each; the read
 * test feeds sparse answers to the decoders. The wait tests script successive region details and
 * check the final error, the returned record, the reported progress and the number of polls.
 */
#include "cli/pkg/zerv/regions_admin.hpp"

#include <atomic>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

TEST(RegionsAdmin, KnativeActionBodies) {
  API api;
  api.server.fallback([](const RecordedRequest&) { return json(R"({"message":"ok"})"); });
  auto c = api.client();
  // The three option sets show which members reach the server: "all" sends neither, serving sends
  // those that are set, and the operator sends the namespace alone.
  KnativeInstallOptions none, version{.Version = "1.14"}, both{.Namespace = "kn", .Version = "1.14"};
  struct Case {
    std::function<bool()> call;
    const char* path;
    const char* body;  // nullptr: no body
  } cases[] = {
      {[&] { return bool(InstallKnative(c, bg(), "r", "", both)); }, "/install-knative", nullptr},
      {[&] { return bool(InstallKnative(c, bg(), "r", "all", both)); }, "/install-knative", nullptr},
      {[&] { return bool(InstallKnative(c, bg(), "r", "serving", none)); }, "/install-serving", nullptr},
      {[&] { return bool(InstallKnative(c, bg(), "r", "serving", version)); }, "/install-serving",
       R"({"version":"1.14"})"},
      {[&] { return bool(InstallKnative(c, bg(), "r", "operator", version)); }, "/install-operator", nullptr},
      {[&] { return bool(InstallKnative(c, bg(), "r", "operator", both)); }, "/install-operator",
       R"({"namespace":"kn"})"},
      {[&] { return bool(UpgradeKnativeServing(c, bg(), "r", "")); }, "/upgrade-serving", R"({"version":""})"},
      {[&] { return bool(UninstallKnative(c, bg(), "r", "all", true)); }, "/uninstall-knative",
       R"({"remove_traefik":true})"},
      {[&] { return bool(UninstallKnative(c, bg(), "r", "", false)); }, "/uninstall-knative", nullptr},
      {[&] { return bool(UninstallKnative(c, bg(), "r", "serving", true)); }, "/uninstall-serving",
       R"({"remove_traefik":true})"},
      {[&] { return bool(UninstallKnative(c, bg(), "r", "operator", true)); }, "/uninstall-operator", nullptr},
      {[&] { return bool(SetRegionWorkers(c, bg(), "r", {})); }, "/workers", R"({"nodes":[]})"},
      {[&] { return bool(DetectKnative(c, bg(), "r")); }, "/detect-components", nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(cases[i].call()) << i;
    auto r = api.requests().back();
    EXPECT_EQ(r.method, "POST") << i;
    EXPECT_EQ(r.path, std::string("/api/knative-regions/r") + cases[i].path) << i;
    // Parsed JSON is compared, so spacing is ignored. A nullptr case insists on an empty body,
    // which keeps "no options" apart from an empty object.
    if (cases[i].body) {
      EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(cases[i].body)) << i;
    } else {
      EXPECT_TRUE(r.body.empty()) << i << ": " << r.body;
    }
  }
  // Taken before the refused calls, so the equal count at the end proves that an unknown component
  // is rejected without a request.
  std::size_t sent = api.requests().size();
  auto bad = InstallKnative(c, bg(), "r", "Serving", none);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown Knative component \"Serving\"");
  EXPECT_FALSE(UninstallKnative(c, bg(), "r", "traefik", false));
  EXPECT_EQ(api.requests().size(), sent);
}

TEST(RegionsAdmin, Reads) {
  API api;
  api.server.on("GET", "/api/knative-regions/r/check-namespace", json(R"({"exists":true})"));
  // Null in place of the list must read as an empty list, and so must the wholly empty body of the
  // nodes route below.
  api.server.on("GET", "/api/knative-regions/r/compatible-versions", json(R"({"versions":null})"));
  api.server.on("GET", "/api/knative-regions/r/nodes", json(""));
  auto c = api.client();
  auto exists = RegionNamespaceExists(c, bg(), "r", "");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
  // An empty name is still sent as a parameter and not left out.
  EXPECT_EQ(api.requests().back().query, "name=");
  auto versions = KnativeVersions(c, bg(), "r");
  ASSERT_TRUE(versions);
  EXPECT_TRUE(versions->empty());
  auto nodes = RegionNodes(c, bg(), "r");
  ASSERT_TRUE(nodes);
  EXPECT_TRUE(nodes->empty());
}

TEST(RegionsAdmin, WaitKnative) {
  API api;
  std::vector<std::string> progress;
  // The wait goes through installing, installing, uninstalling and error. Both transitional states
  // keep it polling, and the repeated one is reported only once.
  api.server.on("GET", "/api/knative-regions/r",
                sequence({R"({"data":{"id":"r","knative_serving_status":"installing"}})",
                          R"({"data":{"id":"r","knative_serving_status":"installing"}})",
                          R"({"data":{"id":"r","knative_serving_status":"uninstalling"}})",
                          R"({"data":{"id":"r","knative_serving_status":"error",
                              "knative_serving_status_message":"step one\n  image pull failed  \n"}})"}));
  auto w = WaitKnative(api.client(), bg(), "r", "eu-1", "serving", fastWait(&progress));
  ASSERT_TRUE(w.value);
  ASSERT_NE(base::as<FailedError>(w.err), nullptr) << w.err.message();
  // The message ends in a padded line and a newline; only its last line with text is quoted,
  // trimmed to "image pull failed".
  EXPECT_EQ(w.err.message(), "Knative Serving of region eu-1 failed: image pull failed");
  EXPECT_EQ(progress, (std::vector<std::string>{"installing", "uninstalling"}));

  // Each detail must end the wait at the first poll. A missing serving status reads as not
  // installed, and the empty component looks at the overall status, so "ready" ends the wait
  // although serving is still "installing".
  struct Case {
    const char* component;
    const char* detail;
  } done[] = {
      {"serving", R"({"data":{"id":"r"}})"},
      {"", R"({"data":{"id":"r","knative_status":"ready","knative_serving_status":"installing"}})"},
      {"operator", R"({"data":{"id":"r","knative_operator_status":"not_installed"}})"},
  };
  for (const auto& tc : done) {
    api.server.clear();
    api.server.on("GET", "/api/knative-regions/r", json(tc.detail));
    auto ok = WaitKnative(api.client(), bg(), "r", "eu-1", tc.component, fastWait());
    EXPECT_FALSE(ok.err) << tc.component << ": " << ok.err.message();
    EXPECT_EQ(api.requests().size(), 1u) << tc.component;
  }

  api.server.clear();
  api.server.on("GET", "/api/knative-regions/r", json(R"({"data":{"id":"r","knative_status":"installing"}})"));
  auto t = WaitKnative(api.client(), bg(), "r", "eu-1", "all", timeoutWait());
  ASSERT_NE(base::as<TimeoutError>(t.err), nullptr) << t.err.message();
  // A timeout keeps the last polled record, unlike the refused request further down.
  EXPECT_TRUE(t.value);
  // The timeout text says "of eu-1", while the failure text above says "of region eu-1": the two
  // messages are built separately.
  EXPECT_EQ(t.err.message(), "timed out after 250ms waiting for Knative of eu-1 (last status: installing)");

  api.server.clear();
  // A refused poll ends the wait at once. The APIError is passed on unchanged and no record is
  // returned.
  api.server.on("GET", "/api/knative-regions/r", json(R"({"message":"denied"})", 403));
  auto e = WaitKnative(api.client(), bg(), "r", "eu-1", "all", fastWait());
  EXPECT_FALSE(e.value);
  EXPECT_NE(base::as<APIError>(e.err), nullptr) << e.err.message();
}

TEST(RegionsAdmin, WaitRegionWithOwnPick) {
  API api;
  api.server.on("GET", "/api/knative-regions/r",
                sequence({R"({"data":{"id":"r","region_demo_status":"seeding"}})",
                          R"({"data":{"id":"r","region_demo_status":"error"}})"}));
  // The pick supplies an empty message, so the error falls back to the status word and ends in
  // "failed: error". "seeding" is in the waiting list and causes the second poll, which brings the
  // error.
  auto w = waitRegion(
      api.client(), bg(), "r", "eu-1", "demo projects", fastWait(),
      [](const RegionDetail& d) { return std::pair{d.DemoStatus, std::string()}; }, {"seeding", "removing"});
  EXPECT_EQ(w.err.message(), "demo projects of region eu-1 failed: error");
}

}  // namespace
}  // namespace zerv
