// Endpoint catalogue: the audit event and audit setting routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Builds the catalogue records for reading, exporting and configuring the audit trail, and appends
// them to the list the caller passes in. The key lists are composed first, from the small arrays
// here and the shared target fields, and then prefixed to fit each answer's shape. The finished
// records are moved to the end of the list, so their order here becomes their order in the
// catalogue.
constexpr std::string_view auditEventSources[] = {"app/Http/Controllers/Api/AuditEventController",
    "app/Models/AuditEvent"};
// Both audit settings routes answer with these keys at the top level, without the "data." wrapper
// that the event routes use.
constexpr std::string_view auditSettingFields[] = {"retention_days", "max_days", "forward_enabled",
    "can_update"};

}  // namespace

void addAuditEndpoints(std::vector<Endpoint>& out) {
    // An actor carries the shared target fields plus four of its own, so a change to
    // auditTargetFields alters both the actor and the target of an event.
    const Keys auditActorKeys = concat(auditTargetFields,
                                       keys({"email", "auth_method", "impersonator.id", "impersonator.name"}));
    // Nesting is built by repeated prefixing: "email" becomes "actor.email" here and
    // "data[].actor.email" in the list route. The dot must be part of the prefix, because prefix
    // adds no separator.
    const Keys auditEventKeys = concat(keys({"id", "occurred_at", "tenant_id"}),
                                       prefix("actor.", auditActorKeys),
                                       keys({"action", "result"}),
                                       prefix("target.", auditTargetFields),
                                       keys({"ip_address", "user_agent", "request_id", "http_method", "route",
                                           "status_code", "metadata"}));

    Endpoint records[] = {
        {.Method = "GET", .Path = "/audit-events",
         .Query = keys({"actor", "action", "target_type", "target_id", "target", "result", "from", "to",
                      "request_id", "q", "tenant_id", "per_page"}),
         .Response = concat(prefix("data[].", auditEventKeys),
                            prefix("meta.", keys({"current_page", "last_page", "per_page", "total",
                                                "can_export", "scope"}))),
         .Status = 200,
         .Sources = keys(auditEventSources),
         .Permission = "audit.view"},
        {.Method = "GET", .Path = "/audit-events/{id}",
         .Response = prefix("data.", auditEventKeys),
         .Status = 200,
         .Sources = keys(auditEventSources),
         .Permission = "audit.view"},
        {.Method = "GET", .Path = "/audit-events/export",
         .Query = keys({"actor", "action", "target_type", "target_id", "target", "result", "from", "to",
                      "request_id", "q", "tenant_id", "format"}),
         .Status = 200,
         .Sources = keys(auditEventSources),
         .Permission = "audit.export"},
        {.Method = "GET", .Path = "/audit-settings",
         .Response = keys(auditSettingFields),
         .Status = 200,
         .Permission = "audit.view"},
        {.Method = "PUT", .Path = "/audit-settings",
         .Request = keys({"retention_days"}),
         .Response = keys(auditSettingFields),
         .Status = 200,
         .Sources = keys(auditEventSources),
         .Permission = "settings.manage"},
    };
    // The array is local and not used again, so its strings and lists can be moved out instead of
    // copied. The insert may reallocate, which invalidates references into out taken earlier.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
