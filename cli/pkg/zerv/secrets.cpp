/*
 * Reads, writes and reveals a project's secrets, and merges them with its plain variables. Setting
 * a value and setting a reference share putSecret and differ only in the body; listing and
 * refreshing share decodeSecretList. EnvDetails combines both sources: it starts from the
 * variables in the project, replaces the secret ones with entries from ListSecrets, and on request
 * fetches values one at a time through RevealSecret. IDs are checked before each request is sent.
 */
#include "cli/pkg/zerv/secrets.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "cli/pkg/zerv/env.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// Members that stand beside the list in the same answer. The default of false means that an answer
// silent about the permission counts as not having it.
struct secretListTop {
  bool can_view_values = false;
  std::string storage;
  static constexpr std::string_view jsonName = "secret list";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("can_view_values", &secretListTop::can_view_values),
                      field("storage", &secretListTop::storage)};
  }
};

struct secretAnswer {
  Secret data;
  static constexpr std::string_view jsonName = "secret answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("data", &secretAnswer::data)}; }
};

// The value has no kOmitEmpty, so an empty string is sent as a value and not left out. A separate
// type for references keeps the two members from ever sharing one body.
struct setSecretBody {
  std::string value;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("value", &setSecretBody::value)}; }
};

struct setReferenceBody {
  SecretReferenceInput reference;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("reference", &setReferenceBody::reference)};
  }
};

// The project ID is checked first, so its error is the one reported when both are bad.
base::Error checkIDs(std::string_view projectID, std::string_view name) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  return checkSegmentID("secret name", name);
}

// Only the name is escaped. The project ID goes in as it is, so callers run checkIDs before they
// use the path.
std::string secretPath(std::string_view projectID, std::string_view name) {
  return "/projects/" + std::string(projectID) + "/secrets/" + seg(name);
}

base::Result<Secret> putSecret(const Client& c, const base::Context& ctx, std::string_view projectID,
                               std::string_view name, base::json::Json body) {
  if (auto err = checkIDs(projectID, name)) return base::fail(err);
  request req{.Method = "PUT", .Path = secretPath(projectID, name)};
  req.Body = std::move(body);
  secretAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

// Builds the error that a 403 answer would give, without a request, so callers that look at the
// status or the permissions can treat both alike.
base::Error secretsViewError(const Project& p) {
  auto e = std::make_shared<APIError>();
  e->StatusCode = 403;
  e->Method = "GET";
  e->Path = "/projects/" + p.ID + "/secrets";
  e->Message = "reading secret values of " + p.Name + " is not allowed (requires secrets.view_values)";
  e->Permissions = {"secrets.view_values"};
  return base::Error(std::move(e));
}

}  // namespace

// Store "prod", path "db/main" and key "password" give "prod:db/main#password". Without a key the
// "#" is left out too, and the store's ID stands in when its name is empty.
std::string SecretReference::String() const {
  std::string out = StoreName.empty() ? StoreID : StoreName;
  out += ":" + Path;
  if (!Key.empty()) out += "#" + Key;
  return out;
}

base::Result<SecretList> decodeSecretList(std::string_view body) {
  SecretList list;
  if (auto err = decodeList(body, list.Secrets)) return base::fail(err);
  // The list itself must decode, but these extras may fail without an error. They are decoded into
  // a separate object and copied only on success, so a half-read answer cannot set the permission.
  if (auto j = base::json::parse(body); j && j->is_object()) {
    secretListTop top;
    if (!base::json::decodeInto(*j, top)) {
      list.CanViewValues = top.can_view_values;
      list.Storage = std::move(top.storage);
    }
  }
  return list;
}

base::Result<SecretList> ListSecrets(const Client& c, const base::Context& ctx, std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  std::string body;
  request req{.Method = "GET", .Path = "/projects/" + std::string(projectID) + "/secrets"};
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  return decodeSecretList(body);
}

base::Result<Secret> SetSecret(const Client& c, const base::Context& ctx, std::string_view projectID,
                               std::string_view name, std::string_view value) {
  return putSecret(c, ctx, projectID, name, jsonBody(setSecretBody{std::string(value)}));
}

base::Result<Secret> SetSecretReference(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view name, const SecretReferenceInput& ref) {
  return putSecret(c, ctx, projectID, name, jsonBody(setReferenceBody{ref}));
}

base::Result<SecretList> RefreshSecrets(const Client& c, const base::Context& ctx, std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  std::string body;
  request req{.Method = "POST", .Path = "/projects/" + std::string(projectID) + "/secrets/refresh"};
  if (auto err = c.do_(ctx, std::move(req), body)) {
    // Either status is taken to mean that the API has no refresh route; others, such as 403, are
    // returned unchanged.
    if (statusIs(err, 404) || statusIs(err, 405)) return base::fail(base::Error::make<unsupportedError>(err));
    return base::fail(err);
  }
  return decodeSecretList(body);
}

base::Error DeleteSecret(const Client& c, const base::Context& ctx, std::string_view projectID, std::string_view name) {
  if (auto err = checkIDs(projectID, name)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = secretPath(projectID, name)});
}

base::Result<RevealedSecret> RevealSecret(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          std::string_view name) {
  if (auto err = checkIDs(projectID, name)) return base::fail(err);
  RevealedSecret out;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = secretPath(projectID, name) + "/value"}, out)) {
    return base::fail(err);
  }
  return out;
}

base::Result<std::string> SecretValue(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view name) {
  // The errors of RevealSecret pass through unchanged; on success only the value is kept.
  auto r = RevealSecret(c, ctx, projectID, name);
  if (!r) return base::fail(r.error());
  return std::move(r->Value);
}

base::Result<std::vector<EnvVar>> EnvDetails(const Client& c, const base::Context& ctx, const Project& p, bool reveal) {
  // Hidden variables are an error, because a list without them would look complete.
  if (p.Config.EnvVarsHidden) return base::fail(detail::hiddenEnvError(p));
  std::vector<EnvVar> list = EnvList(p);
  if (!SupportsSecrets(p)) return list;
  auto secrets = ListSecrets(c, ctx, p.ID);
  if (!secrets) {
    // A 404 is handled like an API without secrets: the project's own variables are the answer,
    // and nothing is revealed even if asked for.
    if (statusIs(secrets.error(), 404)) return list;
    return base::fail(secrets.error());
  }
  // Refuses before the first value is fetched. With no secrets there is nothing to reveal, so the
  // missing permission does not matter.
  if (reveal && !secrets->Secrets.empty() && !secrets->CanViewValues) return base::fail(secretsViewError(p));

  std::set<std::string> listed;
  for (const auto& s : secrets->Secrets) listed.insert(s.Name);
  std::vector<EnvVar> out;
  // With plain A and B, a secret DB in the project, and B and DB in the secret list, only A is
  // kept here. B and DB are added below from the secret list, so no name appears from both
  // sources.
  for (auto& v : list) {
    if (!v.Secret && !listed.contains(v.Name)) out.push_back(std::move(v));
  }
  for (const auto& s : secrets->Secrets) {
    EnvVar v;
    v.Name = s.Name;
    v.Secret = true;
    v.UpdatedAt = s.UpdatedAt;
    v.UpdatedBy = s.UpdatedBy;
    v.Source = s.Source;
    v.StoredIn = s.StoredIn;
    v.Reference = s.Reference;
    v.Sync = s.Sync;
    // A secret held in an external store gets no value here and is not marked as revealed, which
    // tells it apart from a secret whose value is empty.
    if (reveal && !s.External()) {
      // One request for each secret, so ten of them cost ten calls after the list. The first
      // failure ends the whole call and no partial list is returned.
      auto value = RevealSecret(c, ctx, p.ID, s.Name);
      if (!value) return base::fail(value.error());
      v.Value = std::move(value->Value);
      v.Revealed = true;
    }
    out.push_back(std::move(v));
  }
  // Plain variables were added before secrets, so this sort is what mixes the two groups by name.
  std::stable_sort(out.begin(), out.end(), [](const EnvVar& a, const EnvVar& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace zerv
