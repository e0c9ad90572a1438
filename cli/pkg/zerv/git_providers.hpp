// Git providers: the organisation's connections to git hosting services (GitHub, GitLab, Forgejo, ...).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/secret_stores.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// A provider as the API reports it. The secrets themselves are never returned, only whether they are
// set. "urls" is read only when it is an object of texts; any other value leaves URLs empty.
struct GitProviderInfo {
  std::string ID;
  std::string Type;
  std::string Name;
  std::string BaseURL;
  std::string APIURL;
  std::string WebURL;
  FlexID AppID;
  std::string AppSlug;
  std::string ClientID;
  bool IsEnabled = false;
  bool Configured = false;
  std::vector<std::string> ConnectModes;
  bool HasClientSecret = false;
  bool HasPrivateKey = false;
  bool HasWebhookSecret = false;
  int LinksCount = 0;
  TolerantMap<std::string> URLs;
  std::string CreatedAt;

  static constexpr std::string_view jsonName = "GitProviderInfo";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitProviderInfo;
    return std::tuple{field("id", &C::ID),
                      field("type", &C::Type),
                      field("name", &C::Name),
                      field("base_url", &C::BaseURL, kOmitEmpty),
                      field("api_url", &C::APIURL, kOmitEmpty),
                      field("web_url", &C::WebURL, kOmitEmpty),
                      field("app_id", &C::AppID, kOmitEmpty),
                      field("app_slug", &C::AppSlug, kOmitEmpty),
                      field("client_id", &C::ClientID, kOmitEmpty),
                      field("is_enabled", &C::IsEnabled),
                      field("configured", &C::Configured),
                      field("connect_modes", &C::ConnectModes, kOmitEmpty),
                      field("has_client_secret", &C::HasClientSecret),
                      field("has_private_key", &C::HasPrivateKey),
                      field("has_webhook_secret", &C::HasWebhookSecret),
                      field("links_count", &C::LinksCount),
                      field("urls", &C::URLs, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// The body of a create or a change: only the members set are sent (a set empty text or false as such).
struct GitProviderInput {
  std::optional<std::string> Type, Name, BaseURL, APIURL;
  std::optional<bool> IsEnabled;
  std::optional<std::string> ClientID, ClientSecret, AppID, AppSlug, PrivateKey, WebhookSecret;

  static constexpr std::string_view jsonName = "GitProviderInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = GitProviderInput;
    return std::tuple{field("type", &C::Type, kOmitEmpty),
                      field("name", &C::Name, kOmitEmpty),
                      field("base_url", &C::BaseURL, kOmitEmpty),
                      field("api_url", &C::APIURL, kOmitEmpty),
                      field("is_enabled", &C::IsEnabled, kOmitEmpty),
                      field("client_id", &C::ClientID, kOmitEmpty),
                      field("client_secret", &C::ClientSecret, kOmitEmpty),
                      field("app_id", &C::AppID, kOmitEmpty),
                      field("app_slug", &C::AppSlug, kOmitEmpty),
                      field("private_key", &C::PrivateKey, kOmitEmpty),
                      field("webhook_secret", &C::WebhookSecret, kOmitEmpty)};
  }
};

// GET /git-providers: a bare array or the array in "data"; empty when the answer holds none.
base::Result<std::vector<GitProviderInfo>> ListGitProviders(const Client& c, const base::Context& ctx);
// POST /git-providers, sent once.
base::Result<GitProviderInfo> CreateGitProvider(const Client& c, const base::Context& ctx, const GitProviderInput& in);
// PUT /git-providers/{provider} (escaped), sent once.
base::Result<GitProviderInfo> UpdateGitProvider(const Client& c, const base::Context& ctx, std::string_view id,
                                                const GitProviderInput& in);
// DELETE /git-providers/{provider} (escaped).
base::Error DeleteGitProvider(const Client& c, const base::Context& ctx, std::string_view id);
// Lists the providers and picks one by reference (PickGitProviderInfo).
base::Result<GitProviderInfo> FindGitProvider(const Client& c, const base::Context& ctx, std::string_view ref);

// The provider a reference names, white space around it trimmed: the first whose ID equals it, else
// the first whose name equals it exactly, else the only one whose name equals it ignoring case (several:
// an error naming them with their IDs), else the only one of that type ("gitea" meaning "forgejo").
// Several of the type: "several T providers exist (A, B): name one"; none: NotFoundError "git provider".
base::Result<GitProviderInfo> PickGitProviderInfo(const std::vector<GitProviderInfo>& providers,
                                                  std::string_view ref);

}  // namespace zerv
