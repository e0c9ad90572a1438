// Endpoint catalogue: the project network routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// One caller entry. It appears as "data.callers[].caller" when nested in the network settings and
// as "data.caller" when the POST returns the entry it created, so both shapes change together.
constexpr std::string_view callerFields[] = {"caller", "organization", "cross_tenant", "created_at"};

}  // namespace

// Appends the records for reading and changing a project's network settings and for adding and
// removing its callers. Reading needs projects.view, while all three changes need network.manage.
// Entries already in out are kept, and a repeated call would add duplicates.
void addNetworkEndpoints(std::vector<Endpoint>& out) {
    // Ten settings plus the caller list, shared by GET and PUT so that both describe the same
    // answer. "organization" occurs at two levels without clashing: "data.organization" and
    // "data.callers[].organization".
    const Keys networkKeys = concat(keys({"access_mode", "allowed_cidrs", "internal_name", "internal_host",
                                        "internal_url", "organization", "token_header", "token_env",
                                        "cross_tenant_grants", "enforced"}),
                                    prefix("callers[].", callerFields));

    // The PUT accepts just access_mode and allowed_cidrs; the other settings are only in the
    // response. The caller DELETE expects 204, so it lists no response keys.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/projects/{project}/network",
         .Response = prefix("data.", networkKeys),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/ProjectNetworkController"}),
         .Optional = true,
         .Permission = "projects.view"},
        {.Method = "PUT", .Path = "/projects/{project}/network",
         .Request = keys({"access_mode", "allowed_cidrs"}),
         .Response = prefix("data.", networkKeys),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/ProjectNetworkController"}),
         .Optional = true,
         .Permission = "network.manage"},
        {.Method = "POST", .Path = "/projects/{project}/network/callers",
         .Request = keys({"caller"}),
         .Response = prefix("data.", callerFields),
         .Status = 201,
         .Sources = keys({"app/Http/Controllers/Api/ProjectNetworkController"}),
         .Optional = true,
         .Permission = "network.manage"},
        {.Method = "DELETE", .Path = "/projects/{project}/network/callers/{caller}",
         .Status = 204,
         .Optional = true,
         .Permission = "network.manage"},
    };
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
