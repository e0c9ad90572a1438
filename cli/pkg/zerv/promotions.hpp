// Promotions: moving what runs in one environment of a project into another, with approval where the
// target requires it. Preview, start, list a project's promotions and the caller's approval inbox, and
// approve, reject or cancel one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// The version a promotion carries.
struct PromotionVersion {
  std::string ID;
  // The initialiser keeps a default-made version from holding an indeterminate number. A 0 may
  // therefore also mean that no number was given.
  int Number = 0;
  std::string Label;
  std::string CommitMessage;
  std::string Image;
  // Kept as text; nothing here parses it or checks its format.
  std::string CreatedAt;
  static constexpr std::string_view jsonName = "PromotionVersion";
  // This table alone ties JSON keys to members. A member added to the struct but not listed here
  // is neither read nor written through it.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = PromotionVersion;
    // ID, number and label are written even when empty; the other three are dropped, so readers of
    // the output can't count on those keys.
    return std::tuple{field("id", &C::ID),         field("number", &C::Number),
                      field("label", &C::Label),   field("commit_message", &C::CommitMessage, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty), field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// One end of a promotion.
struct PromotionSide {
  // The plain name, not the escaped path form: a side can read "qa/1" although the request path
  // holds "qa%2F1".
  std::string Environment;
  std::string EnvironmentID;
  std::string RegionID;
  std::string DeploymentID;
  std::string Status;
  static constexpr std::string_view jsonName = "PromotionSide";
  // Only the environment name is sure to appear in written output; the IDs and the status are left
  // out when empty.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = PromotionSide;
    return std::tuple{field("environment", &C::Environment), field("environment_id", &C::EnvironmentID, kOmitEmpty),
                      field("region_id", &C::RegionID, kOmitEmpty),
                      field("deployment_id", &C::DeploymentID, kOmitEmpty), field("status", &C::Status, kOmitEmpty)};
  }
};

// One difference of configuration.
struct ConfigChange {
  // Tells which setting differs, and with it which of the other members to expect. In the tests
  // "memory_mb" comes with from 128 and to 256, while "env_vars" comes with an added list and
  // neither From nor To.
  std::string Field;
  // Raw JSON, because the type of the value varies with the setting. A number stays a number: 256
  // dumps as 256, without quotes.
  Json From;  // null when absent
  Json To;
  // These three lists describe settings made of several entries. They hold strings only, such as
  // "A" for an added variable, so no old or new value can be read from them.
  std::vector<std::string> Added;
  std::vector<std::string> Removed;
  std::vector<std::string> Changed;
  static constexpr std::string_view jsonName = "ConfigChange";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ConfigChange;
    return std::tuple{field("field", &C::Field),          field("from", &C::From, kOmitEmpty),
                      field("to", &C::To, kOmitEmpty),      field("added", &C::Added, kOmitEmpty),
                      field("removed", &C::Removed, kOmitEmpty), field("changed", &C::Changed, kOmitEmpty)};
  }
};

// The code before and after a promotion.
struct PromotionCode {
  // Either end may be missing, so test has_value before reading. An answer with only "to" decodes
  // without error and leaves From unset.
  std::optional<PromotionVersion> From;
  std::optional<PromotionVersion> To;
  // Taken from the answer, not worked out by comparing From with To; setting those two by hand
  // does not update it.
  bool Changes = false;
  static constexpr std::string_view jsonName = "PromotionCode";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = PromotionCode;
    // No kOmitEmpty here, unlike in most of the neighbouring types, so an unset version does not
    // drop its key from the output.
    return std::tuple{field("from", &C::From), field("to", &C::To), field("changes", &C::Changes)};
  }
};

// What a promotion would do.
struct PromotionPreview {
  PromotionSide Source;
  PromotionSide Target;
  // Can be unset even in a successful preview, so check it before dereferencing.
  std::optional<PromotionVersion> Version;
  PromotionCode Code;
  std::vector<ConfigChange> Config;
  // Same element type as Config but a separate list; a caller that wants every reported difference
  // has to read both.
  std::vector<ConfigChange> EnvironmentDifferences;
  // The three flags come from the answer and are not derived from one another. Each starts as
  // false, so a key the answer lacks reads as "no" and never as permission.
  bool RequiresApproval = false;
  bool CanPromote = false;
  bool CanApprove = false;
  std::string Problem;  // why it cannot be done
  static constexpr std::string_view jsonName = "PromotionPreview";
  // Only "problem" is dropped when empty. The lists and flags are written even when empty or
  // false, so a script reading the output finds their keys.
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = PromotionPreview;
    return std::tuple{field("source", &C::Source),
                      field("target", &C::Target),
                      field("version", &C::Version),
                      field("code", &C::Code),
                      field("config", &C::Config),
                      field("environment_differences", &C::EnvironmentDifferences),
                      field("requires_approval", &C::RequiresApproval),
                      field("can_promote", &C::CanPromote),
                      field("can_approve", &C::CanApprove),
                      field("problem", &C::Problem, base::json::kOmitEmpty)};
  }
};

// Wraps the list in an object of its own to match the nested JSON:
// {"diff":{"config":[{"field":"cpu"}]}} is read as Diff->Config[0].Field.
struct PromotionDiff {
  std::vector<ConfigChange> Config;
  static constexpr std::string_view jsonName = "PromotionDiff";
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("config", &PromotionDiff::Config, base::json::kOmitEmpty)};
  }
};

// A promotion that was started.
struct Promotion {
  // Approve, reject and cancel need this together with the project ID. It may contain a slash, as
  // in "a/b"; promotionPath escapes it, so pass it on unescaped.
  std::string ID;
  std::string ProjectID;
  // An inbox entry may name its project only here: the one in the tests has
  // "project":{"id":"p1","name":"shop"} and no "project_id". Code that acts on inbox entries
  // should not count on ProjectID alone.
  std::optional<Ref> Project;
  std::string Source;  // the source environment
  std::string Target;  // the target environment
  std::optional<PromotionVersion> Version;
  std::string Image;
  // A plain string and not an enum, so a state this code does not know still decodes. The tests
  // use "pending_approval", "approved", "rejected" and "cancelled".
  std::string Status;
  std::string StatusMessage;
  std::string Message;  // the requester's message
  std::string RequestedBy;
  std::string DecidedBy;
  std::string DecidedAt;
  std::string DecisionComment;
  std::string DeploymentID;  // the deployment it produced
  std::string CreatedAt;
  // Neither flag is looked at by ApprovePromotion or CancelPromotion, which send their request
  // regardless. A caller that offers these actions has to test the flags itself.
  bool CanApprove = false;
  bool CanCancel = false;
  // Unset means the answer held no diff, which is not the same as a diff whose Config is empty.
  std::optional<PromotionDiff> Diff;

  static constexpr std::string_view jsonName = "Promotion";
  // The identity, the two environments, the status and both flags are written always; the rest
  // appears only when set.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Promotion;
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID),
                      field("project", &C::Project, kOmitEmpty),
                      field("source", &C::Source),
                      field("target", &C::Target),
                      field("version", &C::Version, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage, kOmitEmpty),
                      field("message", &C::Message, kOmitEmpty),
                      field("requested_by", &C::RequestedBy, kOmitEmpty),
                      field("decided_by", &C::DecidedBy, kOmitEmpty),
                      field("decided_at", &C::DecidedAt, kOmitEmpty),
                      field("decision_comment", &C::DecisionComment, kOmitEmpty),
                      field("deployment_id", &C::DeploymentID, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("can_approve", &C::CanApprove),
                      field("can_cancel", &C::CanCancel),
                      field("diff", &C::Diff, kOmitEmpty)};
  }
};

// GET /projects/{project}/environments/{environment}/promote[?to=target]. Errors go through
// environmentErr with the source environment.
base::Result<PromotionPreview> PreviewPromotion(const Client& c, const base::Context& ctx,
                                                std::string_view projectID, std::string_view source,
                                                std::string_view target);
// POST /projects/{project}/environments/{environment}/promote with {"to", "message"} (each when set;
// {} with neither). Errors go through environmentErr with the source environment.
base::Result<Promotion> Promote(const Client& c, const base::Context& ctx, std::string_view projectID,
                                std::string_view source, std::string_view target, std::string_view message);
// GET /projects/{project}/promotions[?status=...]. A 404 is ErrNotSupported.
base::Result<std::vector<Promotion>> ListPromotions(const Client& c, const base::Context& ctx,
                                                    std::string_view projectID, std::string_view status);
// GET /environment-promotions[?status=...]: the organisation's promotions awaiting the caller. A 404 is
// ErrNotSupported.
base::Result<std::vector<Promotion>> ApprovalInbox(const Client& c, const base::Context& ctx,
                                                   std::string_view status);
// POST /projects/{project}/promotions/{promotion}/approve with {"comment"} when set.
base::Result<Promotion> ApprovePromotion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view promotionID, std::string_view comment);
// POST /projects/{project}/promotions/{promotion}/reject with {"comment"} when set.
base::Result<Promotion> RejectPromotion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view promotionID, std::string_view comment);
// POST /projects/{project}/promotions/{promotion}/cancel without a body.
base::Result<Promotion> CancelPromotion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view promotionID);

}  // namespace zerv
