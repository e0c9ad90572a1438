// Runtime patches: a project's patch state (the patch it runs, the latest one, its deadline and pin),
// the moves of a project to a patch (migrations), the published patches of a runtime, and the wait for
// the deployment that carries a migration. Project ids go into these paths unescaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/deployments.hpp"
#include "cli/pkg/zerv/runtimes.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// The tag, else the digest; "" for no reference.
std::string Label(const std::optional<PatchRef>& ref);
// The tag, else the id, else the digest; "" for no pin.
std::string Label(const std::optional<PatchPin>& pin);

// One move of a project to a patch.
struct RuntimePatchMigration {
  std::string ID;
  std::string PatchID;
  std::string Trigger;
  std::string Status;
  std::string DeploymentID;
  std::string QueuedDeployID;
  std::string PreviousPatchID;
  std::string Message;
  std::string CreatedAt, FinishedAt;
  static constexpr std::string_view jsonName = "RuntimePatchMigration";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimePatchMigration;
    return std::tuple{field("id", &C::ID),
                      field("patch_id", &C::PatchID, kOmitEmpty),
                      field("trigger", &C::Trigger),
                      field("status", &C::Status),
                      field("deployment_id", &C::DeploymentID, kOmitEmpty),
                      field("queued_deploy_id", &C::QueuedDeployID, kOmitEmpty),
                      field("previous_patch_id", &C::PreviousPatchID, kOmitEmpty),
                      field("message", &C::Message, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("finished_at", &C::FinishedAt, kOmitEmpty)};
  }
};

// A project's patch picture (GetProjectRuntimePatches reads it).
struct ProjectRuntimePatches {
  std::optional<RuntimePatchState> State;  // absent: the project has no patch state
  std::vector<RuntimePatch> Patches;
  int Keep = 0;
  bool AutoMigrate = false;
  std::vector<RuntimePatchMigration> Migrations;

  // The first patch whose ID or Tag equals ref exactly; none otherwise.
  std::optional<RuntimePatch> Find(std::string_view ref) const;

  static constexpr std::string_view jsonName = "ProjectRuntimePatches";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ProjectRuntimePatches;
    return std::tuple{field("state", &C::State), field("patches", &C::Patches), field("keep", &C::Keep),
                      field("auto_migrate", &C::AutoMigrate), field("migrations", &C::Migrations)};
  }
};

struct PatchFeedStatus {
  bool Enabled = false;
  std::string Status;
  std::string FetchedAt;
  static constexpr std::string_view jsonName = "PatchFeedStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("enabled", &PatchFeedStatus::Enabled), field("status", &PatchFeedStatus::Status),
                      field("fetched_at", &PatchFeedStatus::FetchedAt, base::json::kOmitEmpty)};
  }
};

// The published patches of a runtime.
struct RuntimePatchList {
  std::vector<RuntimePatch> Patches;
  PatchFeedStatus Feed;
  int Keep = 0;
  static constexpr std::string_view jsonName = "RuntimePatchList";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RuntimePatchList;
    return std::tuple{field("data", &C::Patches), field("feed", &C::Feed), field("keep", &C::Keep)};
  }
};

// What applying the latest patch started, and the API's word on it.
struct AppliedRuntimePatch {
  RuntimePatchMigration Migration;  // a zero record when the answer has none
  std::string Message;
};

// The state after a pin, and the migration it started; either may be absent.
struct PinnedRuntimePatch {
  std::optional<RuntimePatchState> State;
  std::optional<RuntimePatchMigration> Migration;
};

// Every call maps a 404 to ErrNotSupported (an API without runtime patches), also for a missing project.

// GET /projects/{project}/runtime-patches: the project's patch picture (a zero record without data).
base::Result<ProjectRuntimePatches> GetProjectRuntimePatches(const Client& c, const base::Context& ctx,
                                                             std::string_view projectID);
// POST /projects/{project}/runtime-patches/apply.
base::Result<AppliedRuntimePatch> ApplyRuntimePatch(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID);
// PUT /projects/{project}/runtime-patches/pin with the patch id and whether to deploy it now.
base::Result<PinnedRuntimePatch> PinRuntimePatch(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                 std::string_view patchID, bool deploy);
// DELETE /projects/{project}/runtime-patches/pin: the state afterwards, possibly absent.
base::Result<std::optional<RuntimePatchState>> UnpinRuntimePatch(const Client& c, const base::Context& ctx,
                                                                 std::string_view projectID);
// GET /runtime-patches[?runtime=...][&version=...].
base::Result<RuntimePatchList> ListRuntimePatches(const Client& c, const base::Context& ctx, std::string_view runtimeID,
                                                  std::string_view version);
// Waits for the deployment that carries a migration: through its queued deploy when it has no
// deployment yet, then the deployment itself (each wait with the options' limit). No deployment and
// no error when the migration names neither.
DeploymentWait WaitRuntimePatchMigration(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         const RuntimePatchMigration& migration, const WaitOptions& opts);

}  // namespace zerv
