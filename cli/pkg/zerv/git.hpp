// Git integration of a project: its git settings, its connection to a repository at a git provider,
// the deploys that git events start and the pull-request previews.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

struct GitSettings {
  std::string DeployBranch;
  std::string RootDir;
  bool AutoDeploy = false;
  bool AllowForcePush = false;
  bool PreviewsEnabled = false;
  int PreviewLimit = 0;
  int PreviewTTLHours = 0;
  EnvMap PreviewEnv;  // the variables previews get
  bool ForkPreviews = false;
  bool ForkSecrets = false;
  static constexpr std::string_view jsonName = "GitSettings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitSettings;
    return std::tuple{field("deploy_branch", &C::DeployBranch),     field("root_dir", &C::RootDir, kOmitEmpty),
                      field("auto_deploy", &C::AutoDeploy),         field("allow_force_push", &C::AllowForcePush),
                      field("previews_enabled", &C::PreviewsEnabled), field("preview_limit", &C::PreviewLimit),
                      field("preview_ttl_hours", &C::PreviewTTLHours), field("preview_env", &C::PreviewEnv),
                      field("fork_previews", &C::ForkPreviews),     field("fork_secrets", &C::ForkSecrets)};
  }
};

// A change of the git settings: only the members set are sent (a set false or 0 as such).
struct GitSettingsInput {
  std::optional<std::string> DeployBranch;
  std::optional<std::string> RootDir;
  std::optional<bool> AutoDeploy;
  std::optional<bool> AllowForcePush;
  std::optional<bool> PreviewsEnabled;
  std::optional<int> PreviewLimit;
  std::optional<int> PreviewTTLHours;
  std::optional<std::map<std::string, std::string>> PreviewEnv;
  std::optional<bool> ForkPreviews;
  std::optional<bool> ForkSecrets;

  // True when no member is set.
  bool Empty() const;

  static constexpr std::string_view jsonName = "GitSettingsInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitSettingsInput;
    return std::tuple{field("deploy_branch", &C::DeployBranch, kOmitEmpty),
                      field("root_dir", &C::RootDir, kOmitEmpty),
                      field("auto_deploy", &C::AutoDeploy, kOmitEmpty),
                      field("allow_force_push", &C::AllowForcePush, kOmitEmpty),
                      field("previews_enabled", &C::PreviewsEnabled, kOmitEmpty),
                      field("preview_limit", &C::PreviewLimit, kOmitEmpty),
                      field("preview_ttl_hours", &C::PreviewTTLHours, kOmitEmpty),
                      field("preview_env", &C::PreviewEnv, kOmitEmpty),
                      field("fork_previews", &C::ForkPreviews, kOmitEmpty),
                      field("fork_secrets", &C::ForkSecrets, kOmitEmpty)};
  }
};

// The project's link to a repository.
struct GitConnection {
  std::string ID;
  std::string ProviderID;
  std::string ProviderType;
  std::string ProviderName;
  std::string RepoID;
  std::string RepoFullName;
  std::string RepoURL;
  std::string DefaultBranch;
  std::string AuthMode;
  FlexID InstallationID;
  bool WebhookRegistered = false;
  std::string LastEventAt;
  std::string CreatedAt;
  static constexpr std::string_view jsonName = "GitConnection";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitConnection;
    return std::tuple{field("id", &C::ID),
                      field("provider_id", &C::ProviderID),
                      field("provider_type", &C::ProviderType),
                      field("provider_name", &C::ProviderName, kOmitEmpty),
                      field("repo_id", &C::RepoID, kOmitEmpty),
                      field("repo_full_name", &C::RepoFullName),
                      field("repo_url", &C::RepoURL, kOmitEmpty),
                      field("default_branch", &C::DefaultBranch, kOmitEmpty),
                      field("auth_mode", &C::AuthMode, kOmitEmpty),
                      field("installation_id", &C::InstallationID, kOmitEmpty),
                      field("webhook_registered", &C::WebhookRegistered),
                      field("last_event_at", &C::LastEventAt, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// A provider the project may connect through.
struct GitProviderRef {
  std::string ID;
  std::string Type;
  std::string Name;
  std::string BaseURL;
  std::vector<std::string> ConnectModes;

  // Whether the provider offers the connect mode (exact, case-sensitive).
  bool HasMode(std::string_view mode) const;

  static constexpr std::string_view jsonName = "GitProviderRef";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitProviderRef;
    return std::tuple{field("id", &C::ID), field("type", &C::Type), field("name", &C::Name),
                      field("base_url", &C::BaseURL, kOmitEmpty), field("connect_modes", &C::ConnectModes, kOmitEmpty)};
  }
};

struct GitLimits {
  int PreviewLimitMax = 0;
  int PreviewTTLMax = 0;
  int MaxPushMB = 0;
  static constexpr std::string_view jsonName = "GitLimits";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GitLimits;
    return std::tuple{field("preview_limit_max", &C::PreviewLimitMax), field("preview_ttl_max", &C::PreviewTTLMax),
                      field("max_push_mb", &C::MaxPushMB)};
  }
};

// What the caller may do.
struct GitAbilities {
  bool Pull = false, Push = false, Manage = false, ManagePreviews = false;
  static constexpr std::string_view jsonName = "GitAbilities";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GitAbilities;
    return std::tuple{field("pull", &C::Pull), field("push", &C::Push), field("manage", &C::Manage),
                      field("manage_previews", &C::ManagePreviews)};
  }
};

// A project's git view.
struct GitInfo {
  std::string RemoteURL;
  bool RemoteReady = false;
  std::string RemoteHead;
  bool ReadOnly = false;
  GitSettings Settings;
  std::optional<GitConnection> Connection;  // none when not connected
  std::vector<GitProviderRef> Providers;
  GitLimits Limits;
  GitAbilities Abilities;
  std::string UsernameHint;
  static constexpr std::string_view jsonName = "GitInfo";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitInfo;
    return std::tuple{field("remote_url", &C::RemoteURL),     field("remote_ready", &C::RemoteReady),
                      field("remote_head", &C::RemoteHead, kOmitEmpty), field("read_only", &C::ReadOnly),
                      field("settings", &C::Settings),        field("connection", &C::Connection),
                      field("providers", &C::Providers),      field("limits", &C::Limits),
                      field("abilities", &C::Abilities),      field("username_hint", &C::UsernameHint, kOmitEmpty)};
  }
};

// How a call reaches the provider; its keys sit at the top level of the bodies that carry it.
struct GitCredentials {
  std::string ProviderID;  // always sent
  std::string InstallationID;
  std::string AccessToken;
  std::string TokenRef;
  static constexpr std::string_view jsonName = "GitCredentials";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitCredentials;
    return std::tuple{field("provider_id", &C::ProviderID), field("installation_id", &C::InstallationID, kOmitEmpty),
                      field("access_token", &C::AccessToken, kOmitEmpty), field("token_ref", &C::TokenRef, kOmitEmpty)};
  }
};

struct GitRepository {
  std::string ID;
  std::string FullName;
  std::string URL;
  std::string DefaultBranch;
  bool Private = false;
  static constexpr std::string_view jsonName = "GitRepository";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitRepository;
    return std::tuple{field("id", &C::ID), field("full_name", &C::FullName), field("url", &C::URL, kOmitEmpty),
                      field("default_branch", &C::DefaultBranch, kOmitEmpty), field("private", &C::Private)};
  }
};

// An installation of a provider's application on an account.
struct GitInstallation {
  std::string ID;
  FlexID InstallationID;
  std::string AccountLogin;
  std::string AccountType;
  static constexpr std::string_view jsonName = "GitInstallation";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitInstallation;
    return std::tuple{field("id", &C::ID), field("installation_id", &C::InstallationID),
                      field("account_login", &C::AccountLogin), field("account_type", &C::AccountType, kOmitEmpty)};
  }
};

struct GitDeployVersion {
  std::string ID;
  int Number = 0;
  std::string Label;
  static constexpr std::string_view jsonName = "GitDeployVersion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = GitDeployVersion;
    return std::tuple{field("id", &C::ID), field("number", &C::Number), field("label", &C::Label)};
  }
};

// One deploy started through git.
struct GitDeploy {
  std::string ID;
  std::string Kind;
  std::string Trigger;
  std::string Provider;
  std::string SHA;
  std::string ShortSHA;
  std::string Branch;
  std::string AuthorName;
  std::string Message;
  std::string URL;
  std::optional<int> PRNumber;
  std::string Status;
  std::string StatusMessage;
  std::vector<Json> Warnings;
  std::vector<Json> Skipped;
  Json Applied;  // kept as sent
  std::optional<GitDeployVersion> Version;
  std::string DeploymentID;
  std::string PreviewID;
  std::string CreatedAt;
  std::string UpdatedAt;

  // "active", "failed", "skipped", "imported" and "unchanged" end a deploy.
  bool Final() const;
  // "failed" and "skipped".
  bool Failed() const;
  // The short SHA, else the first 7 characters of the SHA, else the ID.
  std::string Ref() const;

  static constexpr std::string_view jsonName = "GitDeploy";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitDeploy;
    return std::tuple{field("id", &C::ID),
                      field("kind", &C::Kind),
                      field("trigger", &C::Trigger, kOmitEmpty),
                      field("provider", &C::Provider, kOmitEmpty),
                      field("sha", &C::SHA),
                      field("short_sha", &C::ShortSHA, kOmitEmpty),
                      field("branch", &C::Branch, kOmitEmpty),
                      field("author_name", &C::AuthorName, kOmitEmpty),
                      field("message", &C::Message, kOmitEmpty),
                      field("url", &C::URL, kOmitEmpty),
                      field("pr_number", &C::PRNumber, kOmitEmpty),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage, kOmitEmpty),
                      field("warnings", &C::Warnings, kOmitEmpty),
                      field("skipped", &C::Skipped, kOmitEmpty),
                      field("applied", &C::Applied, kOmitEmpty),
                      field("version", &C::Version, kOmitEmpty),
                      field("deployment_id", &C::DeploymentID, kOmitEmpty),
                      field("preview_id", &C::PreviewID, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

// The preview deployment of one pull request.
struct GitPreview {
  std::string ID;
  int Number = 0;  // the pull request's number
  std::string Provider;
  std::string Title;
  std::string Branch;
  std::string BaseBranch;
  std::string HeadSHA;
  std::string ShortSHA;
  std::string Author;
  std::string PRURL;
  bool IsFork = false;
  std::string ServiceName;
  std::string URL;
  std::string Status;
  std::string StatusMessage;
  std::string LastDeployedAt;
  std::string ExpiresAt;
  std::string ClosedAt;
  std::string CreatedAt;
  static constexpr std::string_view jsonName = "GitPreview";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitPreview;
    return std::tuple{field("id", &C::ID),
                      field("number", &C::Number),
                      field("provider", &C::Provider, kOmitEmpty),
                      field("title", &C::Title, kOmitEmpty),
                      field("branch", &C::Branch, kOmitEmpty),
                      field("base_branch", &C::BaseBranch, kOmitEmpty),
                      field("head_sha", &C::HeadSHA, kOmitEmpty),
                      field("short_sha", &C::ShortSHA, kOmitEmpty),
                      field("author", &C::Author, kOmitEmpty),
                      field("pr_url", &C::PRURL, kOmitEmpty),
                      field("is_fork", &C::IsFork),
                      field("service_name", &C::ServiceName, kOmitEmpty),
                      field("url", &C::URL, kOmitEmpty),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage, kOmitEmpty),
                      field("last_deployed_at", &C::LastDeployedAt, kOmitEmpty),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty),
                      field("closed_at", &C::ClosedAt, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

struct GitDeployList {
  std::vector<GitDeploy> Deploys;
  zerv::Page Page;
};

// GET /projects/{project}/git.
base::Result<GitInfo> GetGit(const Client& c, const base::Context& ctx, std::string_view projectID);
// PUT /projects/{project}/git with the settings change.
base::Result<GitInfo> UpdateGit(const Client& c, const base::Context& ctx, std::string_view projectID,
                                const GitSettingsInput& in);
// GET /projects/{project}/git/deploys[?kind=...&per_page=N]: kind when not empty, per_page when > 0.
base::Result<GitDeployList> GitDeploys(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view kind, int perPage);
// POST /projects/{project}/git/redeploy, sent once: the new deploy.
base::Result<GitDeploy> RedeployGit(const Client& c, const base::Context& ctx, std::string_view projectID);
// POST /projects/{project}/git/repos with the credentials and "search" (when not empty).
base::Result<std::vector<GitRepository>> GitRepositories(const Client& c, const base::Context& ctx,
                                                         std::string_view projectID, const GitCredentials& creds,
                                                         std::string_view search);
// POST /projects/{project}/git/connect with the credentials and "repository".
base::Result<GitInfo> ConnectGit(const Client& c, const base::Context& ctx, std::string_view projectID,
                                 const GitCredentials& creds, std::string_view repository);
// DELETE /projects/{project}/git/connect.
base::Result<GitInfo> DisconnectGit(const Client& c, const base::Context& ctx, std::string_view projectID);
// GET /projects/{project}/git/installations[?provider_id=...].
base::Result<std::vector<GitInstallation>> GitInstallations(const Client& c, const base::Context& ctx,
                                                            std::string_view projectID, std::string_view providerID);
// POST /projects/{project}/git/github/install with {"provider_id"} (also when empty): the URL to open.
base::Result<std::string> GitHubInstallURL(const Client& c, const base::Context& ctx, std::string_view projectID,
                                           std::string_view providerID);
// POST /projects/{project}/git/gitlab/authorize with {"provider_id"}: the URL to open.
base::Result<std::string> GitLabAuthorizeURL(const Client& c, const base::Context& ctx, std::string_view projectID,
                                             std::string_view providerID);
// GET /projects/{project}/previews[?all=1].
base::Result<std::vector<GitPreview>> ListPreviews(const Client& c, const base::Context& ctx,
                                                   std::string_view projectID, bool all);
// Lists every preview (all=1) and picks one (PickPreview): NotFoundError "preview" when none matches,
// an error naming the candidates when the reference is a branch with several open previews.
base::Result<GitPreview> FindPreview(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view ref);
// POST /projects/{project}/previews/{preview}/redeploy, sent once.
base::Result<GitPreview> RedeployPreview(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view previewID);
// DELETE /projects/{project}/previews/{preview}.
base::Result<GitPreview> DeletePreview(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view previewID);

// The preview a reference names: the first whose ID equals it; else by pull-request number ("12",
// "#12", "pr-12", "#PR-12") or, when the reference is no number, by branch (exact). Of several matches
// the first that is not closed ("deleted" or "deleting") wins, else the first; but a branch with several
// open previews (several pull requests of one branch) is an error naming each by number and ID. None:
// NotFoundError "preview" with the reference.
base::Result<GitPreview> PickPreview(const std::vector<GitPreview>& previews, std::string_view ref);

// The last object read, with the error that ended the wait (none when it succeeded).
struct GitDeployWait {
  GitDeploy deploy;
  base::Error err;
};
struct GitPreviewWait {
  GitPreview preview;
  base::Error err;
};
// Polls the project's deploys until the deploy is final: "active", "imported" and "unchanged" succeed,
// "failed" and "skipped" give FailedError "git deploy". Progress is told each new status that is not
// final. Errors: TimeoutError "git deploy REF", the context's error, NotFoundError "git deploy" when the
// deploy is not among the 100 latest, or the listing's error.
GitDeployWait WaitGitDeploy(const Client& c, const base::Context& ctx, std::string_view projectID, GitDeploy deploy,
                            const WaitOptions& opts);
// The same for a preview: "ready" succeeds; "failed", "deleted", "skipped" and "deleting" give
// FailedError "preview #N"; TimeoutError "preview #N"; NotFoundError "preview".
GitPreviewWait WaitPreview(const Client& c, const base::Context& ctx, std::string_view projectID, GitPreview preview,
                           const WaitOptions& opts);

}  // namespace zerv
