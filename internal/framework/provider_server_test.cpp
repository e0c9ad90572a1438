// The plan/apply/read/import/upgrade pipeline and validation, driven through ProviderServer on protocol
// messages with resources built in the test.
#include "internal/framework/provider_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/framework/msgpack.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/validator.hpp"

namespace framework {
namespace {

using V = Value;

// A resource whose behaviour each test plugs in.
struct Hooks {
  // HookResource::Schema calls this hook with no check for an empty function, while the hooks for
  // operations are tested first. It therefore has to be set before the server asks for a schema,
  // and the fixture's SetUp does that.
  std::function<schema::Schema()> schema;
  // An empty operation hook makes the matching method do nothing, so the response goes back to the
  // server just as the server prepared it. A test fills in only the operations whose effect it
  // wants to see.
  std::function<void(const resource::CreateRequest&, resource::CreateResponse&)> create;
  std::function<void(const resource::ReadRequest&, resource::ReadResponse&)> read;
  std::function<void(const resource::UpdateRequest&, resource::UpdateResponse&)> update;
  std::function<void(const resource::DeleteRequest&, resource::DeleteResponse&)> del;
  std::function<void(const resource::ModifyPlanRequest&, resource::ModifyPlanResponse&)> modifyPlan;
  std::function<void(const resource::ValidateConfigRequest&, resource::ValidateConfigResponse&)> validate;
  std::vector<std::shared_ptr<const ConfigValidator>> configValidators;
  // Not owned. When set, it must point to an object that outlives the server calls made while it
  // is set; null turns the recording off.
  std::any* seenProviderData = nullptr;
  // Not owned, and incremented without a lock. Null turns counting off, which a test has to do
  // before it plans from several threads.
  int* modifyPlanCalls = nullptr;
};

// Implements the plain Resource interface by forwarding to the shared Hooks. The hooks are looked
// up at call time, so a test can swap one between two server calls and the next call uses the new
// one. It lacks the optional interfaces that FullResource adds, which lets the import test ask for
// a type that cannot be imported.
class HookResource : public Resource {
 public:
  HookResource(std::string name, std::shared_ptr<Hooks> h) : name_(std::move(name)), h_(std::move(h)) {}
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    // The provider reports the type name "t", so the name "thing" becomes "t_thing" and "plain"
    // becomes "t_plain". The requests in the tests use these full names.
    resp.typeName = req.providerTypeName + "_" + name_;
  }
  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    resp.schema = h_->schema();
  }
  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse&) override {
    // Copies the std::any into the test's variable, overwriting what an earlier Configure call
    // stored there.
    if (h_->seenProviderData) *h_->seenProviderData = req.providerData;
  }
  void Create(const base::Context&, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    if (h_->create) h_->create(req, resp);
  }
  void Read(const base::Context&, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    if (h_->read) h_->read(req, resp);
  }
  void Update(const base::Context&, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    if (h_->update) h_->update(req, resp);
  }
  void Delete(const base::Context&, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    if (h_->del) h_->del(req, resp);
  }

 protected:
  std::string name_;
  // Shared with the fixture and the provider. Resource objects come from factories and may be
  // short-lived, so anything a test wants to observe across calls has to live in Hooks, not in the
  // resource.
  std::shared_ptr<Hooks> h_;
};

// Adds the optional interfaces on top of HookResource: import, plan modification and both forms of
// config validation. It has no state upgrader, so the upgrade tests on "t_thing" rely on the
// server decoding the stored JSON with the current schema.
class FullResource final : public HookResource,
                           public ResourceWithImportState,
                           public ResourceWithModifyPlan,
                           public ResourceWithValidateConfig,
                           public ResourceWithConfigValidators {
 public:
  using HookResource::HookResource;
  void ImportState(const base::Context& ctx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    // Puts the import ID into the "id" attribute and leaves the other attributes alone. Importing
    // "i-42" gives an object with id "i-42" and a null name.
    resource::ImportStatePassthroughID(ctx, Path::Root("id"), req, resp);
  }
  void ModifyPlan(const base::Context&, const resource::ModifyPlanRequest& req, resource::ModifyPlanResponse& resp) override {
    // Counted before the hook is checked, so a test that installs no modifyPlan hook can still
    // assert how often the method ran.
    if (h_->modifyPlanCalls) ++*h_->modifyPlanCalls;
    if (h_->modifyPlan) h_->modifyPlan(req, resp);
  }
  void ValidateConfig(const base::Context&, const resource::ValidateConfigRequest& req,
                      resource::ValidateConfigResponse& resp) override {
    if (h_->validate) h_->validate(req, resp);
  }
  std::vector<std::shared_ptr<const ConfigValidator>> ConfigValidators(const base::Context&) override {
    return h_->configValidators;
  }
};

// The provider behind the fixture's server. It offers the same Hooks through two resource types,
// one with the optional interfaces and one without, so that tests can compare how the server
// treats them.
class TestProvider final : public Provider {
 public:
  explicit TestProvider(std::shared_ptr<Hooks> h) : h_(std::move(h)) {}
  void Metadata(const base::Context&, const provider::MetadataRequest&, provider::MetadataResponse& resp) override {
    resp.typeName = "t";
    resp.version = "1.0.0";
  }
  void Schema(const base::Context&, const provider::SchemaRequest&, provider::SchemaResponse& resp) override {
    // The schema test reads this attribute by index 0 and expects it to be sensitive; another
    // attribute placed before it would break that check.
    resp.schema.attributes = {schema::String("token").optional().sensitive()};
  }
  void Configure(const base::Context&, const provider::ConfigureRequest&, provider::ConfigureResponse& resp) override {
    // Stored as a std::string on purpose of type: the reader uses any_cast<std::string>, which
    // needs the exact type. A bare literal would be held as const char* and the cast would throw.
    resp.resourceData = std::string("client");
  }
  std::vector<ResourceFactory> Resources(const base::Context&) override {
    // The lambdas capture this local copy rather than the provider's this pointer. Each factory
    // then keeps the Hooks alive by itself and stays valid even if the provider object is
    // destroyed first.
    auto h = h_;
    return {[h] { return std::make_unique<FullResource>("thing", h); },
            [h] { return std::make_unique<HookResource>("plain", h); }};
  }
  std::vector<DataSourceFactory> DataSources(const base::Context&) override { return {}; }

 private:
  std::shared_ptr<Hooks> h_;
};

// id (C, USFU), name (R, RR), size (O+C default 3), note (O+C), secret_wo (O, WO), status (C),
// amount (O float64), setting single nested {mode O+C default "a", port R, ref C}.
schema::Schema thingSchema() {
  return schema::Schema{
      .attributes = {
          schema::String("id").computed().planModifiers(stringplanmodifier::UseStateForUnknown()),
          schema::String("name").required().planModifiers(stringplanmodifier::RequiresReplace()),
          schema::Int64("size").optional().computed().defaultValue(int64default::StaticInt64(3)),
          schema::String("note").optional().computed(),
          schema::String("secret_wo").optional().sensitive().writeOnly(),
          schema::String("status").computed(),
          schema::Float64("amount").optional(),
          schema::SingleNested("setting",
                               {
                                   schema::String("mode").optional().computed().defaultValue(
                                       stringdefault::StaticString("a")),
                                   schema::Int64("port").required(),
                                   schema::String("ref").computed(),
                               })
              .optional(),
      }};
}

// Written by hand, so it has to be kept in step with the nested "setting" attributes in
// thingSchema: the same names, with the Int64 port as a number. Tests use it to build values for
// that attribute.
Type settingType() {
  return Type::Object({{"mode", Type::String()}, {"port", Type::Number()}, {"ref", Type::String()}});
}
// Derived from the schema so that the test's encoder and decoder follow any change made to
// thingSchema.
Type thingType() { return thingSchema().type(); }

// Attributes left out of the list count as null. A config without "amount", for example, leads to
// a plan in which amount is null.
V obj(Value::Attributes a) { return V::ObjectVal(thingType(), std::move(a)); }

// Encodes against thingType and dereferences the result without a check, so the value must fit
// that type. A test that wants to send a value of another type has to call encodeMsgpack itself.
tfplugin6::DynamicValue dv(const V& v) {
  tfplugin6::DynamicValue out;
  out.set_msgpack(*encodeMsgpack(v, thingType()));
  return out;
}
// A decoding failure is recorded as a test failure with the error text, and a default value is
// returned in place of dereferencing an empty result.
V undv(const tfplugin6::DynamicValue& d) {
  auto v = decodeMsgpack(d.msgpack(), thingType());
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
  return v ? *v : V();
}

// Joins summary and detail with " | ", one diagnostic per line. Tests search this text, and one
// search string spans the separator to tie a summary to its own detail.
std::string summaries(const google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>& d) {
  std::string out;
  for (const auto& x : d) out += x.summary() + " | " + x.detail() + "\n";
  return out;
}

// Drives a real ProviderServer in process with protobuf messages. GoogleTest builds a new fixture
// for each test, so hooks, call counter and server start fresh and a hook set in one test cannot
// leak into another.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks = std::make_shared<Hooks>();
    hooks->schema = thingSchema;
    hooks->modifyPlanCalls = &modifyPlanCalls;
    // The factory captures a copy of the shared_ptr, so it and the test hold the same Hooks
    // object. Changing hooks->create later is seen by the server, but assigning a new object to
    // the hooks member would not be.
    auto h = hooks;
    server = std::make_unique<ProviderServer>([h] { return std::make_unique<TestProvider>(h); });
  }

  // Sends the three objects Terraform sends when planning. The nulls choose the case: a null prior
  // plans a create, a null proposed state plans a destroy, and two objects plan an update. The
  // prior private data goes along as raw bytes.
  tfplugin6::PlanResourceChange::Response plan(const V& prior, const V& proposed, const V& config,
                                               const std::string& priv = "") {
    tfplugin6::PlanResourceChange::Request req;
    req.set_type_name("t_thing");
    *req.mutable_prior_state() = dv(prior);
    *req.mutable_proposed_new_state() = dv(proposed);
    *req.mutable_config() = dv(config);
    req.set_prior_private(priv);
    tfplugin6::PlanResourceChange::Response resp;
    server->PlanResourceChange(ctx, req, &resp);
    return resp;
  }
  // Here too the nulls choose the operation: a null prior runs Create, a null planned state runs
  // Delete, and two objects run Update.
  tfplugin6::ApplyResourceChange::Response apply(const V& prior, const V& planned, const V& config,
                                                 const std::string& priv = "") {
    tfplugin6::ApplyResourceChange::Request req;
    req.set_type_name("t_thing");
    *req.mutable_prior_state() = dv(prior);
    *req.mutable_planned_state() = dv(planned);
    *req.mutable_config() = dv(config);
    req.set_planned_private(priv);
    tfplugin6::ApplyResourceChange::Response resp;
    server->ApplyResourceChange(ctx, req, &resp);
    return resp;
  }
  // The flag plays the part of the client capability by which Terraform says it supports
  // write-only attributes; passing false imitates a Terraform too old for them.
  tfplugin6::ValidateResourceConfig::Response validate(const V& config, bool writeOnlyAllowed = true) {
    tfplugin6::ValidateResourceConfig::Request req;
    req.set_type_name("t_thing");
    *req.mutable_config() = dv(config);
    req.mutable_client_capabilities()->set_write_only_attributes_allowed(writeOnlyAllowed);
    tfplugin6::ValidateResourceConfig::Response resp;
    server->ValidateResourceConfig(ctx, req, &resp);
    return resp;
  }

  base::Context ctx;
  std::shared_ptr<Hooks> hooks;
  int modifyPlanCalls = 0;
  // Declared last, so it is destroyed first, while the counter that Hooks points to still exists.
  std::unique_ptr<ProviderServer> server;
};

// Builds the same value as obj; the separate name marks the places where the object is a
// configuration and not a state or a plan.
V cfgWith(Value::Attributes a) { return obj(std::move(a)); }

TEST_F(ServerTest, SchemaIsEncodedWithNestingFlagsAndCapabilities) {
  tfplugin6::GetProviderSchema::Response resp;
  server->GetProviderSchema(ctx, {}, &resp);
  ASSERT_EQ(resp.diagnostics_size(), 0) << summaries(resp.diagnostics());
  EXPECT_TRUE(resp.server_capabilities().plan_destroy());
  // This tells Terraform that it may skip GetProviderSchema on a server instance. The server must
  // therefore cope with other calls arriving first, and the remaining tests do exactly that by
  // planning or validating on a fresh server.
  EXPECT_TRUE(resp.server_capabilities().get_provider_schema_optional());
  ASSERT_TRUE(resp.resource_schemas().contains("t_thing"));
  ASSERT_TRUE(resp.resource_schemas().contains("t_plain"));
  EXPECT_TRUE(resp.provider().block().attributes(0).sensitive());
  const auto& block = resp.resource_schemas().at("t_thing").block();
  std::map<std::string, tfplugin6::Schema::Attribute> byName;
  for (const auto& a : block.attributes()) byName[a.name()] = a;
  // The type travels as JSON, so the quotes are part of the expected bytes.
  EXPECT_EQ(byName["size"].type(), "\"number\"");
  EXPECT_TRUE(byName["size"].optional() && byName["size"].computed());
  EXPECT_TRUE(byName["secret_wo"].write_only());
  // Declared sensitive as well, but Terraform never holds a write-only value: marked sensitive it would
  // add a second sensitive path to every object (Terraform adds one itself only where a sensitive value
  // feeds it).
  EXPECT_FALSE(byName["secret_wo"].sensitive());
  // In the protocol an attribute carries either a type or a nested_type. A nested attribute must
  // leave type empty, and its three children appear in nested_type.
  EXPECT_TRUE(byName["setting"].type().empty());
  EXPECT_EQ(byName["setting"].nested_type().nesting(), tfplugin6::Schema::Object::SINGLE);
  EXPECT_EQ(byName["setting"].nested_type().attributes_size(), 3);
}

TEST_F(ServerTest, CreatePlanAppliesDefaultsMarksComputedUnknownAndNullsWriteOnly) {
  V config = cfgWith({{"name", V::StringVal("a")},
                      {"secret_wo", V::StringVal("s3cret")},
                      {"setting", V::ObjectVal(settingType(), {{"port", V::NumberIntVal(80)}})}});
  // With no prior state there is nothing to carry over, so the config also serves as the proposal.
  // The size default of 3 and the unknown marks must therefore come from the server.
  auto resp = plan(V::Null(thingType()), config, config);
  ASSERT_EQ(resp.diagnostics_size(), 0) << summaries(resp.diagnostics());
  V p = undv(resp.planned_state());
  EXPECT_TRUE(p.get("id")->isUnknown());
  EXPECT_TRUE(p.get("status")->isUnknown());
  // note is optional and computed, has no default and is not configured, so the provider may still
  // choose its value: the plan has to say unknown, not null.
  EXPECT_TRUE(p.get("note")->isUnknown());
  EXPECT_EQ(*p.get("size"), V::NumberIntVal(3));
  EXPECT_TRUE(p.get("secret_wo")->isNull());
  // amount is optional but not computed, so the provider may not invent a value and the unset
  // config stays null.
  EXPECT_TRUE(p.get("amount")->isNull());
  // Defaults and unknown marks also reach into the nested object: only port was configured, mode
  // takes its default and ref waits for apply.
  EXPECT_EQ(*p.get("setting")->get("mode"), V::StringVal("a"));
  EXPECT_TRUE(p.get("setting")->get("ref")->isUnknown());
  EXPECT_EQ(resp.requires_replace_size(), 0);
  EXPECT_EQ(modifyPlanCalls, 1);
}

// Plans twice from one state. In the first round only the write-only value differs, in the second
// size goes from 3 to 5. Together they show that computed values turn unknown only when something
// that is stored really changes.
TEST_F(ServerTest, UnchangedPlanIsANoOpAndAChangeMarksOnlyUnkeptComputedValues) {
  V state = obj({{"id", V::StringVal("i-1")},
                 {"name", V::StringVal("a")},
                 {"size", V::NumberIntVal(3)},
                 {"note", V::StringVal("n")},
                 {"status", V::StringVal("ok")}});
  V config = cfgWith({{"name", V::StringVal("a")}, {"secret_wo", V::StringVal("changed")}});
  // Terraform's proposal: config values, prior values for unconfigured computed attributes.
  V proposed = obj({{"id", V::StringVal("i-1")},
                    {"name", V::StringVal("a")},
                    {"size", V::NumberIntVal(3)},
                    {"note", V::StringVal("n")},
                    {"secret_wo", V::StringVal("changed")},
                    {"status", V::StringVal("ok")}});
  auto same = plan(state, proposed, config);
  ASSERT_EQ(same.diagnostics_size(), 0) << summaries(same.diagnostics());
  // The proposal still holds "changed" for secret_wo while the state holds null. The value has to
  // be nulled before the two are compared; otherwise this would count as an update and turn note
  // and status unknown.
  EXPECT_EQ(undv(same.planned_state()), state) << "a write-only change alone plans nothing";

  V config2 = cfgWith({{"name", V::StringVal("a")}, {"size", V::NumberIntVal(5)}});
  V proposed2 = obj({{"id", V::StringVal("i-1")},
                     {"name", V::StringVal("a")},
                     {"size", V::NumberIntVal(5)},
                     {"note", V::StringVal("n")},
                     {"status", V::StringVal("ok")}});
  auto changed = plan(state, proposed2, config2);
  V p = undv(changed.planned_state());
  EXPECT_EQ(*p.get("id"), V::StringVal("i-1")) << "UseStateForUnknown keeps the id";
  // The proposal carried "ok" and "n" over from the prior state, but neither attribute has a plan
  // modifier that keeps it. Once size changes, Update may set them anew, so both become unknown.
  EXPECT_TRUE(p.get("status")->isUnknown());
  EXPECT_TRUE(p.get("note")->isUnknown());
  EXPECT_EQ(*p.get("size"), V::NumberIntVal(5));
  EXPECT_EQ(changed.requires_replace_size(), 0);
}

TEST_F(ServerTest, RequiresReplaceNamesTheChangedAttributeAndDestroyCallsModifyPlan) {
  V state = obj({{"id", V::StringVal("i-1")}, {"name", V::StringVal("a")}, {"size", V::NumberIntVal(3)}});
  V config = cfgWith({{"name", V::StringVal("b")}});
  V proposed = obj({{"id", V::StringVal("i-1")}, {"name", V::StringVal("b")}, {"size", V::NumberIntVal(3)}});
  auto resp = plan(state, proposed, config);
  // name goes from "a" to "b" and carries RequiresReplace. size stays 3, so name is the single
  // path reported.
  ASSERT_EQ(resp.requires_replace_size(), 1);
  EXPECT_EQ(resp.requires_replace(0).steps(0).attribute_name(), "name");

  bool sawNullPlan = false;
  hooks->modifyPlan = [&](const resource::ModifyPlanRequest& req, resource::ModifyPlanResponse& r) {
    // On a destroy there is neither a planned object nor a configuration, so a ModifyPlan
    // implementation has to test for null before it reads attributes from either.
    sawNullPlan = req.plan.raw.isNull() && req.config.raw.isNull();
    r.diagnostics.addWarning("Destroying", "bye");
  };
  auto destroy = plan(state, V::Null(thingType()), V::Null(thingType()), "{\"k\":1}");
  EXPECT_TRUE(sawNullPlan);
  EXPECT_TRUE(undv(destroy.planned_state()).isNull());
  // A destroy plan hands the prior private data on unchanged, so that it is still there for
  // Delete.
  EXPECT_EQ(destroy.planned_private(), "{\"k\":1}");
  ASSERT_EQ(destroy.diagnostics_size(), 1);
  EXPECT_EQ(destroy.diagnostics(0).severity(), tfplugin6::Diagnostic::WARNING);

  // A destroy plan has to stay null. When ModifyPlan puts an object into it, the server is
  // expected to report an error and still answer with a null state.
  hooks->modifyPlan = [&](const resource::ModifyPlanRequest&, resource::ModifyPlanResponse& r) {
    r.plan.raw = obj({{"name", V::StringVal("zombie")}});
  };
  auto bad = plan(state, V::Null(thingType()), V::Null(thingType()));
  EXPECT_TRUE(undv(bad.planned_state()).isNull());
  EXPECT_NE(summaries(bad.diagnostics()).find("Unexpected Planned Resource State on Destroy"), std::string::npos);
}

// Maps the attributes of thingSchema to typed members. plan.get fills the members through the
// fields table and state.set writes them back, so the names in the table must match the schema's
// names, such as "secret_wo" for secretWO.
struct thingModel {
  types::String id, name;
  types::Int64 size;
  types::String note, secretWO, status;
  types::Float64 amount;
  types::Object setting;
  static const Fields<thingModel>& fields() {
    // A function-local static is built once, on first use, and C++ makes that initialisation
    // thread-safe.
    static const Fields<thingModel> f{{"id", &thingModel::id},         {"name", &thingModel::name},
                                      {"size", &thingModel::size},     {"note", &thingModel::note},
                                      {"secret_wo", &thingModel::secretWO}, {"status", &thingModel::status},
                                      {"amount", &thingModel::amount}, {"setting", &thingModel::setting}};
    return f;
  }
};

// Runs Create, Update and Delete in turn through ApplyResourceChange, first on success and then on
// failure. The state s from the first create serves as the prior state of the later update and
// delete calls, so the order of the blocks matters.
TEST_F(ServerTest, ApplyDispatchesAndKeepsStateRules) {
  std::string sawSecret;
  hooks->create = [&](const resource::CreateRequest& req, resource::CreateResponse& resp) {
    thingModel m;
    resp.diagnostics.append(req.plan.get(m));
    types::String wo;
    // The secret has to be read from the config: write-only values are null in the plan, so
    // m.secretWO is empty after plan.get.
    resp.diagnostics.append(req.config.getAttribute(Path::Root("secret_wo"), wo));
    sawSecret = wo.valueString();
    m.id = types::StringValue("i-9");
    m.status = types::StringValue("ok");
    // note was unknown in the plan, and a state may not hold unknown values after apply. Null is a
    // valid final answer for it, just as id and status get real values.
    m.note = types::StringNull();
    m.secretWO = wo;  // the framework nulls it anyway
    // Set from a double, while the plan holds the decimal parsed from the text "12.345". The two
    // are equal in value but not in form, which the fromFloat64 check further down tells apart.
    m.amount = types::Float64Value(12.345);
    resp.diagnostics.append(resp.state.set(m));
    // The value is itself JSON, hence the inner quotes. The stored private data becomes
    // {"written":"v1"}.
    resp.diagnostics.append(resp.private_.setKey("written", "\"v1\""));
  };
  V planned = obj({{"id", V::Unknown(Type::String())},
                   {"name", V::StringVal("a")},
                   {"size", V::NumberIntVal(3)},
                   {"note", V::Unknown(Type::String())},
                   {"status", V::Unknown(Type::String())},
                   {"amount", V::NumberVal(*Decimal::parse("12.345"))}});
  V config = cfgWith({{"name", V::StringVal("a")}, {"secret_wo", V::StringVal("pw")},
                      {"amount", V::NumberVal(*Decimal::parse("12.345"))}});
  auto created = apply(V::Null(thingType()), planned, config);
  ASSERT_EQ(created.diagnostics_size(), 0) << summaries(created.diagnostics());
  EXPECT_EQ(sawSecret, "pw");
  V s = undv(created.new_state());
  EXPECT_EQ(*s.get("id"), V::StringVal("i-9"));
  EXPECT_TRUE(s.get("secret_wo")->isNull());
  EXPECT_EQ(s.get("amount")->asNumber().toString(), "12.345");
  EXPECT_FALSE(s.get("amount")->asNumber().fromFloat64()) << "the planned decimal form is kept";
  EXPECT_EQ(created.private_(), "{\"written\":\"v1\"}");

  // Create that fails after saving a state: the state comes back with the error (Terraform taints it).
  hooks->create = [&](const resource::CreateRequest&, resource::CreateResponse& resp) {
    // Sets just the id before failing. Saving it early matters in real resources too: without the
    // id in state, Terraform would lose track of an object that already exists.
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue("half")));
    resp.diagnostics.addError("Wait failed", "x");
  };
  auto tainted = apply(V::Null(thingType()), planned, config);
  EXPECT_EQ(*undv(tainted.new_state()).get("id"), V::StringVal("half"));
  // Create that sets nothing and reports nothing.
  hooks->create = [](const resource::CreateRequest&, resource::CreateResponse&) {};
  auto missing = apply(V::Null(thingType()), planned, config);
  // A create that reports success but leaves no state is turned into an error, because Terraform
  // would otherwise have nothing to record.
  EXPECT_NE(summaries(missing.diagnostics()).find("Missing Resource State After Create"), std::string::npos);

  // Update that fails without touching the state keeps the prior state and private data.
  hooks->update = [](const resource::UpdateRequest&, resource::UpdateResponse& resp) {
    resp.diagnostics.addError("Update failed", "x");
  };
  auto updated = apply(s, planned, config, "{\"written\":\"v1\"}");
  EXPECT_EQ(undv(updated.new_state()), s);
  EXPECT_EQ(updated.private_(), "{\"written\":\"v1\"}");
  // Removing the resource is a valid answer from Read but not from Update: a non-null plan
  // promised an object, so the server reports an error.
  hooks->update = [](const resource::UpdateRequest&, resource::UpdateResponse& resp) { resp.state.removeResource(); };
  auto vanished = apply(s, planned, config);
  EXPECT_NE(summaries(vanished.diagnostics()).find("Missing Resource State After Update"), std::string::npos);

  // Delete: success nulls the state, an error keeps it.
  hooks->del = [](const resource::DeleteRequest&, resource::DeleteResponse& resp) {
    resp.diagnostics.addWarning("Project stays stopped", "x");
  };
  // The null planned state selects Delete. The hook adds only a warning, which does not count as
  // failure, so the state becomes null and the private data is emptied although some was sent.
  auto deleted = apply(s, V::Null(thingType()), V::Null(thingType()), "{\"written\":\"v1\"}");
  EXPECT_TRUE(undv(deleted.new_state()).isNull());
  EXPECT_EQ(deleted.private_(), "");
  hooks->del = [](const resource::DeleteRequest&, resource::DeleteResponse& resp) { resp.diagnostics.addError("No", "x"); };
  auto kept = apply(s, V::Null(thingType()), V::Null(thingType()));
  EXPECT_EQ(undv(kept.new_state()), s);
}

TEST_F(ServerTest, ReadMayRemoveAndImportStartsFromNulls) {
  V state = obj({{"id", V::StringVal("i-1")}, {"name", V::StringVal("a")}});
  // removeResource is how Read says that the object is gone. The answer is a null state without
  // touching the private data, which comes back as it was sent.
  hooks->read = [](const resource::ReadRequest&, resource::ReadResponse& resp) { resp.state.removeResource(); };
  tfplugin6::ReadResource::Request rreq;
  rreq.set_type_name("t_thing");
  *rreq.mutable_current_state() = dv(state);
  rreq.set_private_("{\"a\":true}");
  tfplugin6::ReadResource::Response rresp;
  server->ReadResource(ctx, rreq, &rresp);
  EXPECT_TRUE(undv(rresp.new_state()).isNull());
  EXPECT_EQ(rresp.private_(), "{\"a\":true}");

  tfplugin6::ImportResourceState::Request ireq;
  ireq.set_type_name("t_thing");
  ireq.set_id("i-42");
  tfplugin6::ImportResourceState::Response iresp;
  server->ImportResourceState(ctx, ireq, &iresp);
  ASSERT_EQ(iresp.imported_resources_size(), 1) << summaries(iresp.diagnostics());
  EXPECT_EQ(iresp.imported_resources(0).type_name(), "t_thing");
  V imported = undv(iresp.imported_resources(0).state());
  EXPECT_EQ(*imported.get("id"), V::StringVal("i-42"));
  // Import fills in the ID alone; the other attributes stay null until a later read supplies them.
  EXPECT_TRUE(imported.get("name")->isNull());
  EXPECT_TRUE(imported.get("setting")->isNull());

  // Reuses the request with only the type changed. "t_plain" is a HookResource without
  // ResourceWithImportState, so the server must answer with a diagnostic and no imported object.
  ireq.set_type_name("t_plain");
  tfplugin6::ImportResourceState::Response none;
  server->ImportResourceState(ctx, ireq, &none);
  EXPECT_EQ(none.imported_resources_size(), 0);
  EXPECT_NE(summaries(none.diagnostics()).find("Resource Import Not Implemented"), std::string::npos);
}

TEST_F(ServerTest, UpgradeDecodesStoredJsonIntoTheCurrentSchema) {
  tfplugin6::UpgradeResourceState::Request req;
  req.set_type_name("t_thing");
  req.set_version(0);
  // "gone" and the nested "old" are not in the schema and must be dropped without a diagnostic, so
  // that attributes removed from a schema do not block older states. "size" is absent to show what
  // happens to a missing attribute.
  req.mutable_raw_state()->set_json(R"({"id":"i-1","name":"a","gone":"x","amount":12.345,"setting":{"port":80,"old":1}})");
  tfplugin6::UpgradeResourceState::Response resp;
  server->UpgradeResourceState(ctx, req, &resp);
  ASSERT_EQ(resp.diagnostics_size(), 0) << summaries(resp.diagnostics());
  V v = undv(resp.upgraded_state());
  EXPECT_EQ(*v.get("id"), V::StringVal("i-1"));
  // Null and not 3: a schema default belongs to planning and is not written into a stored state.
  EXPECT_TRUE(v.get("size")->isNull());
  EXPECT_EQ(v.get("amount")->asNumber().toString(), "12.345");
  EXPECT_EQ(*v.get("setting")->get("port"), V::NumberIntVal(80));
}

// The answers Terraform compares with the objects it read from its state file (an upgrade of the stored
// object and a refresh) carry every number as decimal text, the form the state file gives it; a plan
// keeps the compact forms.
TEST_F(ServerTest, StateAnswersCarryNumbersAsText) {
  // Decodes the answer and encodes it again in both forms. The bytes must equal the text form and
  // differ from the compact one. The second condition proves that the object really contains a
  // number whose forms differ; without numbers both encodings would match and the check would say
  // nothing.
  auto asText = [](const tfplugin6::DynamicValue& d) {
    auto v = decodeMsgpack(d.msgpack(), thingType());
    EXPECT_TRUE(v.has_value());
    return v && d.msgpack() == *encodeMsgpackNumbersAsText(*v, thingType()) &&
           d.msgpack() != *encodeMsgpack(*v, thingType());
  };
  tfplugin6::UpgradeResourceState::Request ureq;
  ureq.set_type_name("t_thing");
  ureq.set_version(0);
  ureq.mutable_raw_state()->set_json(R"({"id":"i-1","name":"a","size":3,"amount":20.5,"setting":{"port":80}})");
  tfplugin6::UpgradeResourceState::Response uresp;
  server->UpgradeResourceState(ctx, ureq, &uresp);
  ASSERT_EQ(uresp.diagnostics_size(), 0) << summaries(uresp.diagnostics());
  EXPECT_TRUE(asText(uresp.upgraded_state()));

  V state = obj({{"id", V::StringVal("i-1")}, {"name", V::StringVal("a")}, {"size", V::NumberIntVal(3)},
                 {"amount", V::NumberFloatVal(20.5)}});
  // Covers both ways a refresh answers: the first pass leaves the current state as it was sent,
  // the second replaces it in the hook. Both have to be encoded with numbers as text.
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "read answers an object" : "read keeps the object");
    // Captures the loop variable by reference, which holds because the hook is assigned again in
    // each pass and is called only within it.
    hooks->read = [&](const resource::ReadRequest&, resource::ReadResponse& resp) {
      if (reads) resp.state.raw = obj({{"id", V::StringVal("i-1")}, {"name", V::StringVal("a")},
                                       {"size", V::NumberIntVal(4)}, {"amount", V::NumberFloatVal(0.1)}});
    };
    tfplugin6::ReadResource::Request rreq;
    rreq.set_type_name("t_thing");
    *rreq.mutable_current_state() = dv(state);
    tfplugin6::ReadResource::Response rresp;
    server->ReadResource(ctx, rreq, &rresp);
    EXPECT_EQ(rresp.diagnostics_size(), 0) << summaries(rresp.diagnostics());
    EXPECT_TRUE(asText(rresp.new_state()));
    // size is 4 only when the hook replaced the object, so this check proves that the intended
    // pass really took its own route.
    EXPECT_EQ(*undv(rresp.new_state()).get("size"), V::NumberIntVal(reads ? 4 : 3));
  }
}

TEST_F(ServerTest, ValidationChecksSchemaRulesValidatorsAndConfigValidators) {
  // One config that breaks three rules: name is missing, the computed status is set, and setting
  // is present without its required port. All three have to be reported, so validation may not
  // stop at the first.
  auto missing = validate(cfgWith({{"status", V::StringVal("x")}, {"setting", V::ObjectVal(settingType(), {})}}));
  std::string s = summaries(missing.diagnostics());
  EXPECT_NE(s.find("Missing Configuration for Required Attribute | Must set a configuration value for the name "
                   "attribute"),
            std::string::npos)
      << s;
  // The message names the full path. A required child is checked here because its parent is
  // present; in configs without setting, port is not demanded.
  EXPECT_NE(s.find("the setting.port attribute"), std::string::npos) << s;
  EXPECT_NE(s.find("Invalid Configuration for Read-Only Attribute"), std::string::npos) << s;

  V withSecret = cfgWith({{"name", V::StringVal("a")}, {"secret_wo", V::StringVal("pw")}});
  EXPECT_EQ(validate(withSecret, true).diagnostics_size(), 0);
  // The same config that passed with the capability on now gives exactly one error, so the
  // client's capability alone decides.
  auto old = validate(withSecret, false);
  ASSERT_EQ(old.diagnostics_size(), 1);
  EXPECT_EQ(old.diagnostics(0).summary(), "WriteOnly Attribute Not Allowed");
  EXPECT_EQ(old.diagnostics(0).detail(),
            "The resource contains a non-null value for WriteOnly attribute secret_wo. Write-only attributes are only "
            "supported in Terraform 1.11 and later.");

  // Takes effect on the running server, because FullResource reads the list from the shared Hooks
  // when it is asked for its validators.
  hooks->configValidators = {resourcevalidator::ExactlyOneOf({"note", "secret_wo"})};
  EXPECT_EQ(validate(withSecret).diagnostics_size(), 0) << "a write-only value counts as set";
  auto none = validate(cfgWith({{"name", V::StringVal("a")}}));
  ASSERT_EQ(none.diagnostics_size(), 1);
  EXPECT_EQ(none.diagnostics(0).summary(), "Missing Attribute Configuration");
  EXPECT_EQ(none.diagnostics(0).detail(), "Exactly one of these attributes must be configured: [note,secret_wo]");
  // note may still turn out null or set, and each outcome would lead to a different verdict, so
  // the validator stays silent until the value is known.
  auto unknown = validate(cfgWith({{"name", V::StringVal("a")}, {"note", V::Unknown(Type::String())}}));
  EXPECT_EQ(unknown.diagnostics_size(), 0) << "no verdict while a path is unknown";
  auto both = validate(cfgWith({{"name", V::StringVal("a")}, {"note", V::StringVal("n")}, {"secret_wo", V::StringVal("x")}}));
  // Two set values give one diagnostic, not one for each, and it is attached to the first path of
  // the list, note.
  ASSERT_EQ(both.diagnostics_size(), 1);
  EXPECT_EQ(both.diagnostics(0).summary(), "Invalid Attribute Combination");
  EXPECT_EQ(both.diagnostics(0).attribute().steps(0).attribute_name(), "note");
}

TEST_F(ServerTest, BadInputFromTheHostIsADiagnostic) {
  tfplugin6::PlanResourceChange::Request req;
  req.set_type_name("t_thing");
  // The byte 0xc1 is reserved in MessagePack and starts no valid value, so decoding has to fail at
  // once.
  req.mutable_config()->set_msgpack("\xc1\xff garbage");
  tfplugin6::PlanResourceChange::Response resp;
  server->PlanResourceChange(ctx, req, &resp);
  // Prior and proposed state are left unset in this request as well, so the test asks for at least
  // one diagnostic and does not fix the number.
  ASSERT_GE(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin6::Diagnostic::ERROR);

  // The request still carries the broken config. A single diagnostic about the type shows that the
  // resource is looked up before the payload is decoded.
  req.set_type_name("t_nope");
  tfplugin6::PlanResourceChange::Response unknown;
  server->PlanResourceChange(ctx, req, &unknown);
  ASSERT_EQ(unknown.diagnostics_size(), 1);
  EXPECT_EQ(unknown.diagnostics(0).summary(), "Resource Type Not Found");

  // A value of another schema: a string where an object is expected.
  tfplugin6::ReadResource::Request rreq;
  rreq.set_type_name("t_thing");
  // Valid MessagePack, but of the wrong type. It is encoded here directly because dv encodes
  // against thingType.
  rreq.mutable_current_state()->set_msgpack(*encodeMsgpack(V::StringVal("x"), Type::String()));
  tfplugin6::ReadResource::Response rresp;
  server->ReadResource(ctx, rreq, &rresp);
  ASSERT_EQ(rresp.diagnostics_size(), 1);
  EXPECT_EQ(rresp.diagnostics(0).summary(), "Unable to Convert Current State");

  // Provider code that throws does not take the process down.
  hooks->create = [](const resource::CreateRequest&, resource::CreateResponse&) { throw std::runtime_error("boom"); };
  // The null prior selects Create, whose exception must be caught and its message put into a
  // diagnostic. Without that, the exception would leave ApplyResourceChange and end the test here.
  auto thrown = apply(V::Null(thingType()), obj({{"name", V::StringVal("a")}}), obj({{"name", V::StringVal("a")}}));
  EXPECT_NE(summaries(thrown.diagnostics()).find("boom"), std::string::npos);
}

TEST_F(ServerTest, ResourcesGetTheProviderDataOnlyAfterConfigure) {
  std::any seen;
  hooks->seenProviderData = &seen;
  // Validation can run before the provider is configured, so a resource must cope with having no
  // provider data yet.
  validate(cfgWith({{"name", V::StringVal("a")}}));
  EXPECT_FALSE(seen.has_value());
  tfplugin6::ConfigureProvider::Request creq;
  tfplugin6::ConfigureProvider::Response cresp;
  server->ConfigureProvider(ctx, creq, &cresp);
  validate(cfgWith({{"name", V::StringVal("a")}}));
  ASSERT_TRUE(seen.has_value());
  // The value has travelled from TestProvider's resourceData through the server into the
  // resource's Configure.
  EXPECT_EQ(std::any_cast<std::string>(seen), "client");
}

// Plans on one server from 8 threads with 40 rounds each, 320 plans in all, while thread 0
// configures the provider again in rounds 0, 10, 20 and 30. The plan helper is fit for this
// because its messages are locals and it shares just the server and the context.
TEST_F(ServerTest, ParallelCallsShareTheSchemasSafely) {
  hooks->modifyPlanCalls = nullptr;  // a plain counter: not for threads
  V config = cfgWith({{"name", V::StringVal("a")}});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. Everything else is
    // captured by reference and has to live until the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (t == 0 && i % 10 == 0) {
          tfplugin6::ConfigureProvider::Response cresp;
          server->ConfigureProvider(ctx, {}, &cresp);
        }
        auto resp = plan(V::Null(thingType()), config, config);
        if (resp.diagnostics_size() != 0 || !undv(resp.planned_state()).get("id")->isUnknown()) ++failures;
      }
    });
  }
  // Joining comes before the result is read, so that all increments are counted. It is also
  // required before the vector is destroyed, since destroying a joinable std::thread ends the
  // program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// A resource at schema version 1 whose version-0 state called the attribute "title".
class RenamedResource final : public Resource, public ResourceWithUpgradeState {
 public:
  void Metadata(const base::Context&, const resource::MetadataRequest&, resource::MetadataResponse& resp) override {
    // Gives the full type name directly and does not build it from the provider's, so the test's
    // requests must use "u_doc".
    resp.typeName = "u_doc";
  }
  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    // Version 1 is what makes a stored version 0 old and a stored version 2 too new.
    resp.schema = schema::Schema{.version = 1, .attributes = {schema::String("id").computed(), schema::String("name").required()}};
  }
  void Configure(const base::Context&, const resource::ConfigureRequest&, resource::ConfigureResponse&) override {}
  void Create(const base::Context&, const resource::CreateRequest&, resource::CreateResponse&) override {}
  void Read(const base::Context&, const resource::ReadRequest&, resource::ReadResponse&) override {}
  void Update(const base::Context&, const resource::UpdateRequest&, resource::UpdateResponse&) override {}
  void Delete(const base::Context&, const resource::DeleteRequest&, resource::DeleteResponse&) override {}
  // The map's key is the version a state was stored with, and its upgrader leads straight to the
  // current schema.
  std::map<std::int64_t, resource::StateUpgrader> UpgradeState(const base::Context&) override {
    resource::StateUpgrader up;
    // The stored JSON is decoded with this schema, which is what makes "title" readable. The
    // current schema does not know that attribute.
    up.priorSchema = schema::Schema{.attributes = {schema::String("id").computed(), schema::String("title").required()}};
    up.upgrade = [](const base::Context&, const resource::UpgradeStateRequest& req, resource::UpgradeStateResponse& resp) {
      types::String id, title;
      resp.diagnostics.append(req.state->getAttribute(Path::Root("id"), id));
      resp.diagnostics.append(req.state->getAttribute(Path::Root("title"), title));
      resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), id));
      // The rename itself: the value is read under the old name and written under the new one, so
      // "Readme" moves from title to name. id has to be copied as well, because the upgrader fills
      // the new state attribute by attribute.
      resp.diagnostics.append(resp.state.setAttribute(Path::Root("name"), title));
    };
    return {{0, up}};
  }
};

class UpgradeProvider final : public Provider {
 public:
  void Metadata(const base::Context&, const provider::MetadataRequest&, provider::MetadataResponse& resp) override {
    resp.typeName = "u";
  }
  void Schema(const base::Context&, const provider::SchemaRequest&, provider::SchemaResponse&) override {}
  void Configure(const base::Context&, const provider::ConfigureRequest&, provider::ConfigureResponse&) override {}
  std::vector<ResourceFactory> Resources(const base::Context&) override {
    return {[] { return std::make_unique<RenamedResource>(); }};
  }
  std::vector<DataSourceFactory> DataSources(const base::Context&) override { return {}; }
};

// Sends version 0, which has an upgrader, and version 2, which lies above the current version 1.
// The second has to fail: a state written by a newer schema may hold data that this one cannot
// interpret.
TEST(ServerUpgrade, OlderVersionsRunTheirUpgraderAndNewerOnesAreRefused) {
  ProviderServer server([] { return std::make_unique<UpgradeProvider>(); });
  base::Context ctx;
  // The shape of the current schema, used for decoding. It contains name and not title, so the
  // decoding also confirms that the answer has the new form.
  Type t = Type::Object({{"id", Type::String()}, {"name", Type::String()}});
  auto upgrade = [&](std::int64_t version, const std::string& json) {
    tfplugin6::UpgradeResourceState::Request req;
    req.set_type_name("u_doc");
    req.set_version(version);
    req.mutable_raw_state()->set_json(json);
    tfplugin6::UpgradeResourceState::Response resp;
    server.UpgradeResourceState(ctx, req, &resp);
    return resp;
  };
  auto old = upgrade(0, R"({"id":"d-1","title":"Readme"})");
  ASSERT_EQ(old.diagnostics_size(), 0) << summaries(old.diagnostics());
  auto v = decodeMsgpack(old.upgraded_state().msgpack(), t);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v->get("name"), V::StringVal("Readme"));
  auto newer = upgrade(2, R"({"id":"d-1"})");
  ASSERT_EQ(newer.diagnostics_size(), 1);
  EXPECT_EQ(newer.diagnostics(0).summary(), "Unable to Upgrade Resource State");
}

}  // namespace
}  // namespace framework
