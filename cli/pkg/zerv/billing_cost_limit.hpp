// A project's monthly cost limit with this month's figures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// The limit itself.
struct CostLimitSetting {
  double Amount = 0;
  std::string Action;  // "notify" or "stop"
  std::optional<Ref> UpdatedBy;
  std::string UpdatedAt;
  static constexpr std::string_view jsonName = "CostLimitSetting";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = CostLimitSetting;
    return std::tuple{field("amount", &C::Amount), field("action", &C::Action),
                      field("updated_by", &C::UpdatedBy, kOmitEmpty), field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

struct CostLimit {
  bool Available = false;  // a limit applies (a pay-as-you-go project)
  std::string Currency;
  std::string Period;  // this month, "2026-10"
  std::optional<CostLimitSetting> Limit;
  std::optional<double> MonthToDate;
  std::optional<double> Forecast;
  int DaysElapsed = 0;
  int DaysInMonth = 0;
  std::optional<double> Percent;
  int WarningPercent = 0;
  std::string State;  // none, ok, warning or reached
  std::string WarnedAt;
  std::string ReachedAt;
  bool Stopped = false;
  bool CanManage = false;
  bool CanResume = false;
  std::string CheckedAt;
  static constexpr std::string_view jsonName = "CostLimit";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = CostLimit;
    return std::tuple{field("available", &C::Available),
                      field("currency", &C::Currency),
                      field("period", &C::Period),
                      field("limit", &C::Limit),
                      field("month_to_date", &C::MonthToDate),
                      field("forecast", &C::Forecast),
                      field("days_elapsed", &C::DaysElapsed),
                      field("days_in_month", &C::DaysInMonth),
                      field("percent", &C::Percent),
                      field("warning_percent", &C::WarningPercent),
                      field("state", &C::State),
                      field("warned_at", &C::WarnedAt, kOmitEmpty),
                      field("reached_at", &C::ReachedAt, kOmitEmpty),
                      field("stopped", &C::Stopped),
                      field("can_manage", &C::CanManage),
                      field("can_resume", &C::CanResume),
                      field("checked_at", &C::CheckedAt, kOmitEmpty)};
  }
};

// The body that sets a limit.
struct CostLimitInput {
  double Amount = 0;
  std::string Action;
  std::string Currency;
  static constexpr std::string_view jsonName = "CostLimitInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("amount", &CostLimitInput::Amount), field("action", &CostLimitInput::Action),
                      field("currency", &CostLimitInput::Currency, base::json::kOmitEmpty)};
  }
};

// The calls below use /projects/{project}/billing/cost-limit. A 404 is ErrNotSupported (the 404 stays
// reachable in the chain): a missing project and an API without cost limits answer alike. A blank answer
// gives an empty record.
base::Result<CostLimit> GetCostLimit(const Client& c, const base::Context& ctx, std::string_view projectID);
// PUT; sent once.
base::Result<CostLimit> SetCostLimit(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     double amount, std::string_view action, std::string_view currency);
// DELETE; sent once.
base::Result<CostLimit> DeleteCostLimit(const Client& c, const base::Context& ctx, std::string_view projectID);

}  // namespace zerv
