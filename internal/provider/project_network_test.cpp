/*
 * Checks the `network` block from four sides: which texts pass as addresses or ranges, which
 * configurations are refused, which requests an apply sends, and how settings turn back into an
 * object. The helpers build planned objects and prior settings by hand. The apply tests start a
 * fake server, register its answers, and then compare the recorded requests with the expected
 * ones, so both the number and the order of calls are part of what is tested.
 */
#include "internal/provider/project_network.hpp"

#include <gtest/gtest.h>

#include "testing/fake_server.hpp"

namespace provider {
namespace {

using namespace std::chrono_literals;
using framework::Path;
using framework::Type;
using framework::Value;

// An empty vector gives a known set without elements, which differs from nullSet() (left out) and
// unkSet() (known at apply); the cases below depend on this difference.
Value strSet(std::vector<std::string> v) {
  Value::Elements e;
  for (auto& s : v) e.push_back(Value::StringVal(s));
  return Value::SetVal(Type::String(), e);
}
// The two internal names are unknown, as they are in a plan made before the platform has answered.
types::Object net(Value mode, Value cidrs, Value callers) {
  return types::ObjectValueMust(networkAttrTypes(), {{"access_mode", mode},
                                                     {"allowed_cidrs", cidrs},
                                                     {"callers", callers},
                                                     {"internal_name", Value::Unknown(Type::String())},
                                                     {"internal_url", Value::Unknown(Type::String())}});
}
Value S(const char* s) { return Value::StringVal(s); }
Value nullSet() { return Value::Null(Type::Set(Type::String())); }
Value unkSet() { return Value::Unknown(Type::Set(Type::String())); }

TEST(ProjectNetwork, CIDRs) {
  for (const char* ok : {"10.0.0.1", "2001:db8::1", "203.0.113.0/24", "0.0.0.0/0", "2001:db8::/128"})
    EXPECT_TRUE(isIPOrCIDR(ok)) << ok;
  // The prefix length is bounded by the address family: /33 exceeds the 32 bits of IPv4 and /129
  // the 128 bits of IPv6. An empty or negative length and a three-part address fail too.
  for (const char* bad : {"10.0.0.0/33", "10.0.0", "10.0.0.0/", "10.0.0.0/-1", "2001:db8::/129", "host", ""})
    EXPECT_FALSE(isIPOrCIDR(bad)) << bad;
  Type root = Type::Object({{"c", Type::String()}});
  framework::Config config(nullptr, root, Value::Null(root));
  framework::validator::Response resp;
  cidrValidator()->validateValue({Path::Root("c"), S("10.0.0"), config}, resp);
  ASSERT_EQ(resp.diagnostics.size(), 1u);
  EXPECT_EQ(resp.diagnostics[0].summary, "invalid IP range");
  EXPECT_EQ(resp.diagnostics[0].detail, "\"10.0.0\" is neither an IP address nor a CIDR range such as 203.0.113.0/24.");
}

// A mode left out counts as something other than allowlist, so ranges beside it are an error,
// while an unknown mode passes. An allowlist with an empty set is refused, but one with the set
// left out is accepted.
TEST(ProjectNetwork, Validate) {
  struct Case {
    Value mode, cidrs;
    const char* error;  // nullptr: none
  } cases[] = {
      {S("public"), strSet({"10.0.0.1"}), "allowed_cidrs needs access_mode \"allowlist\""},
      {Value::Null(Type::String()), strSet({"10.0.0.1"}), "allowed_cidrs needs access_mode \"allowlist\""},
      {Value::Unknown(Type::String()), strSet({"10.0.0.1"}), nullptr},
      {S("allowlist"), strSet({}), "allowlist without IP ranges"},
      {S("allowlist"), nullSet(), nullptr},
      {S("allowlist"), strSet({"10.0.0.1"}), nullptr},
  };
  for (const auto& c : cases) {
    framework::Diagnostics d;
    validateNetwork(net(c.mode, c.cidrs, nullSet()), d);
    if (!c.error) {
      EXPECT_TRUE(d.empty()) << d.toString();
      continue;
    }
    EXPECT_EQ(d.size(), 1u);
    // EXPECT_EQ does not leave the loop, so this guards d[0] and lets the remaining cases run.
    if (d.size() != 1u) continue;
    EXPECT_EQ(d[0].summary, c.error);
    EXPECT_EQ(d[0].path, Path::Root("network").attribute("allowed_cidrs"));
  }
}

// Members are initialised in declaration order: srv must stay before api, whose initialiser asks
// it for the URL.
struct Fake {
  zervtest::FakeServer srv;
  zerv::Client api = *zerv::Client::New({.APIURL = srv.url(), .Retries = -1});
  base::Context ctx = base::Context::background();
  // Gives one "METHOD path" text per request, with the body after a space when there is one.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : srv.requests()) out.push_back(r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
};

// emplace() makes Callers present even for an empty list, so "read, and there are none" stays
// apart from "not read".
zerv::Network current(std::string mode, std::vector<std::string> cidrs, std::vector<std::string> callers) {
  zerv::Network n;
  n.AccessMode = std::move(mode);
  n.AllowedCIDRs = std::move(cidrs);
  n.Callers.emplace();
  for (auto& c : callers) n.Callers->push_back({c, "", false, ""});
  return n;
}

TEST(ProjectNetwork, ApplySameRangesInAnotherOrderSendsNothing) {
  Fake f;
  framework::Diagnostics d;
  auto cur = current("allowlist", {"10.0.0.1", "10.0.0.2"}, {});
  auto r = applyNetwork(f.ctx, f.api, "p1", net(S("allowlist"), strSet({"10.0.0.2", "10.0.0.1"}), unkSet()), cur, d);
  EXPECT_TRUE(f.calls().empty());
  EXPECT_FALSE(d.hasError());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->AllowedCIDRs.size(), 2u);
}

// The new caller is added before the old ones are removed, and a final read supplies the result:
// the answer to the PUT carries no callers, yet the result must hold one.
TEST(ProjectNetwork, ApplyModeThenCallers) {
  Fake f;
  f.srv.on("PUT", "/api/projects/p1/network", zervtest::Reply::json(200, R"({"data":{"access_mode":"internal"}})"));
  f.srv.on("POST", "/api/projects/p1/network/callers", zervtest::Reply::json(201, R"({"data":{"caller":"c.org"}})"));
  f.srv.on("DELETE", "/api/projects/p1/network/callers/a.org", zervtest::Reply::json(204, ""));
  f.srv.on("DELETE", "/api/projects/p1/network/callers/b.org", zervtest::Reply::json(404, R"({"message":"gone"})"));
  f.srv.on("GET", "/api/projects/p1/network",
           zervtest::Reply::json(200, R"({"data":{"access_mode":"internal","callers":[{"caller":"c.org"}]}})"));
  framework::Diagnostics d;
  auto r = applyNetwork(f.ctx, f.api, "p1", net(S("internal"), unkSet(), strSet({"c.org"})),
                        current("public", {}, {"a.org", "b.org"}), d);
  EXPECT_FALSE(d.hasError()) << d.toString();
  auto calls = f.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], R"(PUT /api/projects/p1/network {"access_mode":"internal"})");
  // The text compared is 37 characters long, so the request's body is left out of the comparison.
  EXPECT_EQ(calls[1].substr(0, 37), "POST /api/projects/p1/network/callers");
  EXPECT_EQ(calls[2], "DELETE /api/projects/p1/network/callers/a.org");
  EXPECT_EQ(calls[3], "DELETE /api/projects/p1/network/callers/b.org");  // 404: already gone
  EXPECT_EQ(calls[4], "GET /api/projects/p1/network");
  ASSERT_TRUE(r && r->Callers);
  EXPECT_EQ(r->Callers->size(), 1u);
}

TEST(ProjectNetwork, ApplyCallersLeftOutKeepsThem) {
  Fake f;
  f.srv.on("PUT", "/api/projects/p1/network", zervtest::Reply::json(200, R"({"data":{"access_mode":"public"}})"));
  framework::Diagnostics d;
  for (Value callers : {unkSet(), nullSet()}) {
    // Starts the second pass afresh, so that the count of one request holds for it too; the answer
    // is registered again afterwards.
    f.srv.clear();
    f.srv.on("PUT", "/api/projects/p1/network", zervtest::Reply::json(200, R"({"data":{"access_mode":"public"}})"));
    auto r = applyNetwork(f.ctx, f.api, "p1", net(S("public"), unkSet(), callers),
                          current("allowlist", {"10.0.0.1"}, {"a.org"}), d);
    EXPECT_EQ(f.calls().size(), 1u);
    ASSERT_TRUE(r && r->Callers);
    EXPECT_EQ((*r->Callers)[0].Caller, "a.org");  // the callers read before the mode request
  }
  EXPECT_FALSE(d.hasError()) << d.toString();
}

// Mode and ranges are unknown, so no PUT is expected and the refused POST is the single request;
// a.org would have been next to go.
TEST(ProjectNetwork, ApplyFailingAdditionStops) {
  Fake f;
  f.srv.on("POST", "/api/projects/p1/network/callers", zervtest::Reply::json(403, R"({"message":"denied"})"));
  framework::Diagnostics d;
  applyNetwork(f.ctx, f.api, "p1", net(Value::Unknown(Type::String()), unkSet(), strSet({"c.org"})),
               current("internal", {}, {"a.org"}), d);
  ASSERT_EQ(d.errorCount(), 1u);
  EXPECT_EQ(d[0].summary, "Allow caller c.org failed");
  EXPECT_EQ(f.calls().size(), 1u);  // no removal, no final read
}

// A default Network yields empty sets, not null ones, for ranges and callers, whereas the internal
// names become null.
TEST(ProjectNetwork, Value) {
  framework::Diagnostics d;
  EXPECT_TRUE(networkValue(nullptr, d).isNull());
  zerv::Network n;
  auto v = networkValue(&n, d);
  EXPECT_EQ(*v.attribute("access_mode"), S("public"));
  EXPECT_TRUE(v.attribute("internal_name")->isNull());
  EXPECT_TRUE(v.attribute("internal_url")->isNull());
  EXPECT_EQ(*v.attribute("allowed_cidrs"), Value::EmptySet(Type::String()));
  EXPECT_EQ(*v.attribute("callers"), Value::EmptySet(Type::String()));
  EXPECT_FALSE(d.hasError());
}

}  // namespace
}  // namespace provider
