// Endpoint catalogue: the record helpers, the shared field lists, the core routes (version, sign-in,
// tokens, settings, projects, versions, deployments, domains, regions) and the assembly of the catalogue.
#include "cli/pkg/zerv/contract.hpp"

#include <re2/re2.h>

#include <iterator>
#include <utility>

namespace zerv {

// Puts p before each key, keeping order and duplicates: "user." over "name" and "email" gives
// "user.name" and "user.email". No separator is added, so p has to bring its own dot, as in
// "data." or "data[].". An empty list gives an empty list.
Keys prefix(std::string_view p, KeyView keys) {
    Keys out;
    out.reserve(keys.size());
    for (std::string_view k : keys) {
        std::string key;
        // Both lengths are known, so the appends need no regrowth: "data[]." and "id" take 7 + 2 =
        // 9 characters.
        key.reserve(p.size() + k.size());
        key.append(p).append(k);
        out.push_back(std::move(key));
    }
    return out;
}

// Does the same for a list that is already built, which lets prefixes nest: "cert_manager." over
// "kind", then "meta." over the result, gives "meta.cert_manager.kind". The input is left
// unchanged, so one cached list such as projectKeys() can be prefixed differently for several
// routes.
Keys prefix(std::string_view p, const Keys& keys) {
    Keys out;
    out.reserve(keys.size());
    for (const std::string& k : keys) {
        std::string key;
        key.reserve(p.size() + k.size());
        key.append(p).append(k);
        out.push_back(std::move(key));
    }
    return out;
}

// Matches one placeholder of a path template, braces included:
// "/projects/{project}/domains/{domain}" holds two matches, {project} and {domain}. The class [^}]
// ends a match at the first closing brace, so the two cannot run together, and the + leaves an
// empty {} unmatched. The pattern has no capture group, so a caller gets the name with its braces.
const re2::RE2& placeholderPattern() {
    // Compiled on the first call and shared from then on. The language runs this initialisation
    // once even when threads arrive together, and a const RE2 may be used by several threads at a
    // time.
    static const re2::RE2 pattern(R"(\{[^}]+\})");
    return pattern;
}

namespace contract {

// Copies each view into a string of its own at the end of out, so out does not depend on the
// storage behind the views. Entries already in out stay, and a repeated key is added again.
void appendKeys(Keys& out, KeyView keys) {
    out.insert(out.end(), keys.begin(), keys.end());
}

// out and keys must be two different lists: vector::insert does not allow a range taken from the
// vector it is growing.
void appendKeys(Keys& out, const Keys& keys) {
    out.insert(out.end(), keys.begin(), keys.end());
}

// For names written in place. The list goes in through the iterator constructor because a
// std::string is made from a string_view only explicitly, so the views would not convert to Keys
// by themselves.
Keys keys(std::initializer_list<std::string_view> list) {
    return Keys(list.begin(), list.end());
}

// For a named array, as in keys(userFields): turns the constant views into the owned strings that
// an Endpoint's lists are given.
Keys keys(KeyView list) {
    return Keys(list.begin(), list.end());
}

namespace {

// Describes two places of a domain answer, the verification object and each entry of dns_targets,
// so a name added here appears in both. Like the other arrays here it holds names relative to
// their parent; the place in the answer comes from the prefix put on at the point of use.
constexpr std::string_view verificationFields[] = {"type", "name", "value"};
// Used bare for /auth/me and under "user." for /auth/login, so both sign-in answers change
// together.
constexpr std::string_view userFields[] = {"name", "username", "email"};
constexpr std::string_view canFields[] = {"promote", "abort", "rollback"};
// The two routes that read deployments use this array, while the deploy route spells out the same
// three names in its own Capabilities. A change here has to be repeated there if the routes are to
// stay alike.
constexpr std::string_view deploymentCapabilityFields[] = {"environment", "environment_id", "config_source"};
constexpr std::string_view globalRegionFields[] = {"region_name", "role", "status", "in_dns"};
constexpr std::string_view pinFields[] = {"id", "tag", "digest", "available", "by"};
// A name may itself hold a dot for a nested object: under "stopped." the entry "by.id" becomes
// "stopped.by.id".
constexpr std::string_view stoppedFields[] = {"at", "by.id", "by.name", "reason", "level"};
constexpr std::string_view rolloutEventFields[] = {"at", "type", "message", "traffic", "actor"};
// Serves both the current and the latest part of runtimePatchKeys, which keeps the two sides
// comparable field by field.
constexpr std::string_view currentFields[] = {"id", "tag", "level", "digest", "published_at"};
constexpr std::string_view stepFields[] = {"index", "count", "percent", "next_percent", "started_at",
    "ends_at"};
// Shared by the four routes that answer with projectKeys(): list, create, read and update. The
// entries have no file extension.
constexpr std::string_view projectSources[] = {"app/Http/Resources/FaasConfigResource",
    "app/Http/Resources/XaasConfigResource", "app/Http/Resources/ContainerConfigResource",
    "app/Http/Resources/ProjectResource", "app/Triggers/ProjectTriggers", "app/Http/Resources/VersionResource"};
constexpr std::string_view healthFields[] = {"path", "passes", "required", "last_status", "last_error",
    "checked_at", "deadline_at"};
constexpr std::string_view metricFields[] = {"tracing", "source", "revision", "error_rate", "p95_ms",
    "volume", "window_minutes", "measured_at", "error_rate_threshold", "p95_threshold_ms"};
// The version object as the two save routes return it under "version." and the version list under
// "data[].". Both saves in code.cpp unwrap that same "version" member.
constexpr std::string_view versionFields[] = {"id", "number", "label", "commit_id", "commit_message",
    "changed_files", "config_snapshot", "build_status", "build_error", "created_by.id", "created_by.name",
    "created_at"};
// The read side of a project's config, listed through projectKeys(). It differs from
// configInputFields in one name, so a setting that can be both written and read has to be added to
// both arrays.
constexpr std::string_view configFields[] = {"filename", "handler", "image", "command", "args", "ports",
    "env_vars", "memory_mb", "cpu", "timeout_seconds", "image_pull_policy", "trigger_type", "schedule",
    "queue_stream", "scale_to_zero", "min_scale", "max_scale"};
// The write side, used in the request of project create and update. It has image_pull_secret in
// addition, which the answers do not list: the value can be sent but is not among the keys
// expected back.
constexpr std::string_view configInputFields[] = {"filename", "handler", "image", "command", "args", "ports",
    "env_vars", "memory_mb", "cpu", "timeout_seconds", "image_pull_policy", "image_pull_secret",
    "trigger_type", "schedule", "queue_stream", "scale_to_zero", "min_scale", "max_scale"};

}  // namespace

// Shared field lists.
constinit const std::string_view rolloutSources[2] = {"app/Http/Resources/DeploymentRolloutResource",
    "app/Models/DeploymentRollout"};
// The size is written out here and in the arrays around it, so it has to change along with the
// names. Too many names fail to compile, but too few compile and leave empty views at the end, and
// prefix would turn such a view into a bare "data." key. constinit makes the arrays ready before
// any code runs, so initialisers in other source files may read them at any time.
constinit const std::string_view auditTargetFields[3] = {"type", "id", "name"};
constinit const std::string_view tenantFields[3] = {"id", "name", "slug"};
constinit const std::string_view versionRefFields[3] = {"id", "number", "label"};
constinit const std::string_view pagingMetaFields[4] = {"current_page", "last_page", "per_page", "total"};
// Overlaps with lifecycleFields in deprecated_at and sunset_at only. Each list has names the other
// lacks, here ends_at and lifecycle, so neither can stand in for the other.
constinit const std::string_view versionLifecycleFields[4] = {"deprecated_at", "sunset_at", "ends_at",
    "lifecycle"};
constinit const std::string_view lifecycleFields[6] = {"state", "deprecated_at", "sunset_at", "orphaned_at",
    "replacement", "notice"};
// Describes a queued deploy in two places: under "queued_deploy." in the capabilities of the
// deploy route, and under "data." when the queued deploy is fetched by its own path.
constinit const std::string_view queuedDeployFields[10] = {"id", "project_id", "version_id", "version",
    "status", "reason", "message", "deployment_id", "created_at", "updated_at"};
// Used for the region list under "data[]." and for a single region under "data.", so both routes
// promise the same fields.
constinit const std::string_view knativeRegionFields[14] = {"id", "name", "is_active", "is_demo",
    "region_status", "region_mode", "knative_status", "has_redis", "project_count", "total_cpu_m",
    "total_memory_mb", "used_cpu_m", "used_memory_mb", "project_namespace"};
// The client secret, private key and webhook secret are present only as has_ names; the list has
// no key for their values. Keep it so when adding a field.
constinit const std::string_view gitProviderFields[18] = {"id", "type", "name", "base_url", "api_url",
    "web_url", "app_id", "app_slug", "client_id", "is_enabled", "configured", "connect_modes",
    "has_client_secret", "has_private_key", "has_webhook_secret", "links_count", "urls", "created_at"};

namespace {

// Built on the first call and kept until the program ends, so the returned reference can be held.
// The other functions that return a const Keys& work the same way.
const Keys& globalKeys() {
    // Gives 3 + 4 = 7 keys. The [] marks an array, so "regions[].role" stands for the role in each
    // element of regions.
    static const Keys list = concat(keys({"mode", "hostname", "primary_region_id"}),
                                    prefix("regions[].", globalRegionFields));
    return list;
}

// Holds 10 + 3 + 3 + 2 = 18 keys relative to one domain. The list route puts "data[]." in front,
// while add, verify and tls put "data.".
const Keys& domainKeys() {
    static const Keys list = concat(keys({"id", "project_id", "domain", "status", "status_message",
                                        "tls_mode", "tls_expires_at", "https_certificate", "tls_note", "url"}),
                                    prefix("verification.", verificationFields),
                                    prefix("dns_targets[].", verificationFields),
                                    keys({"created_at", "updated_at"}));
    return list;
}

// The keys of one project without a wrapper. Three routes add one, "data[]." for the list and
// "data." for read and update, but create uses the list bare because its answer is not wrapped. Do
// not put "data." in here, or create would be described wrongly and the others would get it twice.
const Keys& projectKeys() {
    // Adds up to 17 + 5 + 1 + 17 = 40 keys, in the order written. The config part comes from
    // configFields, the read side, and not from configInputFields.
    static const Keys list = concat(keys({"id", "name", "slug", "service_type", "runtime", "runtime_version",
                                        "description", "knative_region_id", "region.id", "region.name",
                                        "endpoint_type", "endpoint_url", "latest_version.id",
                                        "latest_version.label", "latest_deployment.status", "runtime_eol",
                                        "created_at"}),
                                    prefix("stopped.", stoppedFields),
                                    keys({"deploy_strategy"}),
                                    prefix("config.", configFields));
    return list;
}

}  // namespace

// The full patch state, which the catalogue lists for reading one project as "data.runtime_patch."
// plus each key. The project list names just "runtime_patch.state", so a key added here reaches
// the single read and not the list.
const Keys& runtimePatchKeys() {
    // Gives 4 + 5 + 5 + 1 + 5 = 20 keys. current and latest differ only in prefix: "current.tag"
    // and "latest.tag" both come from currentFields.
    static const Keys list = concat(keys({"state", "level", "deadline_at", "deployed"}),
                                    prefix("current.", currentFields),
                                    prefix("latest.", currentFields),
                                    keys({"pending"}),
                                    prefix("pin.", pinFields));
    return list;
}

// The keys of one rollout, relative to the rollout itself. deploymentKeys() nests the whole list
// under "rollout.", so a key added here also widens the answers of the deployment list, the single
// deployment and the deploy call.
const Keys& rolloutKeys() {
    // Adds up to 17 + 6 + 7 + 10 + 6 + 5 + 3 + 3 = 57 keys. Single objects such as step, health
    // and can are prefixed with a dot, while events is an array and needs "events[].".
    static const Keys list = concat(keys({"id", "project_id", "deployment_id", "stable_deployment_id",
                                        "environment_id", "environment", "strategy", "status", "open",
                                        "traffic.candidate", "traffic.stable", "revision", "stable_revision",
                                        "tag", "test_url", "previous_url", "options"}),
                                    prefix("step.", stepFields),
                                    prefix("health.", healthFields),
                                    prefix("metrics.", metricFields),
                                    keys({"keep_until", "promoted_at", "finished_at", "released_at",
                                        "next_check_at", "reason"}),
                                    prefix("events[].", rolloutEventFields),
                                    prefix("can.", canFields),
                                    keys({"created_by", "created_at", "updated_at"}));
    return list;
}

// The keys of one deployment with its rollout inside. The deploy route uses them bare, and the two
// read routes put "data[]." or "data." in front.
const Keys& deploymentKeys() {
    // Gives 12 + 57 = 69 keys. The first call also builds the rollout list, since rolloutKeys()
    // runs inside this initialiser. rolloutKeys() must therefore never call back into
    // deploymentKeys(): entering a static's initialiser again while it runs is undefined
    // behaviour.
    static const Keys list = concat(keys({"id", "status", "k8s_job_name", "deployed_by", "deploy_config",
                                        "knative_ready", "knative_message", "ready_at", "version.id",
                                        "version.label", "created_at", "rollout_role"}),
                                    prefix("rollout.", rolloutKeys()));
    return list;
}

namespace {

// Builds the core part of the catalogue as a fresh vector on each call; endpoints() calls it once
// and keeps the result. Paths carry named placeholders such as {project}. In key lists a dot steps
// into an object and [] into each element of an array, so "tokens[].name" is the name of each
// token. Status is the code of the normal answer, and "202:requires_2fa" in the login answer marks
// a key of a different status than the 200 given there.
std::vector<Endpoint> coreEndpoints() {
    // Entries use designated initialisers, which must follow the order in which Endpoint declares
    // its members; a new entry with Permission before Status would not compile. Members left out
    // keep their defaults, as in logout, which names no keys, sources or permission. Do not assume
    // one status per method: deleting a token is listed with 200, the other deletes here with 204.
    // Permission is one string even where two names are involved, as in
    // "projects.update|env.edit".
    return {
        {.Method = "GET", .Path = "/version",
         .Response = keys({"version"}),
         .Status = 200,
         .Sources = keys({"routes/api"}),
         .NotInSpec = true},
        {.Method = "POST", .Path = "/auth/login",
         .Request = keys({"login", "password", "two_factor_code"}),
         .Response = concat(keys({"token", "user"}),
                            prefix("user.", userFields),
                            keys({"202:requires_2fa"})),
         .Status = 200,
         .Sources = keys({"app/Models/User"})},
        {.Method = "POST", .Path = "/auth/logout",
         .Status = 200},
        {.Method = "GET", .Path = "/auth/me",
         .Response = keys(userFields),
         .Status = 200,
         .Sources = keys({"app/Models/User"})},
        {.Method = "GET", .Path = "/auth/permissions",
         .Response = keys({"edition", "platform_admin", "organization", "role", "roles", "permissions",
                         "projects", "token_scoped"}),
         .Status = 200,
         .Optional = true},
        {.Method = "GET", .Path = "/tokens",
         .Response = concat(prefix("tokens[].", keys({"id", "name", "abilities", "last_used_at", "expires_at",
                                                    "created_at"})),
                            keys({"available_abilities"})),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/ApiTokenController"}),
         .Permission = "tokens.manage"},
        {.Method = "POST", .Path = "/tokens",
         .Request = keys({"name", "abilities", "expires_at"}),
         .Response = concat(keys({"plain_token"}),
                            prefix("token.", keys({"id", "name", "abilities", "expires_at", "created_at"}))),
         .Status = 201,
         .Sources = keys({"app/Http/Controllers/Api/ApiTokenController"}),
         .Permission = "tokens.manage"},
        {.Method = "DELETE", .Path = "/tokens/{token}",
         .Status = 200,
         .Permission = "tokens.manage"},
        {.Method = "GET", .Path = "/settings",
         .Response = prefix("executor_images[].", keys({"id", "runtime", "version", "is_default",
                                                      "sort_order", "eol_at"})),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/Concerns/SettingsQueryTrait"})},
        {.Method = "GET", .Path = "/projects",
         .Response = prefix("data[].", projectKeys()),
         .Status = 200,
         .Sources = keys(projectSources),
         .Capabilities = concat(prefix("data[].", keys({"config.secret_env_keys", "config.env_vars_hidden",
                                                      "runtime_patch.state", "config.scale_schedule",
                                                      "warm_scale.applied", "warm_scale.applied_at",
                                                      "config.schedule_timezone",
                                                      "config.schedule_effective_timezone", "placement"})),
                                prefix("data[].global.", globalKeys())),
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/projects",
         .Request = concat(keys({"name", "service_type", "runtime", "runtime_version", "description",
                               "knative_region_id", "endpoint_type"}),
                           prefix("config.", configInputFields)),
         .Response = projectKeys(),
         .Status = 201,
         .Sources = keys(projectSources),
         .Capabilities = concat(prefix("config.", keys({"secret_env_vars", "scale_schedule",
                                                      "scale_schedule[].cron", "scale_schedule[].min_scale",
                                                      "schedule_timezone"})),
                                keys({"placement", "global_mode", "region_ids", "placement"}),
                                prefix("global.", globalKeys())),
         .Permission = "projects.create"},
        {.Method = "GET", .Path = "/projects/{project}",
         .Response = prefix("data.", projectKeys()),
         .Status = 200,
         .Sources = keys(projectSources),
         .Capabilities = concat(keys({"data.config.secret_env_keys", "data.config.env_vars_hidden"}),
                                prefix("data.runtime_patch.", runtimePatchKeys()),
                                prefix("data.", keys({"config.scale_schedule", "warm_scale.applied",
                                                    "warm_scale.applied_at", "config.schedule_timezone",
                                                    "config.schedule_effective_timezone", "placement"})),
                                prefix("data.global.", globalKeys())),
         .Permission = "projects.view"},
        {.Method = "PUT", .Path = "/projects/{project}",
         .Request = concat(keys({"description", "knative_region_id", "config_message"}),
                           prefix("config.", configInputFields)),
         .Response = prefix("data.", projectKeys()),
         .Status = 200,
         .Sources = keys(projectSources),
         .Capabilities = concat(keys({"config.secret_env_vars", "data.config.secret_env_keys"}),
                                prefix("config.", keys({"scale_schedule", "scale_schedule[].cron",
                                                      "scale_schedule[].min_scale", "schedule_timezone"})),
                                prefix("data.", keys({"config.scale_schedule", "warm_scale.applied",
                                                    "warm_scale.applied_at", "config.schedule_timezone",
                                                    "config.schedule_effective_timezone"}))),
         .Permission = "projects.update|env.edit"},
        {.Method = "DELETE", .Path = "/projects/{project}",
         .Status = 204,
         .Permission = "projects.delete"},
        {.Method = "GET", .Path = "/projects/{project}/files",
         .Query = keys({"version_id"}),
         .Response = keys({"files", "is_default"}),
         .Status = 200,
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/projects/{project}/files",
         .Request = keys({"files[].name", "files[].content", "message"}),
         .Response = prefix("version.", versionFields),
         .Status = 201,
         .Permission = "code.edit"},
        {.Method = "GET", .Path = "/projects/{project}/code",
         .Query = keys({"version_id"}),
         .Response = keys({"code", "is_default"}),
         .Status = 200,
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/projects/{project}/code",
         .Request = keys({"code", "message"}),
         .Response = prefix("version.", versionFields),
         .Status = 201,
         .Permission = "code.edit"},
        {.Method = "GET", .Path = "/projects/{project}/versions",
         .Response = prefix("data[].", versionFields),
         .Status = 200,
         .Permission = "projects.view"},
        {.Method = "GET", .Path = "/projects/{project}/versions/{version}/files",
         .Response = keys({"files"}),
         .Status = 200,
         .Permission = "projects.view"},
        {.Method = "GET", .Path = "/projects/{project}/deployments",
         .Query = keys({"environment"}),
         .Response = prefix("data[].", deploymentKeys()),
         .Status = 200,
         .Sources = concat(keys({"app/Http/Controllers/Api/DeploymentController"}), rolloutSources),
         .Capabilities = prefix("data[].", deploymentCapabilityFields),
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/projects/{project}/deploy",
         .Request = concat(keys({"version_id"}),
                           prefix("deploy_config.", keys({"cpu", "memory_mb", "timeout_seconds",
                                                        "scale_to_zero", "min_scale", "max_scale"})),
                           keys({"strategy"})),
         .Response = deploymentKeys(),
         .Status = 202,
         .Sources = keys(rolloutSources),
         .Capabilities = concat(keys({"message", "environment", "restore_config", "restore_from_deployment_id"}),
                                prefix("queued_deploy.", queuedDeployFields),
                                keys({"environment", "environment_id", "config_source"})),
         .Permission = "projects.deploy"},
        {.Method = "GET", .Path = "/projects/{project}/deployments/{deployment}",
         .Response = prefix("data.", deploymentKeys()),
         .Status = 200,
         .Sources = keys(rolloutSources),
         .Capabilities = prefix("data.", deploymentCapabilityFields),
         .Permission = "projects.view"},
        {.Method = "GET", .Path = "/projects/{project}/queued-deploys/{queuedDeploy}",
         .Response = prefix("data.", queuedDeployFields),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/QueuedDeployResource"}),
         .Permission = "projects.view"},
        {.Method = "DELETE", .Path = "/projects/{project}/deployments/{deployment}",
         .Status = 204,
         .Permission = "projects.deploy"},
        {.Method = "POST", .Path = "/projects/{project}/deployments/{deployment}/exec",
         .Request = keys({"cols", "rows"}),
         .Response = keys({"session_id"}),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/ExecController"}),
         .Permission = "shell.exec"},
        {.Method = "GET", .Path = "/projects/{project}/deployments/{deployment}/logs",
         .Query = keys({"since"}),
         .Response = concat(prefix("pods[].", keys({"name", "status", "ready"})),
                            keys({"logs", "last_ts_ms", "source", "error", "suggest_status"})),
         .Status = 200,
         .Sources = keys({"app/Services/KnativeLogService", "app/Http/Controllers/Api/DeploymentController"}),
         .Permission = "logs.view"},
        {.Method = "GET", .Path = "/projects/{project}/domains",
         .Query = keys({"environment"}),
         .Response = concat(prefix("data[].", domainKeys()),
                            prefix("meta.", keys({"eligible", "reason", "cert_manager_issuer", "default_host",
                                                "dns_targets"}))),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/ProjectDomainResource",
                        "app/Http/Controllers/Api/ProjectDomainController"}),
         .Capabilities = prefix("meta.", prefix("cert_manager.", keys({"available", "reason", "kind"}))),
         .Permission = "projects.view"},
        {.Method = "GET", .Path = "/projects/{project}/domains/ca-certificate",
         .Query = keys({"environment"}),
         .Status = 200,
         .Optional = true,
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/projects/{project}/domains",
         .Request = keys({"domain", "environment"}),
         .Response = prefix("data.", domainKeys()),
         .Status = 201,
         .Sources = keys({"app/Http/Resources/ProjectDomainResource"}),
         .Permission = "domains.manage"},
        {.Method = "POST", .Path = "/projects/{project}/domains/{domain}/verify",
         .Response = concat(keys({"message"}), prefix("data.", domainKeys())),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/ProjectDomainResource"}),
         .Permission = "domains.manage"},
        {.Method = "PUT", .Path = "/projects/{project}/domains/{domain}/tls",
         .Request = keys({"mode", "certificate", "privateKey"}),
         .Response = prefix("data.", domainKeys()),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/ProjectDomainResource"}),
         .Permission = "domains.manage"},
        {.Method = "DELETE", .Path = "/projects/{project}/domains/{domain}",
         .Status = 204,
         .Permission = "domains.manage"},
        {.Method = "GET", .Path = "/knative-regions",
         .Response = prefix("data[].", knativeRegionFields),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/KnativeRegionResource"}),
         .Permission = "regions.view"},
        {.Method = "GET", .Path = "/knative-regions/{region}",
         .Response = prefix("data.", knativeRegionFields),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/KnativeRegionResource"}),
         .Permission = "regions.view"},
    };
}

using Initialiser = void (*)(std::vector<Endpoint>&);

// The area initialisers in the byte order of their file names; contract_sandbox has two, in file order.
constexpr Initialiser areaInitialisers[] = {
    addAdminEndpoints,
    addApiProductEndpoints,
    addAuditEndpoints,
    addBillingEndpoints,
    addBindingsEndpoints,
    addBrandingEndpoints,
    addEnvironmentsEndpoints,
    addGitEndpoints,
    addGlobalEndpoints,
    addImagesEndpoints,
    addMcpEndpoints,
    addModelsEndpoints,
    addNetworkEndpoints,
    addObservabilityEndpoints,
    addOrgTransferEndpoints,
    addPrivateConnectionsEndpoints,
    addRbacEndpoints,
    addRegionsEndpoints,
    addRightsizingEndpoints,
    addRolloutsEndpoints,
    addRuntimePatchesEndpoints,
    addRuntimeSourcesEndpoints,
    addRuntimesEndpoints,
    addSandboxEndpoints,
    addSandboxControlEndpoints,
    addSecretsEndpoints,
    addSecurityEndpoints,
    addTriggersEndpoints,
    addWorkflowsEndpoints,
};

}  // namespace
}  // namespace contract

// Returns the whole catalogue, the same object on every call, so references to its entries stay
// good until the program ends. The first call pays for building all of it; later calls only return
// the reference.
const std::vector<Endpoint>& endpoints() {
    // The lambda lets the table be filled step by step and still be const afterwards. If building
    // throws, the static counts as not initialised and the next call starts again from the
    // beginning.
    static const std::vector<Endpoint> table = [] {
        // The core routes go in first, so they precede all area routes for a caller that walks the
        // table in order.
        std::vector<Endpoint> out = contract::coreEndpoints();
        // Runs in array order, which fixes the order of the entries. A new area takes part only
        // once its function stands in areaInitialisers; declaring and defining it is not enough.
        for (contract::Initialiser add : contract::areaInitialisers) {
            // Each function gets the same growing vector with the earlier entries in it. An
            // initialiser should not hold a reference to an entry while adding more, since growth
            // can move the elements.
            add(out);
        }
        return out;
    }();
    return table;
}

}  // namespace zerv
