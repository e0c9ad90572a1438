// Endpoint catalogue: the runtime source and runtime catalogue routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Serves the two "/runtime-catalog" routes. The model named second also stands in the list for the
// source routes; that overlap costs nothing in the test's count of names, which collects them in a
// set.
constexpr std::string_view runtimeCatalogSources[] = {"app/Http/Controllers/Api/RuntimeCatalogController",
    "app/Models/RuntimeSource"};
// Used twice: inside runtimeSourceKeys, and under "data.problems[]." for the test route. The 502
// keys of the sync route spell out "problems[].path" by hand, so a field added here does not reach
// them.
constexpr std::string_view problemFields[] = {"file", "runtime", "path", "message"};
// Shared by the "/runtime-sources" routes except DELETE, which sets no Sources at all.
constexpr std::string_view runtimeSourceSources[] = {"app/Http/Controllers/Api/RuntimeSourceController",
    "app/Models/RuntimeSource", "app/Http/Resources/RuntimeResource",
    "app/Services/Runtimes/RuntimeLifecycle", "app/Models/RuntimePatch", "app/Models/RuntimePatchFeed"};
// Response side only. Where the input list takes "git_token" and "ssh_private_key", this one has
// "git_token_hint" and "ssh_key_set", so the two lists differ on purpose of direction and must be
// edited separately. Only the two username keys stand in both.
constexpr std::string_view credentialFields[] = {"git", "git_username", "git_token_hint", "ssh_key_set",
    "known_hosts_set", "registry_username", "registry_password_set"};
// GET and PUT on the catalogue both answer with these 14 keys under "data.", although PUT accepts
// just "builtin_runtimes". Nested paths are written out in full here, so "source.id" becomes
// "data.source.id" with a single prefix call.
constexpr std::string_view runtimeCatalogFields[] = {"mode", "bundle", "builtin_runtimes", "saved",
    "runtimes[].id", "runtimes[].name", "runtimes[].offered", "runtimes[].in_bundle", "source.id",
    "source.name", "source.url", "source.status", "source.revision", "source.synced_at"};
// Request keys for both create and update, so a new input field reaches the two routes at once.
// The test route puts "source" in front of the same 16 keys, which gives it 17.
constexpr std::string_view runtimeSourceInputFields[] = {"name", "kind", "url", "ref", "path", "public_key",
    "patch_feed", "registry_host", "interval_minutes", "is_enabled", "git_token", "git_username",
    "ssh_private_key", "ssh_known_hosts", "registry_username", "registry_password"};

}  // namespace

// Appends nine records, which the test expects at places 379 to 387, straight after the five patch
// routes. Adding or removing one shifts the place of each later route, so the ranges in the test's
// area table have to follow.
void addRuntimeSourcesEndpoints(std::vector<Endpoint>& out) {
    // One source as five routes return it. The paths here are relative, and each route adds its
    // own root: "data[]." for the list, "data.source." for the single view, "data." for create,
    // update and sync. For example "git" becomes "credentials.git" and then
    // "data[].credentials.git". Because prefix leaves its input unchanged, the same list can be
    // reused for each record.
    const Keys runtimeSourceKeys = concat(keys({"id", "name", "kind", "scope", "tenant_id", "is_default",
                                              "url", "ref", "path", "public_key", "patch_feed",
                                              "registry_host"}),
                                          prefix("credentials.", credentialFields),
                                          keys({"is_enabled", "interval_minutes", "status", "error"}),
                                          prefix("problems[].", problemFields),
                                          keys({"revision", "signature_verified", "runtimes_count",
                                              "checked_at", "synced_at", "next_check_at", "created_by",
                                              "created_at", "updated_at"}));

    // Nested prefix calls build a path from the inside out. In the single-source view "eol_at"
    // turns into "versions[].eol_at", then "runtimes[].versions[].eol_at", then
    // "data.runtimes[].versions[].eol_at". Keys for sync that start with "502:" belong to that
    // status, not to the record's 200. DELETE answers 204 and so names no Response, which the
    // record rules in the test demand.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/runtime-sources",
         .Response = concat(prefix("data[].", runtimeSourceKeys),
                            keys({"catalog.mode", "catalog.runtimes", "abilities.manage",
                                "abilities.organization", "custom_enabled"})),
         .Status = 200,
         .Sources = keys(runtimeSourceSources),
         .Optional = true,
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "POST", .Path = "/runtime-sources",
         .Request = keys(runtimeSourceInputFields),
         .Response = prefix("data.", runtimeSourceKeys),
         .Status = 201,
         .Sources = keys(runtimeSourceSources),
         .Optional = true,
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "POST", .Path = "/runtime-sources/test",
         .Request = concat(keys({"source"}), runtimeSourceInputFields),
         .Response = concat(prefix("data.", concat(keys({"ok", "status", "error", "revision",
                                                       "signature_verified"}),
                                                   prefix("runtimes[].", keys({"id", "path", "valid"})))),
                            prefix("data.problems[].", problemFields)),
         .Status = 200,
         .Sources = keys(runtimeSourceSources),
         .Optional = true,
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "GET", .Path = "/runtime-sources/{source}",
         .Response = concat(prefix("data.source.", runtimeSourceKeys),
                            prefix("data.", prefix("runtimes[].", concat(keys({"id", "name", "source",
                                                                             "run_mode"}),
                                                                         prefix("versions[].", keys({"version",
                                                                                                   "is_default",
                                                                                                   "eol_at",
                                                                                                   "image"})),
                                                                         keys({"is_enabled", "projects_count",
                                                                             "source_id", "source_name",
                                                                             "source_path", "managed"})))),
                            prefix("data.runtimes[].lifecycle.", lifecycleFields),
                            prefix("data.runtimes[].versions[].", versionLifecycleFields),
                            prefix("data.", concat(prefix("patches[].", keys({"id", "runtime", "version",
                                                                            "tag", "level", "reason", "cves",
                                                                            "published_at", "deadline_at"})),
                                                   prefix("patch_feed.", keys({"reference", "enabled",
                                                                             "status", "error",
                                                                             "signature_verified",
                                                                             "generated_at", "checked_at",
                                                                             "fetched_at"}))))),
         .Status = 200,
         .Sources = keys(runtimeSourceSources),
         .Optional = true,
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "PUT", .Path = "/runtime-sources/{source}",
         .Request = keys(runtimeSourceInputFields),
         .Response = prefix("data.", runtimeSourceKeys),
         .Status = 200,
         .Sources = keys(runtimeSourceSources),
         .Optional = true,
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "DELETE", .Path = "/runtime-sources/{source}",
         .Status = 204,
         .Optional = true,
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "POST", .Path = "/runtime-sources/{source}/sync",
         .Response = concat(prefix("data.", runtimeSourceKeys),
                            prefix("502:data.", keys({"id", "name", "status", "error", "problems[].path"}))),
         .Status = 200,
         .Sources = keys(runtimeSourceSources),
         .Optional = true,
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "GET", .Path = "/runtime-catalog",
         .Response = prefix("data.", runtimeCatalogFields),
         .Status = 200,
         .Sources = keys(runtimeCatalogSources),
         .Optional = true,
         .Permission = "runtimes.manage"},
        {.Method = "PUT", .Path = "/runtime-catalog",
         .Request = keys({"builtin_runtimes"}),
         .Response = prefix("data.", runtimeCatalogFields),
         .Status = 200,
         .Sources = keys(runtimeCatalogSources),
         .Optional = true,
         .Permission = "runtimes.manage"},
    };
    // The range goes in at the end in array order, so swapping two entries of records swaps their
    // places in the catalogue and changes the fingerprint even if no field differs.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
