// Endpoint catalogue: the git integration routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Describes a project's git integration: its settings and repository connection, the deploys made
// from it, its preview environments, and the git providers on offer. Two composite key lists, one
// for a deploy and one for the whole integration state, are built once and then prefixed with
// "data." for a single object or "data[]." for a list. Routes that change the settings or the
// connection answer with the same full state as the read route, so a caller can replace what it
// holds without a second request. The records are finally moved to the end of the caller's list in
// the order written.
constexpr std::string_view gitDeploySources[] = {"app/Http/Controllers/Api/GitProjectController",
    "app/Models/Git/GitDeploy"};
// Used by the routes that answer with the integration state. Routes that touch only the
// controller, such as the installation list, name it inline instead.
constexpr std::string_view gitSources[] = {"app/Http/Controllers/Api/GitProjectController",
    "app/Models/Git/GitRepoLink"};
constexpr std::string_view previewSources[] = {"app/Http/Controllers/Api/GitPreviewController",
    "app/Models/Git/PreviewEnvironment"};
// Serves as the PUT body as it stands and as the "settings." part of the answer, so "root_dir" is
// sent bare and read back as "data.settings.root_dir". Adding a setting here changes both
// directions at once.
constexpr std::string_view gitSettingFields[] = {"deploy_branch", "root_dir", "auto_deploy",
    "allow_force_push", "previews_enabled", "preview_limit", "preview_ttl_hours", "preview_env",
    "fork_previews", "fork_secrets"};
// The same shape serves the preview list, a preview redeploy and a preview deletion, so a deletion
// also answers with the preview it acted on.
constexpr std::string_view previewFields[] = {"id", "number", "provider", "title", "branch", "base_branch",
    "head_sha", "short_sha", "author", "pr_url", "is_fork", "service_name", "url", "status", "status_message",
    "last_deployed_at", "expires_at", "closed_at", "created_at"};

}  // namespace

// The caller's existing records are left untouched, and a second call would append the whole set
// again. The shared version and provider fields come from arrays declared in the header, so
// changing those also affects other areas that use them.
void addGitEndpoints(std::vector<Endpoint>& out) {
    // The order of the pieces is the order of the finished list, since concat neither sorts nor
    // merges. The version fields sit between "applied" and "deployment_id", and each one gains a
    // second prefix later, giving "data[].version." in the list route and "data.version." in the
    // redeploy route.
    const Keys gitDeployKeys = concat(keys({"id", "kind", "trigger", "provider", "sha", "short_sha", "branch",
                                          "author_name", "message", "url", "pr_number", "status",
                                          "status_message", "warnings", "skipped", "applied"}),
                                      prefix("version.", versionRefFields),
                                      keys({"deployment_id", "preview_id", "created_at"}));
    // Each nested object of the state is prefixed on its own before joining. "providers[]." marks
    // an array, so its "id" ends up as "data.providers[].id", while the connection's own id
    // becomes "data.connection.id". The prefixes keep these equal names distinct, which matters
    // because concat does not remove duplicates.
    const Keys gitKeys = concat(keys({"remote_url", "remote_ready", "remote_head", "read_only"}),
                                prefix("settings.", gitSettingFields),
                                prefix("connection.", keys({"id", "provider_id", "provider_type",
                                                          "provider_name", "repo_full_name", "repo_url",
                                                          "default_branch", "auth_mode", "installation_id",
                                                          "webhook_registered", "last_event_at"})),
                                prefix("providers[].", keys({"id", "type", "name", "base_url", "connect_modes"})),
                                prefix("limits.", keys({"preview_limit_max", "preview_ttl_max", "max_push_mb"})),
                                prefix("abilities.", keys({"pull", "push", "manage", "manage_previews"})),
                                keys({"username_hint"}));

    // Designated initialisers must follow the order in which Endpoint declares its members, and a
    // member left out keeps its default, such as an empty Request or Optional = false. Status
    // differs by route: both redeploys answer 202, creating a connection answers 201, and the rest
    // answer 200. The repository search is a POST whose inputs, "access_token" among them, are
    // body keys and not query parameters. FreeForm marks "preview_env" because its member names
    // are arbitrary and cannot be listed as key paths.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/projects/{project}/git",
         .Response = prefix("data.", gitKeys),
         .Status = 200,
         .Sources = keys(gitSources),
         .Permission = "git.pull"},
        {.Method = "PUT", .Path = "/projects/{project}/git",
         .Request = keys(gitSettingFields),
         .Response = prefix("data.", gitKeys),
         .Status = 200,
         .Sources = keys(gitSources),
         .Permission = "git.manage",
         .FreeForm = keys({"preview_env"})},
        {.Method = "GET", .Path = "/projects/{project}/git/deploys",
         .Query = keys({"kind", "per_page"}),
         .Response = concat(prefix("data[].", gitDeployKeys),
                            prefix("meta.", keys({"total", "current_page", "last_page"}))),
         .Status = 200,
         .Sources = keys(gitDeploySources),
         .Permission = "git.pull"},
        {.Method = "POST", .Path = "/projects/{project}/git/redeploy",
         .Response = prefix("data.", gitDeployKeys),
         .Status = 202,
         .Sources = keys(gitDeploySources),
         .Permission = "git.push"},
        {.Method = "POST", .Path = "/projects/{project}/git/repos",
         .Request = keys({"provider_id", "installation_id", "access_token", "token_ref", "search"}),
         .Response = prefix("data[].", keys({"id", "full_name", "url", "default_branch", "private"})),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/GitProjectController",
                        "app/Services/GitDeploy/Providers/GitHubClient"}),
         .Permission = "git.manage"},
        {.Method = "POST", .Path = "/projects/{project}/git/connect",
         .Request = keys({"provider_id", "installation_id", "access_token", "token_ref", "repository"}),
         .Response = prefix("data.", gitKeys),
         .Status = 201,
         .Sources = keys(gitSources),
         .Permission = "git.manage"},
        {.Method = "DELETE", .Path = "/projects/{project}/git/connect",
         .Response = prefix("data.", gitKeys),
         .Status = 200,
         .Sources = keys(gitSources),
         .Permission = "git.manage"},
        {.Method = "GET", .Path = "/projects/{project}/git/installations",
         .Query = keys({"provider_id"}),
         .Response = prefix("data[].", keys({"id", "installation_id", "account_login", "account_type"})),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/GitProjectController"}),
         .Permission = "git.pull"},
        {.Method = "POST", .Path = "/projects/{project}/git/github/install",
         .Request = keys({"provider_id"}),
         .Response = keys({"url"}),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/GitProjectController"}),
         .Permission = "git.manage"},
        {.Method = "POST", .Path = "/projects/{project}/git/gitlab/authorize",
         .Request = keys({"provider_id"}),
         .Response = keys({"url"}),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/GitProjectController"}),
         .Permission = "git.manage"},
        {.Method = "GET", .Path = "/projects/{project}/previews",
         .Query = keys({"all"}),
         .Response = prefix("data[].", previewFields),
         .Status = 200,
         .Sources = keys(previewSources),
         .Permission = "git.pull"},
        {.Method = "POST", .Path = "/projects/{project}/previews/{preview}/redeploy",
         .Response = prefix("data.", previewFields),
         .Status = 202,
         .Sources = keys(previewSources),
         .Permission = "previews.manage"},
        {.Method = "DELETE", .Path = "/projects/{project}/previews/{preview}",
         .Response = prefix("data.", previewFields),
         .Status = 200,
         .Sources = keys(previewSources),
         .Permission = "previews.manage"},
        {.Method = "GET", .Path = "/git-providers",
         .Response = prefix("data[].", gitProviderFields),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/GitProviderController"}),
         .Permission = "git_providers.manage"},
    };
    // Moving works because the records sit in a plain, non-const array; the elements of an
    // initializer_list are const and would be copied. After this line the array holds moved-from
    // records and must not be read.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
