// Endpoint catalogue: the private connection routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// All four private connection records use this list, including the DELETE, which names its sources
// even though it lists no response keys.
constexpr std::string_view privateConnectionSources[] = {
    "app/Http/Controllers/Api/PrivateDatabaseBindingController", "app/Models/PrivateDatabaseBinding",
    "app/Services/Skupper/SkupperService"};
// What the API returns for a connection. The POST also sends link_token, database, username and
// password, which are deliberately separate: they occur only in its Request, so adding one here
// would declare it as returned by the list, create and status routes.
constexpr std::string_view privateConnectionFields[] = {"name", "resource_name", "env_prefix", "routing_key",
    "port", "sslmode", "link_kind", "host", "secret_name", "env_names", "environment_id", "environment"};

}  // namespace

// Appends the four private connection records after the existing contents of out, without looking
// for duplicates. Both reads need projects.view; create and delete need connections.manage.
void addPrivateConnectionsEndpoints(std::vector<Endpoint>& out) {
    // Extra keys sit beside the data object, not in it: the create record has "env_synced" at the
    // top level, and the status record has "status.state" next to "data.name". No record here sets
    // Optional, so that member keeps its default.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/projects/{project}/private-connections",
         .Query = keys({"environment"}),
         .Response = prefix("data[].", privateConnectionFields),
         .Status = 200,
         .Sources = keys(privateConnectionSources),
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/projects/{project}/private-connections",
         .Request = keys({"environment", "name", "env_prefix", "routing_key", "port", "sslmode", "link_token",
                        "database", "username", "password"}),
         .Response = concat(prefix("data.", privateConnectionFields), keys({"env_synced"})),
         .Status = 201,
         .Sources = keys(privateConnectionSources),
         .Permission = "connections.manage"},
        {.Method = "GET", .Path = "/projects/{project}/private-connections/{privateConnection}/status",
         .Response = concat(prefix("data.", privateConnectionFields),
                            prefix("status.", keys({"state", "link", "listener"}))),
         .Status = 200,
         .Sources = keys(privateConnectionSources),
         .Permission = "projects.view"},
        {.Method = "DELETE", .Path = "/projects/{project}/private-connections/{privateConnection}",
         .Status = 200,
         .Sources = keys(privateConnectionSources),
         .Permission = "connections.manage"},
    };
    // Moves the records out of the local array, which is then destroyed on return with its
    // elements already emptied or left in some valid state.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
