/*
 * Runs the add-on calls against a scripted API server and checks both sides: the requests that
 * arrive and the records or errors that come back. Each test registers replies by method and path,
 * makes calls through a client of that server and then looks at the recorded requests. The newest
 * recorded request is taken as the one just made, so a check must follow its call directly. The
 * wait tests use short options from the test support to go through success, failure, time-out and
 * cancellation.
 */
#include "cli/pkg/zerv/region_addons.hpp"

#include <atomic>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

// Covers the edges of the rule: blank lines after the text are skipped, a carriage return counts
// as space, and so does the no-break space U+00A0, which a trim limited to ASCII would leave in
// place.
TEST(RegionAddons, LastLine) {
  struct Case {
    const char* message;
    const char* want;
  } cases[] = {
      {"", ""},
      {" \n\t\n", ""},
      {"one", "one"},
      {"first\n  second  \n\n \n", "second"},
      {"first\r\nsecond\r\n", "second"},
      {"a\n\u00a0b\u00a0", "b"},
  };
  for (const auto& tc : cases) EXPECT_EQ(lastLine(tc.message), tc.want) << tc.message;
}

// Pins the query of each read. Leaving a parameter out is part of the contract: examining the
// cluster and not refreshing are expressed by no query at all.
TEST(RegionAddons, ReadQueries) {
  API api;
  api.server.on("GET", "/api/knative-regions/r/cert-manager", json(R"({"status":"ready","managed":null})"));
  api.server.on("GET", "/api/knative-regions/r/wasm", json(R"({"status":"ready"})"));
  api.server.on("GET", "/api/knative-regions/r/gpu", json(R"({"status":"ready"})"));
  api.server.on("GET", "/api/projects/p%201/domains/ca-certificate", Reply{.status = 200, .headers = {}, .body = "PEM"});
  auto c = api.client();
  struct Case {
    std::function<bool()> call;
    const char* query;
  } cases[] = {
      {[&] { return bool(GetRegionCertManager(c, bg(), "r", true)); }, ""},
      {[&] { return bool(GetRegionCertManager(c, bg(), "r", false)); }, "cluster=0"},
      {[&] { return bool(GetRegionWasm(c, bg(), "r", false)); }, "cluster=0"},
      {[&] { return bool(GetRegionWasm(c, bg(), "r", true)); }, ""},
      {[&] { return bool(GetRegionGPU(c, bg(), "r", true)); }, "refresh=1"},
      {[&] { return bool(GetRegionGPU(c, bg(), "r", false)); }, ""},
      {[&] { return bool(DomainsCACertificate(c, bg(), "p 1")); }, ""},
      {[&] { return bool(EnvironmentDomainsCACertificate(c, bg(), "p 1", "")); }, ""},
      {[&] { return bool(EnvironmentDomainsCACertificate(c, bg(), "p 1", "dev")); }, "environment=dev"},
  };
  // The table runs in order and each call sends one request, so back() belongs to case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(cases[i].call()) << i;
    EXPECT_EQ(api.requests().back().query, cases[i].query) << i;
  }
  // Still the request of the last table row, a read of a certificate authority; another call
  // placed before this line would change what is checked.
  EXPECT_EQ(api.requests().back().header.get("Accept"), "application/x-pem-file, application/json");
  auto ca = DomainsCACertificate(c, bg(), "p 1");
  ASSERT_TRUE(ca);
  EXPECT_EQ(*ca, "PEM");
}

// Shows which odd shapes a read tolerates and which it refuses.
TEST(RegionAddons, Reading) {
  API api;
  api.server.on("GET", "/api/knative-regions/r/gpu",
                json(R"({"status":"ready","summary":[1],"nodes":[{"name":"g1","taints":[{"key":"k"}]}],
                         "allocation":{"total":2,"by_node":{"g1":2}},"sandbox":[]})"));
  auto gpu = GetRegionGPU(api.client(), bg(), "r", false);
  ASSERT_TRUE(gpu) << gpu.error().message();
  // The summary was sent as a list, so the totals keep their defaults and the rest of the record
  // is still read.
  EXPECT_EQ(gpu->Summary.Total, 0);
  ASSERT_EQ(gpu->Nodes.size(), 1u);
  EXPECT_TRUE(gpu->Nodes[0].Taints);
  EXPECT_EQ(gpu->Allocation.ByNode.at("g1"), 2);

  api.server.clear();
  api.server.on("GET", "/api/knative-regions/r/gpu", json(R"({"summary":{"total":"x"}})"));
  // Once the summary is an object its content counts, and a total sent as text fails the read.
  EXPECT_FALSE(GetRegionGPU(api.client(), bg(), "r", false));
  api.server.on("GET", "/api/knative-regions/r/gpu", json(R"({"summary":{"total":4,"products":[{"count":4}]}})"));
  gpu = GetRegionGPU(api.client(), bg(), "r", false);
  ASSERT_TRUE(gpu) << gpu.error().message();
  EXPECT_EQ(gpu->Summary.Total, 4);

  api.server.on("GET", "/api/knative-regions/r/wasm", json(R"({"status":"ready","nodes":{"a":1}})"));
  auto wasm = GetRegionWasm(api.client(), bg(), "r", true);
  ASSERT_TRUE(wasm) << wasm.error().message();
  EXPECT_TRUE(wasm->Shims.empty());
  // An object in place of the list of nodes is ignored without an error.
  EXPECT_TRUE(wasm->Nodes.empty());
  api.server.on("GET", "/api/knative-regions/r/wasm", json(R"({"nodes":["n1"],"shims":["spin"]})"));
  wasm = GetRegionWasm(api.client(), bg(), "r", true);
  ASSERT_TRUE(wasm);
  EXPECT_EQ(wasm->Nodes, std::vector<std::string>{"n1"});

  api.server.on("GET", "/api/knative-regions/r/openbao", json(R"({"message":"x"})"));
  auto bao = GetRegionOpenBao(api.client(), bg(), "r");
  ASSERT_TRUE(bao) << bao.error().message();
  // A missing status is no error either; it reads as empty.
  EXPECT_TRUE(bao->Status.empty());
}

// Checks method, path and body of the changing calls. One fallback reply serves them all, which
// also shows that a message alone is enough for each result type.
TEST(RegionAddons, ChangeBodies) {
  API api;
  api.server.fallback([](const RecordedRequest&) { return json(R"({"message":"ok"})"); });
  auto c = api.client();
  struct Case {
    std::function<bool()> call;
    const char* method;
    const char* path;
    const char* body;  // nullptr: no body
  } cases[] = {
      {[&] { return bool(InstallRegionWasm(c, bg(), "r", {})); }, "POST", "/api/knative-regions/r/wasm",
       R"({"shims":[]})"},
      {[&] { return bool(InstallRegionWasm(c, bg(), "r", {.Shims = {"spin"}, .Nodes = {"n"}})); }, "POST",
       "/api/knative-regions/r/wasm", R"({"shims":["spin"],"nodes":["n"]})"},
      {[&] { return bool(UninstallRegionWasm(c, bg(), "r")); }, "DELETE", "/api/knative-regions/r/wasm", nullptr},
      {[&] { return bool(InstallRegionCertManager(c, bg(), "r")); }, "POST", "/api/knative-regions/r/cert-manager",
       nullptr},
      {[&] { return bool(RemoveRegionCertManager(c, bg(), "r")); }, "DELETE",
       "/api/knative-regions/r/cert-manager", nullptr},
      {[&] { return bool(SetRegionOpenBaoDefault(c, bg(), "r", false)); }, "PATCH",
       "/api/knative-regions/r/openbao", R"({"default_for_values":false})"},
      {[&] { return bool(UninstallRegionOpenBao(c, bg(), "r")); }, "DELETE", "/api/knative-regions/r/openbao",
       nullptr},
      {[&] { return bool(InstallGPUSupport(c, bg(), "r", {{"operator_driver", true}})); }, "POST",
       "/api/knative-regions/r/gpu/install", R"({"operator_driver":true})"},
      {[&] { return bool(UninstallGPUSupport(c, bg(), "r")); }, "POST", "/api/knative-regions/r/gpu/uninstall",
       nullptr},
      {[&] { return bool(UpdateModelStorage(c, bg(), "r", {{"size_gi", 50}})); }, "PUT",
       "/api/knative-regions/r/model-storage", R"({"size_gi":50})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(cases[i].call()) << i;
    auto r = api.requests().back();
    EXPECT_EQ(r.method, cases[i].method) << i;
    EXPECT_EQ(r.path, cases[i].path) << i;
    if (cases[i].body) {
      // Both sides are parsed first, so spacing and the order of keys do not matter.
      EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(cases[i].body)) << i;
    } else {
      // These calls must send nothing at all, not even an empty object.
      EXPECT_TRUE(r.body.empty()) << i << ": " << r.body;
    }
  }
}

// Takes the waits through their outcomes one after another, clearing the server between them so
// that neither replies nor recorded requests carry over.
TEST(RegionAddons, WaitOutcomes) {
  API api;
  std::vector<std::string> progress;
  // Four replies for four polls: the repeated "installing" checks that progress reports a status
  // once, and the last reply ends the wait as a failure.
  api.server.on("GET", "/api/knative-regions/r/gpu",
                sequence({R"({"status":"installing"})", R"({"status":"installing"})", R"({"status":"uninstalling"})",
                          R"({"status":"error","status_message":"pulling\nno driver found\n"})"}));
  auto w = WaitRegionGPU(api.client(), bg(), "r", "eu-1", fastWait(&progress));
  // The failed record is handed back along with the error.
  ASSERT_TRUE(w.value);
  auto* f = base::as<FailedError>(w.err);
  ASSERT_NE(f, nullptr) << w.err.message();
  EXPECT_EQ(w.err.message(), "GPU support of region eu-1 failed: no driver found");
  EXPECT_EQ(progress, (std::vector<std::string>{"installing", "uninstalling"}));
  // No poll may ask for a refresh.
  for (const auto& r : api.requests()) EXPECT_EQ(r.query, "");

  // An empty status, "ready" and a missing status all count as finished, after a single request.
  for (const char* done : {R"({"status":""})", R"({"status":"ready"})", R"({})"}) {
    api.server.clear();
    api.server.on("GET", "/api/knative-regions/r/cert-manager", json(done));
    auto ok = WaitRegionCertManager(api.client(), bg(), "r", "eu-1", fastWait());
    EXPECT_FALSE(ok.err) << done << ": " << ok.err.message();
    EXPECT_TRUE(ok.value);
    EXPECT_EQ(api.requests().size(), 1u);
    EXPECT_EQ(api.requests().back().query, "cluster=0");
  }

  api.server.clear();
  api.server.on("GET", "/api/knative-regions/r/wasm", json(R"({"status":"installing"})"));
  // The status never changes, so only the time-out can end this wait; the last record must survive
  // it.
  auto t = WaitRegionWasm(api.client(), bg(), "r", "eu-1", timeoutWait());
  ASSERT_NE(base::as<TimeoutError>(t.err), nullptr) << t.err.message();
  EXPECT_TRUE(t.value);
  EXPECT_EQ(t.err.message(),
            "timed out after 250ms waiting for WebAssembly support of eu-1 (last status: installing)");

  api.server.clear();
  api.server.on("GET", "/api/knative-regions/r/openbao", json(R"({"message":"no"})", 500));
  auto e = WaitRegionOpenBao(api.client(), bg(), "r", "eu-1", fastWait());
  // A refused poll leaves no record, and the error of the API comes through unwrapped.
  EXPECT_FALSE(e.value);
  EXPECT_NE(base::as<APIError>(e.err), nullptr) << e.err.message();

  api.server.clear();
  api.server.on("GET", "/api/knative-regions/r/global-dns", json(R"({"message":"none"})", 404));
  auto dns = WaitRegionGlobalDNS(api.client(), bg(), "r", "eu-1", fastWait());
  // A 404 on the DNS server is turned into ErrNotSupported, which sets this wait apart from a
  // plain API error.
  EXPECT_TRUE(base::is(dns.err, ErrNotSupported)) << dns.err.message();
}

// Covers the defaults of unset options and a cancellation that happens while a poll is under way.
TEST(RegionAddons, WaitDefaultsAndCancelledPoll) {
  WaitOptions none;
  auto d = none.withDefaults();
  EXPECT_EQ(d.Timeout, std::chrono::minutes(10));
  EXPECT_EQ(d.Interval, std::chrono::seconds(2));

  API api;
  auto wc = base::withCancel(base::Context::background());
  base::CancelFunc cancel = wc.cancel;
  // The handler cancels before it answers, so by the time the 500 is seen the context has already
  // ended and both reasons to stop hold at once.
  api.server.on("GET", "/api/knative-regions/r/openbao", [cancel](const RecordedRequest&) {
    cancel();
    return json(R"({"message":"no"})", 500);
  });
  auto w = WaitRegionOpenBao(api.client(), wc.ctx, "r", "eu-1", fastWait());
  // The cancellation wins over the 500, and the caller learns why the wait stopped.
  EXPECT_EQ(w.err.message(), "stopped waiting for OpenBao of eu-1: context canceled");
  EXPECT_FALSE(w.value);
}

}  // namespace
}  // namespace zerv
