/*
 * Reads a project's variables from its record and plans changes to them before sending anything.
 * ApplyEnv refuses hidden variables and bad names, then sorts the change into a full plain map,
 * secrets to set and secrets to remove, and checks the limits. The flag changed picks the route:
 * if it is set, everything is saved in one UpdateProject call; if only secrets are touched, each
 * goes through the secrets API and the project is read again. The 403 and 422 made here are
 * APIErrors, so callers can handle them like answers from the API.
 */
#include "cli/pkg/zerv/env.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "cli/pkg/zerv/projects.hpp"

namespace zerv {
namespace {

// Counted in bytes, not characters, and inclusive: 32768 bytes pass, 32769 are refused.
constexpr std::size_t kMaxSecretBytes = 32 * 1024;
constexpr std::size_t kMaxSecrets = 100;

// Underscore counts as a letter. The explicit ASCII ranges keep the result independent of the
// locale and reject the bytes of non-ASCII characters.
bool isLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_'; }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    // ASCII cases lie 32 apart: p (112) becomes P (80).
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  return out;
}

// Gathers all breaches into one 422 instead of stopping at the first, keyed "value.NAME" for a
// size and "secrets" for the count.
base::Error checkSecretLimits(const Project& p, const std::set<std::string>& current,
                              const std::map<std::string, std::string>& toSet, const std::set<std::string>& toRemove) {
  // Removals alone can only lower the count, so there is nothing to check.
  if (toSet.empty()) return {};
  std::map<std::string, std::vector<std::string>> errors;
  for (const auto& [name, value] : toSet) {
    if (value.size() > kMaxSecretBytes) {
      errors["value." + name].push_back(fmt::format("A secret value may be at most {} KiB ({} has {} bytes).",
                                                    kMaxSecretBytes / 1024, name, value.size()));
    }
  }
  // Counts the names as they will stand after the change. With 100 secrets, replacing one stays at
  // 100, and so does adding one while removing another; only adding one gives 101 and fails.
  std::set<std::string> after = current;
  for (const auto& [name, value] : toSet) after.insert(name);
  for (const auto& name : toRemove) after.erase(name);
  if (after.size() > kMaxSecrets) {
    errors["secrets"].push_back(fmt::format("A project may have at most {} secret variables.", kMaxSecrets));
  }
  if (errors.empty()) return {};
  auto e = std::make_shared<APIError>();
  e->StatusCode = 422;
  e->Method = "PUT";
  e->Path = "/projects/" + p.ID + "/secrets";
  e->Message = "the secret variables cannot be stored";
  e->Errors = std::move(errors);
  return base::Error(std::move(e));
}

}  // namespace

namespace detail {
// Puts the needed permission in Permissions as well as in the text, so code can read it without
// parsing the message.
base::Error hiddenEnvError(const Project& p) {
  auto e = std::make_shared<APIError>();
  e->StatusCode = 403;
  e->Method = "GET";
  e->Path = "/projects/" + p.ID;
  e->Message = "the environment variables of " + p.Name + " are hidden from this token (requires env.view)";
  e->Permissions = {"env.view"};
  return base::Error(std::move(e));
}
}  // namespace detail

const std::vector<std::string>& reservedEnvNames() {
  // Entries must be in capitals, since ValidateEnvName compares them with the upper-cased input.
  // The static is built once, on the first call, and callers share it by reference.
  static const std::vector<std::string> names = {"PORT",      "K_SERVICE",    "K_CONFIGURATION", "K_REVISION",
                                                 "ZERV_MODE", "ZERV_HANDLER", "ZERV_FILENAME"};
  return names;
}

std::vector<EnvVar> EnvList(const Project& p) {
  std::vector<EnvVar> out;
  std::set<std::string> secretNames(p.Config.SecretEnvKeys.begin(), p.Config.SecretEnvKeys.end());
  for (const auto& name : p.Config.SecretEnvKeys) {
    EnvVar& v = out.emplace_back();
    v.Name = name;
    v.Secret = true;
  }
  for (const auto& [name, value] : p.Config.EnvVars) {
    // A name in both lists is reported once, as a secret, and its plain value is left out.
    if (secretNames.contains(name)) continue;
    EnvVar& v = out.emplace_back();
    v.Name = name;
    v.Value = value;
  }
  std::stable_sort(out.begin(), out.end(), [](const EnvVar& a, const EnvVar& b) { return a.Name < b.Name; });
  return out;
}

base::Error ValidateEnvName(std::string_view name) {
  if (name.empty()) return base::newError("empty variable name");
  // Checked before the characters, so an overlong name is quoted by its first 32 bytes and not in
  // full.
  if (name.size() > 255) {
    return base::newError("invalid variable name " + base::quote(std::string(name.substr(0, 32)) + "…") +
                          ": at most 255 characters");
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    char ch = name[i];
    // A digit is allowed from the second position on: A1 passes, 1A fails at index 0.
    if (!isLetter(ch) && !(i > 0 && isDigit(ch))) {
      return base::newError("invalid variable name " + base::quote(name) +
                            ": use letters, digits and _ and do not start with a digit");
    }
  }
  const auto& reserved = reservedEnvNames();
  // Case is ignored: port becomes PORT and is refused, while the message keeps the caller's
  // spelling.
  if (std::find(reserved.begin(), reserved.end(), asciiUpper(name)) != reserved.end()) {
    return base::newError(std::string(name) + " is set by Zerv and cannot be changed");
  }
  return {};
}

bool SupportsSecrets(const Project& p) {
  // Asks whether the member is there, not what it holds, so a project with no secrets yet can
  // still count as supporting them.
  return p.Config.Raw.Has("secret_env_keys") || p.Config.Raw.Has("secret_env_vars");
}

base::Result<EnvResult> ApplyEnv(const Client& c, const base::Context& ctx, const Project& p,
                                 const EnvChange& change, std::string_view message) {
  if (p.Config.EnvVarsHidden) return base::fail(detail::hiddenEnvError(p));
  // Only the names to set are checked; a variable whose name breaks the rule can still be removed.
  for (const auto& [name, value] : change.Set) {
    if (auto err = ValidateEnvName(name)) return base::fail(err);
  }

  // The plain map keeps every value as the API sent it, so variables nobody touches are written back
  // unchanged.
  std::map<std::string, std::string> plain(p.Config.EnvVars.begin(), p.Config.EnvVars.end());
  const std::set<std::string> secretNames(p.Config.SecretEnvKeys.begin(), p.Config.SecretEnvKeys.end());
  const bool supported = SupportsSecrets(p);
  std::map<std::string, std::string> toSet;
  std::set<std::string> toRemove;
  // Set when the plain map differs from the record or a secret turns plain. Work on secrets alone
  // leaves it false.
  bool changed = false;

  EnvResult result;
  result.Project = p;
  result.SecretStoredPlain = change.Secret && !supported;

  for (const auto& [name, value] : change.Set) {
    // The secret's current value is not compared, so it is written even if it is the same. If A=1
    // was plain, A leaves the plain map and changed is set, because that move has to be saved
    // through the configuration.
    if (change.Secret && supported) {
      toSet[name] = value;
      if (plain.erase(name) > 0) changed = true;
      continue;
    }
    // The name was a secret and is now set plain. The secret has to go, or EnvList would still
    // report the name as a secret and hide the new value.
    if (secretNames.contains(name)) {
      toRemove.insert(name);
      changed = true;
    }
    auto it = plain.find(name);
    if (it == plain.end() || it->second != value) changed = true;
    plain[name] = value;
  }
  for (const auto& name : change.Unset) {
    if (plain.erase(name) > 0) changed = true;
    // Names that are neither plain nor secret fall through both checks, so removing an unknown
    // variable is no error and causes no write.
    if (secretNames.contains(name)) toRemove.insert(name);
  }
  if (!changed && toSet.empty() && toRemove.empty()) return result;

  if (auto err = checkSecretLimits(p, secretNames, toSet, toRemove)) return base::fail(err);
  for (const auto& [name, value] : toSet) result.SecretsSet.push_back(name);
  result.SecretsRemoved.assign(toRemove.begin(), toRemove.end());

  if (changed) {
    ConfigInput cfg;
    cfg.EnvVars = std::move(plain);
    if (supported && (!toSet.empty() || !toRemove.empty())) {
      std::map<std::string, std::string> secrets = toSet;
      // Removals travel in the same map as the secrets to set, as empty values, so one request
      // covers both.
      for (const auto& name : toRemove) secrets[name] = "";
      cfg.SecretEnvVars = std::move(secrets);
    }
    UpdateProjectInput in;
    in.Config = std::move(cfg);
    in.ConfigMessage = std::string(message);
    auto updated = UpdateProject(c, ctx, p.ID, in);
    if (!updated) return base::fail(updated.error());
    result.Project = std::move(*updated);
    result.Changed = true;
    result.NewVersion = true;
    return result;
  }

  for (const auto& name : result.SecretsSet) {
    // One request per name: a failure stops the loop after the earlier names have gone through,
    // and the wrapped error says which name failed.
    if (auto r = SetSecret(c, ctx, p.ID, name, toSet.at(name)); !r) {
      return base::fail(base::wrap(r.error(), "set secret " + name));
    }
  }
  for (const auto& name : result.SecretsRemoved) {
    // A secret that is already gone is the wanted outcome, so "not found" does not stop the loop.
    if (auto err = DeleteSecret(c, ctx, p.ID, name); err && !IsNotFound(err)) {
      return base::fail(base::wrap(err, "remove secret " + name));
    }
  }
  // The record passed in predates the secret calls, so the project is read again. NewVersion stays
  // false on this route.
  auto fresh = GetProject(c, ctx, p.ID);
  if (!fresh) return base::fail(fresh.error());
  result.Project = std::move(*fresh);
  result.Changed = true;
  return result;
}

}  // namespace zerv
