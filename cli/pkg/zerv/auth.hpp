// Log-in, API tokens and server information, for the command-line tool: log in with a login name and
// password (and a second-factor code when asked), log out, the current user, the caller's API tokens,
// the server's version and the executor images the platform offers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/time.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

struct User {
  FlexID ID;
  std::string Name;
  std::string Username;
  std::string Email;
  static constexpr std::string_view jsonName = "User";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &User::ID), field("name", &User::Name), field("username", &User::Username),
                      field("email", &User::Email)};
  }
};

// An API token's metadata (never its text).
struct Token {
  FlexID ID;
  std::string Name;
  std::vector<std::string> Abilities;  // what the token may do
  std::string LastUsedAt;
  std::string ExpiresAt;
  std::string CreatedAt;
  static constexpr std::string_view jsonName = "Token";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Token;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("abilities", &C::Abilities),
                      field("last_used_at", &C::LastUsedAt, kOmitEmpty),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

struct CreateTokenInput {
  std::string Name;
  std::vector<std::string> Abilities;     // left out when empty
  std::optional<base::Time> ExpiresAt;    // RFC 3339; left out when absent
  static constexpr std::string_view jsonName = "CreateTokenInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = CreateTokenInput;
    return std::tuple{field("name", &C::Name), field("abilities", &C::Abilities, kOmitEmpty),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty)};
  }
};

// A runtime image the platform offers.
struct ExecutorImage {
  std::string ID;
  std::string Runtime;
  std::string Version;
  bool IsDefault = false;
  int SortOrder = 0;
  std::string EOLAt;  // end of life
  static constexpr std::string_view jsonName = "ExecutorImage";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ExecutorImage;
    return std::tuple{field("id", &C::ID),
                      field("runtime", &C::Runtime),
                      field("version", &C::Version),
                      field("is_default", &C::IsDefault),
                      field("sort_order", &C::SortOrder),
                      field("eol_at", &C::EOLAt, base::json::kOmitEmpty)};
  }
};

// "two-factor authentication code required": the log-in needs a second-factor code. Compared by
// identity with base::is.
extern const base::Error& ErrTwoFactorRequired;

struct LoginResult {
  std::string Token;
  zerv::User User;
};

struct TokenList {
  std::vector<zerv::Token> Tokens;
  std::vector<std::string> AvailableAbilities;  // the abilities a token may be given
};

struct CreatedToken {
  std::string PlainToken;  // the token's text, shown once
  zerv::Token Token;
};

// GET /auth/me.
base::Result<User> Me(const Client& c, const base::Context& ctx);
// POST /auth/login, never with the client's token. ErrTwoFactorRequired when the answer asks for a
// second factor and holds no token.
base::Result<LoginResult> Login(const Client& c, const base::Context& ctx, std::string_view login,
                                std::string_view password, std::string_view code);
// POST /auth/logout.
base::Error Logout(const Client& c, const base::Context& ctx);
// GET /version, without the client's token.
base::Result<std::string> ServerVersion(const Client& c, const base::Context& ctx);
// GET /tokens.
base::Result<TokenList> ListTokens(const Client& c, const base::Context& ctx);
// POST /tokens.
base::Result<CreatedToken> CreateToken(const Client& c, const base::Context& ctx, const CreateTokenInput& in);
// DELETE /tokens/{token}.
base::Error DeleteToken(const Client& c, const base::Context& ctx, std::string_view tokenID);
// GET /settings: the executor images.
base::Result<std::vector<ExecutorImage>> ExecutorImages(const Client& c, const base::Context& ctx);

}  // namespace zerv
