// Resource zerv_cost_limit: a project's monthly cost limit, `notify` or `stop` at 100 %.
#include "internal/provider/cost_limit_resource.hpp"

#include <string>

#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/billing_cost_limit.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/projects.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/cost_limit.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

using framework::Path;
namespace schema = framework::schema;
namespace res = framework::resource;

namespace {

// Mirrors one zerv_cost_limit in plan and state. The members are framework types and not plain
// strings and doubles because a plan can hold values that are not known yet: Currency, for one, is
// optional and computed, and save() has to tell an unknown currency from a set one.
struct costLimitModel {
  types::String ID, ProjectID;
  types::Float64 Amount;
  types::String Action, Currency;
  // Ties each attribute name to its member for get() and set(). The names must stay the same as
  // those in Schema(), so a new attribute needs an entry in both places.
  static const framework::Fields<costLimitModel>& fields() {
    using M = costLimitModel;
    // A function-local static: the table is built on the first call and shared by later ones.
    static const framework::Fields<M> f{
        {"id", &M::ID},           {"project_id", &M::ProjectID}, {"amount", &M::Amount},
        {"action", &M::Action},   {"currency", &M::Currency},
    };
    return f;
  }
};

// Counts decimals on the printed number instead of calculating with the double. Most decimal
// fractions have no exact binary form, so a test such as "amount times 1000 is whole" could refuse
// a valid 12.345.
class amountValidator final : public framework::validator::Float64 {
 public:
  std::string description() const override {
    return "greater than 0, at most 1000000000, at most three decimals";
  }
  void validate(const framework::validator::Float64Request& req, framework::validator::Response& resp) const override {
    // A null or unknown amount passes without a diagnostic, as there is no number to measure.
    if (!known(req.configValue)) return;
    const double v = req.configValue.valueFloat64();
    // The text has no exponent, so 1e-4 arrives here as "0.0001" and its decimals can be counted.
    const std::string text = base::json::plainNumberText(v);
    const auto point = text.find('.');
    // "12.345" has its point at index 2 and a size of 6, so 6 - 2 - 1 = 3 decimals; "0.0005" gives
    // 4. Without a point, as in "7", the count is 0.
    const std::size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
    // Zero is refused and 1000000000 itself is accepted. 1000000000.5 has only one decimal but
    // fails on the upper bound. NaN would fail too, because comparisons with it are false.
    if (v > 0 && v <= 1000000000 && decimals <= 3) return;
    resp.diagnostics.addAttributeError(
        req.path, "Invalid amount",
        "The amount must be greater than 0, at most 1000000000 and have at most three decimals (got " + text + ").");
  }
};

// Used by save() when the limit just written has stopped the project.
const char* kStoppedDetail =
    "This month's cost is at or above the limit, so the project is stopped. Raise the limit or switch it to notify "
    "and resume the project, or wait for the next month.";

// Manages at most one limit per project, so the project id doubles as the resource id. Configure
// stores the client; the operations check it with notConfigured before they dereference it. Create
// and Update both end in save(), while Read and ImportState build the state from what the API
// reports.
class costLimitResource final : public framework::Resource, public framework::ResourceWithImportState {
 public:
  void Metadata(const base::Context&, const res::MetadataRequest& req, res::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_cost_limit";
  }

  void Schema(const base::Context&, const res::SchemaRequest&, res::SchemaResponse& resp) override {
    using namespace framework;
    // RequiresReplace on project_id means that a change of project runs as a delete and a create,
    // so Update never has to remove a limit from the former project. UseStateForUnknown on id and
    // currency carries their recorded values into the plan; otherwise a change of the amount alone
    // would show both as unknown until the apply.
    resp.schema = schema::Schema{
        .description = "The monthly cost limit of a pay-as-you-go Zerv project.",
        .markdownDescription =
            "The monthly cost limit of a pay-as-you-go project: one amount in the billing currency and what "
            "happens when the month's cost reaches it, `notify` (the owner is told and the project keeps running) "
            "or `stop` (the project is stopped as an administrator would stop it). The owner is warned at 80 %. "
            "Zerv checks a limit when it is saved, so a `stop` limit at or below what the month has cost so far "
            "stops the project at once. A fixed-price project has no limit (Zerv refuses one with the code "
            "`cost_limit_not_available`), and without the platform's Billing module there are no limits at all. "
            "Destroying the resource removes the limit; a project that the limit stopped stays stopped until it is "
            "resumed on the project's Billing tab, through `POST /api/projects/{project}/billing/cost-limit/resume`, "
            "with `zerv projects resume`, or by the platform when the next month begins. The data source "
            "`zerv_cost_limit` reads the month's figures. Needs the project's owner, the permission "
            "`projects.billing` on the project or `billing.manage`. Import by the project's name or ID.",
        .attributes = {
            schema::String("id").computed().markdownDescription("The project id.").planModifiers(
                stringplanmodifier::UseStateForUnknown()),
            schema::String("project_id")
                .required()
                .markdownDescription("Project id. Changing it moves the limit to another project.")
                .planModifiers(stringplanmodifier::RequiresReplace()),
            schema::Float64("amount")
                .required()
                .markdownDescription("The limit per calendar month in the billing currency: greater than 0, at most "
                                     "three decimals.")
                .validators(costLimitAmount()),
            schema::String("action")
                .required()
                .markdownDescription("At 100 %: `notify` (the project keeps running) or `stop` (the project is "
                                     "stopped).")
                .validators(stringvalidator::OneOf({"notify", "stop"})),
            schema::String("currency")
                .optional()
                .computed()
                .markdownDescription("The billing currency of the installation (computed). Set it to make the apply "
                                     "fail when the installation bills in another currency.")
                .validators(stringvalidator::RegexMatches("^[A-Z]{3}$", "must be an ISO 4217 code in capitals, e.g. EUR"))
                .planModifiers(stringplanmodifier::UseStateForUnknown()),
        }};
  }

  void Configure(const base::Context&, const res::ConfigureRequest& req, res::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Create(const base::Context& ctx, const res::CreateRequest& req, res::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    save(ctx, req.plan, resp.state, resp.diagnostics);
  }
  // Needs no look at the prior state: the call that creates a limit also replaces it.
  void Update(const base::Context& ctx, const res::UpdateRequest& req, res::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    save(ctx, req.plan, resp.state, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const res::ReadRequest& req, res::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    costLimitModel m;
    // The model starts from the recorded state because ProjectID, the key for the query, comes
    // from there and is written back unchanged.
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    const std::string project = m.ProjectID.valueString();
    auto limit = zerv::GetCostLimit(*client_->API, ctx, project);
    if (!limit) {
      // ErrNotSupported can mean a missing project or an API without cost limits. The extra
      // GetProject call separates them: only a project confirmed as not found is dropped from the
      // state. In the other cases, including a GetProject that fails for another reason, the error
      // is reported and the resource is not removed.
      if (base::is(limit.error(), zerv::ErrNotSupported)) {
        auto p = zerv::GetProject(*client_->API, ctx, project);
        if (!p && zerv::IsNotFound(p.error())) return resp.state.removeResource();
        return costLimitUnsupported(ctx, *client_, project, resp.diagnostics);
      }
      return apiError(resp.diagnostics, "Read cost limit failed", limit.error());
    }
    // The project exists but has no limit now, for example because it was removed outside
    // Terraform. Dropping the resource from the state makes the next plan create it again.
    if (!limit->Limit) return resp.state.removeResource();
    m.ID = types::StringValue(project);
    // Amount, action and currency are overwritten with the API's figures, so a change made
    // elsewhere shows up as a difference in the next plan.
    m.Amount = types::Float64Value(limit->Limit->Amount);
    m.Action = types::StringValue(limit->Limit->Action);
    m.Currency = types::StringValue(limit->Currency);
    resp.diagnostics.append(resp.state.set(m));
  }

  void Delete(const base::Context& ctx, const res::DeleteRequest& req, res::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    costLimitModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto removed = zerv::DeleteCostLimit(*client_->API, ctx, m.ProjectID.valueString());
    if (!removed) {
      // A missing project and an API without cost limits both answer 404: nothing to remove, unless the
      // 404 is not the platform's.
      if (base::is(removed.error(), zerv::ErrNotSupported) && !zerv::NotFoundWithoutEnvelope(removed.error())) return;
      return apiError(resp.diagnostics, "Remove cost limit failed", removed.error());
    }
    // The limit is already gone here, so this is a warning and not an error: the destroy succeeds,
    // and the user learns that the project still has to be resumed.
    if (removed->Stopped)
      resp.diagnostics.addWarning("Project stays stopped",
                                  "The cost limit stopped the project; removing the limit does not resume it. Resume "
                                  "it on the project's Billing tab or with `zerv projects resume`.");
  }

  void ImportState(const base::Context& ctx, const res::ImportStateRequest& req,
                   res::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    // The import id may be a project name or an ID. From here on p->ID is used, so the state holds
    // the ID whichever one was typed.
    auto p = zerv::FindProject(*client_->API, ctx, req.id);
    if (!p) return apiError(resp.diagnostics, "Import cost limit failed", p.error());
    auto limit = zerv::GetCostLimit(*client_->API, ctx, p->ID);
    if (!limit) {
      // Read needs a second lookup at this point; here FindProject has already shown that the
      // project exists.
      if (base::is(limit.error(), zerv::ErrNotSupported))
        return costLimitUnsupported(ctx, *client_, p->ID, resp.diagnostics);
      return apiError(resp.diagnostics, "Import cost limit failed", limit.error());
    }
    // Unlike Read, which quietly drops the resource, an import without a limit is an error: there
    // is nothing to take over.
    if (!limit->Limit) {
      resp.diagnostics.addError("Import cost limit failed", "Project " + p->Name + " has no monthly cost limit.");
      return;
    }
    // There is no earlier state to start from, so each member must be filled. ProjectID matters
    // most, since later Read and Delete calls look the limit up by it.
    costLimitModel m;
    m.ID = types::StringValue(p->ID);
    m.ProjectID = types::StringValue(p->ID);
    m.Amount = types::Float64Value(limit->Limit->Amount);
    m.Action = types::StringValue(limit->Limit->Action);
    m.Currency = types::StringValue(limit->Currency);
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  // Create and Update: the whole limit is sent every time.
  void save(const base::Context& ctx, const framework::Plan& plan, framework::State& state,
            framework::Diagnostics& diags) {
    costLimitModel m;
    diags.append(plan.get(m));
    if (diags.hasError()) return;
    const std::string project = m.ProjectID.valueString();
    // The currency is passed on only when the plan knows it. At the first apply that means a
    // configured one; on later updates UseStateForUnknown has filled in the recorded currency, so
    // that one is sent even if the configuration leaves it out.
    auto set = zerv::SetCostLimit(*client_->API, ctx, project, m.Amount.valueFloat64(), m.Action.valueString(),
                                  known(m.Currency) ? m.Currency.valueString() : std::string());
    if (!set) {
      if (base::is(set.error(), zerv::ErrNotSupported)) return costLimitUnsupported(ctx, *client_, project, diags);
      return apiError(diags, "Set cost limit failed", set.error());
    }
    // Both conditions are needed: the text advises on a stop limit, so a stopped project under a
    // `notify` limit gets no such warning. The limit has been saved in either case, and the state
    // is still written below.
    if (set->Stopped && m.Action.valueString() == "stop")
      diags.addWarning("Project stopped by its cost limit", kStoppedDetail);
    // id and currency may still be unknown in the plan, but Terraform accepts only known values
    // after an apply. They are therefore set here from the project id and the API's answer, while
    // amount and action stay as planned.
    m.ID = types::StringValue(project);
    m.Currency = types::StringValue(set->Currency);
    diags.append(state.set(m));
  }

  ClientPtr client_;
};

// Registration is a side effect of initializing this constant at program start, so it takes place
// only if this object file is linked into the program.
const bool registeredCostLimitResource = registerResource("cost_limit_resource", NewCostLimitResource);

}  // namespace

// Defined outside the unnamed namespace so that the amount rule can be used and tested without the
// resource class.
framework::validator::Ptr costLimitAmount() { return std::make_shared<amountValidator>(); }

std::unique_ptr<framework::Resource> NewCostLimitResource() { return std::make_unique<costLimitResource>(); }

}  // namespace provider
