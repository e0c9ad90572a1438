// Endpoint catalogue: the deploy strategy and rollout routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// Only the two deploy-strategy records use this; the five rollout records take rolloutSources from
// the shared header.
constexpr std::string_view deployStrategySources[] = {"app/Services/Rollouts/DeployStrategies",
    "app/Services/Rollouts/DeployStrategy"};
// Used in three places: the current settings, the defaults and the PUT request. A field added here
// is therefore declared as accepted input as well as output.
constexpr std::string_view blueGreenFields[] = {"auto_promote", "health_path", "health_checks",
    "keep_previous_minutes"};
// Works like blueGreenFields, so "steps" appears as "data.canary.steps" and
// "data.defaults.canary.steps" in responses and as "canary.steps" in the PUT body.
constexpr std::string_view canaryFields[] = {"steps", "interval_minutes", "error_rate_threshold",
    "p95_threshold_ms"};

}  // namespace

// Appends the strategy settings and the rollout records to out. Reads need projects.view, changing
// the strategy needs projects.update, and promote, abort and rollback need projects.deploy.
void addRolloutsEndpoints(std::vector<Endpoint>& out) {
    // Nine plain keys plus four from each of the four prefixed groups, 25 in all.
    // "defaults.strategy" is spelled out because it is a single key under defaults, while the rest
    // of defaults mirrors the two option groups.
    const Keys deployStrategyKeys = concat(keys({"strategy", "eligible", "trigger_type", "tracing",
                                               "defaults.strategy", "environment", "own", "inherited",
                                               "project"}),
                                           prefix("blue_green.", blueGreenFields),
                                           prefix("canary.", canaryFields),
                                           prefix("defaults.blue_green.", blueGreenFields),
                                           prefix("defaults.canary.", canaryFields));

    // The environment is a query key on the two GET routes that name only the project, but a body
    // key on the strategy PUT. The request has no "data." prefix, unlike the response. The routes
    // with {deployment} identify the rollout in the path and take no environment. All five rollout
    // records call rolloutKeys(), so their answers have the same shape, and only abort sends a
    // body key, the reason.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/projects/{project}/deploy-strategy",
         .Query = keys({"environment"}),
         .Response = prefix("data.", deployStrategyKeys),
         .Status = 200,
         .Sources = keys(deployStrategySources),
         .Permission = "projects.view"},
        {.Method = "PUT", .Path = "/projects/{project}/deploy-strategy",
         .Request = concat(keys({"strategy", "environment", "reset"}),
                           prefix("blue_green.", blueGreenFields),
                           prefix("canary.", canaryFields)),
         .Response = prefix("data.", deployStrategyKeys),
         .Status = 200,
         .Sources = keys(deployStrategySources),
         .Permission = "projects.update"},
        {.Method = "GET", .Path = "/projects/{project}/rollout",
         .Query = keys({"environment"}),
         .Response = prefix("data.", rolloutKeys()),
         .Status = 200,
         .Sources = keys(rolloutSources),
         .Permission = "projects.view"},
        {.Method = "GET", .Path = "/projects/{project}/deployments/{deployment}/rollout",
         .Response = prefix("data.", rolloutKeys()),
         .Status = 200,
         .Sources = keys(rolloutSources),
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/projects/{project}/deployments/{deployment}/rollout/promote",
         .Response = prefix("data.", rolloutKeys()),
         .Status = 200,
         .Sources = keys(rolloutSources),
         .Permission = "projects.deploy"},
        {.Method = "POST", .Path = "/projects/{project}/deployments/{deployment}/rollout/abort",
         .Request = keys({"reason"}),
         .Response = prefix("data.", rolloutKeys()),
         .Status = 200,
         .Sources = keys(rolloutSources),
         .Permission = "projects.deploy"},
        {.Method = "POST", .Path = "/projects/{project}/deployments/{deployment}/rollout/rollback",
         .Response = prefix("data.", rolloutKeys()),
         .Status = 200,
         .Sources = keys(rolloutSources),
         .Permission = "projects.deploy"},
    };
    // Moves all seven records in one insert; growth of out here invalidates iterators and
    // references taken earlier.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
