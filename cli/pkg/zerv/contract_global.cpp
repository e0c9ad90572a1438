// Endpoint catalogue: the global placement and global DNS routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Shared by the four project placement routes. The DNS routes below name GlobalDnsController
// inline instead, so a source added here doesn't reach them. The views refer to string literals,
// which live for the whole program, so no copy is needed to keep the text valid.
constexpr std::string_view globalSources[] = {"app/Http/Controllers/Api/GlobalProjectController",
    "app/Services/GlobalProjects/GlobalProjectService"};
// Bare names with no parent, because the parent is added where they are used: "source" becomes
// "geoip.source" in serverKeys and "servers[].geoip.source" in the GET /global-dns record.
constexpr std::string_view geoipFields[] = {"source", "url", "effective_url", "status", "message",
    "checked_at"};
// Full paths, with [] marking a list, so they go into Response with no prefix. Depth matters:
// "regions[].status" belongs to a region of the project, while "bindings[].regions[].status"
// belongs to a region inside one binding. The GET, PUT and failover records all use this list, so
// an edit changes all three; the sync record answers with "queued" alone.
constexpr std::string_view projectGlobalFields[] = {"mode", "failover", "failover_after_seconds", "moving_to",
    "hostname", "primary_region_id", "warnings", "regions[].region_id", "regions[].region_name",
    "regions[].role", "regions[].position", "regions[].status", "regions[].status_message",
    "regions[].version", "regions[].target_version", "regions[].healthy", "regions[].health_checked_at",
    "regions[].address", "regions[].in_dns", "regions[].triggers_active", "regions[].data_status",
    "regions[].data_message", "regions[].unhealthy_since", "regions[].fenced_at", "bindings[].binding_id",
    "bindings[].name", "bindings[].type", "bindings[].plan", "bindings[].home_region_id",
    "bindings[].home_region_name", "bindings[].access", "bindings[].regions[].region_id",
    "bindings[].regions[].region_name", "bindings[].regions[].kind", "bindings[].regions[].status",
    "bindings[].regions[].status_message", "bindings[].regions[].lag_seconds",
    "bindings[].regions[].checked_at"};

}  // namespace

// Appends the placement and DNS records to the end of out, leaving the entries already there in
// front and in their order. Nothing checks for an earlier copy, so a second call on the same
// vector adds every record again. The insert can reallocate, so pointers, references and iterators
// into out must not be kept across the call.
void addGlobalEndpoints(std::vector<Endpoint>& out) {
    // Description of one DNS server: 13 plain keys plus the six geoip ones, 19 in all. It stands
    // alone as the answer of both geoip routes and goes under "servers[]." in GET /global-dns, so
    // a key added here shows up in each of those places and in globalDnsKeys.
    const Keys serverKeys = concat(keys({"region_id", "region_name", "status", "status_message", "address",
                                       "ns_name", "reachable", "sync_status", "sync_message", "synced_at",
                                       "tls_status", "tls_message", "tls_expires_at"}),
                                   prefix("geoip.", geoipFields));
    // The per-region GET, POST and DELETE answer with the server keys plus these two, 21 in all.
    // They are kept out of serverKeys so that the geoip routes and the servers list don't claim
    // them.
    const Keys globalDnsKeys = concat(keys({"eligible", "reason"}), serverKeys);

    // Designated initialisers must follow the order in which Endpoint declares its members, so a
    // new field has to go in at the right position, not at the end by habit. Members left out get
    // their defaults. Here the GET and PUT records expect 200 and the POST and DELETE records 202;
    // the DELETE record also has a response body, unlike one that answers 204.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/projects/{project}/global",
         .Response = keys(projectGlobalFields),
         .Status = 200,
         .Sources = keys(globalSources),
         .Optional = true,
         .Permission = "projects.view"},
        {.Method = "PUT", .Path = "/projects/{project}/global",
         .Request = keys({"mode", "failover", "primary_region_id", "region_ids"}),
         .Response = keys(projectGlobalFields),
         .Status = 200,
         .Sources = keys(globalSources),
         .Optional = true,
         .Permission = "projects.update"},
        {.Method = "POST", .Path = "/projects/{project}/global/failover",
         .Request = keys({"region_id"}),
         .Response = keys(projectGlobalFields),
         .Status = 202,
         .Sources = keys(globalSources),
         .Optional = true,
         .Permission = "projects.update"},
        {.Method = "POST", .Path = "/projects/{project}/global/sync",
         .Response = keys({"queued"}),
         .Status = 202,
         .Sources = keys(globalSources),
         .Optional = true,
         .Permission = "projects.deploy"},
        {.Method = "GET", .Path = "/global-dns",
         .Response = concat(keys({"zone", "base_domain", "tls", "update_region_id", "last_sync_at"}),
                            prefix("delegation.", concat(keys({"status", "message"}),
                                                         prefix("records[].", keys({"name", "type", "value"})))),
                            prefix("servers[].", serverKeys)),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/GlobalDnsController"}),
         .Optional = true,
         .Permission = "regions.view"},
        {.Method = "POST", .Path = "/global-dns/sync",
         .Response = keys({"queued"}),
         .Status = 202,
         .Sources = keys({"app/Http/Controllers/Api/GlobalDnsController"}),
         .Optional = true,
         .Permission = "regions.manage"},
        {.Method = "GET", .Path = "/knative-regions/{knativeRegion}/global-dns",
         .Response = globalDnsKeys,
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/GlobalDnsController"}),
         .Optional = true,
         .Permission = "regions.view"},
        {.Method = "POST", .Path = "/knative-regions/{knativeRegion}/global-dns",
         .Response = globalDnsKeys,
         .Status = 202,
         .Sources = keys({"app/Http/Controllers/Api/GlobalDnsController"}),
         .Optional = true,
         .Permission = "regions.manage"},
        {.Method = "DELETE", .Path = "/knative-regions/{knativeRegion}/global-dns",
         .Response = globalDnsKeys,
         .Status = 202,
         .Sources = keys({"app/Http/Controllers/Api/GlobalDnsController"}),
         .Optional = true,
         .Permission = "regions.manage"},
        {.Method = "PUT", .Path = "/knative-regions/{knativeRegion}/global-dns/geoip",
         .Request = keys({"source", "url"}),
         .Response = serverKeys,
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/GlobalDnsController"}),
         .Optional = true,
         .Permission = "regions.manage"},
        {.Method = "POST", .Path = "/knative-regions/{knativeRegion}/global-dns/geoip/reload",
         .Response = serverKeys,
         .Status = 202,
         .Sources = keys({"app/Http/Controllers/Api/GlobalDnsController"}),
         .Optional = true,
         .Permission = "regions.manage"},
    };
    // The array is a named, non-const local so that its elements can be moved from; inserting a
    // braced list directly would copy them, since initializer_list elements are const. The records
    // are left moved-from and must not be read after this.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
