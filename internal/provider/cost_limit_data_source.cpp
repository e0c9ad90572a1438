// Data source zerv_cost_limit: a project's monthly cost limit and this month's figures so far.
#include <memory>
#include <optional>
#include <string>

#include "cli/pkg/zerv/billing_cost_limit.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/cost_limit.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

std::unique_ptr<framework::DataSource> NewCostLimitDataSource();

namespace {

namespace schema = framework::schema;
namespace datasource = framework::datasource;

struct costLimitDataModel {
  types::String ProjectID;
  types::Bool Available;
  types::String Currency, Period;
  types::Float64 Amount;
  types::String Action;
  types::Float64 MonthToDate, Forecast, Percent;
  types::Int64 WarningPercent;
  types::String State, WarnedAt, ReachedAt;
  types::Bool Stopped, CanResume;
  types::String CheckedAt;
  static const framework::Fields<costLimitDataModel>& fields() {
    using M = costLimitDataModel;
    static const framework::Fields<M> f{
        {"project_id", &M::ProjectID},
        {"available", &M::Available},
        {"currency", &M::Currency},
        {"period", &M::Period},
        {"amount", &M::Amount},
        {"action", &M::Action},
        {"month_to_date", &M::MonthToDate},
        {"forecast", &M::Forecast},
        {"percent", &M::Percent},
        {"warning_percent", &M::WarningPercent},
        {"state", &M::State},
        {"warned_at", &M::WarnedAt},
        {"reached_at", &M::ReachedAt},
        {"stopped", &M::Stopped},
        {"can_resume", &M::CanResume},
        {"checked_at", &M::CheckedAt},
    };
    return f;
  }
};

types::Float64 numberOrNull(const std::optional<double>& v) {
  return v ? types::Float64Value(*v) : types::Float64Null();
}

class costLimitDataSource final : public framework::DataSource {
 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_cost_limit";
  }

  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    auto computedString = [](const char* name, const char* text) {
      return schema::String(name).computed().markdownDescription(text);
    };
    auto computedNumber = [](const char* name, const char* text) {
      return schema::Float64(name).computed().markdownDescription(text);
    };
    auto computedBool = [](const char* name, const char* text) {
      return schema::Bool(name).computed().markdownDescription(text);
    };
    resp.schema = schema::Schema{
        .description = "The monthly cost limit of a Zerv project and this month's figures so far.",
        .markdownDescription =
            "A project's monthly cost limit and this month's figures so far, as the project's Billing tab shows "
            "them; the resource `zerv_cost_limit` sets the limit. A project that no limit applies to (`available` "
            "false: a fixed-price project or a project in a free region) reads with null figures. Needs the "
            "project's owner, the permission `projects.billing` on the project or `billing.view`.",
        .attributes = {
            schema::String("project_id").required().markdownDescription("Project id."),
            computedBool("available", "A limit applies to the project (a pay-as-you-go project)."),
            computedString("currency", "The billing currency."),
            computedString("period", "This month (`2026-10`)."),
            computedNumber("amount", "The limit; null without one."),
            computedString("action", "`notify` or `stop`; null without a limit."),
            computedNumber("month_to_date", "What the project's bills of this month come to so far."),
            computedNumber("forecast", "This month so far ÷ elapsed days × days in the month."),
            computedNumber("percent", "This month so far in percent of the limit."),
            schema::Int64("warning_percent")
                .computed()
                .markdownDescription("Percent of the limit at which the owner is warned (80)."),
            computedString("state", "`none` (no limit), `ok`, `warning` or `reached`."),
            computedString("warned_at", "When this month's warning went out."),
            computedString("reached_at", "When this month reached the limit."),
            computedBool("stopped", "The limit keeps the project stopped."),
            computedBool("can_resume", "The project can be resumed: the limit stopped it and no longer stops it."),
            computedString("checked_at", "When the limit was last checked."),
        }};
  }

  void Configure(const base::Context&, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    costLimitDataModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    const std::string project = m.ProjectID.valueString();
    auto c = zerv::GetCostLimit(*client_->API, ctx, project);
    if (!c) {
      if (base::is(c.error(), zerv::ErrNotSupported))
        return costLimitUnsupported(ctx, *client_, project, resp.diagnostics);
      return apiError(resp.diagnostics, "Read cost limit failed", c.error());
    }
    m.Available = types::BoolValue(c->Available);
    m.Currency = types::StringValue(c->Currency);
    m.Period = types::StringValue(c->Period);
    m.Amount = c->Limit ? types::Float64Value(c->Limit->Amount) : types::Float64Null();
    m.Action = c->Limit ? types::StringValue(c->Limit->Action) : types::StringNull();
    m.MonthToDate = numberOrNull(c->MonthToDate);
    m.Forecast = numberOrNull(c->Forecast);
    m.Percent = numberOrNull(c->Percent);
    m.WarningPercent = types::Int64Value(c->WarningPercent);
    m.State = types::StringValue(c->State);
    m.WarnedAt = nullIfEmpty(c->WarnedAt);
    m.ReachedAt = nullIfEmpty(c->ReachedAt);
    m.Stopped = types::BoolValue(c->Stopped);
    m.CanResume = types::BoolValue(c->CanResume);
    m.CheckedAt = nullIfEmpty(c->CheckedAt);
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  ClientPtr client_;
};

}  // namespace

std::unique_ptr<framework::DataSource> NewCostLimitDataSource() { return std::make_unique<costLimitDataSource>(); }

namespace {
const bool registeredCostLimitDataSource = registerDataSource("cost_limit_data_source", NewCostLimitDataSource);
}  // namespace

}  // namespace provider
