// Endpoint catalogue: the project cost limit routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Describes reading, setting and removing a project's cost limit as three records on one path,
// told apart only by their HTTP method. All three share one source list and one answer shape, so a
// caller gets the full limit state back after a change as well as after a read. Each record is
// marked optional, since a server may not offer these routes.
constexpr std::string_view costLimitSources[] = {
    "Modules/Billing/app/Http/Controllers/ProjectBillingController", "Modules/Billing/app/Services/CostLimits"};
// Dotted entries are members of a nested object: "limit.amount" becomes "data.limit.amount" in the
// answer, while the PUT body takes a plain "amount".
constexpr std::string_view costLimitFields[] = {"available", "currency", "period", "limit.amount",
    "limit.action", "limit.updated_by.id", "limit.updated_by.name", "limit.updated_at", "month_to_date",
    "forecast", "days_elapsed", "days_in_month", "percent", "warning_percent", "state", "warned_at",
    "reached_at", "stopped", "can_manage", "can_resume", "checked_at"};

}  // namespace

void addBillingEndpoints(std::vector<Endpoint>& out) {
    Endpoint records[] = {
        {.Method = "GET", .Path = "/projects/{project}/billing/cost-limit",
         .Response = prefix("data.", costLimitFields),
         .Status = 200,
         .Sources = keys(costLimitSources),
         .Optional = true,
         .Permission = "projects.view"},
        {.Method = "PUT", .Path = "/projects/{project}/billing/cost-limit",
         .Request = keys({"amount", "action", "currency"}),
         .Response = prefix("data.", costLimitFields),
         .Status = 200,
         .Sources = keys(costLimitSources),
         .Optional = true,
         .Permission = "projects.view"},
        {.Method = "DELETE", .Path = "/projects/{project}/billing/cost-limit",
         .Response = prefix("data.", costLimitFields),
         .Status = 200,
         .Sources = keys(costLimitSources),
         .Optional = true,
         .Permission = "projects.view"},
    };
    // Appending at the end leaves the records of areas added earlier in place and in order.
    // Calling this twice would add the three records twice, as nothing checks for duplicates.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
