// zerv_api_plan: a rate plan of the API product, the rate limits and quotas that a consumer or an API
// key gets.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cli/pkg/zerv/api_product.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/api_product.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

// Manages a rate plan by copying between an apiPlanModel and the platform's record. The limits()
// table pairs each limit of the model with its JSON key and API member, and both fromAPI and
// updateFields loop over it; Create has a table of its own for the create input. Read and import
// look a plan up through find, which searches a listing. The factory is declared ahead of its
// definition because the registration inside the unnamed namespace already names it.
std::unique_ptr<framework::Resource> NewAPIPlanResource();

namespace {

namespace schema = framework::schema;
namespace resource = framework::resource;
using framework::Path;

// The plan as Terraform holds it. A null limit stands for "no limit of this kind", and the same
// null is what updateFields sends to remove one.
struct apiPlanModel {
  types::String ID, GatewayID, Name, Description;
  types::Int64 RatePerSecond, Burst, RatePerMinute, QuotaPerDay, QuotaPerMonth;
  static const framework::Fields<apiPlanModel>& fields() {
    using M = apiPlanModel;
    // One entry per schema attribute, under the same name. A new limit needs a line here, in
    // limits(), in the schema and in the table inside Create.
    static const framework::Fields<M> f{
        {"id", &M::ID},
        {"gateway_id", &M::GatewayID},
        {"name", &M::Name},
        {"description", &M::Description},
        {"rate_per_second", &M::RatePerSecond},
        {"burst", &M::Burst},
        {"rate_per_minute", &M::RatePerMinute},
        {"quota_per_day", &M::QuotaPerDay},
        {"quota_per_month", &M::QuotaPerMonth},
    };
    return f;
  }

  // The five limits with their JSON keys, in the order of the API's record.
  static const auto& limits() {
    using M = apiPlanModel;
    using P = zerv::APIPlan;
    // Pointers to members let one loop serve all five limits: the first of each pair picks the
    // model's value, the second the optional in the API's record. The key is also the member's
    // name in the update body.
    static const std::pair<const char*, std::pair<types::Int64 M::*, std::optional<std::int64_t> P::*>> l[] = {
        {"rate_per_second", {&M::RatePerSecond, &P::RatePerSecond}},
        {"burst", {&M::Burst, &P::Burst}},
        {"rate_per_minute", {&M::RatePerMinute, &P::RatePerMinute}},
        {"quota_per_day", {&M::QuotaPerDay, &P::QuotaPerDay}},
        {"quota_per_month", {&M::QuotaPerMonth, &P::QuotaPerMonth}},
    };
    return l;
  }

  // Overwrites every member, so unknown values left from a plan, such as id or burst, are settled
  // by the platform's answer. No held value is kept.
  void fromAPI(const zerv::APIPlan& p) {
    ID = types::StringValue(p.ID);
    Name = types::StringValue(p.Name);
    // The platform's empty text becomes null, as in a configuration that leaves the attribute out;
    // an empty string would show as a difference on the next plan.
    GatewayID = nullIfEmpty(p.GatewayID);
    Description = nullIfEmpty(p.Description);
    for (const auto& [key, members] : limits()) {
      const auto& v = p.*(members.second);
      // An absent limit becomes null and not 0, which the schema would not accept as a limit.
      this->*(members.first) = v ? types::Int64Value(*v) : types::Int64Null();
    }
  }

  // The update body: all seven members, a removed value as null.
  zerv::APIProductFields updateFields() const {
    // gateway_id is not in the body because changing it replaces the plan. With rate_per_second 10
    // and no quota_per_day the body has 10 for the first and null for the second.
    zerv::APIProductFields f;
    f["name"] = Name.valueString();
    f["description"] =
        known(Description) && !Description.valueString().empty() ? zerv::Json(Description.valueString()) : zerv::Json(nullptr);
    for (const auto& [key, members] : limits()) {
      const types::Int64& v = this->*(members.first);
      // An unknown value is sent as null too, just like one that was left out.
      f[key] = known(v) ? zerv::Json(v.valueInt64()) : zerv::Json(nullptr);
    }
    return f;
  }
};

// Null and unknown both give an empty string, which the create input and find take as "not given".
std::string textOf(const types::String& v) { return known(v) ? v.valueString() : std::string(); }

// Begins with a space because it is appended to a finished sentence. The callers wrap their text
// in std::string first, as two C strings cannot be joined with +.
const char* kNoLimit = " Left out: no limit of this kind.";

// Holds only the client between calls; plan and state arrive with each request and leave with the
// response.
class apiPlanResource final : public framework::Resource,
                              public framework::ResourceWithImportState,
                              public framework::ResourceWithValidateConfig {
 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_api_plan";
  }

  // burst is optional and computed, so it may get a value that the configuration does not give.
  // The other limits are optional only: Terraform expects them back exactly as configured, null
  // included.
  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    using namespace framework;
    resp.schema = schema::Schema{
        .description = "A rate plan of the API product: the rate limits and quotas of a consumer or an API key.",
        .markdownDescription =
            "A rate plan of the API product: the rate limits and quotas that a consumer (`zerv_api_consumer`) or "
            "an API key (`zerv_api_key`) gets. Every limit is optional; the region's gateway-auth enforces them "
            "and answers 429 when one is reached. A plan belongs to one gateway or, without `gateway_id`, to the "
            "organization, and is then offered on every gateway (an organization plan needs the permission "
            "`api_products.manage`). A plan that a consumer or an active key uses cannot be deleted. Import takes "
            "the plan id.",
        .attributes = {
            schema::String("id").computed().markdownDescription("Plan id.").planModifiers(
                stringplanmodifier::UseStateForUnknown()),
            schema::String("gateway_id")
                .optional()
                .markdownDescription("Gateway id (`zerv_gateway`) the plan belongs to. Left out: a plan of the "
                                     "organization, offered on every gateway. Changing it creates a new plan.")
                .planModifiers(stringplanmodifier::RequiresReplace()),
            schema::String("name")
                .required()
                .markdownDescription("Name, unique per gateway (or in the organization).")
                .validators(stringvalidator::LengthBetween(1, 100)),
            schema::String("description").optional().markdownDescription("What the plan offers.").validators(
                stringvalidator::LengthBetween(1, 500)),
            schema::Int64("rate_per_second")
                .optional()
                .markdownDescription(std::string("Token bucket rate, requests per second (1-100000).") + kNoLimit)
                .validators(int64validator::Between(1, 100000)),
            schema::Int64("burst")
                .optional()
                .computed()
                .markdownDescription("Requests at once of the token bucket (at least `rate_per_second`, at most "
                                     "1000000). Needs `rate_per_second`. Left out: the rate for a new plan or a "
                                     "changed rate, else the plan's burst stays.")
                .validators(int64validator::Between(1, 1000000))
                .planModifiers(int64FromSibling("rate_per_second")),
            schema::Int64("rate_per_minute")
                .optional()
                .markdownDescription(std::string("Sliding window, requests per minute (1-10000000).") + kNoLimit)
                .validators(int64validator::Between(1, 10000000)),
            schema::Int64("quota_per_day")
                .optional()
                .markdownDescription(std::string("Requests per calendar day, UTC (1-1000000000000).") + kNoLimit)
                .validators(int64validator::Between(1, 1000000000000)),
            schema::Int64("quota_per_month")
                .optional()
                .markdownDescription(std::string("Requests per calendar month, UTC (1-10000000000000).") + kNoLimit)
                .validators(int64validator::Between(1, 10000000000000)),
        }};
  }

  // Must have run before an operation can reach the platform; the operations stop with a
  // diagnostic when client_ is not set.
  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void ValidateConfig(const base::Context&, const resource::ValidateConfigRequest& req,
                      resource::ValidateConfigResponse& resp) override {
    apiPlanModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    // Without a known burst there is nothing to compare, and a rate that is unknown until apply
    // may still turn out to fit. A null rate is a different matter and is refused next.
    if (!known(m.Burst) || m.RatePerSecond.isUnknown()) return;
    if (m.RatePerSecond.isNull())
      return resp.diagnostics.addAttributeError(Path::Root("burst"), "burst without rate_per_second",
                                                "A burst needs a per-second rate.");
    // Equal values pass: with a rate of 50 a burst of 50 is accepted and one of 49 is refused.
    if (m.Burst.valueInt64() < m.RatePerSecond.valueInt64())
      resp.diagnostics.addAttributeError(Path::Root("burst"), "burst below rate_per_second",
                                         "The burst cannot be lower than the per-second rate.");
  }

  void Create(const base::Context& ctx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiPlanModel plan;
    resp.diagnostics.append(req.plan.get(plan));
    if (resp.diagnostics.hasError()) return;
    zerv::APIPlanInput in{.GatewayID = textOf(plan.GatewayID), .Name = textOf(plan.Name),
                          .Description = textOf(plan.Description)};
    using M = apiPlanModel;
    // limits() cannot be reused here, because its second pointers belong to zerv::APIPlan and not
    // to the create input.
    const std::pair<types::Int64 M::*, std::optional<std::int64_t> zerv::APIPlanInput::*> limits[] = {
        {&M::RatePerSecond, &zerv::APIPlanInput::RatePerSecond},
        {&M::Burst, &zerv::APIPlanInput::Burst},
        {&M::RatePerMinute, &zerv::APIPlanInput::RatePerMinute},
        {&M::QuotaPerDay, &zerv::APIPlanInput::QuotaPerDay},
        {&M::QuotaPerMonth, &zerv::APIPlanInput::QuotaPerMonth},
    };
    // Null and unknown limits leave the optional empty. If burst is still unknown it is not sent,
    // and fromAPI later stores whatever burst the answer has.
    for (const auto& [from, to] : limits)
      if (known(plan.*from)) in.*to = (plan.*from).valueInt64();
    auto p = zerv::CreateAPIPlan(*client_->API, ctx, in);
    if (!p) return apiError(resp.diagnostics, "Create API plan failed", p.error(), Operation::Create);
    // Without an id the plan could not be found, changed or deleted later, so nothing is written
    // to the state.
    if (p->ID.empty()) return missingID(resp.diagnostics, "Create API plan failed", "plan");
    plan.fromAPI(*p);
    resp.diagnostics.append(resp.state.set(plan));
  }

  // A failed lookup is reported and leaves the state alone; only a plan that is not found is
  // removed, after which Terraform plans a new one.
  void Read(const base::Context& ctx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiPlanModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    // The listing is asked for with the gateway id held in the state, which is empty for a plan of
    // the organization.
    auto p = find(ctx, textOf(m.GatewayID), m.ID.valueString());
    if (!p) return apiError(resp.diagnostics, "Read API plan failed", p.error());
    if (!*p) return resp.state.removeResource();
    m.fromAPI(**p);
    resp.diagnostics.append(resp.state.set(m));
  }

  // Sends the whole set of changeable members and not just the differences, so a limit dropped
  // from the configuration is cleared by its null. The id comes from the state.
  void Update(const base::Context& ctx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiPlanModel plan, state;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.state.get(state));
    if (resp.diagnostics.hasError()) return;
    auto p = zerv::UpdateAPIPlan(*client_->API, ctx, state.ID.valueString(), plan.updateFields());
    if (!p) return apiError(resp.diagnostics, "Update API plan failed", p.error());
    if (p->ID.empty()) return missingID(resp.diagnostics, "Update API plan failed", "plan");
    plan.ID = state.ID;
    plan.fromAPI(*p);
    resp.diagnostics.append(resp.state.set(plan));
  }

  void Delete(const base::Context& ctx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiPlanModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    base::Error err = zerv::DeleteAPIPlan(*client_->API, ctx, m.ID.valueString());
    // A plan that is already gone is as good as deleted. Any other failure is reported, for
    // example when a consumer still uses the plan.
    if (err && !zerv::IsNotFound(err)) apiError(resp.diagnostics, "Delete API plan failed", err);
  }

  void ImportState(const base::Context& ctx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    // The import id names just the plan, so find gets no gateway; fromAPI then takes gateway_id
    // from the plan that was found.
    auto p = find(ctx, "", req.id);
    if (!p) return apiError(resp.diagnostics, "Import API plan failed", p.error());
    // Unlike in Read, a missing plan is an error here, because an import has no state entry that
    // could be dropped.
    if (!*p) return apiError(resp.diagnostics, "Import API plan failed", zerv::notFound("API plan", req.id));
    apiPlanModel m;
    m.fromAPI(**p);
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  // The plan of a state entry: none when it is gone (also when its gateway or the API has no plans).
  base::Result<std::optional<zerv::APIPlan>> find(const base::Context& ctx, const std::string& gatewayID,
                                                  const std::string& planID) {
    // Goes through the listing and compares ids. Callers must have checked client_ first, as it is
    // dereferenced without a test.
    auto plans = zerv::ListAPIPlans(*client_->API, ctx, gatewayID);
    if (!plans) {
      if (zerv::IsNotFound(plans.error())) return std::optional<zerv::APIPlan>{};
      return base::fail(plans.error());
    }
    // The loop variable is not const so that the match can be moved out of the list, which is not
    // used again.
    for (auto& p : *plans)
      if (p.ID == planID) return std::optional<zerv::APIPlan>{std::move(p)};
    return std::optional<zerv::APIPlan>{};
  }

  ClientPtr client_;
};

// Runs registerResource while static variables are initialised; the bool itself is not read here.
const bool registeredApiPlanResource = registerResource("api_plan_resource", NewAPIPlanResource);

}  // namespace

std::unique_ptr<framework::Resource> NewAPIPlanResource() { return std::make_unique<apiPlanResource>(); }

}  // namespace provider
