// The framework layer's own cost: a warm GetProviderSchema for 30 resources and 10 data sources, and
// the plan and apply overhead around resource code that does nothing.
#include <benchmark/benchmark.h>

#include "internal/framework/msgpack.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/provider_server.hpp"
#include "internal/framework/validator.hpp"

namespace framework {
namespace {

// A schema of the size the provider's resources have: about twenty attributes, one nested object and a
// list of nested objects, with validators, defaults and plan modifiers.
schema::Schema benchSchema() {
  // The nested `rate_limit` object and `rules` list make the server's work recurse below the top
  // level: `protocol`, for example, has a default inside each list element. Optional and computed
  // attributes with defaults, such as `port` with 5432 or `timeout` with "10m", are left out by
  // benchConfig, so planning has to fill them in.
  return schema::Schema{
      .markdownDescription = "A resource of the benchmark.",
      .attributes = {
          schema::String("id").computed().markdownDescription("Identifier.").planModifiers(
              stringplanmodifier::UseStateForUnknown()),
          schema::String("name").required().markdownDescription("Name.").validators(
              stringvalidator::LengthBetween(1, 100), stringvalidator::RegexMatches("^[a-z][-a-z0-9]*$", "bad name")),
          schema::String("project_id").required().planModifiers(stringplanmodifier::RequiresReplace()),
          schema::String("description").optional().computed().defaultValue(stringdefault::StaticString("")),
          schema::Bool("wait").optional().computed().defaultValue(booldefault::StaticBool(true)),
          schema::String("timeout").optional().computed().defaultValue(stringdefault::StaticString("10m")),
          schema::Int64("port").optional().computed().defaultValue(int64default::StaticInt64(5432)).validators(
              int64validator::Between(1, 65535)),
          schema::String("mode").optional().validators(stringvalidator::OneOf({"a", "b", "c"})),
          schema::String("status").computed(),
          schema::String("status_message").computed(),
          schema::String("url").computed().planModifiers(stringplanmodifier::UseStateForUnknown()),
          schema::Float64("amount").optional(),
          schema::List("regions", types::StringType()).optional().validators(listvalidator::SizeAtMost(8)),
          schema::Set("methods", types::StringType()).optional(),
          schema::Map("settings", types::StringType()).optional().sensitive(),
          schema::String("secret_wo").optional().sensitive().writeOnly(),
          schema::Int64("secret_version").optional(),
          schema::SingleNested("rate_limit",
                               {
                                   schema::Int64("average").required(),
                                   schema::Int64("burst").optional().computed().planModifiers(
                                       int64planmodifier::UseStateForUnknown()),
                               })
              .optional(),
          schema::ListNested("rules",
                             {
                                 schema::Int64("port").required(),
                                 schema::String("protocol").optional().computed().defaultValue(
                                     stringdefault::StaticString("tcp")),
                             })
              .optional(),
      }};
}

// The resource whose code costs next to nothing, so what the plan and apply benchmarks time is the
// framework around it. Only Create does any work, because the benchmarks drive creates alone.
class BenchResource final : public Resource {
 public:
  explicit BenchResource(int n) : n_(n) {}
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    // The number keeps the type names distinct: with the provider's "bench" and `n_` = 7 this
    // gives "bench_r7", the name the plan and apply benchmarks put in their requests. Changing the
    // pattern means changing those requests too.
    resp.typeName = req.providerTypeName + "_r" + std::to_string(n_);
  }
  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    // The benchmarks take their value type from the same benchSchema(), so the msgpack they encode
    // fits what the server decodes with. Giving this class a different schema would break that
    // match.
    resp.schema = benchSchema();
  }
  void Configure(const base::Context&, const resource::ConfigureRequest&, resource::ConfigureResponse&) override {}
  // Starts from the whole plan and then overwrites computed attributes that neither the
  // configuration nor a default supplies, so that the returned state holds concrete values for
  // them.
  void Create(const base::Context&, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    resp.state.raw = req.plan.raw;
    // setAttribute reports failure through its returned diagnostics. Appending them to the
    // response lets BM_ApplyCreate see a path or type that no longer fits the schema.
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue("x-1")));
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("status"), types::StringValue("ok")));
    // An empty string is still a known value, unlike null or unknown.
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("status_message"), types::StringValue("")));
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("url"), types::StringValue("https://x")));
  }
  void Read(const base::Context&, const resource::ReadRequest&, resource::ReadResponse&) override {}
  void Update(const base::Context&, const resource::UpdateRequest&, resource::UpdateResponse&) override {}
  void Delete(const base::Context&, const resource::DeleteRequest&, resource::DeleteResponse&) override {}

 private:
  int n_;
};

// Adds to the size of the GetProviderSchema answer by carrying the same schema as the resources.
// No benchmark reads a data source, so Read stays empty.
class BenchDataSource final : public DataSource {
 public:
  explicit BenchDataSource(int n) : n_(n) {}
  void Metadata(const base::Context&, const datasource::MetadataRequest& req, datasource::MetadataResponse& resp) override {
    // Yields "bench_d0" to "bench_d9" for the ten factories in BenchProvider.
    resp.typeName = req.providerTypeName + "_d" + std::to_string(n_);
  }
  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    resp.schema = benchSchema();
  }
  void Configure(const base::Context&, const datasource::ConfigureRequest&, datasource::ConfigureResponse&) override {}
  void Read(const base::Context&, const datasource::ReadRequest&, datasource::ReadResponse&) override {}

 private:
  int n_;
};

// Registers the 30 resources and 10 data sources that set the size of the schema benchmark.
// Configure does nothing and the benchmarks never call it, since the resources need no provider
// data.
class BenchProvider final : public Provider {
 public:
  void Metadata(const base::Context&, const provider::MetadataRequest&, provider::MetadataResponse& resp) override {
    // Prefix of the type names built in the Metadata methods above; the "bench_r7" in the requests
    // depends on it.
    resp.typeName = "bench";
  }
  void Schema(const base::Context&, const provider::SchemaRequest&, provider::SchemaResponse& resp) override {
    resp.schema.attributes = {schema::String("api_url").optional(), schema::String("token").optional().sensitive()};
  }
  void Configure(const base::Context&, const provider::ConfigureRequest&, provider::ConfigureResponse&) override {}
  std::vector<ResourceFactory> Resources(const base::Context&) override {
    std::vector<ResourceFactory> out;
    // `i` is captured by value because the factories run after the loop has ended; a reference
    // would dangle, and each factory needs its own number, 0 to 29.
    for (int i = 0; i < 30; ++i) out.push_back([i] { return std::make_unique<BenchResource>(i); });
    return out;
  }
  std::vector<DataSourceFactory> DataSources(const base::Context&) override {
    std::vector<DataSourceFactory> out;
    for (int i = 0; i < 10; ++i) out.push_back([i] { return std::make_unique<BenchDataSource>(i); });
    return out;
  }
};

std::unique_ptr<ProviderServer> newServer() {
  // The lambda's pointer converts to the `std::unique_ptr<Provider>` that the constructor's
  // factory type returns. Each benchmark gets its own server, so no schemas read by an earlier one
  // carry over.
  return std::make_unique<ProviderServer>([] { return std::make_unique<BenchProvider>(); });
}

void BM_GetProviderSchemaWarm(benchmark::State& st) {
  auto server = newServer();
  base::Context ctx;
  {
    // The first call makes the server read the schemas, which it then keeps. Doing it before the
    // loop leaves that one-time cost out of the timing, and the scope frees this response before
    // the loop starts.
    tfplugin6::GetProviderSchema::Response warm;
    server->GetProviderSchema(ctx, {}, &warm);
  }
  for (auto _ : st) {
    // A new message per iteration, so no entries or buffers carry over from the last answer;
    // building and destroying it is part of the measured time.
    tfplugin6::GetProviderSchema::Response resp;
    server->GetProviderSchema(ctx, {}, &resp);
    // Uses the result so that the compiler cannot drop the work as dead.
    benchmark::DoNotOptimize(resp.resource_schemas_size());
  }
}
BENCHMARK(BM_GetProviderSchemaWarm)->Unit(benchmark::kMicrosecond);

// The configuration of a create, as Terraform sends it.
Value benchConfig(const Type& t) {
  // The nested types are looked up in `t` rather than written out again, so they follow
  // benchSchema() when it changes. Renaming either attribute there breaks these lookups.
  Type rl = *t.attribute("rate_limit");
  Type rule = t.attribute("rules")->element();
  // Holds only what a user would write: computed attributes such as `id` and `url` are left out,
  // as are `burst` in `rate_limit` and `protocol` in both rules.
  return Value::ObjectVal(
      t, {{"name", Value::StringVal("web")},
          {"project_id", Value::StringVal("p-1")},
          {"mode", Value::StringVal("a")},
          {"amount", Value::NumberVal(*Decimal::parse("12.345"))},
          {"regions", Value::ListVal(Type::String(), {Value::StringVal("eu"), Value::StringVal("us")})},
          {"settings", Value::MapVal(Type::String(), {{"k", Value::StringVal("v")}})},
          {"secret_wo", Value::StringVal("pw")},
          {"rate_limit", Value::ObjectVal(rl, {{"average", Value::NumberIntVal(10)}})},
          {"rules", Value::ListVal(rule, {Value::ObjectVal(rule, {{"port", Value::NumberIntVal(80)}}),
                                          Value::ObjectVal(rule, {{"port", Value::NumberIntVal(443)}})})}});
}

void BM_PlanCreate(benchmark::State& st) {
  auto server = newServer();
  base::Context ctx;
  Type t = benchSchema().type();
  Value cfg = benchConfig(t);
  tfplugin6::PlanResourceChange::Request req;
  req.set_type_name("bench_r7");
  // A null prior state is how the protocol marks a create; a non-null one would turn this into an
  // update plan.
  req.mutable_prior_state()->set_msgpack(*encodeMsgpack(Value::Null(t), t));
  // With no prior state to merge in, the configuration itself serves as the proposed state.
  req.mutable_proposed_new_state()->set_msgpack(*encodeMsgpack(cfg, t));
  req.mutable_config()->set_msgpack(*encodeMsgpack(cfg, t));
  // benchConfig sets `secret_wo`, which the schema marks write-only, so the request declares that
  // the client supports such attributes.
  req.mutable_client_capabilities()->set_write_only_attributes_allowed(true);
  // The request is encoded once above and reused, so the loop times the server's decoding,
  // planning and encoding but not the client's side.
  for (auto _ : st) {
    tfplugin6::PlanResourceChange::Response resp;
    server->PlanResourceChange(ctx, req, &resp);
    // The server reports failures as diagnostics and does not throw, so without this check an
    // early error return would be timed as a very fast plan.
    if (resp.diagnostics_size() != 0) st.SkipWithError(resp.diagnostics(0).detail().c_str());
  }
}
BENCHMARK(BM_PlanCreate)->Unit(benchmark::kMicrosecond);

// Measures apply alone: the plan is made once before the loop, and its planned state is fed into
// the apply request together with the prior state and configuration of the plan request.
void BM_ApplyCreate(benchmark::State& st) {
  auto server = newServer();
  base::Context ctx;
  Type t = benchSchema().type();
  Value cfg = benchConfig(t);
  tfplugin6::PlanResourceChange::Request preq;
  preq.set_type_name("bench_r7");
  preq.mutable_prior_state()->set_msgpack(*encodeMsgpack(Value::Null(t), t));
  preq.mutable_proposed_new_state()->set_msgpack(*encodeMsgpack(cfg, t));
  preq.mutable_config()->set_msgpack(*encodeMsgpack(cfg, t));
  tfplugin6::PlanResourceChange::Response presp;
  // Apply needs the planned state as the server produced it, with defaults filled in, so a real
  // plan call supplies it instead of a hand-built value.
  server->PlanResourceChange(ctx, preq, &presp);
  tfplugin6::ApplyResourceChange::Request req;
  req.set_type_name("bench_r7");
  *req.mutable_prior_state() = preq.prior_state();
  *req.mutable_planned_state() = presp.planned_state();
  *req.mutable_config() = preq.config();
  // The same create can be applied repeatedly because BenchResource keeps nothing between calls
  // and the server makes a fresh resource for each one.
  for (auto _ : st) {
    tfplugin6::ApplyResourceChange::Response resp;
    server->ApplyResourceChange(ctx, req, &resp);
    if (resp.diagnostics_size() != 0) st.SkipWithError(resp.diagnostics(0).detail().c_str());
  }
}
BENCHMARK(BM_ApplyCreate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace framework
