/*
 * Turns each account, token and server-information call into a request on the client and unpacks
 * the JSON answer into the public result types. The private structs give the wire shape of a body
 * or an answer; a call fills a request, hands it to do_ with such a struct and moves the decoded
 * members out. An error from do_ goes back to the caller as it came. Nothing is stored here: a
 * token from Login or CreateToken is handed back and not put into the client, so the caller has to
 * keep it.
 */
#include "cli/pkg/zerv/auth.hpp"

namespace zerv {

// Login returns this very object, so a caller can tell a missing code from a refused password,
// which arrives as a status error.
const base::Error& ErrTwoFactorRequired = base::immortal(base::sentinel("two-factor authentication code required"));

namespace {

struct loginBody {
  std::string login;
  std::string password;
  std::string two_factor_code;
  static constexpr auto jsonFields() {
    using base::json::field;
    // Login and password are written even when empty; the code is dropped when empty, so a first
    // attempt sends just the other two.
    return std::tuple{field("login", &loginBody::login), field("password", &loginBody::password),
                      field("two_factor_code", &loginBody::two_factor_code, base::json::kOmitEmpty)};
  }
};

struct loginAnswer {
  std::string token;
  zerv::User user;
  // Stays false when the answer lacks the member, as an ordinary log-in answer may.
  bool requires_2fa = false;
  static constexpr std::string_view jsonName = "log-in";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("token", &loginAnswer::token), field("user", &loginAnswer::user),
                      field("requires_2fa", &loginAnswer::requires_2fa)};
  }
};

struct versionAnswer {
  std::string version;
  static constexpr std::string_view jsonName = "version";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("version", &versionAnswer::version)}; }
};

struct tokensAnswer {
  std::vector<zerv::Token> tokens;
  std::vector<std::string> available_abilities;
  static constexpr std::string_view jsonName = "tokens";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("tokens", &tokensAnswer::tokens),
                      field("available_abilities", &tokensAnswer::available_abilities)};
  }
};

struct createdAnswer {
  std::string plain_token;
  zerv::Token token;
  static constexpr std::string_view jsonName = "new token";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("plain_token", &createdAnswer::plain_token), field("token", &createdAnswer::token)};
  }
};

// Names one member of a larger settings object; the decoder passes over the others.
struct settingsAnswer {
  std::vector<ExecutorImage> executor_images;
  static constexpr std::string_view jsonName = "settings";
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("executor_images", &settingsAnswer::executor_images)};
  }
};

}  // namespace

base::Result<User> Me(const Client& c, const base::Context& ctx) {
  User u;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/auth/me"}, u)) return base::fail(err);
  return u;
}

base::Result<LoginResult> Login(const Client& c, const base::Context& ctx, std::string_view login,
                                std::string_view password, std::string_view code) {
  request req{.Method = "POST", .Path = "/auth/login"};
  req.Body = jsonBody(loginBody{std::string(login), std::string(password), std::string(code)});
  // Without this, a client that already holds a token would send it along with the log-in.
  req.NoAuth = true;
  loginAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  // Both conditions count: the flag with token "t" is a finished log-in, while the flag with an
  // empty or absent token means a code is still due. With neither flag nor token the result is a
  // success whose Token is empty.
  if (answer.requires_2fa && answer.token.empty()) return base::fail(ErrTwoFactorRequired);
  return LoginResult{std::move(answer.token), std::move(answer.user)};
}

base::Error Logout(const Client& c, const base::Context& ctx) {
  return c.do_(ctx, request{.Method = "POST", .Path = "/auth/logout"});
}

base::Result<std::string> ServerVersion(const Client& c, const base::Context& ctx) {
  versionAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/version", .NoAuth = true}, answer)) {
    return base::fail(err);
  }
  // A member of a local is not moved implicitly on return, so std::move spares a copy.
  return std::move(answer.version);
}

base::Result<TokenList> ListTokens(const Client& c, const base::Context& ctx) {
  tokensAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/tokens"}, answer)) return base::fail(err);
  return TokenList{std::move(answer.tokens), std::move(answer.available_abilities)};
}

base::Result<CreatedToken> CreateToken(const Client& c, const base::Context& ctx, const CreateTokenInput& in) {
  request req{.Method = "POST", .Path = "/tokens"};
  // The input serves as the body itself, so a field added to its jsonFields also goes out on the
  // wire.
  req.Body = jsonBody(in);
  createdAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return CreatedToken{std::move(answer.plain_token), std::move(answer.token)};
}

base::Error DeleteToken(const Client& c, const base::Context& ctx, std::string_view tokenID) {
  // The ID is put into the path unescaped, so this check has to come first: "8" gives /tokens/8,
  // while "8/../x" comes back as an InvalidIDError and no request is sent.
  if (auto err = checkPathID("token ID", tokenID)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = "/tokens/" + std::string(tokenID)});
}

base::Result<std::vector<ExecutorImage>> ExecutorImages(const Client& c, const base::Context& ctx) {
  settingsAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/settings"}, answer)) return base::fail(err);
  return std::move(answer.executor_images);
}

}  // namespace zerv
