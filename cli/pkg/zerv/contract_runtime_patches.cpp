// Endpoint catalogue: the runtime patch routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Every one of the five patch routes lists these same names as its Sources, so an edit here
// changes five records and the fingerprints that the catalogue test holds.
constexpr std::string_view runtimePatchSources[] = {"app/Http/Controllers/Api/RuntimePatchController",
    "app/Http/Controllers/Api/ProjectRuntimePatchController", "app/Models/RuntimePatch",
    "app/Models/RuntimePatchMigration", "app/Services/Runtimes/Patches/RuntimePatches"};
// Goes out under three prefixes: "data.migrations[]." for the project's list, "data." for apply
// and "202:migration." for pin. Order counts, because the test hashes key lists as ordered arrays.
constexpr std::string_view migrationFields[] = {"id", "patch_id", "trigger", "status", "deployment_id",
    "queued_deploy_id", "previous_patch_id", "message", "created_at", "finished_at"};
// Shared by the global list and the project view, so "id" ends up as both "data[].id" and
// "data.patches[].id".
constexpr std::string_view runtimePatchFields[] = {"id", "runtime", "version", "tag", "image", "digest",
    "level", "reason", "reasons", "cves", "url", "upstream", "published_at", "deadline_at",
    "deadline_extended", "in_feed"};

}  // namespace

// Appends five records to out and leaves what is already there. The test expects them at places
// 374 to 378 of the catalogue, so the point at which this is called matters.
void addRuntimePatchesEndpoints(std::vector<Endpoint>& out) {
    // Pin by PUT has Status 200, yet carries ten keys such as "202:migration.id": the number
    // before the colon ties a key to another status.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/runtime-patches",
         .Query = keys({"runtime", "version"}),
         .Response = concat(prefix("data[].", runtimePatchFields),
                            prefix("feed.", keys({"enabled", "status", "fetched_at"})),
                            keys({"keep"})),
         .Status = 200,
         .Sources = keys(runtimePatchSources),
         .Optional = true},
        {.Method = "GET", .Path = "/projects/{project}/runtime-patches",
         .Response = concat(prefix("data.state.", runtimePatchKeys()),
                            prefix("data.patches[].", runtimePatchFields),
                            keys({"data.keep", "data.auto_migrate"}),
                            prefix("data.migrations[].", migrationFields)),
         .Status = 200,
         .Sources = keys(runtimePatchSources),
         .Optional = true,
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/projects/{project}/runtime-patches/apply",
         .Response = concat(prefix("data.", migrationFields), keys({"message"})),
         .Status = 202,
         .Sources = keys(runtimePatchSources),
         .Optional = true,
         .Permission = "projects.deploy"},
        {.Method = "PUT", .Path = "/projects/{project}/runtime-patches/pin",
         .Request = keys({"patch_id", "deploy"}),
         .Response = concat(prefix("data.", runtimePatchKeys()), prefix("202:migration.", migrationFields)),
         .Status = 200,
         .Sources = keys(runtimePatchSources),
         .Optional = true,
         .Permission = "projects.deploy"},
        {.Method = "DELETE", .Path = "/projects/{project}/runtime-patches/pin",
         .Response = prefix("data.", runtimePatchKeys()),
         .Status = 200,
         .Sources = keys(runtimePatchSources),
         .Optional = true,
         .Permission = "projects.deploy"},
    };
    // Moving avoids copying each record's strings and key lists; records is not read again before
    // it goes out of scope.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
