// Endpoint catalogue: the runtime routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Five routes use this list: list, show, validate, create and update, with the list route adding
// the controller in front. The two build routes name the controller alone, and template, delete
// and test-deploy set no Sources.
constexpr std::string_view runtimeSources[] = {"app/Http/Resources/RuntimeResource",
    "app/Services/Runtimes/ManifestValidator", "resources/runtimes/runtime.schema.json"};
// Feeds the "handler." block of a runtime in both the list and the full view. The handler keys
// inside "manifest." are written out separately and have just "file" and "function", so a change
// here does not touch them.
constexpr std::string_view handlerFields[] = {"file", "function", "filename", "pattern"};
// These go into Response, while versionLifecycleFields go into Capabilities under the same
// "versions[]." path. The test rejects a key found in both, so a name must not be added here if
// the other list already has it.
constexpr std::string_view runtimeVersionFields[] = {"version", "is_default", "eol_at", "gpu_required",
    "image", "built"};
// Listing builds and starting them share this shape. Both return an array, so "status" is
// "data[].status" in either case, with 200 for the GET and 202 for the POST.
constexpr std::string_view buildFields[] = {"version", "knative_region_id", "region_name", "status", "image",
    "error", "updated_at"};

}  // namespace

// Appends ten records, checked by the test at places 388 to 397. They follow the runtime source
// routes, so this has to run after those have been added.
void addRuntimesEndpoints(std::vector<Endpoint>& out) {
    // Keys that the list and the single view declare as Capabilities instead of Response. Each
    // route must give them the same root as its Response, "data[]." or "data.", as the test
    // compares full paths when it checks that the two lists have nothing in common.
    const Keys runtimeCapabilityKeys = concat(keys({"wasm", "source_id", "source_name", "source_path",
                                                  "managed"}),
                                              prefix("lifecycle.", lifecycleFields),
                                              prefix("versions[].", versionLifecycleFields));
    // The full runtime, returned by show, create and update. The list route spells out its own
    // shorter set, without "manifest_source", "files" and the "manifest." block, so a field meant
    // for both has to be added in two places. The deepest paths pass through four prefixes: "url"
    // becomes "git.url", "versions[].git.url", "manifest.versions[].git.url" and finally
    // "data.manifest.versions[].git.url".
    const Keys runtimeKeys = concat(keys({"id", "name", "description", "language", "extensions", "category",
                                        "source", "run_mode", "compiled", "triggers", "sandbox",
                                        "runtime_class"}),
                                    prefix("handler.", handlerFields),
                                    keys({"dependency_file"}),
                                    prefix("versions[].", runtimeVersionFields),
                                    keys({"regions", "is_enabled", "tenant_id", "created_by",
                                        "projects_count", "updated_at", "manifest_source", "files"}),
                                    prefix("manifest.", concat(keys({"id", "name", "extensions"}),
                                                               prefix("versions[].", concat(keys({"version",
                                                                                                "image",
                                                                                                "dockerfile"}),
                                                                                            prefix("git.", keys({"url",
                                                                                                               "ref",
                                                                                                               "path",
                                                                                                               "dockerfile"})),
                                                                                            keys({"buildArgs",
                                                                                                "default"}))),
                                                               keys({"handler.file", "handler.function"}),
                                                               prefix("dependencies.", keys({"file", "image",
                                                                                           "install",
                                                                                           "copy[].from",
                                                                                           "copy[].to", "env"})),
                                                               prefix("build.", keys({"image", "command",
                                                                                    "runImage", "source",
                                                                                    "files"})),
                                                               prefix("run.", keys({"mode", "command",
                                                                                  "schedule", "input",
                                                                                  "workers", "env"})),
                                                               keys({"triggers"}))));

    // Designated initialisers have to follow the order in which Endpoint declares its fields, and
    // a field left out keeps its default, such as an empty list. Each "files" entry in FreeForm
    // repeats a Request key, because the test fails on a FreeForm key that the request does not
    // name. Template and validate answer without a "data." root, unlike the other routes here that
    // return keys.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/runtimes",
         .Query = keys({"all", "region"}),
         .Response = concat(prefix("data[].", keys({"id", "name", "description", "language", "extensions",
                                                  "category", "source", "run_mode", "compiled", "triggers",
                                                  "sandbox", "runtime_class"})),
                            prefix("data[].handler.", handlerFields),
                            keys({"data[].dependency_file"}),
                            prefix("data[].versions[].", runtimeVersionFields),
                            prefix("data[].", keys({"regions", "is_enabled", "tenant_id", "created_by",
                                                  "projects_count", "updated_at"})),
                            keys({"abilities.manage", "abilities.use_custom", "custom_enabled"})),
         .Status = 200,
         .Sources = concat(keys({"app/Http/Controllers/Api/RuntimeController"}), runtimeSources),
         .Capabilities = prefix("data[].", runtimeCapabilityKeys),
         .Optional = true},
        {.Method = "GET", .Path = "/runtimes/{runtime}",
         .Response = prefix("data.", runtimeKeys),
         .Status = 200,
         .Sources = keys(runtimeSources),
         .Capabilities = prefix("data.", runtimeCapabilityKeys)},
        {.Method = "GET", .Path = "/runtimes/{runtime}/template",
         .Query = keys({"service_type", "handler", "version"}),
         .Response = keys({"files"}),
         .Status = 200,
         .Optional = true},
        {.Method = "POST", .Path = "/runtimes/validate",
         .Request = keys({"manifest", "files"}),
         .Response = concat(keys({"valid"}),
                            prefix("manifest.", keys({"id", "name", "run.mode", "versions[].version"}))),
         .Status = 200,
         .Sources = keys(runtimeSources),
         .Permission = "runtimes.manage|runtimes.use_custom",
         .FreeForm = keys({"files"})},
        {.Method = "POST", .Path = "/runtimes",
         .Request = keys({"manifest", "files", "regions"}),
         .Response = prefix("data.", runtimeKeys),
         .Status = 201,
         .Sources = keys(runtimeSources),
         .Permission = "runtimes.manage|runtimes.use_custom",
         .FreeForm = keys({"files"})},
        {.Method = "PUT", .Path = "/runtimes/{runtime}",
         .Request = keys({"manifest", "files", "regions", "is_enabled"}),
         .Response = prefix("data.", runtimeKeys),
         .Status = 200,
         .Sources = keys(runtimeSources),
         .Permission = "runtimes.manage|runtimes.use_custom",
         .FreeForm = keys({"files"})},
        {.Method = "DELETE", .Path = "/runtimes/{runtime}",
         .Status = 204,
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "GET", .Path = "/runtimes/{runtime}/builds",
         .Response = prefix("data[].", buildFields),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/RuntimeController"}),
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "POST", .Path = "/runtimes/{runtime}/builds",
         .Request = keys({"knative_region_id", "version"}),
         .Response = prefix("data[].", buildFields),
         .Status = 202,
         .Sources = keys({"app/Http/Controllers/Api/RuntimeController"}),
         .Permission = "runtimes.manage|runtimes.use_custom"},
        {.Method = "POST", .Path = "/runtimes/{runtime}/test-deploy",
         .Request = keys({"knative_region_id", "version"}),
         .Response = prefix("data.", keys({"id", "name", "slug", "endpoint_url"})),
         .Status = 201,
         .Permission = "runtimes.manage|runtimes.use_custom"},
    };
    // The move iterators need a non-const array: from const records they would silently fall back
    // to copying each string and list.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
