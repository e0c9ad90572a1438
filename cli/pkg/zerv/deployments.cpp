/*
 * Maps calls about one project's deployments to HTTP requests under /projects/{id} and decodes the
 * answers into typed results. IDs that go into a path are checked before a request is built, and
 * failures come back as values in base::Result or base::Error. Starting a deploy and rolling back
 * both hand their raw answer to decodeDeployStart, which tells a queued deploy from a finished
 * deployment record. The two wait loops poll through GetQueuedDeploy and GetDeployment, with
 * waitScope bounding the time and progressReporter holding the last status for error texts. No
 * state outlives a call.
 */
#include "cli/pkg/zerv/deployments.hpp"

#include "cli/pkg/zerv/environments.hpp"
#include "cli/pkg/zerv/deploy_strategy.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

struct deploymentList {
  std::vector<Deployment> data;
  static constexpr std::string_view jsonName = "deployment list";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("data", &deploymentList::data)}; }
};

// Every field but version_id is dropped when empty, so a plain deploy sends just
// {"version_id":"v1"}. A false restore_config is therefore left out rather than sent as false.
struct deployBody {
  std::string version_id;
  std::optional<DeployConfig> deploy_config;
  std::string strategy;
  std::string environment;
  bool restore_config = false;
  std::string restore_from_deployment_id;
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = deployBody;
    return std::tuple{field("version_id", &C::version_id),
                      field("deploy_config", &C::deploy_config, kOmitEmpty),
                      field("strategy", &C::strategy, kOmitEmpty),
                      field("environment", &C::environment, kOmitEmpty),
                      field("restore_config", &C::restore_config, kOmitEmpty),
                      field("restore_from_deployment_id", &C::restore_from_deployment_id, kOmitEmpty)};
  }
};

// queued_deploy is optional so that an answer holding a plain deployment still leaves a testable
// gap here, which decodeDeployStart uses to choose the shape.
struct queuedAnswer {
  std::optional<QueuedDeploy> queued_deploy;
  std::string message;
  static constexpr std::string_view jsonName = "deploy answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("queued_deploy", &queuedAnswer::queued_deploy), field("message", &queuedAnswer::message)};
  }
};

// The flag has no kOmitEmpty, unlike the ones in deployBody, so the choice is stated in the
// request even when it is false.
struct rollbackBody {
  bool keep_current_config = false;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("keep_current_config", &rollbackBody::keep_current_config)};
  }
};

// Inserts the ID as it stands, without escaping. Callers must have passed it through checkPathID
// first.
std::string projectPath(std::string_view projectID) { return "/projects/" + std::string(projectID); }

// For calls that put both IDs into the path unescaped. The project ID is checked first, so its
// error is the one reported when both are bad.
base::Error checkIDs(std::string_view projectID, std::string_view deploymentID) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  return checkPathID("deployment ID", deploymentID);
}

// Tests whether each setting is present, not its value, so MinScale = 0 or ScaleToZero = false
// counts as set. Strategy is left out because it travels outside deploy_config. A field added to
// DeployConfig must be added here too, or an override that sets only that field is never sent.
bool overrideSetsSomething(const DeployConfig& d) {
  return d.CPU || d.MemoryMB || d.TimeoutSeconds || d.ScaleToZero || d.MinScale || d.MaxScale;
}

}  // namespace

std::string QueuedDeploy::label() const { return Version >= 1 ? "v" + std::to_string(Version) : ID; }

std::string DeploymentFailedError::message() const {
  // One branch is a temporary, so the conditional yields a string of its own, and the const
  // reference keeps it alive until the function returns.
  const std::string& reason = Deployment.KnativeMessage.empty() ? std::string("no reason given") : Deployment.KnativeMessage;
  return "deployment " + Deployment.ID + " failed: " + reason;
}

base::Result<std::vector<Deployment>> ListEnvironmentDeployments(const Client& c, const base::Context& ctx,
                                                                 std::string_view projectID,
                                                                 std::string_view environment) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "GET", .Path = projectPath(projectID) + "/deployments"};
  if (!environment.empty()) req.Query.set("environment", std::string(environment));
  deploymentList list;
  if (auto err = c.do_(ctx, std::move(req), list)) {
    // The error is put in terms of the environment only when one was named; a plain project
    // listing passes it on unchanged.
    return base::fail(environment.empty() ? err : environmentErr(err, environment));
  }
  // A member of a local is not moved implicitly on return, so without std::move the whole vector
  // would be copied.
  return std::move(list.data);
}

base::Result<std::vector<Deployment>> ListDeployments(const Client& c, const base::Context& ctx,
                                                      std::string_view projectID) {
  return ListEnvironmentDeployments(c, ctx, projectID, "");
}

// Tries the queued shape first and falls back to a deployment. On success exactly one of
// Deployment and Queued is set, and Deploy relies on that.
base::Result<DeployStart> decodeDeployStart(std::string_view body) {
  if (auto j = base::json::parse(body); j && j->is_object()) {
    queuedAnswer q;
    // A failed decode is no error here, it only means the answer is not a queued deploy. An empty
    // ID counts the same way: {"queued_deploy":{"id":""},"id":"d2"} is read as deployment d2.
    if (!base::json::decodeInto(*j, q) && q.queued_deploy && !q.queued_deploy->ID.empty()) {
      DeployStart out;
      // Must run before the move below, which empties queued_deploy's strings. The outer message
      // wins; with "" outside and "own" inside, the result is "own".
      out.Message = q.message.empty() ? q.queued_deploy->Message : q.message;
      out.Queued = std::move(q.queued_deploy);
      return out;
    }
  }
  Deployment d;
  if (auto err = decodeData(body, d)) return base::fail(base::wrap(err, "decode deployment"));
  DeployStart out;
  out.Deployment = std::move(d);
  return out;
}

base::Result<DeployStart> StartDeployWith(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          std::string_view versionID, const DeployOptions& opts) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  deployBody body;
  body.version_id = std::string(versionID);
  body.environment = opts.Environment;
  body.restore_config = opts.RestoreConfig;
  body.restore_from_deployment_id = opts.RestoreFromDeployment;
  // The override is split in two. One that holds only Strategy "canary" sends "strategy":"canary"
  // and no deploy_config, instead of an empty object.
  if (opts.Override) {
    body.strategy = opts.Override->Strategy;
    if (overrideSetsSomething(*opts.Override)) body.deploy_config = opts.Override;
  }
  request req{.Method = "POST", .Path = projectPath(projectID) + "/deploy"};
  req.Body = jsonBody(body);
  // Kept as raw text because the answer has two possible shapes, which decodeDeployStart sorts
  // out.
  std::string answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) {
    return base::fail(opts.Environment.empty() ? err : environmentErr(err, opts.Environment));
  }
  return decodeDeployStart(answer);
}

base::Result<DeployStart> StartDeploy(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view versionID, const std::optional<DeployConfig>& override_) {
  DeployOptions opts;
  opts.Override = override_;
  return StartDeployWith(c, ctx, projectID, versionID, opts);
}

base::Result<DeployStart> RollbackDeployment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                             std::string_view deploymentID, bool keepCurrentConfig) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  if (auto err = checkSegmentID("deployment ID", deploymentID)) return base::fail(err);
  // The deployment ID is escaped by seg here, hence the segment check above instead of checkIDs:
  // "d 1" goes out as "d%201".
  request req{.Method = "POST", .Path = projectPath(projectID) + "/deployments/" + seg(deploymentID) + "/rollback"};
  req.Body = jsonBody(rollbackBody{keepCurrentConfig});
  std::string answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(unsupported(err));
  return decodeDeployStart(answer);
}

// Returns as soon as a deployment record exists. It does not wait for it to become active, so
// callers that need that go on with WaitDeployment.
base::Result<Deployment> Deploy(const Client& c, const base::Context& ctx, std::string_view projectID,
                                std::string_view versionID, const std::optional<DeployConfig>& override_) {
  auto start = StartDeploy(c, ctx, projectID, versionID, override_);
  if (!start) return base::fail(start.error());
  // Not queued means Deployment is set, so it can be dereferenced without a check.
  if (!start->Queued) return std::move(*start->Deployment);
  auto waited = WaitQueuedDeploy(c, ctx, projectID, std::move(*start->Queued), WaitOptions{});
  if (waited.err) return base::fail(waited.err);
  // A wait that ends without an error has a non-empty DeploymentID, so there is something to
  // fetch.
  return GetDeployment(c, ctx, projectID, waited.queued.DeploymentID);
}

base::Result<QueuedDeploy> GetQueuedDeploy(const Client& c, const base::Context& ctx, std::string_view projectID,
                                           std::string_view queuedID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  if (auto err = checkSegmentID("queued deploy ID", queuedID)) return base::fail(err);
  std::string body;
  request req{.Method = "GET", .Path = projectPath(projectID) + "/queued-deploys/" + seg(queuedID)};
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  QueuedDeploy q;
  if (auto err = decodeData(body, q)) return base::fail(base::wrap(err, "decode queued deploy"));
  return q;
}

base::Result<Deployment> GetDeployment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view deploymentID) {
  if (auto err = checkIDs(projectID, deploymentID)) return base::fail(err);
  std::string body;
  request req{.Method = "GET", .Path = projectPath(projectID) + "/deployments/" + std::string(deploymentID)};
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  Deployment d;
  if (auto err = decodeData(body, d)) return base::fail(base::wrap(err, "decode deployment"));
  return d;
}

base::Error DeleteDeployment(const Client& c, const base::Context& ctx, std::string_view projectID,
                             std::string_view deploymentID) {
  if (auto err = checkIDs(projectID, deploymentID)) return err;
  return c.do_(ctx, request{.Method = "DELETE",
                            .Path = projectPath(projectID) + "/deployments/" + std::string(deploymentID)});
}

base::Result<Logs> DeploymentLogs(const Client& c, const base::Context& ctx, std::string_view projectID,
                                  std::string_view deploymentID, std::int64_t since) {
  if (auto err = checkIDs(projectID, deploymentID)) return base::fail(err);
  request req{.Method = "GET", .Path = projectPath(projectID) + "/deployments/" + std::string(deploymentID) + "/logs"};
  // Zero or a negative value means no lower bound, and the parameter is then left out of the
  // query.
  if (since > 0) req.Query.set("since", std::to_string(since));
  Logs logs;
  if (auto err = c.do_(ctx, std::move(req), logs)) return base::fail(err);
  return logs;
}

base::Result<std::optional<Deployment>> CurrentDeployment(const Client& c, const base::Context& ctx,
                                                          std::string_view projectID) {
  auto list = ListDeployments(c, ctx, projectID);
  if (!list) return base::fail(list.error());
  // Two passes, so that an active deployment wins wherever it stands: with 1 failed, 2 running and
  // 3 active, the result is 3 although 2 comes earlier.
  for (auto& d : *list) {
    if (d.Status == "active") return std::optional<Deployment>{std::move(d)};
  }
  for (auto& d : *list) {
    if (d.Status == "pending" || d.Status == "running") return std::optional<Deployment>{std::move(d)};
  }
  // Has to come before front(), which is undefined on an empty vector.
  if (list->empty()) return std::optional<Deployment>{};
  return std::optional<Deployment>{std::move(list->front())};
}

// Judges the record it was given before polling, so one that has already ended costs no request.
// On an error, queued still holds the last record read.
QueuedDeployWait WaitQueuedDeploy(const Client& c, const base::Context& ctx, std::string_view projectID,
                                  QueuedDeploy queued, const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  // Built before queued is moved from on the next line.
  const std::string what = "queued deploy " + queued.label();
  QueuedDeployWait out{std::move(queued), {}};
  for (;;) {
    const QueuedDeploy& q = out.queued;
    std::string status = q.Status;
    // A message explains a wait or a failure, as in "waiting: behind v3"; on "deployed" it is left
    // out.
    if (!q.Message.empty() && q.Status != "deployed") status += ": " + q.Message;
    progress.report(status);
    // "deployed" alone does not end the wait. Until the record also names its deployment, polling
    // goes on.
    if (q.Status == "deployed" && !q.DeploymentID.empty()) return out;
    if (q.Status == "failed" || q.Status == "cancelled") {
      out.err = failed("queued deploy", q.label(), q.Status, q.Message);
      return out;
    }
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(what, progress.last());
      return out;
    }
    auto next = GetQueuedDeploy(c, scope.ctx(), projectID, q.ID);
    if (!next) {
      // When the limit passes during a request, that request's own error would mislead, so the
      // scope is asked first and a timeout naming the last status takes its place.
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : next.error();
      return out;
    }
    out.queued = std::move(*next);
  }
}

// Polls before the first pause, so a deployment that has already settled is answered with one
// request.
DeploymentWait WaitDeployment(const Client& c, const base::Context& ctx, std::string_view projectID,
                              std::string_view deploymentID, const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  const std::string what = "deployment " + std::string(deploymentID);
  DeploymentWait out;
  for (;;) {
    auto d = GetDeployment(c, scope.ctx(), projectID, deploymentID);
    if (!d) {
      // A failed poll hands back no deployment, as the wait has nothing it could vouch for.
      out.deployment.reset();
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : d.error();
      return out;
    }
    std::string status = d->Status;
    if (!d->KnativeMessage.empty() && d->Status != "active") status += ": " + d->KnativeMessage;
    progress.report(status);
    // Stored before the endings are checked, so a failed deployment is handed back along with its
    // error.
    out.deployment = std::move(*d);
    const Deployment& cur = *out.deployment;
    // Comes before the rollout check, so an active deployment is a success whatever its rollout
    // says.
    if (cur.Status == "active") return out;
    if (cur.Status == "failed" || cur.Status == "shut_down" || cur.Status == "shutting_down") {
      out.err = base::Error::make<DeploymentFailedError>(cur);
      return out;
    }
    // A rollout past "pending" ends the wait even while the deployment is not active. A "running"
    // rollout ends it without an error, whereas an ended one such as "rolled_back" yields
    // rolloutEndedError.
    if (cur.Rollout && cur.Rollout->Status != "pending") {
      if (cur.Rollout->Ended()) out.err = rolloutEndedError(*cur.Rollout);
      return out;
    }
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(what, progress.last());
      return out;
    }
  }
}

}  // namespace zerv
