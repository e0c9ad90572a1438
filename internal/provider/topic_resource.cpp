// Resource zerv_topic: a fan-out topic. An event published to it reaches every project with a topic
// trigger on it; only the description changes in place.
#include "internal/provider/topic_resource.hpp"

#include <memory>
#include <string>

#include "cli/pkg/zerv/errors.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/provider.hpp"

namespace provider {

using framework::Path;
namespace schema = framework::schema;
namespace res = framework::resource;

const framework::Fields<topicModel>& topicModel::fields() {
  using M = topicModel;
  static const framework::Fields<M> f{
      {"id", &M::ID},
      {"name", &M::Name},
      {"region_id", &M::RegionID},
      {"description", &M::Description},
      {"stream", &M::Stream},
  };
  return f;
}

void topicModel::fromAPI(const zerv::Topic& t) {
  ID = types::StringValue(t.ID);
  Name = types::StringValue(t.Name);
  RegionID = types::StringValue(t.RegionID);
  if (!t.Description.empty() || !Description.isNull()) Description = types::StringValue(t.Description);
  Stream = nullIfEmpty(t.Stream);
}

namespace {

const char* kTopicNamePattern = "^[A-Za-z0-9][A-Za-z0-9._-]{0,99}$";

bool topicGone(const base::Error& err) { return base::as<zerv::NotFoundError>(err) != nullptr; }

class topicResource final : public framework::Resource, public framework::ResourceWithImportState {
 public:
  void Metadata(const base::Context&, const res::MetadataRequest& req, res::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_topic";
  }

  void Schema(const base::Context&, const res::SchemaRequest&, res::SchemaResponse& resp) override {
    using namespace framework;
    resp.schema = schema::Schema{
        .description = "A fan-out topic of the organisation: a named event stream in one region.",
        .markdownDescription =
            "A fan-out topic of the organisation: a named event stream in one region, whose name is unique in "
            "the organisation. An event published to it reaches every project with a `topic` trigger on it; the "
            "region must offer Redis. Only the description changes in place. A topic that triggers still "
            "subscribe to cannot be deleted. Import with the topic's name or ID.",
        .attributes = {
            schema::String("id")
                .computed()
                .markdownDescription("The topic's ID.")
                .planModifiers(stringplanmodifier::UseStateForUnknown()),
            schema::String("name")
                .required()
                .markdownDescription("The topic's name, unique in the organisation.")
                .validators(stringvalidator::RegexMatches(kTopicNamePattern,
                                                          "must start with a letter or digit and contain letters, "
                                                          "digits, dots, underscores or dashes (at most 100)"))
                .planModifiers(stringplanmodifier::RequiresReplace()),
            schema::String("region_id")
                .required()
                .markdownDescription("The region whose Redis carries the topic.")
                .planModifiers(stringplanmodifier::RequiresReplace()),
            schema::String("description")
                .optional()
                .markdownDescription("What the topic carries.")
                .validators(stringvalidator::LengthAtMost(500)),
            schema::String("stream")
                .computed()
                .markdownDescription("The topic's Redis stream.")
                .planModifiers(stringplanmodifier::UseStateForUnknown()),
        }};
  }

  void Configure(const base::Context&, const res::ConfigureRequest& req, res::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void Create(const base::Context& ctx, const res::CreateRequest& req, res::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    topicModel plan;
    resp.diagnostics.append(req.plan.get(plan));
    if (resp.diagnostics.hasError()) return;
    auto t = zerv::CreateTopic(*client_->API, ctx, plan.Name.valueString(), plan.RegionID.valueString(),
                               plan.Description.valueString());
    if (!t) return apiError(resp.diagnostics, "Create topic failed", t.error(), Operation::Create);
    if (t->ID.empty()) return missingID(resp.diagnostics, "Create topic failed", "topic");
    plan.fromAPI(*t);
    resp.diagnostics.append(resp.state.set(plan));
  }

  void Read(const base::Context& ctx, const res::ReadRequest& req, res::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    topicModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto t = zerv::GetTopic(*client_->API, ctx, m.ID.valueString());
    if (!t) {
      if (topicGone(t.error())) return resp.state.removeResource();
      return apiError(resp.diagnostics, "Read topic failed", t.error());
    }
    m.fromAPI(*t);
    resp.diagnostics.append(resp.state.set(m));
  }

  // The description is the only setting that changes in place.
  void Update(const base::Context& ctx, const res::UpdateRequest& req, res::UpdateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    topicModel plan, prior;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.state.get(prior));
    if (resp.diagnostics.hasError()) return;
    auto t = zerv::UpdateTopicDescription(*client_->API, ctx, prior.ID.valueString(), plan.Description.valueString());
    if (!t) return apiError(resp.diagnostics, "Update topic failed", t.error());
    plan.fromAPI(*t);
    resp.diagnostics.append(resp.state.set(plan));
  }

  void Delete(const base::Context& ctx, const res::DeleteRequest& req, res::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    topicModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    base::Error err = zerv::DeleteTopic(*client_->API, ctx, m.ID.valueString());
    if (err && !topicGone(err)) apiError(resp.diagnostics, "Delete topic failed", err);
  }

  void ImportState(const base::Context& ctx, const res::ImportStateRequest& req,
                   res::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    auto t = zerv::GetTopic(*client_->API, ctx, req.id);
    if (!t) return apiError(resp.diagnostics, "Import topic failed", t.error());
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue(t->ID)));
  }

 private:
  ClientPtr client_;
};

const bool registeredTopicResource = registerResource("topic_resource", NewTopicResource);

}  // namespace

std::unique_ptr<framework::Resource> NewTopicResource() { return std::make_unique<topicResource>(); }

}  // namespace provider
