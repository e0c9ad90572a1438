/*
 * Reads and changes the runtime patches of a project over the HTTP API and follows a migration to
 * its deployment. The request functions for a project check its id first, because patchesPath puts
 * it into the path as it stands, then send one request and move the decoded parts into the result.
 * Their request errors pass through unsupported. WaitRuntimePatchMigration works differently: it
 * leaves the requests to the queued deploy and deployment calls and hands their errors on
 * unchanged.
 */
#include "cli/pkg/zerv/runtime_patches.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// The id is joined in unescaped, so callers have to run checkPathID on it first. The apply and pin
// paths are made by appending to this one.
std::string patchesPath(std::string_view projectID) {
  return "/projects/" + std::string(projectID) + "/runtime-patches";
}

// The message stands beside data in this answer, so unwrapping data alone would lose it.
struct applyAnswer {
  RuntimePatchMigration data;
  std::string message;
  static constexpr std::string_view jsonName = "runtime patch apply";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &applyAnswer::data), field("message", &applyAnswer::message)};
  }
};

// Both parts are optional, so an answer that leaves one out can be told from one that sends an
// empty record.
struct pinAnswer {
  std::optional<RuntimePatchState> data;
  std::optional<RuntimePatchMigration> migration;
  static constexpr std::string_view jsonName = "runtime patch pin";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &pinAnswer::data), field("migration", &pinAnswer::migration)};
  }
};

// Neither field is marked as omitted when empty, so deploy is also sent when false, as in
// {"patch_id":"p7","deploy":false}.
struct pinBody {
  std::string patch_id;
  bool deploy = false;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("patch_id", &pinBody::patch_id), field("deploy", &pinBody::deploy)};
  }
};

}  // namespace

std::string Label(const std::optional<PatchRef>& ref) {
  if (!ref) return "";
  return !ref->Tag.empty() ? ref->Tag : ref->Digest;
}

// With id p1 and no tag this gives p1, where a reference with the same values gives its digest.
std::string Label(const std::optional<PatchPin>& pin) {
  if (!pin) return "";
  if (!pin->Tag.empty()) return pin->Tag;
  return !pin->ID.empty() ? pin->ID : pin->Digest;
}

std::optional<RuntimePatch> ProjectRuntimePatches::Find(std::string_view ref) const {
  // An ID wins over a tag, wherever the two stand; a tag that several patches carry names none.
  const auto named = Lookup<RuntimePatch>().exact({&RuntimePatch::ID}).exact({&RuntimePatch::Tag}).in(Patches, ref);
  // A hit is returned as a copy, so it stays valid when this record is gone.
  if (named.found != nullptr) return *named.found;
  return std::nullopt;
}

base::Result<ProjectRuntimePatches> GetProjectRuntimePatches(const Client& c, const base::Context& ctx,
                                                             std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  detail::dataOf<ProjectRuntimePatches> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = patchesPath(projectID)}, answer)) {
    return base::fail(unsupported(err));
  }
  // The data is a member of a local and not a local itself, so without the move the return would
  // copy the whole record.
  return std::move(answer.data);
}

base::Result<AppliedRuntimePatch> ApplyRuntimePatch(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  applyAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "POST", .Path = patchesPath(projectID) + "/apply"}, answer)) {
    return base::fail(unsupported(err));
  }
  return AppliedRuntimePatch{std::move(answer.data), std::move(answer.message)};
}

base::Result<PinnedRuntimePatch> PinRuntimePatch(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                 std::string_view patchID, bool deploy) {
  // The patch id is not checked: it travels in the JSON body, where a slash cannot change the
  // path.
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "PUT", .Path = patchesPath(projectID) + "/pin"};
  req.Body = jsonBody(pinBody{std::string(patchID), deploy});
  pinAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(unsupported(err));
  return PinnedRuntimePatch{std::move(answer.data), std::move(answer.migration)};
}

base::Result<std::optional<RuntimePatchState>> UnpinRuntimePatch(const Client& c, const base::Context& ctx,
                                                                 std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  // The inner optional separates "no state" from a failed call. A null data gives a successful
  // result that holds an empty optional, so callers have to test both layers.
  detail::dataOf<std::optional<RuntimePatchState>> answer;
  if (auto err = c.do_(ctx, request{.Method = "DELETE", .Path = patchesPath(projectID) + "/pin"}, answer)) {
    return base::fail(unsupported(err));
  }
  return std::move(answer.data);
}

base::Result<RuntimePatchList> ListRuntimePatches(const Client& c, const base::Context& ctx, std::string_view runtimeID,
                                                  std::string_view version) {
  request req{.Method = "GET", .Path = "/runtime-patches"};
  // An empty filter is left out of the query and not sent as an empty value.
  if (!runtimeID.empty()) req.Query.set("runtime", std::string(runtimeID));
  if (!version.empty()) req.Query.set("version", std::string(version));
  // The record is decoded from the whole answer and not through dataOf, because feed and keep
  // stand beside data.
  RuntimePatchList list;
  if (auto err = c.do_(ctx, std::move(req), list)) return base::fail(unsupported(err));
  return list;
}

DeploymentWait WaitRuntimePatchMigration(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         const RuntimePatchMigration& migration, const WaitOptions& opts) {
  // A deployment id takes precedence: when it is set, the queued deploy is not asked for.
  std::string deploymentID = migration.DeploymentID;
  if (deploymentID.empty() && !migration.QueuedDeployID.empty()) {
    // WaitQueuedDeploy takes a record and not an id, so the queued deploy has to be read first.
    auto queued = GetQueuedDeploy(c, ctx, projectID, migration.QueuedDeployID);
    if (!queued) return DeploymentWait{std::nullopt, queued.error()};
    auto waited = WaitQueuedDeploy(c, ctx, projectID, std::move(*queued), opts);
    if (waited.err) return DeploymentWait{std::nullopt, std::move(waited.err)};
    deploymentID = waited.queued.DeploymentID;
  }
  // The id can be empty here for two reasons: the migration names neither a deployment nor a
  // queued deploy, or the wait for the queued deploy ended without an error and without a
  // deployment id. No error therefore does not promise a deployment.
  if (deploymentID.empty()) return DeploymentWait{std::nullopt, {}};
  return WaitDeployment(c, ctx, projectID, deploymentID, opts);
}

}  // namespace zerv
