/*
 * Translates a project's global placement between the Terraform `global` block and the API's
 * types, and decides whether a change updates the project or replaces it. A configured block is
 * read into plain settings, which are checked against region_id and later compared with the
 * platform's placement to get a minimal update; the platform's answer is turned back into a block
 * for state. Replacement is decided in two steps: a plan modifier marks it from configuration and
 * state alone, and keepGlobalProject can withdraw the mark after asking the platform.
 */
#include "internal/provider/project_global.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "cli/pkg/zerv/projects.hpp"
#include "internal/framework/validator.hpp"

namespace provider {

namespace fw = framework;
using fw::Path;
using fw::Type;
using fw::Value;

// Pairs attribute names with members. The names and their types have to agree with
// globalAttrTypes, globalSchema and the object built in globalValue, so an attribute added here
// has to be added there too.
const fw::Fields<globalModel>& globalModel::fields() {
  using M = globalModel;
  static const fw::Fields<M> f{{"regions", &M::Regions},
                               {"mode", &M::Mode},
                               {"failover", &M::Failover},
                               {"failover_after_seconds", &M::FailoverAfterSeconds},
                               {"hostname", &M::Hostname},
                               {"bindings", &M::Bindings}};
  return f;
}
// The same pairing for one entry of `bindings`; its names have to agree with
// globalBindingAttrTypes and the nested list in globalSchema.
const fw::Fields<globalBindingModel>& globalBindingModel::fields() {
  using M = globalBindingModel;
  static const fw::Fields<M> f{{"binding_id", &M::BindingID},
                               {"name", &M::Name},
                               {"type", &M::Type},
                               {"access", &M::Access},
                               {"home_region_id", &M::HomeRegionID}};
  return f;
}

const types::AttrTypes& globalBindingAttrTypes() {
  static const types::AttrTypes t{{"binding_id", types::StringType()},
                                  {"name", types::StringType()},
                                  {"type", types::StringType()},
                                  {"access", types::StringType()},
                                  {"home_region_id", types::StringType()}};
  return t;
}
// A static inside a function is built on the first call. That makes it fine for this table to call
// globalBindingAttrTypes while it is being built, whatever the order in which source files are
// initialised.
const types::AttrTypes& globalAttrTypes() {
  static const types::AttrTypes t{{"regions", types::ListType(types::StringType())},
                                  {"mode", types::StringType()},
                                  {"failover", types::StringType()},
                                  {"failover_after_seconds", types::Int64Type()},
                                  {"hostname", types::StringType()},
                                  {"bindings", types::ListType(types::ObjectType(globalBindingAttrTypes()))}};
  return t;
}

namespace {

// Asks for replacement from the request alone, without an API call. It can therefore mark a
// project that is already global, which keepGlobalProject corrects afterwards.
class placementReplace final : public fw::planmodifier::Object {
 public:
  std::string description() const override {
    return "a regional project that gets a global block is created again as a global project";
  }
  // Three conditions must hold together. A create has no prior state and nothing to replace; a
  // block left out of the configuration is null and asks for no change; a block already in state
  // is updated in place. An unknown configured block is not null, so it counts as one being added.
  void planModify(const fw::planmodifier::ObjectRequest& req, fw::planmodifier::ObjectResponse& resp) const override {
    // A null prior `global` is a regional project, or a global one whose placement read found nothing
    // (keepGlobalProject tells them apart); a global project keeps a block it had in state even when a
    // later read of its placement finds nothing.
    if (req.hasPriorState() && !req.configValue.isNull() && req.stateValue.isNull()) resp.requiresReplace = true;
  }
};

// Lets a conversion go on where a null or unknown value has no counterpart in the target: it
// becomes an empty value instead of an error.
constexpr fw::types::ObjectAsOptions kAsEmpty{.unhandledNullAsEmpty = true, .unhandledUnknownAsEmpty = true};

}  // namespace

fw::planmodifier::Ptr globalPlacementReplace() { return std::make_shared<placementReplace>(); }

namespace {
// Whether the platform reports the project as global; none where it cannot be asked or the project read.
std::optional<bool> reportedGlobal(const base::Context& ctx, const ClientPtr& client, const std::string& projectID) {
  // The client pointer is tested before its API member is read. None means "not known" and must
  // not be taken for "regional", since the two callers below treat it differently.
  if (!client || !client->API || projectID.empty()) return std::nullopt;
  auto p = zerv::GetProject(*client->API, ctx, projectID);
  // A failed read gives none, whatever the cause, and the error is dropped without a diagnostic.
  if (!p) return std::nullopt;
  return zerv::IsGlobal(*p);
}
}  // namespace

// Takes only the `global` path off the list. Other paths stay, so a project that must be replaced
// for another reason still is.
void keepGlobalProject(const base::Context& ctx, const ClientPtr& client, const std::string& projectID,
                       std::vector<fw::Path>& requiresReplace) {
  auto at = std::find(requiresReplace.begin(), requiresReplace.end(), fw::Path::Root("global"));
  // The platform is asked only when the path is on the list. An empty optional does not equal
  // true, so without an answer the replacement stands.
  if (at != requiresReplace.end() && reportedGlobal(ctx, client, projectID) == true) requiresReplace.erase(at);
}

// Leans towards true: an unknown ID gives true without a request, and so does a platform that
// cannot be asked. False needs a successful read that reports a project that is not global.
bool mayBeGlobalProject(const base::Context& ctx, const ClientPtr& client, const types::String& projectID) {
  return !known(projectID) || reportedGlobal(ctx, client, projectID.valueString()).value_or(true);
}

fw::schema::Attribute globalSchema() {
  namespace schema = fw::schema;
  // UseStateForUnknown plans the prior state's value for a computed attribute the configuration
  // leaves out, so that an unrelated change does not show it as "known after apply".
  auto keep = [] { return fw::planmodifier::UseStateForUnknown(); };
  // Among the block's own attributes, `bindings` is the one computed without keep(), so its value
  // in state is not carried into the plan at that level. The validators on `regions` look at the
  // list alone; that region_id is in it needs a second attribute and is checked in validateGlobal.
  // On the block itself, the replacement modifier reads configuration and state, not the planned
  // value that keep() may fill.
  return schema::SingleNested(
             "global",
             {
                 schema::List("regions", types::StringType())
                     .required()
                     .markdownDescription("Region IDs in failover order, the primary region (`region_id`) among them. "
                                          "A region left out of the list has its copy removed; a region added gets "
                                          "the active version.")
                     .validators(fw::listvalidator::SizeBetween(2, 8), fw::listvalidator::UniqueValues()),
                 schema::String("mode")
                     .optional()
                     .computed()
                     .markdownDescription("`ha` (DNS answers the primary while it is healthy; the default) or "
                                          "`proximity` (the healthy region closest to the client).")
                     .validators(fw::stringvalidator::OneOf({"ha", "proximity"}))
                     .planModifiers(keep()),
                 schema::String("failover")
                     .optional()
                     .computed()
                     .markdownDescription("`automatic` (the platform moves the primary when its health check keeps "
                                          "failing; the default) or `manual`.")
                     .validators(fw::stringvalidator::OneOf({"automatic", "manual"}))
                     .planModifiers(keep()),
                 schema::Int64("failover_after_seconds")
                     .computed()
                     .markdownDescription("How long the primary's health check fails before an automatic failover, "
                                          "in seconds.")
                     .planModifiers(keep()),
                 schema::String("hostname")
                     .computed()
                     .markdownDescription("The global host name; empty while the platform has no base domain.")
                     .planModifiers(keep()),
                 schema::ListNested("bindings",
                                    {
                                        schema::String("binding_id").computed().markdownDescription("The binding's ID."),
                                        schema::String("name").computed().markdownDescription("The binding's name."),
                                        schema::String("type").computed().markdownDescription(
                                            "The binding's type, e.g. `postgres`."),
                                        schema::String("access").computed().markdownDescription(
                                            "`direct`, `link` or `replicas`."),
                                        schema::String("home_region_id")
                                            .computed()
                                            .markdownDescription("The region its data lives in."),
                                    })
                     .computed()
                     .markdownDescription("How the project's bindings are reached from every region."),
             })
      .optional()
      .computed()
      .markdownDescription("The project runs in every region of `regions` behind one host name; `region_id` is the "
                           "primary region. Adding `global` to a regional project replaces it; left out, a global "
                           "project stays unchanged. The regions need the platform's global DNS.")
      .planModifiers(keep(), globalPlacementReplace());
}

// The settings are none for a null or unknown block. The flag tells whether the region list is
// complete: regions ["a", unknown] give the settings {"a"} and false, so a caller can tell a short
// list from one still being resolved.
std::pair<std::optional<globalSettings>, bool> globalConfigured(const types::Object& global, fw::Diagnostics& diags) {
  if (!known(global)) return {std::nullopt, false};
  globalModel m;
  diags.append(global.as(m, kAsEmpty));
  globalSettings s;
  bool allKnown = true;
  if (known(m.Regions)) {
    for (const Value& e : m.Regions.elements()) {
      // The kind is tested before asString, and an element that fails either test is left out of
      // the list and clears the flag.
      if (e.isKnown() && e.type().kind() == fw::TypeKind::String) s.regions.push_back(e.asString());
      else allKnown = false;
    }
  } else {
    allKnown = false;
  }
  // An unknown or null mode or failover stays an empty string, which globalUpdate reads as "not
  // set", and does not clear the flag.
  if (known(m.Mode)) s.mode = m.Mode.valueString();
  if (known(m.Failover)) s.failover = m.Failover.valueString();
  return {std::move(s), allKnown};
}

void validateGlobal(const types::Object& global, const types::String& regionID, fw::Diagnostics& diags) {
  auto [settings, allKnown] = globalConfigured(global, diags);
  // Stays silent until both sides are known. With regions ["a", unknown] and region_id "b", the
  // unknown element may turn out to be "b", so an error now could be wrong.
  if (!settings || !allKnown || !known(regionID)) return;
  for (const auto& r : settings->regions)
    if (r == regionID.valueString()) return;
  // Reached only when the loop found no match, an empty region list included.
  diags.addAttributeError(Path::Root("global").attribute("regions"), "region_id missing from global.regions",
                          "The primary region (region_id) must be one of the global project's regions.");
}

// Fills only the fields that differ from the platform's placement; applyProjectExtras sends no
// request when none is set. For regions [a, b] and primary a against a platform with [b, a],
// primary a and the same modes, only RegionIDs is set.
zerv::GlobalUpdateInput globalUpdate(const globalSettings* s, const std::string& primary,
                                     const zerv::ProjectGlobal* p) {
  zerv::GlobalUpdateInput in;
  // Without a configured block nothing is sent, not even a changed primary region.
  if (!s || !p) return in;
  // An empty setting means the configuration left it out, so the platform's value stays in force
  // rather than being cleared.
  if (!s->mode.empty() && s->mode != p->Mode) in.Mode = s->mode;
  if (!s->failover.empty() && s->failover != p->Failover) in.Failover = s->failover;
  std::vector<std::string> platformRegions;
  for (const auto& r : p->Regions) platformRegions.push_back(r.RegionID);
  // The comparison depends on order because the list is the failover order. When it differs, the
  // whole configured list is sent, not just the regions added or removed.
  if (!s->regions.empty() && s->regions != platformRegions) in.RegionIDs = s->regions;
  // Compared on its own, apart from the list. If a failover moved the primary from a to b while
  // region_id is still a, the next update asks for a again.
  if (!primary.empty() && primary != p->PrimaryRegionID) in.PrimaryRegionID = primary;
  return in;
}

// The reverse of globalConfigured, for values that go into state. No placement gives a null block,
// whereas a placement without bindings gives a known block with an empty list.
types::Object globalValue(const zerv::ProjectGlobal* g, fw::Diagnostics& diags) {
  if (!g) return types::ObjectNull(globalAttrTypes());
  Value::Elements regions, bindings;
  for (const auto& r : g->Regions) regions.push_back(Value::StringVal(r.RegionID));
  // Used for the entries and for the list around them, so that the list has its element type even
  // when it holds no entry.
  Type bindingType = types::ObjectType(globalBindingAttrTypes());
  for (const auto& b : g->Bindings)
    bindings.push_back(Value::ObjectVal(
        bindingType, {{"binding_id", Value::StringVal(b.BindingID)},
                      {"name", Value::StringVal(b.Name)},
                      {"type", Value::StringVal(b.Type)},
                      {"access", Value::StringVal(b.Access)},
                      {"home_region_id",
                       b.HomeRegionID.empty() ? Value::Null(Type::String()) : Value::StringVal(b.HomeRegionID)}}));
  // An empty mode or failover is written as the default the schema documents, `ha` or `automatic`.
  // An empty host name stays an empty string, as its description says, while a binding without a
  // home region gets null there.
  return types::ObjectValue(globalAttrTypes(),
                            {{"regions", Value::ListVal(Type::String(), std::move(regions))},
                             {"mode", Value::StringVal(g->Mode.empty() ? "ha" : g->Mode)},
                             {"failover", Value::StringVal(g->Failover.empty() ? "automatic" : g->Failover)},
                             {"failover_after_seconds", Value::NumberIntVal(g->FailoverAfterSeconds)},
                             {"hostname", Value::StringVal(g->Hostname)},
                             {"bindings", Value::ListVal(bindingType, std::move(bindings))}},
                            diags);
}

}  // namespace provider
