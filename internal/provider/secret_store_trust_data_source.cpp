// Data source zerv_secret_store_trust: what a secret store has to trust so that one region reads from it
// without a credential.
#include <memory>
#include <optional>
#include <string>

#include "cli/pkg/zerv/projects.hpp"
#include "cli/pkg/zerv/secret_stores.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

// Looks up, for one store and one region, the issuer, keys, service account, subject and audience
// that the store's own configuration needs. Configure keeps the API client and Read uses it: it
// takes the store reference and region from the configuration, resolves a store name to an ID,
// fetches the trust record and writes the whole model to state. Schema and the model's fields()
// describe the same attributes and have to change together. The factory is handed to
// registerDataSource during static initialisation.
std::unique_ptr<framework::DataSource> NewSecretStoreTrustDataSource();

namespace {

namespace schema = framework::schema;
namespace datasource = framework::datasource;

// Holds both the configured inputs, StoreID and RegionID, and the results. fields() ties each
// attribute name to its member; the names must match those in Schema.
struct secretStoreTrustModel {
  types::String StoreID, RegionID, RegionName, Issuer, JWKSURI, JWKS;
  types::List PEMKeys;
  types::Bool PubliclyReachable;
  types::String Namespace, ServiceAccount, Subject, Audience, ESOStatus;
  static const framework::Fields<secretStoreTrustModel>& fields() {
    using M = secretStoreTrustModel;
    // Built once, on the first call, and shared by reference afterwards.
    static const framework::Fields<M> f{
        {"store_id", &M::StoreID},
        {"region_id", &M::RegionID},
        {"region_name", &M::RegionName},
        {"issuer", &M::Issuer},
        {"jwks_uri", &M::JWKSURI},
        {"jwks", &M::JWKS},
        {"pem_keys", &M::PEMKeys},
        {"publicly_reachable", &M::PubliclyReachable},
        {"namespace", &M::Namespace},
        {"service_account", &M::ServiceAccount},
        {"subject", &M::Subject},
        {"audience", &M::Audience},
        {"eso_status", &M::ESOStatus},
    };
    return f;
  }
};

class secretStoreTrustDataSource final : public framework::DataSource {
 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    // The provider's own name comes first: "zerv" gives "zerv_secret_store_trust".
    resp.typeName = req.providerTypeName + "_secret_store_trust";
  }

  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    // The store and region references are required inputs; the remaining attributes are computed
    // and filled in by Read.
    resp.schema = schema::Schema{
        .description = "What a Zerv secret store has to trust so that a region reads from it without a credential.",
        .markdownDescription =
            "What a secret store (`zerv_secret_store`) has to trust so that a region reads from it without a "
            "credential: the region cluster's service account issuer and its keys, the service account that Zerv "
            "names in the region's project namespace, and the subject and audience of its tokens. Feed these "
            "values into the store's own configuration: a Vault or OpenBao Kubernetes or JWT auth role, an AWS IAM "
            "OIDC provider with a role trust policy, a GCP workload identity pool provider, or an Azure federated "
            "credential. Needs the permission `secret_stores.view`.",
        .attributes = {
            schema::String("store_id").required().markdownDescription(
                "Store id (`zerv_secret_store.<name>.id`) or name."),
            schema::String("region_id").required().markdownDescription("Region id (`data.zerv_region`)."),
            schema::String("region_name").computed().markdownDescription("Region name."),
            schema::String("issuer").computed().markdownDescription("The cluster's service account issuer URL."),
            schema::String("jwks_uri").computed().markdownDescription("URL of the issuer's keys (JWKS)."),
            schema::String("jwks").computed().markdownDescription("The issuer's keys as a JWKS document (JSON)."),
            schema::List("pem_keys", types::StringType())
                .computed()
                .markdownDescription("The issuer's public keys as PEM (Vault's `jwt_validation_pubkeys`)."),
            schema::Bool("publicly_reachable")
                .computed()
                .markdownDescription("Whether a cloud provider could fetch the issuer's discovery document (a hint; "
                                     "the provider decides). When false, give the keys to the store instead of the "
                                     "issuer URL."),
            schema::String("namespace").computed().markdownDescription("The region's project namespace."),
            schema::String("service_account")
                .computed()
                .markdownDescription("The service account the store logs in with (the store's `kubernetes_name`)."),
            schema::String("subject").computed().markdownDescription(
                "Subject of its tokens: `system:serviceaccount:<namespace>:<service account>`."),
            schema::String("audience").computed().markdownDescription(
                "Audience of its tokens (null for Vault's Kubernetes auth)."),
            schema::String("eso_status")
                .computed()
                .markdownDescription("External Secrets Operator in the region: `ready`, `not_installed`, "
                                     "`installing`, `uninstalling` or `error`."),
        }};
  }

  void Configure(const base::Context&, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    // Problems with the provider data go to the diagnostics; Read checks the client again before
    // using it.
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    // Must come before client_ is dereferenced below.
    if (notConfigured(client_, resp.diagnostics)) return;
    secretStoreTrustModel m;
    // Reads the configuration into the same model that is later written to state, so store_id
    // stays as the user wrote it, even when it is a name.
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    const zerv::Client& api = *client_->API;
    const std::string ref = m.StoreID.valueString(), region = m.RegionID.valueString();

    // Stays equal to ref when the reference has the form of an ID; the fallback below uses that to
    // tell that no name lookup has replaced it.
    std::string storeID = ref;
    // A reference such as "vault" does not have the form of a ULID, so it is looked up by name
    // first. One that has the form is tried directly as an ID, which saves a request.
    if (!zerv::LooksLikeULID(ref)) {
      auto store = zerv::FindSecretStore(api, ctx, ref);
      if (!store) return apiError(resp.diagnostics, "Secret store lookup failed", store.error());
      storeID = store->ID;
    }
    auto trust = zerv::GetSecretStoreTrust(api, ctx, storeID, region);
    // Runs after any failure of the direct attempt, whatever its cause. A reference already
    // resolved by name is not looked up a second time.
    if (!trust && storeID == ref) {
      // A store may be named like an ID (26 lower-case letters and digits): such a reference that is no
      // store's ID names the store it is the name of.
      if (auto store = zerv::FindSecretStore(api, ctx, ref); store && store->ID != ref) {
        trust = zerv::GetSecretStoreTrust(api, ctx, store->ID, region);
      }
    }
    if (!trust) return apiError(resp.diagnostics, "Read secret store trust failed", trust.error());

    // Values the API may leave empty become null, so a configuration can test for their absence.
    // Issuer, namespace, service account and subject are stored as they come, even when empty.
    m.RegionName = nullIfEmpty(trust->Region.Name);
    m.Issuer = types::StringValue(trust->Issuer);
    m.JWKSURI = nullIfEmpty(trust->JWKSURI);
    // The document is kept as raw JSON text. Both no text and the JSON literal null mean that
    // there are no keys, so neither reaches the state as a string.
    m.JWKS = trust->JWKS.text.empty() || trust->JWKS.text == "null" ? types::StringNull()
                                                                      : types::StringValue(trust->JWKS.text);
    // An absent list becomes null, while a list that is present but empty stays an empty list. The
    // null needs its element type spelled out.
    m.PEMKeys = trust->PEMKeys ? types::ListValueFrom(types::StringType(), *trust->PEMKeys, resp.diagnostics)
                               : types::ListNull(types::StringType());
    m.PubliclyReachable = types::BoolValue(trust->PubliclyReachable);
    m.Namespace = types::StringValue(trust->Namespace);
    m.ServiceAccount = types::StringValue(trust->ServiceAccount);
    m.Subject = types::StringValue(trust->Subject);
    m.Audience = nullIfEmpty(trust->Audience);
    m.ESOStatus = nullIfEmpty(trust->ESOStatus);
    // Writes all attributes at once, inputs included.
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  // Set by Configure and read by Read, so Configure has to run first.
  ClientPtr client_;
};

}  // namespace

// Defined outside the unnamed namespace so that it matches the declaration at the top. Each call
// returns a new instance without a client.
std::unique_ptr<framework::DataSource> NewSecretStoreTrustDataSource() {
  return std::make_unique<secretStoreTrustDataSource>();
}

namespace {
// The constant exists for its initialiser: the call registers the factory during static
// initialisation, before anything calls the data source.
const bool registeredSecretStoreTrustDataSource = registerDataSource("secret_store_trust_data_source", NewSecretStoreTrustDataSource);
}  // namespace

}  // namespace provider
