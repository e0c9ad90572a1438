// zerv_api_key: an API key of a consumer. The key text is shown once, by the create; the state follows
// rotations made outside Terraform, and destroying the resource revokes the key.
#include "internal/provider/api_key_resource.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/pkg/base/time.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/api_product.hpp"
#include "internal/provider/configured_form.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

namespace schema = framework::schema;
namespace resource = framework::resource;
using framework::Path;

// Manages an API key by moving data between an apiKeyModel and the platform's record. Outgoing
// scopes pass through scopesOf; answers come back through fromAPI, which keeps the held spelling
// of equal values so that Terraform sees no change. Read follows rotations with currentAPIKey and
// may thereby switch the state to another key id. The key text does not pass through fromAPI:
// Create stores it, Update carries it over and Read drops it after a rotation. Configure has to
// supply client_ before the calls that reach the platform.
const types::AttrTypes& keyScopeAttrTypes() {
  static const types::AttrTypes t{{"route_id", types::StringType()}, {"methods", types::SetType(types::StringType())}};
  return t;
}

// These names repeat those in keyScopeAttrTypes and in the schema's nested scopes list; a renamed
// member has to change in all three places.
const framework::Fields<keyScopeModel>& keyScopeModel::fields() {
  static const framework::Fields<keyScopeModel> f{{"route_id", &keyScopeModel::RouteID},
                                                  {"methods", &keyScopeModel::Methods}};
  return f;
}

// One entry for each of the nine schema attributes, under the same name. A new attribute needs its
// member here as well as in the schema.
const framework::Fields<apiKeyModel>& apiKeyModel::fields() {
  using M = apiKeyModel;
  static const framework::Fields<M> f{
      {"id", &M::ID},          {"consumer_id", &M::ConsumerID}, {"name", &M::Name},
      {"scopes", &M::Scopes},  {"plan_id", &M::PlanID},         {"expires_at", &M::ExpiresAt},
      {"key", &M::Key},        {"prefix", &M::Prefix},          {"status", &M::Status},
  };
  return f;
}

namespace {

// Null and unknown both become the empty string, so a caller that must tell "left out" from
// "empty" has to look at the value itself.
std::string textOf(const types::String& v) { return known(v) ? v.valueString() : std::string(); }

// The configured scopes as the API's list: none for a null or unknown list.
std::optional<std::vector<zerv::KeyScope>> scopesOf(const types::List& scopes, framework::Diagnostics& diags) {
  if (!known(scopes)) return std::nullopt;
  std::vector<keyScopeModel> items;
  // A failed conversion is recorded and the loop still runs, so a returned list may be incomplete.
  // Callers look at the diagnostics before they use it.
  diags.append(scopes.elementsAs(items));
  std::vector<zerv::KeyScope> out;
  for (const auto& s : items) {
    zerv::KeyScope k{.RouteID = textOf(s.RouteID)};
    // A scope without methods leaves k.Methods empty, which is how the API's record says "every
    // method"; fromAPI turns the empty list back into a null set.
    if (auto methods = setStrings(s.Methods, diags)) k.Methods = std::move(*methods);
    out.push_back(std::move(k));
  }
  return out;
}

// A scope in a form that compares equal for the same route and methods.
std::string scopeKey(zerv::KeyScope s) {
  // The scope is taken by value, so sorting does not reorder the caller's methods. Route r1 with
  // POST, GET and route r1 with GET, POST both give "r1\nGET\nPOST"; the line break keeps
  // neighbouring parts from running together.
  std::sort(s.Methods.begin(), s.Methods.end());
  std::string k = s.RouteID;
  for (const auto& m : s.Methods) k += "\n" + m;
  return k;
}

// Compares scopes by their scopeKey, so neither the order of the scopes nor that of the methods
// inside one counts. Lists of different length differ without building any keys.
bool sameScopes(const std::vector<zerv::KeyScope>& a, const std::vector<zerv::KeyScope>& b) {
  if (a.size() != b.size()) return false;
  std::vector<std::string> x, y;
  for (const auto& s : a) x.push_back(scopeKey(s));
  for (const auto& s : b) y.push_back(scopeKey(s));
  return sameStrings(x, y);
}

// Either sign is enough: a key with status "revoked" and no revocation time counts as revoked, and
// so does one that has the time but another status.
bool revoked(const zerv::APIKey& k) { return k.Status == "revoked" || !k.RevokedAt.empty(); }

// Keeps nothing about a key between calls: each operation reads its model from the request and
// writes the result to the response. The one lasting member is the client.
class apiKeyResource final : public framework::Resource,
                             public framework::ResourceWithImportState,
                             public framework::ResourceWithValidateConfig,
                             public framework::ResourceWithModifyPlan {
 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_api_key";
  }

  // id, key and prefix reuse the state's value during planning, so an in-place change does not
  // show them as unknown. status has no such modifier because a new expires_at can turn an expired
  // key active again. consumer_id demands replacement, which is the mark ModifyPlan looks for.
  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    using namespace framework;
    resp.schema = schema::Schema{
        .description = "An API key of a consumer of the API product.",
        .markdownDescription =
            "An API key of a consumer (`zerv_api_consumer`). Callers of a gateway's key routes send it as "
            "`X-Api-Key` or as `Authorization: Bearer`. Zerv shows the key once, when it is created: the state "
            "keeps it (sensitive); after an import or a rotation outside Terraform the state has no key. Name, "
            "scopes, plan and expiry change in place and the key stays the same. Destroying the resource revokes "
            "the key (callers get 401 within the region's sync interval); a key revoked elsewhere leaves the "
            "state, so the next apply creates a new one. Rotation is an action of `zerv gateway keys rotate`, "
            "not a setting: the new key names the old one, both work during the overlap, and the resource then "
            "follows the new key. Import takes `<consumer id>/<key id>`.",
        .attributes = {
            schema::String("id").computed().markdownDescription("Key id.").planModifiers(
                stringplanmodifier::UseStateForUnknown()),
            schema::String("consumer_id")
                .required()
                .markdownDescription("Consumer id (`zerv_api_consumer`). Changing it creates a new key.")
                .planModifiers(stringplanmodifier::RequiresReplace()),
            schema::String("name").required().markdownDescription("Name of the key, e.g. `production`.").validators(
                stringvalidator::LengthBetween(1, 120)),
            schema::ListNested(
                "scopes",
                {
                    schema::String("route_id").required().markdownDescription("Route id (`zerv_gateway_route`)."),
                    schema::Set("methods", types::StringType())
                        .optional()
                        .markdownDescription("Methods on the route (`GET`, `POST`, `PUT`, `PATCH`, `DELETE`, `HEAD`, "
                                             "`OPTIONS`). Left out: every method.")
                        .validators(setvalidator::SizeAtLeast(1),
                                    setvalidator::ValueStringsAre({stringvalidator::OneOf(
                                        {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"})})),
                })
                .optional()
                .markdownDescription("Routes (and methods) the key may call: routes of the consumer's gateway (any "
                                     "gateway of the organization for an organization consumer). Left out: every "
                                     "route the consumer may call.")
                .validators(listvalidator::SizeBetween(1, 200)),
            schema::String("plan_id").optional().markdownDescription(
                "A plan for this key instead of the consumer's (`zerv_api_plan`): its limits are counted for the key "
                "alone."),
            schema::String("expires_at")
                .optional()
                .markdownDescription("When the key stops working (RFC 3339, e.g. `2027-01-01T00:00:00Z`; in the "
                                     "future when it is set). Left out: never. An expired key stays in the state "
                                     "(`status = \"expired\"`) until the time changes.")
                .planModifiers(keepStateWhenSame(sameInstantText, "The same instant written another way is no change.")),
            schema::String("key")
                .computed()
                .sensitive()
                .markdownDescription("The key, known only from its creation: null after an import or after a "
                                     "rotation outside Terraform.")
                .planModifiers(stringplanmodifier::UseStateForUnknown()),
            schema::String("prefix")
                .computed()
                .markdownDescription("The key's first 11 characters, which tell keys apart.")
                .planModifiers(stringplanmodifier::UseStateForUnknown()),
            schema::String("status").computed().markdownDescription("`active` or `expired`."),
        }};
  }

  // Problems with the provider data go to the diagnostics. The operations test client_ again
  // through notConfigured, while ModifyPlan just skips its check when there is no client.
  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void ValidateConfig(const base::Context&, const resource::ValidateConfigRequest& req,
                      resource::ValidateConfigResponse& resp) override {
    types::String expires;
    resp.diagnostics.append(req.config.getAttribute(Path::Root("expires_at"), expires));
    // A null expiry means the key does not expire, and an unknown one, such as a value from a
    // resource not yet created, cannot be parsed until it is known.
    if (resp.diagnostics.hasError() || !known(expires)) return;
    // The test is on the parsed value and not on the text: 2027-01-01T00:00:00.5Z has 500000000
    // nanoseconds and is refused, while a fraction of .000 parses to zero and passes.
    auto t = base::ParseRFC3339(expires.valueString());
    if (!t) {
      resp.diagnostics.addAttributeError(Path::Root("expires_at"), "Invalid time",
                                         "Use RFC 3339, e.g. 2027-01-01T00:00:00Z.");
    } else if (t->nanosecond() != 0) {
      // The platform keeps whole seconds: the key it made would never expire at the configured time.
      resp.diagnostics.addAttributeError(
          Path::Root("expires_at"), "Invalid time",
          "Zerv keeps the expiry in whole seconds; give the time without a fraction of a second, e.g. "
          "2027-01-01T00:00:00Z.");
    }
  }

  // A key moved to a consumer that does not exist could not be created again, and without
  // create_before_destroy Terraform revokes the key first, for good: the plan refuses the move. Only the
  // platform's answer that the consumer is not there decides; a lookup that fails otherwise refuses nothing.
  void ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
                  resource::ModifyPlanResponse& resp) override {
    // A null state means a create and a null plan means a destroy. Neither moves an existing key,
    // so there is nothing to look up.
    if (!client_ || req.state.isNull() || req.plan.isNull()) return;
    const Path consumerPath = Path::Root("consumer_id");
    // The schema's RequiresReplace modifier on consumer_id puts the path in this list. Without it
    // the consumer stays the same and the plan is spared a request to the platform.
    if (std::find(resp.requiresReplace.begin(), resp.requiresReplace.end(), consumerPath) == resp.requiresReplace.end())
      return;
    apiKeyModel plan, state;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.state.get(state));
    // A consumer that the same apply will create has no known id yet, so its existence cannot be
    // checked here.
    if (resp.diagnostics.hasError() || !known(plan.ConsumerID)) return;
    const std::string consumer = plan.ConsumerID.valueString();
    auto c = zerv::GetAPIConsumer(*client_->API, ctx, consumer);
    if (c || !zerv::statusIs(c.error(), 404)) return;
    resp.diagnostics.addAttributeError(
        consumerPath, "API consumer not found",
        "Changing consumer_id replaces API key \"" + state.Name.valueString() + "\", but consumer \"" + consumer +
            "\" does not exist: the new key could not be created, and the old one would be revoked first. "
            "Name an existing consumer, or keep consumer_id as it is.");
  }

  // Sends the planned values, then fills the model's unknown members from the answer. Nothing
  // reaches the state unless the platform returned a key with an id.
  void Create(const base::Context& ctx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiKeyModel plan;
    resp.diagnostics.append(req.plan.get(plan));
    if (resp.diagnostics.hasError()) return;
    zerv::APIKeyInput in{.Name = textOf(plan.Name), .PlanID = textOf(plan.PlanID), .ExpiresAt = textOf(plan.ExpiresAt)};
    // For a null list in.Scopes is not set at all, and the key is then not limited to particular
    // routes.
    if (auto scopes = scopesOf(plan.Scopes, resp.diagnostics)) in.Scopes = std::move(*scopes);
    if (resp.diagnostics.hasError()) return;
    auto k = zerv::CreateAPIKey(*client_->API, ctx, plan.ConsumerID.valueString(), in);
    if (!k) return apiError(resp.diagnostics, "Create API key failed", k.error(), Operation::Create);
    // Read, Update and Delete all address the key by its id, so a key without one could not be
    // managed from the state.
    if (k->ID.empty()) return missingID(resp.diagnostics, "Create API key failed", "key");
    // The create's answer is the one chance to keep the key text. It has to be copied here, as
    // fromAPI leaves Key alone and the planned value is still unknown.
    plan.Key = nullIfEmpty(k->Key);
    plan.fromAPI(*k, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(plan));
  }

  // Refreshes the state from the end of the key's rotation chain. The three outcomes of
  // currentAPIKey are handled apart: an error keeps the state and is reported, no key removes the
  // resource so that the next plan creates one, and a key is copied in.
  void Read(const base::Context& ctx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiKeyModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto k = currentAPIKey(ctx, *client_->API, m.ConsumerID.valueString(), m.ID.valueString());
    if (!k) return apiError(resp.diagnostics, "Read API key failed", k.error());
    if (!*k) return resp.state.removeResource();
    const zerv::APIKey& key = **k;
    // Another id means that the chain led to a successor. The warning is built before fromAPI
    // runs, because that call overwrites the old id and prefix it quotes.
    if (key.ID != m.ID.valueString()) {
      resp.diagnostics.addWarning("API key rotated outside Terraform",
                                  "Key " + textOf(m.Prefix) + "… (" + textOf(m.ID) +
                                      ") was rotated; the state follows the new key " + key.Prefix + "… (" + key.ID +
                                      "). Its key is not in the state: the rotation printed it.");
      // The held text belongs to the old key. Left in place it would be paired with the new key's
      // id and prefix.
      m.Key = types::StringNull();
    }
    m.fromAPI(key, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

  // Sends only members whose planned value differs from the state. Renaming a key, for example,
  // gives a body with just name in it.
  void Update(const base::Context& ctx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiKeyModel plan, state;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.state.get(state));
    if (resp.diagnostics.hasError()) return;
    zerv::APIProductFields fields;
    if (plan.Name != state.Name) fields["name"] = textOf(plan.Name);
    if (plan.Scopes != state.Scopes) {
      auto scopes = scopesOf(plan.Scopes, resp.diagnostics);
      // A scopes list taken out of the configuration goes out as an explicit null, which removes
      // the restriction; leaving the member out would not tell the platform of the change.
      fields["scopes"] = scopes ? zerv::jsonBody(*scopes) : zerv::Json(nullptr);
    }
    // Both members are optional strings with the same rule. A plan_id changed from "p1" to null
    // puts {"plan_id": null} in the body, while an unchanged expires_at is skipped.
    for (const auto& [key, member] : {std::pair{"plan_id", &apiKeyModel::PlanID},
                                      std::pair{"expires_at", &apiKeyModel::ExpiresAt}}) {
      const types::String& p = plan.*member;
      if (p == state.*member) continue;
      fields[key] = known(p) && !p.valueString().empty() ? zerv::Json(p.valueString()) : zerv::Json(nullptr);
    }
    if (resp.diagnostics.hasError()) return;
    auto k = zerv::UpdateAPIKey(*client_->API, ctx, state.ID.valueString(), fields);
    if (!k) return apiError(resp.diagnostics, "Update API key failed", k.error());
    if (k->ID.empty()) return missingID(resp.diagnostics, "Update API key failed", "key");
    plan.ID = state.ID;
    // Key has to be settled here, since fromAPI does not write it. An in-place update does not
    // change the key, so the state's text stays right, and a null after an import stays null.
    plan.Key = state.Key;
    plan.fromAPI(*k, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(plan));
  }

  // Destroying revokes the key by the id in the state, which after a refresh is that of the latest
  // key in the chain. A key that is already gone counts as destroyed, so a repeated destroy
  // succeeds.
  void Delete(const base::Context& ctx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiKeyModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto k = zerv::RevokeAPIKey(*client_->API, ctx, m.ID.valueString());
    if (!k && !zerv::IsNotFound(k.error())) apiError(resp.diagnostics, "Revoke API key failed", k.error());
  }

  void ImportState(const base::Context& ctx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    const auto slash = req.id.find('/');
    // Both halves must have text: "/k1" and "c1/" are refused. The split is at the first slash, so
    // "c1/k1" gives consumer c1 and key k1.
    if (slash == std::string::npos || slash == 0 || slash + 1 == req.id.size())
      return resp.diagnostics.addError("Invalid import id", "Use <consumer id>/<key id>.");
    const std::string consumerID = req.id.substr(0, slash), keyID = req.id.substr(slash + 1);
    auto keys = zerv::ListAPIKeys(*client_->API, ctx, consumerID);
    if (!keys) return apiError(resp.diagnostics, "Import API key failed", keys.error());
    // Import wants exactly the key named and does not follow its rotations; the next Read does
    // that.
    auto it = std::find_if(keys->begin(), keys->end(), [&](const zerv::APIKey& k) { return k.ID == keyID; });
    if (it == keys->end())
      return resp.diagnostics.addError("Import API key failed",
                                       "Consumer " + consumerID + " has no key " + keyID + ".");
    if (!it->RevokedAt.empty())
      return resp.diagnostics.addError("Import API key failed", "Key " + it->Prefix + "… is revoked.");
    // The model starts out empty, so there is no held spelling to keep: expiry and scopes are
    // taken as the platform gives them, and Key is left unset.
    apiKeyModel m;
    m.fromAPI(*it, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
    resp.diagnostics.addWarning("Key not imported", "Zerv shows a key only when it is created: the state has no key for " +
                                                        it->Prefix + "…, the key itself stays as it is.");
  }

 private:
  // Set by Configure and dereferenced only after a test for its presence.
  ClientPtr client_;
};

// The bool gives registerResource a place to run while static variables are initialised; its value
// is not read here.
const bool registeredApiKeyResource = registerResource("api_key_resource", NewAPIKeyResource);

}  // namespace

// Members with a held form must be read before they are overwritten, so this has to be called on
// the model that holds the plan or the state and not on a fresh one. Otherwise an equal value in
// another spelling would show as a change.
void apiKeyModel::fromAPI(const zerv::APIKey& k, framework::Diagnostics& diags) {
  ID = types::StringValue(k.ID);
  // An answer without a consumer id keeps the one held. Writing an empty id would look like a
  // change of consumer_id and force a replacement.
  ConsumerID = types::StringValue(k.ConsumerID.empty() && known(ConsumerID) ? ConsumerID.valueString() : k.ConsumerID);
  Name = types::StringValue(k.Name);
  Prefix = types::StringValue(k.Prefix);
  Status = types::StringValue(k.Status);
  PlanID = nullIfEmpty(k.PlanID);
  // A held 2027-01-01T01:00:00+01:00 stays as it is when the platform answers
  // 2027-01-01T00:00:00Z. Terraform rejects an apply whose result differs from the planned text.
  ExpiresAt = sameInstant(ExpiresAt, k.ExpiresAt);
  // No scopes is written as a null list, matching a configuration that leaves the attribute out;
  // the schema does not accept an empty list.
  if (k.Scopes.empty()) {
    Scopes = types::ListNull(types::ObjectType(keyScopeAttrTypes()));
    return;
  }
  // The same routes and methods in another order are the scopes held.
  if (known(Scopes)) {
    // Trouble in reading the held scopes is not worth an error: the list is then simply rebuilt
    // from the platform's answer below.
    framework::Diagnostics ignored;
    auto held = scopesOf(Scopes, ignored);
    if (!ignored.hasError() && held && sameScopes(*held, k.Scopes)) return;
  }
  std::vector<keyScopeModel> items;
  for (const auto& s : k.Scopes) {
    keyScopeModel m{.RouteID = types::StringValue(s.RouteID)};
    // Without methods the set keeps its null default, as in a configuration that leaves methods
    // out. An empty set would differ from that.
    if (!s.Methods.empty()) m.Methods = stringSet(s.Methods, diags);
    items.push_back(std::move(m));
  }
  Scopes = types::ListValueFrom(types::ObjectType(keyScopeAttrTypes()), items, diags);
}

// Lists the consumer's keys once and walks the chain inside that one answer. An error in the
// result means the lookup failed; an empty optional means there is no live key, on which Read
// drops the resource, so the two must not be mixed up.
base::Result<std::optional<zerv::APIKey>> currentAPIKey(const base::Context& ctx, const zerv::Client& api,
                                                        std::string_view consumerID, std::string_view keyID) {
  auto keys = zerv::ListAPIKeys(api, ctx, consumerID);
  if (!keys) {
    if (zerv::IsNotFound(keys.error())) return std::optional<zerv::APIKey>{};
    return base::fail(keys.error());
  }
  // at and next point into the list held by keys, which must stay unchanged until the chosen key
  // is copied out at the end.
  const zerv::APIKey* at = nullptr;
  for (const auto& k : *keys)
    if (k.ID == keyID) at = &k;
  if (!at) return std::optional<zerv::APIKey>{};
  // A chain without a loop needs fewer steps than there are keys, so the bound does not cut it
  // short. If A and B each name the other as origin, two steps lead from A to B and back to A, and
  // the walk ends.
  for (std::size_t step = 0; step < keys->size(); ++step) {
    // The inner loop runs to the end, so with two successors of the same key the one later in the
    // list is taken. Keys without an origin are passed over.
    const zerv::APIKey* next = nullptr;
    for (const auto& k : *keys)
      if (!k.RotatedFrom.empty() && k.RotatedFrom == at->ID) next = &k;
    if (!next) break;
    at = next;
  }
  // Only the end of the chain is judged. With A and B revoked and C active the answer is C; with A
  // active and its successor B revoked there is none.
  if (revoked(*at)) return std::optional<zerv::APIKey>{};
  return std::optional<zerv::APIKey>{*at};
}

std::unique_ptr<framework::Resource> NewAPIKeyResource() { return std::make_unique<apiKeyResource>(); }

}  // namespace provider
