// The framework layer end to end: the test provider driven through the Terraform stand-in, which
// applies Terraform's own checks to every answer.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/framework/msgpack.hpp"
#include "testing/driver/plugin_driver.hpp"

namespace zervtest {
namespace {

#ifdef ZERV_E2E_TERRAFORM_PROVIDER_FWTEST
const char* kProvider = ZERV_E2E_TERRAFORM_PROVIDER_FWTEST;
#else
// A null pointer marks a build without the test provider. SetUp skips on it, so the test bodies of
// this fixture can use kProvider without a check of their own.
const char* kProvider = nullptr;
#endif

// GoogleTest builds a new fixture object for each test, so a test starts with its own empty store
// directory and its own Terraform state. The provider gets the directory through FWTEST_STORE_DIR;
// emptying it from a test stands for deleting the remote objects behind Terraform's back.
class Framework : public ::testing::Test {
 protected:
  // Both the skip and a failed assertion return from SetUp, and GoogleTest then leaves the test
  // body out but still runs TearDown. In those cases store is empty and tf is null.
  void SetUp() override {
    if (!kProvider) GTEST_SKIP() << "test provider not built";
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/fwtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    store = tmpl;
    tf = std::make_unique<Terraform>(Terraform::Options{
        .binary = kProvider, .providerSource = "registry.terraform.io/zerv/fwtest", .env = {{"FWTEST_STORE_DIR", store}}});
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed mkdtemp, when no directory was made and there is
    // nothing to remove.
    if (!store.empty()) std::filesystem::remove_all(store);
  }

  static std::string texts(const Diagnostics& d) { return d.toString(); }
  // Looks at errors alone, so an answer with warnings passes. The expectation does not end the
  // test, and the plugin logs are fetched only when it fails.
  void ok(const Diagnostics& d) { EXPECT_FALSE(d.hasError()) << texts(d) << "\nplugin logs:\n" << tf->pluginLogs(); }

  // The resource name is fixed to "a", which is why the tests address the object as
  // fwtest_thing.a.
  static Configuration thing(const std::string& body) { return Configuration{.resources = {{"fwtest_thing", "a", body}}}; }
  Value attr(const std::string& address, const Path& p) {
    // A path that leads to no value gives a default Value instead of dereferencing an empty
    // result.
    auto v = framework::valueAt(tf->stateValue(address), p);
    return v ? *v : Value();
  }
  // The test provider keeps one directory entry for each remote object, so the count shows what
  // exists remotely whatever the state says: 1 after a replacement, 0 after a destroy.
  std::size_t remoteObjects() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(store)) {
      (void)e;
      ++n;
    }
    return n;
  }

  std::string store;
  std::unique_ptr<Terraform> tf;
};

TEST_F(Framework, CreateNoChangeUpdateReplaceDestroy) {
  // Neither size, mode nor the rule's protocol is written here, so the values 3, "fast" and "tcp"
  // expected below can only come from the provider's defaults.
  Configuration cfg = thing(R"({"name": "web", "tags": {"env": "dev"}, "rules": [{"port": 80}]})");
  ok(tf->apply(cfg));
  // Kept for the whole test: the update must leave this id alone and the replacement must give
  // another one.
  Value id = attr("fwtest_thing.a", Path::Root("id"));
  ASSERT_TRUE(id.isKnown());
  // Defaults, also inside nested objects; computed values filled.
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("size")), Value::NumberIntVal(3));
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("mode")), Value::StringVal("fast"));
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("rules").at(0).attribute("protocol")), Value::StringVal("tcp"));
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("revision")), Value::NumberIntVal(1));

  // Nothing changed: an empty plan (no perpetual diff from defaults or computed values).
  Plan same = tf->plan(cfg);
  ok(same.diagnostics);
  // A resource without changes is still listed in the plan, with the action NoOp, so a missing
  // entry would be a fault of its own and not a sign of an empty plan.
  ASSERT_NE(same.find("fwtest_thing.a"), nullptr);
  EXPECT_EQ(actionName(same.find("fwtest_thing.a")->action), "NoOp");

  // Update in place: unconfigured computed values without a keep-state rule become unknown.
  Configuration upd = thing(R"({"name": "web", "tags": {"env": "prod"}, "rules": [{"port": 80}]})");
  Plan p = tf->plan(upd);
  ok(p.diagnostics);
  const Change* ch = p.find("fwtest_thing.a");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(actionName(ch->action), "Update");
  EXPECT_TRUE(framework::valueAt(ch->after, Path::Root("status"))->isUnknown());
  EXPECT_EQ(*framework::valueAt(ch->after, Path::Root("id")), id);  // UseStateForUnknown
  ok(tf->apply(upd));
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("id")), id);
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("tags").key("env")), Value::StringVal("prod"));
  // The revision goes up with the update in place, from 1 to 2, which shows that the provider
  // really handled an update and the state took its answer.
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("revision")), Value::NumberIntVal(2));
  EXPECT_TRUE(tf->plan(upd).empty());

  // A RequiresReplace attribute: replace, with a new id.
  Configuration rep = thing(R"({"name": "api", "tags": {"env": "prod"}, "rules": [{"port": 80}]})");
  Plan rp = tf->plan(rep);
  ok(rp.diagnostics);
  ASSERT_NE(rp.find("fwtest_thing.a"), nullptr);
  EXPECT_EQ(actionName(rp.find("fwtest_thing.a")->action), "DeleteThenCreate");
  // Compared with the state after the update, only the name differs ("web" to "api"), so exactly
  // one path may ask for the replacement.
  ASSERT_EQ(rp.find("fwtest_thing.a")->requiresReplace.size(), 1u);
  EXPECT_EQ(rp.find("fwtest_thing.a")->requiresReplace[0].toString(), ".name");
  ok(tf->apply(rep));
  EXPECT_NE(attr("fwtest_thing.a", Path::Root("id")), id);
  // Two entries here would mean that the replacement left the old object behind.
  EXPECT_EQ(remoteObjects(), 1u);
  EXPECT_TRUE(tf->plan(rep).empty());

  ok(tf->destroy(rep));
  EXPECT_TRUE(tf->state().empty());
  EXPECT_EQ(remoteObjects(), 0u);
}

TEST_F(Framework, ImportAndRefreshAfterOutsideDeletion) {
  // Size 7 differs from the default 3, so the check after the import can tell a value read from
  // the store from one filled in by default.
  Configuration cfg = thing(R"({"name": "imported", "size": 7})");
  ok(tf->apply(cfg));
  Value before = tf->stateValue("fwtest_thing.a");
  // The id has to be read before the state is cleared. Clearing touches only Terraform's record;
  // the object stays in the store, so the same id serves for both successful imports.
  std::string id = attr("fwtest_thing.a", Path::Root("id")).asString();
  tf->state().clear();  // as after "terraform state rm"
  ok(tf->importResource(cfg, "fwtest_thing.a", id));
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("name")), Value::StringVal("imported"));
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("size")), Value::NumberIntVal(7));
  EXPECT_TRUE(tf->plan(cfg).empty()) << "the imported object matches its configuration";

  // Import of an id that does not exist, of an empty id, and of a resource without import.
  tf->state().clear();
  // Terraform refuses to import over an address it already holds, so the state was cleared first;
  // otherwise the error could come from there and not from the unknown id.
  Diagnostics gone = tf->importResource(cfg, "fwtest_thing.a", "no-such-id");
  ASSERT_TRUE(gone.hasError());
  EXPECT_EQ(gone.errors()[0].summary, "Cannot import non-existent remote object");
  Diagnostics empty = tf->importResource(cfg, "fwtest_thing.a", "");
  ASSERT_TRUE(empty.hasError());
  EXPECT_EQ(empty.errors()[0].summary, "Invalid import id");
  Configuration plain{.resources = {{"fwtest_plain", "p", R"({"value": "v"})"}}};
  Diagnostics noImport = tf->importResource(plain, "fwtest_plain.p", "x");
  ASSERT_TRUE(noImport.hasError());
  EXPECT_EQ(noImport.errors()[0].summary, "Resource Import Not Implemented");
  EXPECT_EQ(noImport.errors()[0].detail,
            "This resource does not support import. Please contact the provider developer for additional information.");

  // Deleted outside Terraform: refresh forgets it, and the plan creates it again.
  ok(tf->importResource(cfg, "fwtest_thing.a", id));
  // The directory is emptied by removing it and making it again under the same path, because the
  // provider was given that path in its environment.
  std::filesystem::remove_all(store);
  std::filesystem::create_directory(store);
  Plan p = tf->plan(cfg);
  ok(p.diagnostics);
  ASSERT_NE(p.find("fwtest_thing.a"), nullptr);
  EXPECT_EQ(actionName(p.find("fwtest_thing.a")->action), "Create");
  // The plan above has to notice the loss by itself. This step checks the other half, that a
  // refresh takes the address out of the stored state.
  ok(tf->refresh(cfg));
  EXPECT_FALSE(tf->state().contains("fwtest_thing.a"));
}

TEST_F(Framework, WriteOnlyValues) {
  // Three attributes work together: secret_wo carries the secret and is not stored, secret_hash is
  // the computed trace it leaves in the state, and secret_version is the stored number whose
  // change triggers an update.
  Configuration cfg = thing(R"({"name": "wo", "secret_wo": "hunter22", "secret_version": 1})");
  ok(tf->apply(cfg));
  EXPECT_TRUE(attr("fwtest_thing.a", Path::Root("secret_wo")).isNull()) << "never stored";
  Value hash = attr("fwtest_thing.a", Path::Root("secret_hash"));
  ASSERT_TRUE(hash.isKnown());
  EXPECT_NE(hash.asString(), "");
  EXPECT_TRUE(tf->plan(cfg).empty()) << "a write-only value causes no diff by itself";
  // Another secret with the same version: nothing to do.
  EXPECT_TRUE(tf->plan(thing(R"({"name": "wo", "secret_wo": "other-secret", "secret_version": 1})")).empty());
  // A new version sends the secret again.
  Configuration v2 = thing(R"({"name": "wo", "secret_wo": "other-secret", "secret_version": 2})");
  Plan p = tf->plan(v2);
  ok(p.diagnostics);
  EXPECT_EQ(actionName(p.find("fwtest_thing.a")->action), "Update");
  ok(tf->apply(v2));
  // The secret itself cannot be read back, so a hash other than the first one is the evidence that
  // the new secret reached the provider.
  EXPECT_NE(attr("fwtest_thing.a", Path::Root("secret_hash")), hash);
  EXPECT_TRUE(tf->plan(v2).empty());

  // Terraform before 1.11 cannot send write-only values.
  Terraform old(Terraform::Options{.binary = kProvider,
                                   .providerSource = "registry.terraform.io/zerv/fwtest",
                                   .writeOnlyAttributesAllowed = false,
                                   .env = {{"FWTEST_STORE_DIR", store}}});
  // The same configuration was applied by tf above without an error, so the refusal here comes
  // from writeOnlyAttributesAllowed being off.
  Diagnostics d = old.validate(cfg);
  ASSERT_TRUE(d.hasError()) << texts(d);
  EXPECT_EQ(d.errors()[0].summary, "WriteOnly Attribute Not Allowed");
  EXPECT_NE(d.errors()[0].detail.find("secret_wo"), std::string::npos) << d.errors()[0].detail;
  // A version without a secret is a warning on its path.
  Diagnostics w = tf->validate(thing(R"({"name": "wo", "secret_version": 3})"));
  ok(w);
  // The helper ok accepts warnings, so the warning has to be counted separately; the assertion
  // also guards the index 0 below.
  ASSERT_EQ(w.warningCount(), 1u);
  EXPECT_EQ(w.warnings()[0].path->toString(), ".secret_version");
}

TEST_F(Framework, DiagnosticsCarryPaths) {
  struct Case {
    const char* name;
    std::string body;
    std::string summary;
    std::string path;
  };
  // Each body breaks one rule, and the path must name the exact place. Indexes count from zero:
  // with ports 80 and 0 the first rule is valid, so the error belongs to .rules[1].port, and a
  // path that lost its index would not match. Port 22 passes the range check that refuses 0 and is
  // turned down by ValidateConfig instead.
  std::vector<Case> cases = {
      {"validator on a list element attribute", R"({"name": "ok", "rules": [{"port": 80}, {"port": 0}]})",
       "Invalid Attribute Value", ".rules[1].port"},
      {"ValidateConfig on a path", R"({"name": "ok", "rules": [{"port": 80}, {"port": 22}]})", "Port not allowed",
       ".rules[1].port"},
      {"one-of", R"({"name": "ok", "mode": "medium"})", "Invalid Attribute Value Match", ".mode"},
      {"regex", R"({"name": "Bad Name"})", "Invalid Attribute Value Match", ".name"},
      {"length", R"({"name": ""})", "Invalid Attribute Value Length", ".name"},
      {"map keys", R"({"name": "ok", "tags": {"UP": "x"}})", "Invalid Attribute Value Match", ".tags[\"UP\"]"},
      {"conflicting", R"({"name": "ok", "amount": 1, "ports": [1]})", "Invalid Attribute Combination", ".amount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics d = tf->validate(thing(c.body));
    EXPECT_TRUE(d.hasError()) << c.body;
    if (!d.hasError()) continue;
    bool found = false;
    for (const auto& e : d.errors()) {
      // An answer may hold further errors, so one that matches in both summary and path is enough.
      // The path is optional and is tested before it is read.
      found = found || (e.summary == c.summary && e.path && e.path->toString() == c.path);
    }
    EXPECT_TRUE(found) << texts(d);
  }
  // Unknown values get no verdict from validators.
  ok(tf->validate(thing(R"({"name": "${unknown}", "mode": "${unknown}", "rules": [{"port": "${unknown}"}]})")));
  // A provider error on a path, during configure.
  Configuration badToken = thing(R"({"name": "ok"})");
  // The resource body is valid, so the error can only come from the provider block. It shows up in
  // the plan because the provider is configured before it can plan.
  badToken.provider = R"({"token": "bad"})";
  Plan p = tf->plan(badToken);
  ASSERT_TRUE(p.diagnostics.hasError());
  EXPECT_EQ(p.diagnostics.errors()[0].summary, "Invalid token");
  EXPECT_EQ(p.diagnostics.errors()[0].path->toString(), ".token");
}

TEST_F(Framework, UnknownPropagationAndDataSource) {
  // Both b and the data source refer to the resource a, so a has to be created first. Its id is
  // unknown until then, while its name is written in the configuration.
  Configuration cfg{.resources = {{"fwtest_thing", "a", R"({"name": "source"})"},
                                  {"fwtest_plain", "b", R"({"value": "${fwtest_thing.a.id}"})"}},
                    .data = {{"fwtest_thing", "d", R"({"name": "${fwtest_thing.a.name}"})"}}};
  Plan p = tf->plan(cfg);
  ok(p.diagnostics);
  const Change* b = p.find("fwtest_plain.b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(framework::valueAt(b->after, Path::Root("value"))->isUnknown()) << "known after apply";
  ok(tf->apply(cfg));
  EXPECT_EQ(attr("fwtest_plain.b", Path::Root("value")), attr("fwtest_thing.a", Path::Root("id")));
  // The data source (same type name as the resource) reads the created thing.
  ASSERT_TRUE(tf->dataValues().contains("data.fwtest_thing.d"));
  const Value& d = tf->dataValues().at("data.fwtest_thing.d");
  EXPECT_EQ(*d.get("id"), attr("fwtest_thing.a", Path::Root("id")));
  // The configuration of a sets no size; the data source has to return the default that was stored
  // with the object.
  EXPECT_EQ(*d.get("size"), Value::NumberIntVal(3));
  EXPECT_TRUE(tf->plan(cfg).empty());
  // A data source for a missing thing reports on its argument.
  Diagnostics missing = tf->refresh(Configuration{.data = {{"fwtest_thing", "x", R"({"name": "nope"})"}}});
  ASSERT_TRUE(missing.hasError());
  EXPECT_EQ(missing.errors()[0].summary, "Thing not found");
  EXPECT_EQ(missing.errors()[0].path->toString(), ".name");
}

TEST_F(Framework, ExactNumbersRoundTrip) {
  // 12.345 has no exact binary form, so a conversion through a double on the way to the store or
  // back could show up as other digits or as a diff.
  Configuration cfg = thing(R"({"name": "money", "amount": 12.345})");
  ok(tf->apply(cfg));
  EXPECT_EQ(attr("fwtest_thing.a", Path::Root("amount")).asNumber().toString(), "12.345");
  EXPECT_TRUE(tf->plan(cfg).empty()) << "no diff from a float64 round trip";
  ok(tf->refresh(cfg));
  EXPECT_TRUE(tf->plan(cfg).empty());
  // Bounds are exact: 1000000 passes, a hair above fails.
  ok(tf->validate(thing(R"({"name": "money", "amount": 1000000})")));
  // The number is written as a JSON string and converted to the attribute's number type, so its
  // digits do not pass through a JSON number parser.
  EXPECT_TRUE(tf->validate(thing(R"({"name": "money", "amount": "1000000.0000001"})")).hasError());
}

TEST_F(Framework, FailedCreateIsTaintedAndReplaced) {
  // The name steers the test provider: it saves the object and then reports an error, which leaves
  // a remote object whose create failed.
  Configuration cfg = thing(R"({"name": "fail-after-save-1"})");
  Diagnostics d = tf->apply(cfg);
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Thing not ready");
  ASSERT_TRUE(tf->state().contains("fwtest_thing.a")) << "a created object is kept, tainted";
  EXPECT_TRUE(tf->state().at("fwtest_thing.a").tainted);
  Plan p = tf->plan(cfg);
  ok(p.diagnostics);
  // The configuration is the same as before, so the taint alone turns the plan into a replacement.
  EXPECT_EQ(actionName(p.find("fwtest_thing.a")->action), "DeleteThenCreate");
}

TEST_F(Framework, DestroyRefusedByModifyPlan) {
  Configuration cfg = thing(R"({"name": "protected-x"})");
  ok(tf->apply(cfg));
  Diagnostics d = tf->destroy(cfg);
  ASSERT_TRUE(d.hasError());
  EXPECT_EQ(d.errors()[0].summary, "Thing is protected");
  EXPECT_TRUE(tf->state().contains("fwtest_thing.a"));
  // The refusal comes before anything is deleted, so both the state entry and the remote object
  // are still there. TearDown can clean up all the same, since it removes the directory without
  // asking the provider.
  EXPECT_EQ(remoteObjects(), 1u);
}

// A create that waits for its context: StopProvider (Ctrl-C) and a cancelled call both end it.
TEST_F(Framework, CancellationEndsWaitingCalls) {
  // This test talks to the process directly instead of through tf, because it needs its own call
  // contexts to cancel one call and to keep several open at once.
  auto proc = PluginProcess::start(PluginOptions{.binary = kProvider, .env = {{"FWTEST_STORE_DIR", store}}});
  ASSERT_TRUE(proc) << proc.error().message();
  auto& p = **proc;
  // A gRPC ClientContext serves a single call, which is why each call in this test makes its own.
  grpc::ClientContext sctx;
  tfplugin6::GetProviderSchema::Response sresp;
  ASSERT_TRUE(p.provider().GetProviderSchema(&sctx, tfplugin6::GetProviderSchema::Request(), &sresp).ok());
  auto schema = decodeSchema(sresp.resource_schemas().at("fwtest_thing"));
  auto prov = decodeSchema(sresp.provider());
  ASSERT_TRUE(schema && prov);
  Type t = schema->block.impliedType();
  {
    grpc::ClientContext ctx;
    tfplugin6::ConfigureProvider::Request req;
    // A provider block with all attributes null stands for an empty provider configuration. It is
    // encoded with the provider's own schema type, as the resource values below are with t.
    req.mutable_config()->set_msgpack(*framework::encodeMsgpack(allBlockAttributesNull(prov->block), prov->block.impliedType()));
    tfplugin6::ConfigureProvider::Response resp;
    ASSERT_TRUE(p.provider().ConfigureProvider(&ctx, req, &resp).ok());
  }
  // Builds by hand the request Terraform would send for a create. It only reads the decoded schema
  // and t, so the three threads below can call it at the same time.
  auto createReq = [&](const std::string& name) {
    Value::Attributes attrs = allBlockAttributesNull(schema->block).attributes();
    attrs["name"] = Value::StringVal(name);
    // The configuration is taken before the planned values are added, so it holds the name alone.
    // The plan then gets the defaults, size 3 and mode "fast", and unknown for what the provider
    // computes: id, secret_hash, status and revision.
    Value config = Value::ObjectVal(attrs);
    attrs["id"] = Value::Unknown(Type::String());
    attrs["size"] = Value::NumberIntVal(3);
    attrs["mode"] = Value::StringVal("fast");
    attrs["secret_hash"] = Value::Unknown(Type::String());
    attrs["status"] = Value::Unknown(Type::String());
    attrs["revision"] = Value::Unknown(Type::Number());
    tfplugin6::ApplyResourceChange::Request req;
    req.set_type_name("fwtest_thing");
    // The byte 0xc0 is nil in msgpack. A null prior state is what makes the apply a create.
    req.mutable_prior_state()->set_msgpack(std::string("\xc0", 1));
    req.mutable_planned_state()->set_msgpack(*framework::encodeMsgpack(Value::ObjectVal(attrs), t));
    req.mutable_config()->set_msgpack(*framework::encodeMsgpack(config, t));
    return req;
  };
  // A call the client cancels ends.
  {
    grpc::ClientContext ctx;
    tfplugin6::ApplyResourceChange::Response resp;
    // The create below blocks this thread, so the cancel has to come from another one. The twenty
    // schema calls serve as a delay without a sleep, giving the create time to reach the provider;
    // their results do not matter.
    std::thread canceller([&] {
      for (int i = 0; i < 20; ++i) {
        grpc::ClientContext c;
        tfplugin6::GetProviderSchema::Response r;
        (void)p.provider().GetProviderSchema(&c, tfplugin6::GetProviderSchema::Request(), &r);
      }
      ctx.TryCancel();
    });
    auto st = p.provider().ApplyResourceChange(&ctx, createReq("slow-cancel"), &resp);
    // The thread uses ctx by reference, so it must end before the scope does.
    canceller.join();
    EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);
  }
  // Three waiting calls at once (calls are not serialised); StopProvider ends those in flight.
  std::atomic<int> ended{0};
  std::vector<std::thread> waiting;
  // Sized in advance so that each thread writes its own element; no element moves and no lock is
  // needed.
  std::vector<std::string> summaries(3);
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop goes on changing i; the other captures
    // outlive the threads, which are joined below.
    waiting.emplace_back([&, i] {
      grpc::ClientContext ctx;
      tfplugin6::ApplyResourceChange::Response resp;
      auto st = p.provider().ApplyResourceChange(&ctx, createReq("slow-" + std::to_string(i)), &resp);
      if (st.ok() && resp.diagnostics_size() > 0) summaries[static_cast<std::size_t>(i)] = resp.diagnostics(0).summary();
      ++ended;
    });
  }
  // A stop ends the calls in flight, and a create may arrive just after one and go on waiting. The
  // stop is therefore repeated until all three threads have counted themselves as ended.
  while (ended.load() < 3) {
    grpc::ClientContext stopCtx;
    stopCtx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    tfplugin6::StopProvider::Response stop;
    ASSERT_TRUE(p.provider().StopProvider(&stopCtx, tfplugin6::StopProvider::Request(), &stop).ok());
    // These calls space out the stops, again in place of a sleep.
    for (int i = 0; i < 5; ++i) {
      grpc::ClientContext c;
      tfplugin6::GetProviderSchema::Response r;
      (void)p.provider().GetProviderSchema(&c, tfplugin6::GetProviderSchema::Request(), &r);
    }
  }
  for (auto& th : waiting) th.join();
  // A thread whose call failed or brought no diagnostics leaves its summary empty, which fails
  // here.
  for (const auto& s : summaries) EXPECT_EQ(s, "Create interrupted");
  EXPECT_TRUE(p.close().exited) << p.stderrText();
}

}  // namespace
}  // namespace zervtest

namespace zervtest {
namespace {

// State written by an older provider version: the JSON is decoded into the current schema, attributes
// the schema no longer has are dropped, numbers stay exact, the answer is msgpack.
TEST(FrameworkUpgrade, RawJSONStateIntoTheCurrentSchema) {
#ifndef ZERV_E2E_TERRAFORM_PROVIDER_FWTEST
  GTEST_SKIP() << "test provider not built";
#else
  auto p = PluginProcess::start(PluginOptions{.binary = ZERV_E2E_TERRAFORM_PROVIDER_FWTEST});
  ASSERT_TRUE(p) << p.error().message();
  grpc::ClientContext sctx;
  tfplugin6::GetProviderSchema::Response sresp;
  ASSERT_TRUE((*p)->provider().GetProviderSchema(&sctx, tfplugin6::GetProviderSchema::Request(), &sresp).ok());
  auto schema = decodeSchema(sresp.resource_schemas().at("fwtest_thing"));
  ASSERT_TRUE(schema);
  grpc::ClientContext ctx;
  tfplugin6::UpgradeResourceState::Request req;
  req.set_type_name("fwtest_thing");
  req.set_version(0);
  // "gone" is the attribute the current schema lacks, and secret_wo and settings are absent from
  // the old JSON, so they must come out as null. The amount 12.345 checks that the number is not
  // rounded.
  req.mutable_raw_state()->set_json(
      R"({"id":"t-1","name":"old","size":3,"mode":"fast","amount":12.345,"tags":{"env":"prod"},"gone":"x","rules":[{"port":80,"protocol":"tcp"}]})");
  tfplugin6::UpgradeResourceState::Response resp;
  ASSERT_TRUE((*p)->provider().UpgradeResourceState(&ctx, req, &resp).ok());
  // The status checked above covers the call itself; errors of the provider travel inside the
  // response and need this check.
  ASSERT_EQ(resp.diagnostics_size(), 0) << resp.DebugString();
  ASSERT_FALSE(resp.upgraded_state().msgpack().empty()) << "answered in msgpack";
  auto v = framework::decodeMsgpack(resp.upgraded_state().msgpack(), schema->block.impliedType());
  ASSERT_TRUE(v) << v.error().message();
  // Stored state has no unknown values, so the missing attributes must be filled with null and not
  // with unknown.
  EXPECT_TRUE(v->isWhollyKnown());
  EXPECT_EQ(*v->get("id"), Value::StringVal("t-1"));
  EXPECT_EQ(v->get("amount")->asNumber().toString(), "12.345");
  EXPECT_TRUE(v->get("secret_wo")->isNull());
  EXPECT_TRUE(v->get("settings")->isNull());
  EXPECT_EQ(*framework::valueAt(*v, Path::Root("rules").at(0).attribute("port")), Value::NumberIntVal(80));
#endif
}

}  // namespace
}  // namespace zervtest
