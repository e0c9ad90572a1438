// Endpoint catalogue: the rightsizing routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Used by all four records in this catalogue.
constexpr std::string_view rightsizingSources[] = {"app/Http/Controllers/Api/RightsizingController",
    "app/Http/Resources/RightsizingRecommendationResource", "app/Services/Rightsizing/SizeRecommender"};
// Placed under "project.", so "id" here becomes "project.id" and stays distinct from the
// recommendation's own "id" and from "project_id".
constexpr std::string_view projectSummaryFields[] = {"id", "name", "slug", "service_type"};
// Per-recommendation figures under "savings."; the list's total is a separate key,
// "summary.monthly_savings".
constexpr std::string_view savingFields[] = {"basis", "monthly", "currency", "allocation", "freed_allocation"};
// Shares the name always_on with evidenceFields, so the two lists must keep different prefixes:
// "freed.always_on" and "evidence.always_on".
constexpr std::string_view freedFields[] = {"cpu_m", "memory_mb", "pods", "always_on", "peak_cpu_m",
    "peak_memory_mb"};
constexpr std::string_view evidenceFields[] = {"window_days", "from", "to", "days", "sessions", "always_on",
    "memory_max_mb", "memory_p95_mb", "memory_basis", "memory_margin", "memory_near_limit", "cpu_max_m",
    "cpu_p95_m", "cpu_basis", "cpu_margin", "oom_kills", "throttled_ratio"};

}  // namespace

// Appends the overview, per-project, apply and dismiss records to out. Reading needs metrics.view;
// apply and dismiss need projects.update. versionRefFields comes from the shared header and
// describes the version returned by apply.
void addRightsizingEndpoints(std::vector<Endpoint>& out) {
    // One recommendation, reused by all four records: under "data[]." in the overview and "data."
    // elsewhere. Small groups such as current and blocked are written out in full, while larger
    // ones use prefix, so "cpu_m" from freedFields ends up as "data[].freed.cpu_m" in the
    // overview.
    const Keys rightsizingKeys = concat(keys({"id", "project_id"}),
                                        prefix("project.", projectSummaryFields),
                                        keys({"region_id", "status", "direction", "current.cpu_m",
                                            "current.memory_mb", "recommended.cpu_m", "recommended.memory_mb",
                                            "changes.cpu", "changes.memory", "reasons"}),
                                        prefix("evidence.", evidenceFields),
                                        prefix("freed.", freedFields),
                                        prefix("savings.", savingFields),
                                        keys({"blocked.code", "blocked.message", "computed_at",
                                            "snoozed_until", "decided_at", "applied_version_id"}));

    // The per-project GET has two status keys, a top-level "status" for the answer and
    // "data.status" for the recommendation, so neither can stand in for the other. Apply lists no
    // Request keys, while dismiss takes snooze_days.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/rightsizing",
         .Response = concat(prefix("data[].", rightsizingKeys),
                            prefix("summary.", keys({"count", "monthly_savings", "currency",
                                                   "freed_memory_mb", "freed_cpu_m"}))),
         .Status = 200,
         .Sources = keys(rightsizingSources),
         .Optional = true,
         .Permission = "metrics.view"},
        {.Method = "GET", .Path = "/projects/{project}/rightsizing",
         .Response = concat(keys({"status", "reason", "pending_deploy"}),
                            prefix("data.", rightsizingKeys),
                            prefix("collecting.", keys({"days", "required_days", "sessions",
                                                      "required_sessions", "window_days"}))),
         .Status = 200,
         .Sources = keys(rightsizingSources),
         .Optional = true,
         .Permission = "metrics.view"},
        {.Method = "POST", .Path = "/projects/{project}/rightsizing/apply",
         .Response = concat(prefix("data.", rightsizingKeys),
                            prefix("version.", versionRefFields),
                            keys({"deploy_required", "message"})),
         .Status = 200,
         .Sources = keys(rightsizingSources),
         .Optional = true,
         .Permission = "projects.update"},
        {.Method = "POST", .Path = "/projects/{project}/rightsizing/dismiss",
         .Request = keys({"snooze_days"}),
         .Response = concat(prefix("data.", rightsizingKeys), keys({"message"})),
         .Status = 200,
         .Sources = keys(rightsizingSources),
         .Optional = true,
         .Permission = "projects.update"},
    };
    // Appending at the end keeps the catalogue in array order; the moved-from records must not be
    // used afterwards.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
