/*
 * Implements the deploy strategy and rollout calls on top of Client. A call checks its path IDs
 * first, then builds a request, sends it and decodes the answer's "data". Strategy reads and
 * changes all end in deployStrategy, while the calls on one deployment's rollout go through
 * rolloutCall; the project-wide rollout has its own path because it may have nothing to return.
 * WaitRollout polls DeploymentRollout until the rollout closes or the wait stops. The codec at the
 * end converts CanaryInput through canaryWire, which decides what a canary change looks like in
 * JSON.
 */
#include "cli/pkg/zerv/deploy_strategy.hpp"

#include <fmt/format.h>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// The written form of a canary change: an empty step list is left out like an absent one.
struct canaryWire {
  std::vector<int> steps;
  std::optional<int> interval_minutes;
  // Two layers with separate meanings: an absent optional leaves the key out, while a present
  // Nullable holding null writes "error_rate_threshold":null. Merging them would lose the
  // difference between leaving a threshold alone and clearing it.
  std::optional<Nullable<double>> error_rate_threshold;
  std::optional<Nullable<int>> p95_threshold_ms;
  static constexpr std::string_view jsonName = "CanaryInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = canaryWire;
    return std::tuple{field("steps", &C::steps, kOmitEmpty), field("interval_minutes", &C::interval_minutes, kOmitEmpty),
                      field("error_rate_threshold", &C::error_rate_threshold, kOmitEmpty),
                      field("p95_threshold_ms", &C::p95_threshold_ms, kOmitEmpty)};
  }
};

struct abortBody {
  std::string reason;
  // No kOmitEmpty here, so the key is part of any body built from this type. AbortRollout
  // therefore skips the body altogether when there is no reason.
  static constexpr auto jsonFields() { return std::tuple{base::json::field("reason", &abortBody::reason)}; }
};

std::string projectPath(std::string_view projectID) { return "/projects/" + std::string(projectID); }

// Common tail of the strategy calls. A failed call passes through unsupported, which lets callers
// test for ErrNotSupported; a decoding failure is wrapped with its own text instead.
base::Result<DeployStrategy> deployStrategy(const Client& c, const base::Context& ctx, request req) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(unsupported(err));
  DeployStrategy out;
  if (auto err = decodeData(body, out)) return base::fail(base::wrap(err, "decode the deploy strategy"));
  return out;
}

base::Result<Rollout> decodeRollout(std::string_view body) {
  Rollout out;
  if (auto err = decodeData(body, out)) return base::fail(base::wrap(err, "decode the rollout"));
  return out;
}

// Common path of the calls on one deployment's rollout. The action is appended as it stands, so it
// must be empty or start with a slash: "/promote" gives
// "/projects/p1/deployments/d1/rollout/promote". Errors from the client are returned unchanged,
// without unsupported, so an unknown deployment still reads as not found.
base::Result<Rollout> rolloutCall(const Client& c, const base::Context& ctx, std::string_view projectID,
                                  std::string_view deploymentID, std::string method, std::string_view action,
                                  std::optional<base::json::Json> body = std::nullopt) {
  // Both IDs become path segments, so they are checked before the path is put together and before
  // anything is sent.
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  if (auto err = checkPathID("deployment ID", deploymentID)) return base::fail(err);
  request req{.Method = std::move(method),
              .Path = projectPath(projectID) + "/deployments/" + std::string(deploymentID) + "/rollout" +
                      std::string(action)};
  req.Body = std::move(body);
  std::string answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return decodeRollout(answer);
}

}  // namespace

bool DeployStrategyInput::Empty() const {
  if (!Strategy.empty()) return false;
  // These test whether an optional is present, not its value: AutoPromote set to false, or a
  // health path set to null, still counts as a change.
  if (BlueGreen && (BlueGreen->AutoPromote || BlueGreen->HealthPath || BlueGreen->HealthChecks ||
                    BlueGreen->KeepPreviousMinutes)) {
    return false;
  }
  if (Canary && (Canary->Steps || Canary->IntervalMinutes || Canary->ErrorRateThreshold || Canary->P95ThresholdMs)) {
    return false;
  }
  return true;
}

base::Result<DeployStrategy> GetDeployStrategy(const Client& c, const base::Context& ctx, std::string_view projectID) {
  return GetDeployStrategyIn(c, ctx, projectID, "");
}

base::Result<DeployStrategy> GetDeployStrategyIn(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                 std::string_view environment) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "GET", .Path = projectPath(projectID) + "/deploy-strategy"};
  // An empty name leaves the parameter out, which asks for the project's own strategy.
  if (!environment.empty()) req.Query.set("environment", std::string(environment));
  return deployStrategy(c, ctx, std::move(req));
}

base::Result<DeployStrategy> UpdateDeployStrategy(const Client& c, const base::Context& ctx,
                                                  std::string_view projectID, const DeployStrategyInput& in) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "PUT", .Path = projectPath(projectID) + "/deploy-strategy"};
  // Unlike the read, a change names its environment inside the body, through in.Environment, and
  // not in the query.
  req.Body = jsonBody(in);
  return deployStrategy(c, ctx, std::move(req));
}

base::Result<DeployStrategy> UpdateDeployStrategyIn(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID, std::string_view environment,
                                                    DeployStrategyInput in) {
  // The input was taken by value, so this overwrites a copy. An environment the caller had set is
  // replaced even when the argument is empty.
  in.Environment = std::string(environment);
  return UpdateDeployStrategy(c, ctx, projectID, in);
}

base::Result<DeployStrategy> ResetDeployStrategy(const Client& c, const base::Context& ctx,
                                                 std::string_view projectID, std::string_view environment) {
  DeployStrategyInput in;
  in.Environment = std::string(environment);
  in.Reset = true;
  return UpdateDeployStrategy(c, ctx, projectID, in);
}

base::Result<std::optional<Rollout>> ProjectRollout(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID) {
  return ProjectRolloutIn(c, ctx, projectID, "");
}

// Has three outcomes: an error, success with an empty optional when the project has no rollout,
// and success with a rollout. Callers must check the result first and then the optional.
base::Result<std::optional<Rollout>> ProjectRolloutIn(const Client& c, const base::Context& ctx,
                                                      std::string_view projectID, std::string_view environment) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "GET", .Path = projectPath(projectID) + "/rollout"};
  if (!environment.empty()) req.Query.set("environment", std::string(environment));
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(unsupported(err));
  // Parsed here and not straight through decodeData, because a null "data" has to be seen before
  // decoding. An empty body fails to parse and is an error, not "no rollout".
  auto j = base::json::parse(body);
  if (!j) return base::fail(base::wrap(j.error(), "decode the rollout"));
  if (!j->is_object()) return base::fail(base::wrap(base::json::detail::typeError(*j, "object"), "decode the rollout"));
  // Only an explicit null means none; an answer without the key goes on to decodeData.
  if (auto data = j->find("data"); data != j->end() && data->is_null()) return std::optional<Rollout>{};
  Rollout out;
  if (auto err = decodeData(*j, out)) return base::fail(base::wrap(err, "decode the rollout"));
  return std::optional<Rollout>{std::move(out)};
}

base::Result<Rollout> DeploymentRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view deploymentID) {
  return rolloutCall(c, ctx, projectID, deploymentID, "GET", "");
}

base::Result<Rollout> PromoteRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view deploymentID) {
  return rolloutCall(c, ctx, projectID, deploymentID, "POST", "/promote");
}

base::Result<Rollout> AbortRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                                   std::string_view deploymentID, std::string_view reason) {
  std::optional<base::json::Json> body;
  if (!reason.empty()) body = jsonBody(abortBody{std::string(reason)});
  return rolloutCall(c, ctx, projectID, deploymentID, "POST", "/abort", std::move(body));
}

base::Result<Rollout> RollbackRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view deploymentID) {
  return rolloutCall(c, ctx, projectID, deploymentID, "POST", "/rollback");
}

base::Error rolloutEndedError(const Rollout& r) {
  std::string msg = r.Status;
  for (char& ch : msg) {
    if (ch == '_') ch = ' ';
  }
  // For status "rolled_back" and reason "errors rose" the text becomes "rolled back: errors rose".
  // The status handed to failed keeps its underscore, so code can still compare it.
  if (!r.Reason.empty()) msg += ": " + r.Reason;
  return failed("rollout", r.ID, r.Status, msg);
}

// Returns a rollout and an error side by side, because a wait that fails or times out can still
// hold the last rollout it read. Each round reads, tells new events, reports the status line, and
// then either ends or pauses.
RolloutWait WaitRollout(const Client& c, const base::Context& ctx, std::string_view projectID,
                        std::string_view deploymentID, const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  const std::string what = "rollout of deployment " + std::string(deploymentID);
  RolloutWait out;
  // Minus one marks that no poll has succeeded yet. The first one sets the baseline, so events
  // from before the wait are not told: with 3 events and then 4, just index 3 is.
  long long seen = -1;
  for (;;) {
    auto r = DeploymentRollout(c, scope.ctx(), projectID, deploymentID);
    if (!r) {
      // If the wait ended while the request was running, the stop is reported with the last
      // progress line instead of the request's own error.
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : r.error();
      return out;
    }
    const long long count = static_cast<long long>(r->Events.size());
    if (seen < 0) seen = count;
    for (long long i = seen; i < count; ++i) {
      const auto& ev = r->Events[static_cast<std::size_t>(i)];
      progress.tell(ev.Type + ": " + ev.Message);
    }
    // Keeps the mark from falling if a later answer lists fewer events, which would otherwise tell
    // some of them twice.
    seen = std::max(seen, count);
    progress.report(fmt::format("{}, {} % of the traffic on the new revision", r->Status, r->Traffic.Candidate));
    // Moves the rollout out of r, so the lines below must read out.rollout.
    out.rollout = std::move(*r);
    if (!out.rollout->Open) {
      if (out.rollout->Ended()) out.err = rolloutEndedError(*out.rollout);
      return out;
    }
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(what, progress.last());
      return out;
    }
  }
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::CanaryInput>::decode(const Json& j, zerv::CanaryInput& out) {
  zerv::canaryWire w;
  if (Error err = decodeInto(j, w)) return err;
  // An empty or missing list leaves out.Steps as it was, while the three members below are
  // overwritten even when absent.
  if (!w.steps.empty()) out.Steps = std::move(w.steps);
  out.IntervalMinutes = w.interval_minutes;
  out.ErrorRateThreshold = w.error_rate_threshold;
  out.P95ThresholdMs = w.p95_threshold_ms;
  return {};
}

void Codec<zerv::CanaryInput>::encode(Json& out, const zerv::CanaryInput& v) {
  // Filled by position, so the order must match canaryWire's members. Absent steps become an empty
  // list, which kOmitEmpty then drops.
  zerv::canaryWire w{v.Steps.value_or(std::vector<int>{}), v.IntervalMinutes, v.ErrorRateThreshold, v.P95ThresholdMs};
  Codec<zerv::canaryWire>::encode(out, w);
}

}  // namespace base::json
