/*
 * Runs the sandbox calls against a fake API server and checks both what is sent and what is made
 * of the answers. One test covers the choice of runtime by name, one the method, path, query and
 * body of the requests, and one the ways a wait can end: failure, timeout and success. The tests
 * that need a server each start their own, and swap its canned answers between steps.
 */
#include "cli/pkg/zerv/region_sandbox.hpp"

#include <atomic>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// The match is exact and case-sensitive, so an empty name and "Kata" both land on gVisor.
TEST(RegionSandbox, RuntimeByName) {
  RegionSandboxStatus s;
  s.Kata.Status = "kata";
  s.GVisor.Status = "gvisor";
  for (const char* name : {"gvisor", "", "Kata", "KATA"}) EXPECT_EQ(s.Runtime(name).Status, "gvisor") << name;
  EXPECT_EQ(s.Runtime("kata").Status, "kata");
}

TEST(RegionSandbox, CallsAndBodies) {
  API api;
  // The same reply serves each case, because the loop below checks the requests rather than the
  // decoded answers.
  api.server.fallback([](const RecordedRequest&) { return json(R"({"message":"ok"})"); });
  auto c = api.client();
  struct Case {
    // Returns true on success. The mapping call needs a negation for that, since it returns an
    // error, which converts to true on failure, where the others return a result.
    std::function<bool()> call;
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {[&] { return bool(InstallSandboxRuntime(c, bg(), "r", {.Runtime = "kata"})); }, "POST", "/install-sandbox",
       R"({"runtime":"kata"})"},
      {[&] {
         return bool(InstallSandboxRuntime(c, bg(), "r", {.Runtime = "kata", .Hypervisors = {"qemu"}, .DevmapperPoolGB = 20}));
       },
       "POST", "/install-sandbox", R"({"runtime":"kata","hypervisors":["qemu"],"devmapper_pool_gb":20})"},
      {[&] { return bool(UninstallSandboxRuntime(c, bg(), "r", "gvisor")); }, "POST", "/uninstall-sandbox",
       R"({"runtime":"gvisor"})"},
      {[&] { return !SetSandboxMapping(c, bg(), "r", {}); }, "PUT", "/sandbox-mapping",
       R"({"sandbox_xaas_runtime":"","sandbox_faas_runtime":"","sandbox_caas_runtime":"","sandbox_build_runtime":""})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(cases[i].call()) << i;
    auto r = api.requests().back();
    EXPECT_EQ(r.method, cases[i].method) << i;
    EXPECT_EQ(r.path, std::string("/api/knative-regions/r") + cases[i].path) << i;
    // Parsed before comparing, so key order and spacing don't matter, but a missing or extra field
    // does.
    EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(cases[i].body)) << i;
  }

  api.server.clear();
  // Leaves out min_pool_gb, both warnings and several shim fields, so this also shows that a
  // partial answer decodes.
  api.server.on("GET", "/api/knative-regions/r/kata-shims",
                json(R"({"shims":{"qemu":{"label":"QEMU","arches":["amd64"],"available":true}},
                         "kvm":{"state":"ok","nodes":{"n1":true,"n2":null},"kvm_nodes":["n1"]},
                         "devmapper":{"default_pool_gb":10,"max_pool_gb":100}})"));
  for (bool refresh : {false, true}) {
    auto shims = GetRegionKataShims(c, bg(), "r", refresh);
    ASSERT_TRUE(shims) << shims.error().message();
    EXPECT_EQ(api.requests().back().query, refresh ? "refresh=1" : "");
    EXPECT_TRUE(shims->Shims.at("qemu").Available);
    EXPECT_EQ(shims->KVM.Nodes.at("n1"), std::optional<bool>(true));
    // Checks that the optional is empty: a null decoded as false would hold a value and fail here.
    EXPECT_FALSE(shims->KVM.Nodes.at("n2"));
    EXPECT_EQ(shims->Devmapper.MaxPoolGB, 100);
  }
}

TEST(RegionSandbox, Wait) {
  API api;
  std::vector<std::string> progress;
  // In the first answer gVisor is in error while Kata is still installing; the wait on Kata must
  // poll again instead of failing on the other runtime.
  api.server.on("GET", "/api/knative-regions/r/sandbox-status",
                sequence({R"({"kata":{"status":"installing"},"gvisor":{"status":"error"}})",
                          R"({"kata":{"status":"error","message":"a\nnode n1 has no KVM\n","hypervisor":["qemu"]}})"}));
  auto w = WaitSandboxRuntime(api.client(), bg(), "r", "eu-1", "kata", fastWait(&progress));
  // A failed wait still returns the last status read, which the check on the hypervisors below
  // relies on.
  ASSERT_TRUE(w.value);
  ASSERT_NE(base::as<FailedError>(w.err), nullptr) << w.err.message();
  // The reason is the last non-blank line of "a\nnode n1 has no KVM\n", so the "a" is dropped.
  EXPECT_EQ(w.err.message(), "sandbox runtime kata of region eu-1 failed: node n1 has no KVM");
  EXPECT_EQ(w.value->Kata.Hypervisors, std::vector<std::string>{"qemu"});
  // The final "error" is not reported as progress, just returned.
  EXPECT_EQ(progress, std::vector<std::string>{"installing"});

  struct Case {
    const char* message;
    const char* want;
  } timeouts[] = {
      {"step 1\npulling images\n", "timed out after 250ms waiting for kata on eu-1 (last status: installing (pulling images))"},
      {"", "timed out after 250ms waiting for kata on eu-1 (last status: installing ())"},
  };
  // The status stays at installing, so the timeout is what ends the wait.
  for (const auto& tc : timeouts) {
    api.server.clear();
    nlohmann::json answer = {{"kata", {{"status", "installing"}, {"message", tc.message}}}};
    api.server.on("GET", "/api/knative-regions/r/sandbox-status", json(answer.dump()));
    auto t = WaitSandboxRuntime(api.client(), bg(), "r", "eu-1", "kata",
                                timeoutWait());
    EXPECT_NE(base::as<TimeoutError>(t.err), nullptr) << t.err.message();
    // The mismatch is already recorded; the checks below make sense for a timeout alone.
    if (base::as<TimeoutError>(t.err) == nullptr) continue;
    EXPECT_TRUE(t.value);
    EXPECT_EQ(t.err.message(), tc.want);
  }

  api.server.clear();
  api.server.on("GET", "/api/knative-regions/r/sandbox-status",
                json(R"({"kata":{"status":"installing"},"gvisor":{"status":""}})"));
  // Kata is still installing, yet both waits succeed: "Kata" is not the exact name, so it follows
  // gVisor too, and gVisor's empty status counts as settled.
  for (const char* name : {"gvisor", "Kata"}) {
    auto ok = WaitSandboxRuntime(api.client(), bg(), "r", "eu-1", name, fastWait());
    EXPECT_FALSE(ok.err) << name << ": " << ok.err.message();
  }
}

}  // namespace
}  // namespace zerv
