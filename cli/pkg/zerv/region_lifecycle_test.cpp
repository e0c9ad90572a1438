/*
 * Runs the region calls against a scripted server and checks both directions: what was sent and
 * how the answer was read. Each test creates its own API, registers replies by method and path,
 * calls through api.client() and then inspects the result and the recorded requests. Replies are
 * registered under /api, while the calls build paths without that prefix. Where a test reuses a
 * route with another answer, it clears the server before registering the new one.
 */
#include "cli/pkg/zerv/region_lifecycle.hpp"

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

using namespace areatest;

TEST(RegionLifecycle, PathEscapesTheRegionAsOneSegment) {
  auto p = regionPath("eu/1 a", "/kubeconfig");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "/knative-regions/eu%2F1%20a/kubeconfig");
  // These three cannot stand as a path segment of their own, so no path comes back for them.
  for (const char* bad : {"", ".", ".."}) EXPECT_FALSE(regionPath(bad)) << bad;

  API api;
  // The route is registered in escaped form, so a match shows that the slash in "eu/1" stays
  // encoded in the request and does not split the path.
  api.server.on("GET", "/api/knative-regions/eu%2F1", json(R"({"data":{"id":"eu/1","name":"eu"}})"));
  auto d = GetRegionDetail(api.client(), bg(), "eu/1");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->Name, "eu");
  EXPECT_EQ(api.requests().back().path, "/api/knative-regions/eu%2F1");
  EXPECT_FALSE(GetRegionDetail(api.client(), bg(), ".."));
  // Still one request: ".." was refused before anything was sent.
  EXPECT_EQ(api.requests().size(), 1u);
}

TEST(RegionLifecycle, DetailReading) {
  // The cases cover the two members that are read tolerantly. The second has no data envelope and
  // the right shapes; the others pair a null, an object or a list of numbers for the workers with
  // a non-object for the settings, and must still give a region.
  struct Case {
    const char* answer;
    std::vector<std::string> workers;
    bool settings;
  } cases[] = {
      {R"({"data":{"id":"r","selected_workers":null,"knative_settings":[]}})", {}, false},
      {R"({"id":"r","selected_workers":["a","b"],"knative_settings":{"k":1}})", {"a", "b"}, true},
      {R"({"data":{"id":"r","selected_workers":{"x":1},"knative_settings":"x"}})", {}, false},
      {R"({"data":{"id":"r","selected_workers":[1],"knative_settings":null}})", {}, false},
  };
  API api;
  for (const auto& tc : cases) {
    api.server.clear();
    api.server.on("GET", "/api/knative-regions/r", json(tc.answer));
    auto d = GetRegionDetail(api.client(), bg(), "r");
    EXPECT_TRUE(d) << tc.answer << ": " << d.error().message();
    // A failed result has no value to inspect, so the loop goes on to the next case.
    if (!d) continue;
    EXPECT_EQ(d->ID, "r") << tc.answer;
    EXPECT_EQ(d->SelectedWorkers, tc.workers) << tc.answer;
    EXPECT_EQ(d->KnativeSettings.has_value(), tc.settings) << tc.answer;
  }

  api.server.clear();
  api.server.on("GET", "/api/knative-regions/r",
                json(R"({"data":{"id":"r","is_active":true,"knative_serving_status":"installing",
                   "dns_instruction":{"wildcard":"*.eu","type":"A","target":"1.2.3.4"},"faas_cpu_overcommit":1.5}})"));
  auto d = GetRegionDetail(api.client(), bg(), "r");
  ASSERT_TRUE(d) << d.error().message();
  // The answer carries no status text, only is_active, so "active" is derived from that flag.
  EXPECT_EQ(d->Status(), "active");
  EXPECT_EQ(d->ServingStatus, "installing");
  ASSERT_TRUE(d->DNSInstruction);
  EXPECT_EQ(d->DNSInstruction->Target, "1.2.3.4");
  // Exact comparison works because 1.5 has an exact binary form.
  EXPECT_EQ(d->FaaSCPUOvercommit, 1.5);

  // Another member of the wrong type fails the decode; so does a blank answer.
  for (const char* bad : {R"({"data":{"id":"r","worker_count":"x"}})", ""}) {
    api.server.clear();
    api.server.on("GET", "/api/knative-regions/r", json(bad));
    auto e = GetRegionDetail(api.client(), bg(), "r");
    ASSERT_FALSE(e) << bad;
    // The prefix shows that the request succeeded and the failure came from reading the answer.
    EXPECT_TRUE(e.error().message().starts_with("decode region: ")) << e.error().message();
  }
}

TEST(RegionLifecycle, CreateAndUpdateBodies) {
  API api;
  api.server.on("POST", "/api/knative-regions", json(R"({"data":{"id":"r1"}})"));
  // Nodes and the optional members are left unset on purpose, to see which of them reach the body.
  auto d = CreateRegion(api.client(), bg(), RegionCreateInput{.Name = "eu", .Kubeconfig = "kc"});
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->ID, "r1");
  // The empty node list is sent as [], while is_active and the unset Redis, Prometheus and Loki
  // members are left out entirely.
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"name":"eu","kubeconfig":"kc","nodes":[]})"));

  api.server.clear();
  api.server.on("PUT", "/api/knative-regions/r1", json(R"({"data":{"id":"r1"}})"));
  ASSERT_TRUE(UpdateRegion(api.client(), bg(), "r1", RegionUpdateInput{.RegionStatus = "draining"}));
  // The unset kubeconfig must be missing, not null or "", so that the body mentions nothing but
  // the status.
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"region_status":"draining"})"));

  api.server.clear();
  api.server.on("PUT", "/api/knative-regions/r1/settings", json(R"({"message":"ok","settings":{"a":1}})"));
  // The null for "b" is a value in the map, not an unset member, so it has to survive into the
  // body.
  auto s = UpdateRegionSettings(api.client(), bg(), "r1", {{"a", 1}, {"b", nullptr}});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Message, "ok");
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"a":1,"b":null})"));
}

TEST(RegionLifecycle, ActionsAndErrors) {
  API api;
  // An action may answer with no content at all; that counts as success with an empty operation,
  // unlike the region detail, where a blank answer is an error.
  api.server.on("POST", "/api/knative-regions/r/x", json(""));
  auto blank = regionOperation(api.client(), bg(), "POST", "/knative-regions/r/x");
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_TRUE(blank->Message.empty());
  EXPECT_FALSE(blank->Region);
  // Without a body argument nothing is sent, not even an empty object.
  EXPECT_TRUE(api.requests().back().body.empty());

  api.server.on("POST", "/api/knative-regions/r/y",
                json(R"({"message":"done","adopted":true,"warning":"w","region":{"id":"r"}})"));
  auto op = regionOperation(api.client(), bg(), "POST", "/knative-regions/r/y", Json{{"k", "v"}});
  ASSERT_TRUE(op) << op.error().message();
  EXPECT_TRUE(op->Adopted);
  ASSERT_TRUE(op->Region);
  // The nested region is read with the same type as a full detail, although only its id is given.
  EXPECT_EQ(op->Region->ID, "r");

  api.server.on("DELETE", "/api/knative-regions/r", json(R"({"message":"in use"})", 409));
  auto err = DeleteRegion(api.client(), bg(), "r");
  // The refusal must stay recoverable as an APIError, so that callers can branch on the status
  // code and not on the message text.
  auto* apiErr = base::as<APIError>(err);
  ASSERT_NE(apiErr, nullptr) << err.message();
  EXPECT_EQ(apiErr->StatusCode, 409);
}

TEST(RegionLifecycle, KubeconfigAndPreviews) {
  API api;
  // The reply is built by hand because the body is YAML, not JSON.
  api.server.on("GET", "/api/knative-regions/r/kubeconfig", Reply{.status = 200, .headers = {}, .body = "apiVersion: v1\n"});
  auto kc = RegionKubeconfig(api.client(), bg(), "r");
  ASSERT_TRUE(kc) << kc.error().message();
  // The final newline is part of the expectation: the document comes back unchanged.
  EXPECT_EQ(*kc, "apiVersion: v1\n");
  EXPECT_EQ(api.requests().back().header.get("Accept"), "application/x-yaml, application/json");

  // The first node has a label of each convertible kind, the second a nested object as a label
  // value, and the third an array in place of the label map.
  api.server.on("POST", "/api/knative-regions/preview-nodes",
                json(R"({"nodes":[{"name":"n1","cpu_m":4000,"labels":{"a":"x","b":2,"c":true,"d":1000000,"e":0.5}},
                                 {"name":"n2","labels":{"a":{"nested":1}}},{"name":"n3","labels":[]}]})"));
  auto nodes = PreviewNodes(api.client(), bg(), "kc");
  ASSERT_TRUE(nodes) << nodes.error().message();
  ASSERT_EQ(nodes->size(), 3u);
  EXPECT_EQ((*nodes)[0].CPUm, 4000);
  ASSERT_TRUE((*nodes)[0].Labels);
  // The numbers show the float formatting: 2 stays "2", while 1000000 turns into "1e+06".
  EXPECT_EQ(*(*nodes)[0].Labels, (std::map<std::string, std::string>{
                                     {"a", "x"}, {"b", "2"}, {"c", "true"}, {"d", "1e+06"}, {"e", "0.5"}}));
  // Unusable labels cost the node only its labels; both nodes remain in the list.
  EXPECT_FALSE((*nodes)[1].Labels);
  EXPECT_FALSE((*nodes)[2].Labels);
  EXPECT_EQ(nlohmann::json::parse(api.requests().back().body), nlohmann::json::parse(R"({"kubeconfig":"kc"})"));

  // A blank body, a null list and a missing member all read as an empty list without an error.
  for (const char* answer : {"", R"({"storageClasses":null})", "{}"}) {
    api.server.clear();
    api.server.on("POST", "/api/knative-regions/preview-storage-classes", json(answer));
    // An empty kubeconfig is not refused on the client side; the request still goes out.
    auto sc = PreviewStorageClasses(api.client(), bg(), "");
    ASSERT_TRUE(sc) << answer;
    EXPECT_TRUE(sc->empty());
  }

  api.server.clear();
  api.server.on("POST", "/api/knative-regions/check-namespace-preview", json(R"({"exists":true})"));
  auto exists = CheckNamespacePreview(api.client(), bg(), "", "ns");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
  // Both members are in the body even though the kubeconfig is empty.
  EXPECT_EQ(api.onlyBody(), nlohmann::json::parse(R"({"kubeconfig":"","name":"ns"})"));

  api.server.clear();
  api.server.on("POST", "/api/knative-regions/validate-kubeconfig", json(R"({"valid":true,"version":"1.30"})"));
  auto check = ValidateKubeconfig(api.client(), bg(), "kc");
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->Valid);
  // The answer has no kubeconfig member, which leaves the optional absent instead of holding an
  // empty string.
  EXPECT_FALSE(check->Kubeconfig);
}

TEST(RegionLifecycle, KnativeStatusAndComponents) {
  API api;
  api.server.on("GET", "/api/knative-regions/r/knative-status",
                json(R"({"status":"ready","details":{"a":1},"region":{"id":"r"}})"));
  // The one registered reply serves both rounds, so the query is what differs between them.
  for (bool force : {false, true}) {
    auto s = RegionKnativeStatus(api.client(), bg(), "r", force);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->Status, "ready");
    EXPECT_TRUE(s->Details);
    // Without force the query is empty; there is no force=0.
    EXPECT_EQ(api.requests().back().query, force ? "force=1" : "");
  }
  // Each component gives only some of its members and the region is missing, which must not fail
  // the decode.
  api.server.on("GET", "/api/knative-regions/r/component-status",
                json(R"({"operator":{"status":"ready","version":"1.2"},"serving":{"ingress_class":"kourier"}})"));
  auto comps = GetRegionComponents(api.client(), bg(), "r");
  ASSERT_TRUE(comps) << comps.error().message();
  EXPECT_EQ(comps->Operator.Version, "1.2");
  EXPECT_EQ(comps->Serving.IngressClass, "kourier");
}

}  // namespace
}  // namespace zerv
