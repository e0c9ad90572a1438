// zerv_api_consumer: a consumer of the API product (a customer calling a gateway's API), known by its
// API keys on key routes or by its JWT subject on JWT routes.
#include "internal/provider/api_consumer_resource.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>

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

// Manages API consumers by translating between the framework's plan and state and the API client.
// Configure has to supply the client first; the operations stop with a diagnostic without it. They
// load plan or state into the model through this name table, call the API, merge the reply into
// the same model with fromAPI and write it back as the new state. The merge reads the model's
// earlier email and metadata, so it must run on a loaded model. The names here match the schema's
// attributes, and a new attribute needs an entry in both.
const framework::Fields<apiConsumerModel>& apiConsumerModel::fields() {
  using M = apiConsumerModel;
  static const framework::Fields<M> f{
      {"id", &M::ID},
      {"gateway_id", &M::GatewayID},
      {"name", &M::Name},
      {"email", &M::Email},
      {"external_id", &M::ExternalID},
      {"jwt_subject", &M::JWTSubject},
      {"plan_id", &M::PlanID},
      {"status", &M::Status},
      {"metadata", &M::Metadata},
  };
  return f;
}

namespace {

// Null and unknown both become the empty text, which Create passes on for attributes left out.
// fromAPI goes the other way and turns empty optional texts into nulls.
std::string textOf(const types::String& v) { return known(v) ? v.valueString() : std::string(); }

// The configured metadata as the API's map: none for a null or unknown map.
std::optional<std::map<std::string, zerv::Json>> metadataOf(const types::Map& m, framework::Diagnostics& diags) {
  // No map and an empty map stay distinct: a configured empty map returns a map without entries,
  // which Update sends differently from a removed one.
  if (!known(m)) return std::nullopt;
  std::map<std::string, std::string> texts;
  // Conversion errors only go into diags and the function still returns a map, so callers must
  // check hasError before they send it.
  diags.append(m.elementsAs(texts));
  std::map<std::string, zerv::Json> out;
  for (auto& [k, v] : texts) out[k] = std::move(v);
  return out;
}

// Holds nothing between calls but the client; each operation takes its data from the request.
class apiConsumerResource final : public framework::Resource, public framework::ResourceWithImportState {
 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_api_consumer";
  }

  // The plan modifiers here shape what Update sees. A changed gateway_id forces a new consumer, so
  // Update does not send it. id and status keep their state value when the plan would leave them
  // unknown, so removing status from the configuration does not reset a suspended consumer. An
  // email that differs only in letter case keeps the state's spelling and plans no change.
  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    using namespace framework;
    resp.schema = schema::Schema{
        .description = "A consumer of the API product: someone who calls a gateway's API.",
        .markdownDescription =
            "A consumer of the API product: someone who calls a gateway's API, such as a customer, known by its "
            "API keys on key routes (`zerv_api_key`) or by its JWT subject on JWT routes. A consumer belongs to "
            "one gateway or, without `gateway_id`, to the organization, and is then accepted on every gateway "
            "(an organization consumer needs the permission `api_products.manage`). Deleting it deletes its "
            "keys; its usage stays in the reports (`zerv gateway usage`). Import takes the consumer id.",
        .attributes = {
            schema::String("id").computed().markdownDescription("Consumer id.").planModifiers(
                stringplanmodifier::UseStateForUnknown()),
            schema::String("gateway_id")
                .optional()
                .markdownDescription("Gateway id (`zerv_gateway`). Left out: a consumer of the organization, "
                                     "accepted on every gateway. Changing it creates a new consumer (with new keys).")
                .planModifiers(stringplanmodifier::RequiresReplace()),
            schema::String("name").required().markdownDescription("Name, e.g. the customer's.").validators(
                stringvalidator::LengthBetween(1, 120)),
            schema::String("email")
                .optional()
                .markdownDescription("Contact address (shown only to those who may manage the consumer).")
                .validators(stringvalidator::LengthBetween(3, 255),
                            stringvalidator::RegexMatches(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)", "must be an e-mail address"))
                .planModifiers(keepStateWhenSame(sameFold, "The same address in another letter case is no change.")),
            schema::String("external_id")
                .optional()
                .markdownDescription("The consumer's id in your own systems (the invoicing system's customer "
                                     "number): in the usage, the usage events and the `X-Zerv-Consumer-External` "
                                     "header.")
                .validators(stringvalidator::LengthBetween(1, 191)),
            schema::String("jwt_subject")
                .optional()
                .markdownDescription("JWT routes: the claim value that names this consumer (unique among the "
                                     "consumers a gateway accepts).")
                .validators(stringvalidator::LengthBetween(1, 191)),
            schema::String("plan_id").optional().markdownDescription(
                "Its plan (`zerv_api_plan`): one of the gateway's or of the organization's (an organization "
                "consumer: only the organization's). Left out: no limits beyond the gateway's IP rate limit."),
            schema::String("status")
                .optional()
                .computed()
                .markdownDescription("`active` or `suspended` (every key gets 403 `consumer_suspended`). Left out: "
                                     "kept as it is (a new consumer is `active`).")
                .validators(stringvalidator::OneOf({"active", "suspended"}))
                .planModifiers(stringplanmodifier::UseStateForUnknown()),
            schema::Map("metadata", types::StringType())
                .optional()
                .markdownDescription("Up to 50 key / value pairs of your own.")
                .validators(mapvalidator::SizeAtMost(50)),
        }};
  }

  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  // Sends the whole plan and stores the reply. The state is written only once the API has returned
  // a consumer with an id.
  void Create(const base::Context& ctx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiConsumerModel plan;
    resp.diagnostics.append(req.plan.get(plan));
    if (resp.diagnostics.hasError()) return;
    zerv::APIConsumerInput in{.GatewayID = textOf(plan.GatewayID),
                              .Name = textOf(plan.Name),
                              .Email = textOf(plan.Email),
                              .ExternalID = textOf(plan.ExternalID),
                              .JWTSubject = textOf(plan.JWTSubject),
                              .PlanID = textOf(plan.PlanID),
                              .Status = textOf(plan.Status)};
    // Metadata is assigned only when the plan has a map, so a map left out keeps the input's
    // default.
    if (auto md = metadataOf(plan.Metadata, resp.diagnostics)) in.Metadata = std::move(*md);
    // Checked again because metadataOf may have added errors. Stopping here means that no consumer
    // is created from half-converted metadata.
    if (resp.diagnostics.hasError()) return;
    auto c = zerv::CreateAPIConsumer(*client_->API, ctx, in);
    if (!c) return apiError(resp.diagnostics, "Create API consumer failed", c.error(), Operation::Create);
    // Read, Update and Delete address the consumer by its id, so a state without one could not be
    // used later.
    if (c->ID.empty()) return missingID(resp.diagnostics, "Create API consumer failed", "consumer");
    plan.fromAPI(*c, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(plan));
  }

  // Refreshes the state from the API. Only a consumer that is gone is removed from the state;
  // other failures are reported and leave it in place, so that a passing error does not lead to a
  // second consumer being created.
  void Read(const base::Context& ctx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiConsumerModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto c = zerv::GetAPIConsumer(*client_->API, ctx, m.ID.valueString());
    if (!c) {
      // The client reads every 404 as an API without the API product; the 404 underneath is the gone
      // consumer.
      if (zerv::IsNotFound(c.error())) return resp.state.removeResource();
      return apiError(resp.diagnostics, "Read API consumer failed", c.error());
    }
    if (c->ID.empty()) return missingID(resp.diagnostics, "Read API consumer failed", "consumer");
    // m still holds the old state here, which fromAPI needs for comparing email and metadata.
    m.fromAPI(*c, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

  // Sends only what differs between plan and state, addressed by the id in the state.
  void Update(const base::Context& ctx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiConsumerModel plan, state;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.state.get(state));
    if (resp.diagnostics.hasError()) return;
    zerv::APIProductFields fields;
    // Pairs API field names with model members so that one loop handles the optional texts and the
    // name. status and metadata follow separately, because they treat a missing value differently.
    const std::pair<const char*, types::String apiConsumerModel::*> texts[] = {
        {"name", &apiConsumerModel::Name},
        {"email", &apiConsumerModel::Email},
        {"external_id", &apiConsumerModel::ExternalID},
        {"jwt_subject", &apiConsumerModel::JWTSubject},
        {"plan_id", &apiConsumerModel::PlanID}};
    for (const auto& [key, member] : texts) {
      const types::String& p = plan.*member;
      if (p == state.*member) continue;
      // A value that was removed or is empty goes out as JSON null, not left out of the request.
      // With plan_id p1 in the state and none in the plan, the request has plan_id null; without
      // the entry the API would not be told of the removal.
      fields[key] = known(p) && !p.valueString().empty() ? zerv::Json(p.valueString()) : zerv::Json(nullptr);
    }
    // Unlike the texts above, status is not sent as null: left out means kept as it is, so only a
    // known and different value goes out.
    if (known(plan.Status) && plan.Status != state.Status) fields["status"] = plan.Status.valueString();
    if (plan.Metadata != state.Metadata) {
      auto md = metadataOf(plan.Metadata, resp.diagnostics);
      // A changed map is sent whole, not as single added or removed keys, and a removed map as
      // null.
      fields["metadata"] = md ? zerv::jsonBody(*md) : zerv::Json(nullptr);
    }
    // Catches conversion errors from the metadata before anything is sent.
    if (resp.diagnostics.hasError()) return;
    auto c = zerv::UpdateAPIConsumer(*client_->API, ctx, state.ID.valueString(), fields);
    if (!c) return apiError(resp.diagnostics, "Update API consumer failed", c.error());
    if (c->ID.empty()) return missingID(resp.diagnostics, "Update API consumer failed", "consumer");
    plan.ID = state.ID;
    plan.fromAPI(*c, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(plan));
  }

  void Delete(const base::Context& ctx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    apiConsumerModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    base::Error err = zerv::DeleteAPIConsumer(*client_->API, ctx, m.ID.valueString());
    // A consumer that is already gone counts as deleted, so a repeated destroy or one after a
    // deletion elsewhere succeeds.
    if (err && !zerv::IsNotFound(err)) apiError(resp.diagnostics, "Delete API consumer failed", err);
  }

  // Looks the consumer up by the given id and fills the whole state from the reply. A missing
  // consumer is an error here, unlike in Read, because there is no state to drop and the user
  // named the id.
  void ImportState(const base::Context& ctx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    auto c = zerv::GetAPIConsumer(*client_->API, ctx, req.id);
    if (!c) return apiError(resp.diagnostics, "Import API consumer failed", c.error());
    if (c->ID.empty()) return missingID(resp.diagnostics, "Import API consumer failed", "consumer");
    // The model starts without earlier values, so the email is taken as the API spells it, or is
    // null when the API does not show it.
    apiConsumerModel m;
    m.fromAPI(*c, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

 private:
  // Set by Configure; the operations check it through notConfigured before they use it.
  ClientPtr client_;
};

// The initializer runs during static initialization and is there for its effect, the registration;
// the constant only gives it a place to run. registerResource therefore must not depend on globals
// of other source files being initialized already.
const bool registeredApiConsumerResource = registerResource("api_consumer_resource", NewAPIConsumerResource);

}  // namespace

// Copies an API reply into the model. Most fields are overwritten, but Email and Metadata are
// first read, so callers load the plan or state into the model beforehand.
void apiConsumerModel::fromAPI(const zerv::APIConsumer& c, framework::Diagnostics& diags) {
  ID = types::StringValue(c.ID);
  Name = types::StringValue(c.Name);
  Status = types::StringValue(c.Status);
  // The API gives an empty text for a consumer without a gateway, while the configuration has
  // null. Storing the empty text would show up as a change, and for gateway_id that would mean a
  // replacement.
  GatewayID = nullIfEmpty(c.GatewayID);
  // An address in another letter case is the same address; a caller who may not manage the consumer is
  // not shown it, which is no change either.
  const bool sameEmail = known(Email) && (sameFold(Email.valueString(), c.Email) || (c.Email.empty() && !c.CanManage));
  if (!sameEmail) Email = nullIfEmpty(c.Email);
  ExternalID = nullIfEmpty(c.ExternalID);
  JWTSubject = nullIfEmpty(c.JWTSubject);
  PlanID = nullIfEmpty(c.PlanID);
  // The map held so far goes in along with the reply's, so Metadata must not be cleared before
  // this call.
  Metadata = metadataMap(c.Metadata, Metadata, diags);
}

// Each call makes a separate instance, which needs its own Configure before use.
std::unique_ptr<framework::Resource> NewAPIConsumerResource() { return std::make_unique<apiConsumerResource>(); }

}  // namespace provider
