/*
 * Sends the secret-store requests and turns a typed reference into one store. Calls that take a
 * store ID check it before they build a path and then go through Client::do_; storeCall unwraps
 * the answers that carry a single store. FindSecretStore instead fetches the whole list, sorted by
 * name, and lets PickSecretStore search it in memory, so that order also decides how names are
 * listed in messages. The two provider tables are constant data and are not consulted by the
 * requests here.
 */
#include "cli/pkg/zerv/secret_stores.hpp"

#include <algorithm>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// The written form of a change: members in name order, each only when present.
struct updateBody {
  std::optional<std::string> auth;
  std::optional<std::string> name;
  // Two layers keep "unchanged" apart from null: an empty outer optional is dropped from the body,
  // while a present one that holds null is written as null.
  std::optional<Nullable<int>> refresh_interval;
  std::optional<std::map<std::string, std::optional<std::string>>> settings;
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = updateBody;
    return std::tuple{field("auth", &C::auth, kOmitEmpty), field("name", &C::name, kOmitEmpty),
                      field("refresh_interval", &C::refresh_interval, kOmitEmpty),
                      field("settings", &C::settings, kOmitEmpty)};
  }
};

// The ID becomes one escaped segment: "s/1" gives "/secret-stores/s%2F1", where a bare slash would
// address a different path.
std::string storePath(std::string_view id) { return "/secret-stores/" + seg(id); }

// Get, create and update share this because their answers all hold one store under "data". Errors
// come back as do_ gave them, without the mapping ListSecretStores applies.
base::Result<SecretStore> storeCall(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<SecretStore> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

}  // namespace

base::json::Json SecretStoreUpdate::body() const {
  updateBody b{Auth, Name, std::nullopt, Settings};
  // Absent stays absent, 0 becomes an explicit null and 30 is sent as 30.
  if (RefreshInterval) b.refresh_interval = *RefreshInterval == 0 ? NullOf<int>() : NullableOf(*RefreshInterval);
  return base::json::encode(b);
}

const std::map<std::string, std::vector<SecretStoreSetting>>& secretStoreSettings() {
  // Built on the first call and kept until the program ends, so a caller may hold the reference.
  // An unknown provider has no entry, and at() would throw for it.
  static const std::map<std::string, std::vector<SecretStoreSetting>> table = {
      {"vault",
       {{"server", true},
        {"role", true},
        {"mount", false},
        {"kv_version", false},
        {"vault_namespace", false},
        {"ca_bundle", false},
        {"auth_mount", false},
        {"audience", false}}},
      {"aws", {{"region", true}, {"role_arn", true}, {"audience", false}}},
      {"gcp", {{"project_id", true}, {"audience", true}, {"service_account_email", false}}},
      {"azure", {{"vault_url", true}, {"tenant_id", true}, {"client_id", true}}},
  };
  return table;
}

const std::map<std::string, std::vector<std::string>>& secretStoreAuthMethods() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"vault", {"kubernetes", "jwt"}},
      {"aws", {"workload_identity"}},
      {"gcp", {"workload_identity"}},
      {"azure", {"workload_identity"}},
  };
  return table;
}

base::Result<std::vector<SecretStore>> ListSecretStores(const Client& c, const base::Context& ctx) {
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/secret-stores"}, body)) {
    // An API that lacks the route must be recognisable as ErrNotSupported; a body that fails to
    // decode is reported separately below, with the request as prefix.
    return base::fail(unsupported(err));
  }
  std::vector<SecretStore> stores;
  if (auto err = decodeList(body, stores)) return base::fail(base::wrap(err, "decode GET /secret-stores"));
  // Names compare by byte, so "Prod" comes before "vault" and "a" after both "Prod" and "Vault".
  // Stability keeps stores of equal name in the API's order.
  std::stable_sort(stores.begin(), stores.end(),
                   [](const SecretStore& a, const SecretStore& b) { return a.Name < b.Name; });
  return stores;
}

base::Result<SecretStore> FindSecretStore(const Client& c, const base::Context& ctx, std::string_view ref) {
  // Fetches the list anew on every call; to resolve several references, list once and call
  // PickSecretStore for each.
  auto stores = ListSecretStores(c, ctx);
  if (!stores) return base::fail(stores.error());
  return PickSecretStore(*stores, ref);
}

base::Result<SecretStore> PickSecretStore(const std::vector<SecretStore>& stores, std::string_view reference) {
  // Surrounding spaces are dropped before matching, so " s3 " finds s3, and messages quote the
  // trimmed text.
  std::string ref = trimSpace(reference);
  const auto named = matchIDOrName(stores, ref);
  // The store is copied out, so the result does not depend on the list staying alive.
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference("secret store", "stores", ref, named,
                                                        nameAndIDs(named.several), "use the exact name or the ID")));
  }
  if (stores.empty()) {
    return base::fail(base::newError("secret store " + base::quote(ref) +
                                     " not found: the organization has none (create one in Settings → Secret stores)"));
  }
  std::vector<std::string> names;
  for (const auto& s : stores) names.push_back(s.Name);
  return base::fail(base::newError("secret store " + base::quote(ref) + " not found (stores: " +
                                   joinStrings(names, ", ") + ")"));
}

base::Result<SecretStoreTrust> GetSecretStoreTrust(const Client& c, const base::Context& ctx,
                                                   std::string_view storeID, std::string_view regionID) {
  if (auto err = checkSegmentID("secret store ID", storeID)) return base::fail(err);
  request req{.Method = "GET", .Path = storePath(storeID) + "/trust"};
  req.Query.set("region_id", std::string(regionID));
  // Built before req is moved into do_, because the path is still needed if decoding fails.
  const std::string what = "decode GET " + req.Path;
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  // A blank body counts as a trust with nothing set; parsed as JSON it would be an error.
  if (trimSpace(body).empty()) return SecretStoreTrust{};
  auto answer = base::json::unmarshal<detail::dataOf<SecretStoreTrust>>(body);
  if (!answer) return base::fail(base::wrap(answer.error(), what));
  // The keys are handed on as the API wrote them: a re-encoded document could differ in its bytes.
  answer->data.JWKS.text.clear();
  // The slice is cut from the original text, first "data" and then "jwks" inside it, so 1.50 stays
  // 1.50. An absent member leaves the text empty; a null one leaves the word null.
  if (auto data = base::json::rawMember(body, "data"); data && *data) {
    if (auto jwks = base::json::rawMember(**data, "jwks"); jwks && *jwks) answer->data.JWKS.text = std::string(**jwks);
  }
  return std::move(answer->data);
}

base::Result<SecretStore> GetSecretStore(const Client& c, const base::Context& ctx, std::string_view storeID) {
  if (auto err = checkSegmentID("secret store ID", storeID)) return base::fail(err);
  return storeCall(c, ctx, request{.Method = "GET", .Path = storePath(storeID)});
}

base::Result<SecretStore> CreateSecretStore(const Client& c, const base::Context& ctx, SecretStoreInput in) {
  // The parameter is a copy, so filling it in does not touch the caller's input.
  if (!in.Settings) in.Settings.emplace();
  request req{.Method = "POST", .Path = "/secret-stores"};
  req.Body = jsonBody(in);
  return storeCall(c, ctx, std::move(req));
}

base::Result<SecretStore> UpdateSecretStore(const Client& c, const base::Context& ctx, std::string_view storeID,
                                            const SecretStoreUpdate& up) {
  if (auto err = checkSegmentID("secret store ID", storeID)) return base::fail(err);
  request req{.Method = "PUT", .Path = storePath(storeID)};
  // An update with no members set is still sent, with {} as its body.
  req.Body = up.body();
  return storeCall(c, ctx, std::move(req));
}

base::Error DeleteSecretStore(const Client& c, const base::Context& ctx, std::string_view storeID) {
  if (auto err = checkSegmentID("secret store ID", storeID)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = storePath(storeID)});
}

}  // namespace zerv
