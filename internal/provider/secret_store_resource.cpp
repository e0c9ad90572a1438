// Resource zerv_secret_store: one external secret store of the organisation, with the provider-specific
// settings checked before any call.
#include "internal/provider/secret_store_resource.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/configured_form.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

using framework::Path;
namespace schema = framework::schema;
namespace res = framework::resource;

namespace {

// Accepts "a", "a-b" and "a--b", refuses "-a", "a-" and upper case. It sets no bound on length;
// the schema adds the limit of 63 beside it.
const char* kStoreNamePattern = "^[a-z0-9]([-a-z0-9]*[a-z0-9])?$";

// One entry of the regions map. The field names must match storeRegionAttrTypes, since fromAPI
// converts a map of these models with that type.
struct storeRegionModel {
  types::String Status, Message, CheckedAt;
  static const framework::Fields<storeRegionModel>& fields() {
    static const framework::Fields<storeRegionModel> f{
        {"status", &storeRegionModel::Status},
        {"message", &storeRegionModel::Message},
        {"checked_at", &storeRegionModel::CheckedAt},
    };
    return f;
  }
};

// The separator goes in only once there is text before it, so a single item comes out bare:
// "kubernetes" and "jwt" with " or " give "kubernetes or jwt".
std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// The settings of a known map; none for a null or unknown one.
std::optional<std::map<std::string, types::String>> settingsOf(const types::Map& m, framework::Diagnostics& diags) {
  // An absent result is not the same as an empty map: absent means the settings cannot be judged,
  // empty means that none are set. The values inside may still be unknown, so validation tests
  // each one.
  if (!known(m)) return std::nullopt;
  std::map<std::string, types::String> out;
  diags.append(m.elementsAs(out));
  return out;
}

}  // namespace

// Ties the schema's attribute names to the model's members. Reading and writing plan, state and
// configuration goes through this table, so an attribute added to the schema needs an entry here.
const framework::Fields<secretStoreModel>& secretStoreModel::fields() {
  using M = secretStoreModel;
  static const framework::Fields<M> f{
      {"id", &M::ID},
      {"name", &M::Name},
      {"type", &M::Type},
      {"auth", &M::Auth},
      {"settings", &M::Settings},
      {"refresh_interval", &M::RefreshInterval},
      {"kubernetes_name", &M::KubernetesName},
      {"audience", &M::Audience},
      {"references", &M::References},
      {"regions", &M::Regions},
  };
  return f;
}

const types::AttrTypes& storeRegionAttrTypes() {
  static const types::AttrTypes t{
      {"status", types::StringType()}, {"message", types::StringType()}, {"checked_at", types::StringType()}};
  return t;
}

// Fills the model from an API answer. With applied true, after a create or update, known settings
// stay exactly as planned, because the state must match the plan even where the API trimmed a
// value. With applied false, the settings are rebuilt from the answer. The remaining fields come
// from the answer in both cases.
void secretStoreModel::fromAPI(const zerv::SecretStore& s, bool applied, framework::Diagnostics& diags) {
  ID = types::StringValue(s.ID);
  Name = types::StringValue(s.Name);
  Type = types::StringValue(s.Provider);
  Auth = types::StringValue(s.Auth);
  KubernetesName = types::StringValue(s.KubernetesName);
  if (!applied || !known(Settings)) {
    std::map<std::string, types::String> held;
    // The values held so far are needed only for their written form; a null or unknown map leaves
    // this empty.
    if (auto current = settingsOf(Settings, diags)) held = std::move(*current);
    std::map<std::string, types::String> next;
    // Walks the API's settings, not the held ones. A setting deleted outside drops out and one
    // added outside appears, so the next plan can show the difference.
    for (const auto& [name, value] : s.Settings) {
      auto it = held.find(name);
      // Blanks alone are no difference: a held " v2 " stays when the API reports "v2", while a
      // reported "v1" replaces it. The end check must come first, as the iterator is dereferenced
      // after it.
      const bool same = it != held.end() && known(it->second) && sameTrimmed(it->second.valueString(), value);
      next[name] = same ? it->second : types::StringValue(value);
    }
    Settings = types::MapValueFrom(types::StringType(), next, diags);
  }
  RefreshInterval = types::Int64Value(s.RefreshInterval);
  References = types::Int64Value(s.References);
  Audience = nullIfEmpty(s.Audience);
  // Built anew each time, so a region the API no longer reports disappears.
  std::map<std::string, storeRegionModel> regions;
  for (const auto& [id, r] : s.Regions) {
    regions[id] = storeRegionModel{types::StringValue(r.Status), nullIfEmpty(r.Message), nullIfEmpty(r.CheckedAt)};
  }
  Regions = types::MapValueFrom(types::ObjectType(storeRegionAttrTypes()), regions, diags);
}

// Checks what the schema's validators cannot, because the rules depend on the store's type: which
// auth methods fit, which settings exist and which are required. Unknown values are passed over,
// and errors are collected rather than stopping at the first one.
void validateSecretStore(const secretStoreModel& config, framework::Diagnostics& diags) {
  // Without a known type there are no rules to apply.
  if (!known(config.Type)) return;
  const std::string type = config.Type.valueString();
  const auto& methods = zerv::secretStoreAuthMethods();
  auto allowed = methods.find(type);
  // A type outside the table is already reported by the schema's list of allowed types.
  if (allowed == methods.end()) return;
  // The schema accepts any of the three methods for every type; this holds the method to those of
  // the chosen type. An auth left out passes.
  if (known(config.Auth) && std::find(allowed->second.begin(), allowed->second.end(), config.Auth.valueString()) ==
                                allowed->second.end()) {
    diags.addAttributeError(Path::Root("auth"), "Invalid auth",
                            "A " + type + " store authenticates with " + joined(allowed->second, " or ") + ".");
  }
  framework::Diagnostics read;
  auto configured = settingsOf(config.Settings, read);
  diags.append(read);
  // Null or unknown settings end the checks here, so no setting is called missing while the map is
  // still open. An auth error found above stays reported.
  if (!configured) return;
  std::vector<zerv::SecretStoreSetting> settings;
  // Takes a copy, so the sort below does not touch the shared table.
  if (auto it = zerv::secretStoreSettings().find(type); it != zerv::secretStoreSettings().end()) settings = it->second;
  // Sorting by name gives the messages a fixed order, both in the list of accepted settings and
  // among the missing ones.
  std::sort(settings.begin(), settings.end(),
            [](const zerv::SecretStoreSetting& a, const zerv::SecretStoreSetting& b) { return a.Name < b.Name; });
  std::vector<std::string> names;
  for (const auto& s : settings) names.push_back(s.Name);

  const Path settingsPath = Path::Root("settings");
  // This pass goes over what the user wrote; the next goes over what the type takes. Only the two
  // together find both surplus and missing settings.
  for (const auto& [name, value] : *configured) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      // The error points at the key itself. Refusing surplus keys also keeps a credential from
      // being stored as a setting by mistake.
      diags.addAttributeError(settingsPath.key(name), "Unknown setting",
                              base::quote(name) + " is not a setting of a " + type + " store (it takes " +
                                  joined(names, ", ") +
                                  "). A store trusts the region's identity; Zerv takes no credential for it.");
    } else if (known(value) && zerv::trimSpace(value.valueString()).empty()) {
      // A value of blanks only counts as empty, since it is trimmed before the test.
      diags.addAttributeError(settingsPath.key(name), "Empty setting",
                              "Leave the setting out instead of setting it empty.");
    }
  }
  for (const auto& s : settings) {
    auto it = configured->find(s.Name);
    // Presence of the key is enough here, so a required setting whose value is not known yet is
    // not reported as missing.
    if (it == configured->end()) {
      if (s.Required)
        diags.addAttributeError(settingsPath, "Missing setting",
                                "A " + type + " store needs the setting " + base::quote(s.Name) + ".");
      // Needed for optional settings too: the check below dereferences the iterator, which is at
      // the end here.
      continue;
    }
    // The comparison is exact, without trimming, so " v1" is refused although "v1" is fine. An
    // unknown value passes.
    if (s.Name == "kv_version" && known(it->second) && it->second.valueString() != "v1" &&
        it->second.valueString() != "v2") {
      diags.addAttributeError(settingsPath.key(s.Name), "Invalid kv_version", "Use v1 or v2.");
    }
  }
}

// Builds the update request from the difference between plan and state. The planned settings go
// out in full, and a setting only the state holds goes out without a value, which removes it.
// Going from server, role and mount to server and role sends both values and an empty entry for
// mount. Name, auth and interval are filled in only when they change.
zerv::SecretStoreUpdate secretStoreChange(const secretStoreModel& plan, const secretStoreModel& state,
                                          framework::Diagnostics& diags) {
  zerv::SecretStoreUpdate up;
  // Creates the map even if no entry follows, so the request always carries settings.
  auto& settings = up.Settings.emplace();
  if (auto planned = settingsOf(plan.Settings, diags)) {
    for (const auto& [name, value] : *planned) settings[name] = value.valueString();
  }
  if (auto held = settingsOf(state.Settings, diags)) {
    for (const auto& [name, value] : *held) {
      // The planned values must already be in the map at this point; otherwise this would mark
      // settings for removal that the plan keeps.
      if (!settings.contains(name)) settings[name] = std::nullopt;
    }
  }
  if (known(plan.Name) && plan.Name.valueString() != state.Name.valueString()) up.Name = plan.Name.valueString();
  // An auth still unknown in the plan is left out, and the store keeps its current method.
  if (known(plan.Auth) && plan.Auth != state.Auth) up.Auth = plan.Auth.valueString();
  // A number that apiInt refuses ends up as an error in the diagnostics, which the caller must
  // check before sending the request.
  if (known(plan.RefreshInterval) && plan.RefreshInterval != state.RefreshInterval)
    up.RefreshInterval = apiInt(plan.RefreshInterval, Path::Root("refresh_interval"), diags);
  return up;
}

namespace {

// Configure supplies the client, and each operation that calls the API first checks that it is
// there. ValidateConfig needs no client and so works without one. The operations share one
// pattern: read the models, stop on errors, call the API, let fromAPI fill the model and store it.
// State is written only after the call succeeded.
class secretStoreResource final : public framework::Resource,
                                  public framework::ResourceWithImportState,
                                  public framework::ResourceWithValidateConfig {
 public:
  // A provider type name of "zerv" gives "zerv_secret_store".
  void Metadata(const base::Context&, const res::MetadataRequest& req, res::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_secret_store";
  }

  void Schema(const base::Context&, const res::SchemaRequest&, res::SchemaResponse& resp) override {
    using namespace framework;
    // For computed texts that an update does not change by itself: the plan shows the state's
    // value instead of an unknown one.
    auto keep = [] { return stringplanmodifier::UseStateForUnknown(); };
    // The attribute names must match secretStoreModel::fields(). Changing the type forces a new
    // store, while a new name is an update in place, which is why kubernetes_name is tied to the
    // name and not simply kept. Audience, references and regions have no modifier that holds on to
    // the old value, since they can change without the configuration changing.
    resp.schema = schema::Schema{
        .description = "An external secret store of the Zerv organization that secret variables refer to.",
        .markdownDescription =
            "An external secret store of the organization: a HashiCorp Vault or OpenBao server (`vault`), AWS "
            "Secrets Manager (`aws`), GCP Secret Manager (`gcp`) or Azure Key Vault (`azure`). Secret variables of "
            "projects refer to values in it (a `zerv_env_var` with a `reference`), and the platform's External "
            "Secrets Operator reads them in the project's region. A store holds settings only (addresses, mounts, "
            "roles), never a credential: it trusts the region cluster's service account issuer and the service "
            "account that Zerv names for the store (`kubernetes_name`); the data source `zerv_secret_store_trust` "
            "tells what to configure on the store's side. Changes reach the regions with the next deploy of a "
            "project that refers to the store; Zerv refuses to delete a store while a secret variable refers to "
            "it. Needs the permission `secret_stores.manage`. Import by the store's ID or name.",
        .attributes = {
            schema::String("id").computed().markdownDescription("Store id.").planModifiers(keep()),
            schema::String("name")
                .required()
                .markdownDescription("Name, unique in the organization (lower case letters, digits and dashes, at "
                                     "most 63). Can be changed in place.")
                .validators(stringvalidator::LengthAtMost(63),
                            stringvalidator::RegexMatches(kStoreNamePattern,
                                                          "must be lower case letters, digits and dashes, starting "
                                                          "and ending with a letter or digit")),
            schema::String("type")
                .required()
                .markdownDescription("The store's provider (the API's `provider`): `vault` (HashiCorp Vault or "
                                     "OpenBao), `aws` (Secrets Manager), `gcp` (Secret Manager) or `azure` (Key "
                                     "Vault). Changing it creates a new store.")
                .validators(stringvalidator::OneOf({"vault", "aws", "gcp", "azure"}))
                .planModifiers(stringplanmodifier::RequiresReplace()),
            schema::String("auth")
                .optional()
                .computed()
                .markdownDescription("How the store authenticates the region: `kubernetes` (default) or `jwt` for "
                                     "`vault`, `workload_identity` for the clouds. Left out, the store keeps its "
                                     "current one.")
                .validators(stringvalidator::OneOf({"kubernetes", "jwt", "workload_identity"}))
                .planModifiers(keep()),
            schema::Map("settings", types::StringType())
                .required()
                .markdownDescription(
                    "The provider's settings; **bold** ones are required.\n"
                    "- `vault`: **`server`** (the server's URL), **`role`** (the auth role), `mount` (the KV mount), "
                    "`kv_version` (`v1` or `v2`), `vault_namespace`, `ca_bundle` (PEM), `auth_mount`, `audience` "
                    "(for `jwt` auth).\n"
                    "- `aws`: **`region`**, **`role_arn`**, `audience`.\n"
                    "- `gcp`: **`project_id`**, **`audience`** (the workload identity provider), "
                    "`service_account_email`.\n"
                    "- `azure`: **`vault_url`** (https), **`tenant_id`**, **`client_id`**.\n\n"
                    "A setting removed here is removed from the store. Any other key is refused: the store trusts "
                    "the region's identity, and Zerv takes no credential for it.")
                .planModifiers(keepMapStateWhenSame(
                    sameTrimmed, "Blanks around a value that the store holds trimmed make no change.")),
            schema::Int64("refresh_interval")
                .optional()
                .computed()
                .markdownDescription("Seconds between syncs of the values (60–86400). Left out: a new store syncs "
                                     "at the installation's interval (default 3600), an existing one keeps its "
                                     "interval.")
                .validators(int64validator::Between(60, 86400))
                .planModifiers(int64planmodifier::UseStateForUnknown()),
            schema::String("kubernetes_name")
                .computed()
                .markdownDescription("Name of the store's SecretStore and service account in a region's project "
                                     "namespace.")
                // The platform names them after the store: a rename gives them a new name.
                .planModifiers(keepWhileStays<types::String, types::String>(
                    "name", "Kept from the state while the store keeps its name; unknown when it is renamed.")),
            schema::String("audience")
                .computed()
                .markdownDescription("Audience of the service account tokens the store logs in with (null for "
                                     "Vault's Kubernetes auth)."),
            schema::Int64("references")
                .computed()
                .markdownDescription("Number of secret variables that refer to the store."),
            schema::MapNested("regions", {
                schema::String("status").computed().markdownDescription("`ready`, `failed` or `pending`."),
                schema::String("message").computed().markdownDescription("Why, when not ready."),
                schema::String("checked_at").computed().markdownDescription("When it was checked."),
            }).computed().markdownDescription("The store's state per region id, as the last verification found it."),
        }};
  }

  void Configure(const base::Context&, const res::ConfigureRequest& req, res::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void ValidateConfig(const base::Context&, const res::ValidateConfigRequest& req,
                      res::ValidateConfigResponse& resp) override {
    secretStoreModel m;
    resp.diagnostics.append(req.config.get(m));
    // A model that was read only in part would lead to misleading follow-up errors.
    if (resp.diagnostics.hasError()) return;
    validateSecretStore(m, resp.diagnostics);
  }

  // Sends the planned values in one request and stores the answer. Every conversion error has to
  // surface before the call, because a store created remotely but not recorded in the state would
  // be lost to later runs.
  void Create(const base::Context& ctx, const res::CreateRequest& req, res::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    secretStoreModel plan;
    resp.diagnostics.append(req.plan.get(plan));
    if (resp.diagnostics.hasError()) return;
    zerv::SecretStoreInput in;
    in.Name = plan.Name.valueString();
    in.Provider = plan.Type.valueString();
    // Left unset when the configuration gives no auth, so that the platform chooses its default.
    if (known(plan.Auth)) in.Auth = plan.Auth.valueString();
    // Without a number the field stays as it is, and the installation's interval applies.
    if (auto n = apiInt(plan.RefreshInterval, Path::Root("refresh_interval"), resp.diagnostics))
      in.RefreshInterval = *n;
    auto& settings = in.Settings.emplace();
    if (auto planned = settingsOf(plan.Settings, resp.diagnostics)) {
      for (const auto& [name, value] : *planned) settings[name] = value.valueString();
    }
    // Covers both the interval and the settings conversion above; nothing has been sent yet.
    if (resp.diagnostics.hasError()) return;
    auto created = zerv::CreateSecretStore(*client_->API, ctx, std::move(in));
    if (!created) return apiError(resp.diagnostics, "Create secret store failed", created.error(), Operation::Create);
    // The ID is what Read, Update and Delete address the store by, so an answer without one cannot
    // be stored as a usable state.
    if (created->ID.empty()) return missingID(resp.diagnostics, "Create secret store failed", "secret store");
    // Passing true keeps the settings as the user wrote them, and fills in what was unknown in the
    // plan, such as the ID and the Kubernetes name.
    plan.fromAPI(*created, true, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(plan));
  }

  // Refreshes the state from the API, starting from the stored model so that fromAPI can keep the
  // written form of settings that differ only in blanks.
  void Read(const base::Context& ctx, const res::ReadRequest& req, res::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    secretStoreModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto store = zerv::GetSecretStore(*client_->API, ctx, m.ID.valueString());
    if (!store) {
      // A store deleted outside is no error: dropping it from the state lets the next plan create
      // it again.
      if (zerv::IsNotFound(store.error())) return resp.state.removeResource();
      return apiError(resp.diagnostics, "Read secret store failed", store.error());
    }
    m.fromAPI(*store, false, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

  // Needs both models: the plan for the wanted values, the state for the ID and for finding
  // settings to remove.
  void Update(const base::Context& ctx, const res::UpdateRequest& req, res::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    secretStoreModel plan, state;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.state.get(state));
    if (resp.diagnostics.hasError()) return;
    auto change = secretStoreChange(plan, state, resp.diagnostics);
    // Stops before a request built from values that did not convert is sent.
    if (resp.diagnostics.hasError()) return;
    // The ID is taken from the state, which names the store that exists, whatever the plan holds.
    auto updated = zerv::UpdateSecretStore(*client_->API, ctx, state.ID.valueString(), change);
    if (!updated) return apiError(resp.diagnostics, "Update secret store failed", updated.error());
    // The plan model, not the state model, is filled and stored, so the settings keep their newly
    // planned form.
    plan.fromAPI(*updated, true, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(plan));
  }

  void Delete(const base::Context& ctx, const res::DeleteRequest& req, res::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    secretStoreModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    base::Error err = zerv::DeleteSecretStore(*client_->API, ctx, m.ID.valueString());
    // A store that is already gone counts as deleted, so repeating a delete succeeds. Other
    // errors, such as a refusal while secret variables still refer to the store, are reported.
    if (err && !zerv::IsNotFound(err)) apiError(resp.diagnostics, "Delete secret store failed", err);
  }

  // Looks the store up by the text given on import, its ID or its name, and writes the full state
  // at once. The ID stored is the one from the answer, so later reads work the same after an
  // import by name.
  void ImportState(const base::Context& ctx, const res::ImportStateRequest& req,
                   res::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    auto store = zerv::FindSecretStore(*client_->API, ctx, req.id);
    if (!store) return apiError(resp.diagnostics, "Import secret store failed", store.error());
    secretStoreModel m;
    // The maps start as nulls with their element types. Null settings also mean that there is no
    // written form to keep, so fromAPI takes every value as the API reports it.
    m.Settings = types::MapNull(types::StringType());
    m.Regions = types::MapNull(types::ObjectType(storeRegionAttrTypes()));
    m.fromAPI(*store, false, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  // Set by Configure; operations must pass the notConfigured check before they dereference it.
  ClientPtr client_;
};

// Initialising this constant registers the factory during static initialisation, before main runs,
// so no central list has to name this resource.
const bool registeredSecretStoreResource = registerResource("secret_store_resource", NewSecretStoreResource);

}  // namespace

// Hands out a new, unconfigured instance on each call; the caller owns it.
std::unique_ptr<framework::Resource> NewSecretStoreResource() { return std::make_unique<secretStoreResource>(); }

}  // namespace provider
