/*
 * Implements a small Terraform provider whose resources live in a local store instead of behind a
 * real API, so that the framework can be exercised through a complete provider. Configuring it
 * builds one Store, in a folder or in memory, and hands the same pointer to the resources and the
 * data source, which refuse to work while they have none. A thing travels from the plan into
 * thingModel, through toRemote into the store as JSON, and back through fromRemote on each read.
 * Its write-only secret takes another way: it is read from the configuration, kept only as a
 * digest, and rewritten when its version differs from the one in private state. Names with certain
 * prefixes make a create wait or fail, or block a destroy.
 */
#include "tests/e2e/testprovider/fwtest_provider.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/pkg/base/text.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/validator.hpp"

namespace fwtest {
namespace {

using namespace framework;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// The "remote" side: objects by id, in a folder or in memory.

class Store {
 public:
  // An empty folder selects the in-memory map; each method below branches on that.
  explicit Store(std::string dir) : dir_(std::move(dir)) {}

  // Gives nothing both for an object that does not exist and for a file that is not valid JSON;
  // callers treat the two alike, as an object that is gone.
  std::optional<json> get(const std::string& id) {
    std::lock_guard lock(mu_);
    if (dir_.empty()) {
      auto it = memory().find(id);
      if (it == memory().end()) return std::nullopt;
      return it->second;
    }
    std::ifstream in(file(id));
    if (!in) return std::nullopt;
    // The last argument turns parse exceptions off; broken input then comes back as a discarded
    // value, checked on the next line.
    json j = json::parse(in, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  }
  // Replaces the whole object, so callers have to pass all of it, not only what changed. In folder
  // mode the folder must exist already, since opening the file does not create it.
  void put(const std::string& id, const json& j) {
    std::lock_guard lock(mu_);
    if (dir_.empty()) {
      memory()[id] = j;
      return;
    }
    // The temporary stream is flushed and closed at the end of this statement, still under the
    // lock, so the next get() on this Store reads the complete file.
    std::ofstream(file(id)) << j.dump();
  }
  // Erasing an id that is not there is no error in either mode, so a delete can be repeated.
  void erase(const std::string& id) {
    std::lock_guard lock(mu_);
    if (dir_.empty()) {
      memory().erase(id);
      return;
    }
    std::error_code ec;
    std::filesystem::remove(file(id), ec);
  }
  // Goes through all objects, as they are kept by id only. The copies are collected under the lock
  // and searched after it is released. When several objects have the name, the first one met wins:
  // the lowest id in memory, an unspecified one in a folder. An object without a name counts as
  // having an empty one.
  std::optional<json> findByName(const std::string& name) {
    std::vector<json> all;
    {
      std::lock_guard lock(mu_);
      if (dir_.empty()) {
        for (const auto& [k, v] : memory()) all.push_back(v);
      } else {
        // With the error code the iterator does not throw for a folder that cannot be opened; it
        // is then at its end and the search finds nothing.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
          std::ifstream in(e.path());
          json j = json::parse(in, nullptr, false);
          if (!j.is_discarded()) all.push_back(j);
        }
      }
    }
    for (auto& j : all)
      if (j.value("name", "") == name) return j;
    return std::nullopt;
  }
  // The process id keeps providers that run at the same time over one folder apart, the counter
  // keeps objects of one process apart. Process 4242 gives t-4242-1, then t-4242-2; the +1 is
  // there because fetch_add returns the value before the addition.
  std::string newID() {
    static std::atomic<unsigned> counter{0};
    return fmt::format("t-{}-{}", static_cast<long>(::getpid()), counter.fetch_add(1) + 1);
  }

 private:
  // Ids are made by newID or given by the user on import: keep them to a safe file name.
  std::string file(const std::string& id) const {
    std::string safe;
    // Turns "a/b" into "a_b", so an id cannot lead out of the folder. The cast is needed because
    // isalnum is undefined for negative char values, which bytes above 127 can be.
    for (char c : id) safe.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_');
    return dir_ + "/" + safe + ".json";
  }
  // One map for the process, not one per Store: configuring the provider again creates a new Store
  // that still sees the objects made before. They are gone when the process ends, so a folder is
  // needed to keep them across runs.
  static std::map<std::string, json>& memory() {
    static std::map<std::string, json> m;
    return m;
  }
  std::string dir_;
  std::mutex mu_;
};

using StorePtr = std::shared_ptr<Store>;

// Stands in for the secret wherever a value has to be stored. Each byte is xored in and the sum
// multiplied, wrapping modulo 2^64, so the same text gives the same digest in each process. The
// result is 16 hex digits, padded with zeros.
std::string digest(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return fmt::format("{:016x}", h);
}

bool storeFrom(const std::any& data, StorePtr& out, Diagnostics& diags) {
  // No data means that the provider is not configured, which is not an error yet: out stays null
  // and the methods that need the store report it through notConfigured().
  if (!data.has_value()) return true;
  // Matches only the exact type StorePtr, which is what FwtestProvider::Configure puts into the
  // response. Handing over another pointer type there would end in the error below.
  if (const auto* p = std::any_cast<StorePtr>(&data)) {
    out = *p;
    return true;
  }
  diags.addError("Unexpected provider data", "The provider handed over data of an unexpected type.");
  return false;
}

// Returns void so that the methods can report and leave in one statement.
void notConfigured(Diagnostics& diags) {
  diags.addError("fwtest provider not configured", "Configure the provider before using its resources.");
}

// ---------------------------------------------------------------------------------------------
// fwtest_thing

struct settingsModel {
  types::String label;
  types::Int64 level;
  types::String ref;
  // Ties attribute names to members for the conversions. A name has to agree with the schema and
  // with settingsAttrTypes(), so a new attribute needs an entry in all three, and in toRemote and
  // fromRemote to survive a read.
  static const Fields<settingsModel>& fields() {
    static const Fields<settingsModel> f{
        {"label", &settingsModel::label}, {"level", &settingsModel::level}, {"ref", &settingsModel::ref}};
    return f;
  }
};

// One element of rules. fromRemote fills it by position, so port has to stay before protocol.
struct ruleModel {
  types::Int64 port;
  types::String protocol;
  static const Fields<ruleModel>& fields() {
    static const Fields<ruleModel> f{{"port", &ruleModel::port}, {"protocol", &ruleModel::protocol}};
    return f;
  }
};

// The whole thing as plan, state and configuration hold it. The wrapper types keep null, unknown
// and a value apart, which plain C++ members could not.
struct thingModel {
  types::String id, name;
  types::Int64 size;
  types::String mode;
  types::Map tags;
  types::List ports;
  types::Float64 amount;
  // Filled only in the configuration. Create and fromRemote set it to null before a model goes to
  // state, since a write-only value must not be stored.
  types::String secretWO;
  types::Int64 secretVersion;
  types::String secretHash, status;
  types::Int64 revision;
  types::Object settings;
  types::List rules;
  types::Set labels;
  types::String zone, legacy;
  types::Map endpoints;
  // Has to name the same attributes as ThingResource::Schema, since whole plans and states are
  // read into and written from this model.
  static const Fields<thingModel>& fields() {
    static const Fields<thingModel> f{
        {"id", &thingModel::id},
        {"name", &thingModel::name},
        {"size", &thingModel::size},
        {"mode", &thingModel::mode},
        {"tags", &thingModel::tags},
        {"ports", &thingModel::ports},
        {"amount", &thingModel::amount},
        {"secret_wo", &thingModel::secretWO},
        {"secret_version", &thingModel::secretVersion},
        {"secret_hash", &thingModel::secretHash},
        {"status", &thingModel::status},
        {"revision", &thingModel::revision},
        {"settings", &thingModel::settings},
        {"rules", &thingModel::rules},
        {"labels", &thingModel::labels},
        {"zone", &thingModel::zone},
        {"legacy", &thingModel::legacy},
        {"endpoints", &thingModel::endpoints},
    };
    return f;
  }
};

// A null object has no members to tell its type from, so ObjectNull and ObjectValueFrom need the
// types spelt out. They have to match the nested schema of settings.
const types::AttrTypes& settingsAttrTypes() {
  static const types::AttrTypes t{
      {"label", types::StringType()}, {"level", types::Int64Type()}, {"ref", types::StringType()}};
  return t;
}
// One value of the endpoints map; the map key is not part of it. Filled by position in fromRemote,
// url before weight.
struct endpointModel {
  types::String url;
  types::Int64 weight;
  static const Fields<endpointModel>& fields() {
    static const Fields<endpointModel> f{{"url", &endpointModel::url}, {"weight", &endpointModel::weight}};
    return f;
  }
};

// Element type of endpoints, needed for the null map as well as for a filled one.
const types::AttrTypes& endpointAttrTypes() {
  static const types::AttrTypes t{{"url", types::StringType()}, {"weight", types::Int64Type()}};
  return t;
}

// Element type of rules, used in the same two ways.
const types::AttrTypes& ruleAttrTypes() {
  static const types::AttrTypes t{{"port", types::Int64Type()}, {"protocol", types::StringType()}};
  return t;
}

// The remote object from a model (only what the "API" keeps; never the secret itself).
json toRemote(const thingModel& m) {
  // Expects a model whose computed values are already filled, as Create and Update do with
  // fillComputed first.
  json j;
  j["id"] = m.id.valueString();
  j["name"] = m.name.valueString();
  j["size"] = m.size.valueInt64();
  j["mode"] = m.mode.valueString();
  // Optional values get a key only when known, and fromRemote reads a missing key as null. A known
  // but empty map is written as {} and comes back empty, so null and empty stay distinct; the same
  // holds for the lists, the set and the endpoints below.
  if (m.tags.isKnown()) {
    json tags = json::object();
    for (const auto& [k, v] : m.tags.elements()) tags[k] = v.asString();
    j["tags"] = tags;
  }
  if (m.ports.isKnown()) {
    json ports = json::array();
    // A number that does not fit an int64 would become 0; the schema's limits of 1 to 65535 keep
    // such values away.
    for (const auto& v : m.ports.elements()) ports.push_back(v.asNumber().toInt64().value_or(0));
    j["ports"] = ports;
  }
  if (m.amount.isKnown()) j["amount"] = m.amount.valueFloat64();
  if (m.secretVersion.isKnown()) j["secret_version"] = m.secretVersion.valueInt64();
  j["secret_hash"] = m.secretHash.valueString();
  j["status"] = m.status.valueString();
  j["revision"] = m.revision.valueInt64();
  if (m.settings.isKnown()) {
    // Goes through the model to reach the members by name; its level and ref have their default or
    // computed value by now.
    settingsModel s;
    (void)m.settings.as(s);
    j["settings"] = {{"label", s.label.valueString()}, {"level", s.level.valueInt64()}, {"ref", s.ref.valueString()}};
  }
  if (m.rules.isKnown()) {
    std::vector<ruleModel> rules;
    (void)m.rules.elementsAs(rules);
    json arr = json::array();
    for (const auto& r : rules) arr.push_back({{"port", r.port.valueInt64()}, {"protocol", r.protocol.valueString()}});
    j["rules"] = arr;
  }
  if (m.labels.isKnown()) {
    json arr = json::array();
    // The set becomes a JSON array; fromRemote builds a set from it again, so the order has no
    // meaning.
    for (const auto& v : m.labels.elements()) arr.push_back(v.asString());
    j["labels"] = arr;
  }
  j["zone"] = m.zone.valueString();
  if (m.legacy.isKnown()) j["legacy"] = m.legacy.valueString();
  if (m.endpoints.isKnown()) {
    // The std::map sorts by key, so the same endpoints give the same JSON whatever order they were
    // configured in.
    std::map<std::string, endpointModel> eps;
    (void)m.endpoints.elementsAs(eps);
    json obj = json::object();
    for (const auto& [k, e] : eps) obj[k] = {{"url", e.url.valueString()}, {"weight", e.weight.valueInt64()}};
    j["endpoints"] = obj;
  }
  return j;
}

// Refreshes a model from the remote object (keeping the write-only secret null).
void fromRemote(const json& j, thingModel& m, Diagnostics& diags) {
  // Each member of the model is assigned, also when the key is missing, so nothing of an earlier
  // content of m is left over. Plain members fall back to an empty text or 0, optional ones to
  // null.
  m.id = types::StringValue(j.value("id", ""));
  m.name = types::StringValue(j.value("name", ""));
  m.size = types::Int64Value(j.value("size", 0));
  m.mode = types::StringValue(j.value("mode", ""));
  if (j.contains("tags")) {
    std::map<std::string, types::String> tags;
    for (auto it = j["tags"].begin(); it != j["tags"].end(); ++it) tags[it.key()] = types::StringValue(it.value());
    m.tags = types::MapValueFrom(types::StringType(), tags, diags);
  } else {
    // The null has to have the element type of the schema, or it would not fit the attribute when
    // state is set.
    m.tags = types::MapNull(types::StringType());
  }
  if (j.contains("ports")) {
    std::vector<types::Int64> ports;
    for (const auto& p : j["ports"]) ports.push_back(types::Int64Value(p.get<std::int64_t>()));
    m.ports = types::ListValueFrom(types::Int64Type(), ports, diags);
  } else {
    m.ports = types::ListNull(types::Int64Type());
  }
  m.amount = j.contains("amount") ? types::Float64Value(j["amount"].get<double>()) : types::Float64Null();
  m.secretWO = types::StringNull();
  m.secretVersion = j.contains("secret_version") ? types::Int64Value(j["secret_version"].get<std::int64_t>())
                                                  : types::Int64Null();
  m.secretHash = types::StringValue(j.value("secret_hash", ""));
  m.status = types::StringValue(j.value("status", ""));
  m.revision = types::Int64Value(j.value("revision", 0));
  if (j.contains("settings")) {
    const json& s = j["settings"];
    // By position: label, level, ref.
    settingsModel sm{types::StringValue(s.value("label", "")), types::Int64Value(s.value("level", 0)),
                     types::StringValue(s.value("ref", ""))};
    m.settings = types::ObjectValueFrom(settingsAttrTypes(), sm, diags);
  } else {
    m.settings = types::ObjectNull(settingsAttrTypes());
  }
  if (j.contains("rules")) {
    std::vector<ruleModel> rules;
    for (const auto& r : j["rules"])
      rules.push_back({types::Int64Value(r.value("port", 0)), types::StringValue(r.value("protocol", ""))});
    m.rules = types::ListValueFrom(types::ObjectType(ruleAttrTypes()), rules, diags);
  } else {
    m.rules = types::ListNull(types::ObjectType(ruleAttrTypes()));
  }
  if (j.contains("labels")) {
    // Goes through plain strings; SetValueFrom turns them into framework values and reports
    // problems in diags.
    std::vector<std::string> labels = j["labels"].get<std::vector<std::string>>();
    m.labels = types::SetValueFrom(types::StringType(), labels, diags);
  } else {
    m.labels = types::SetNull(types::StringType());
  }
  m.zone = types::StringValue(j.value("zone", ""));
  m.legacy = j.contains("legacy") ? types::StringValue(j["legacy"].get<std::string>()) : types::StringNull();
  if (j.contains("endpoints")) {
    std::map<std::string, endpointModel> eps;
    for (auto it = j["endpoints"].begin(); it != j["endpoints"].end(); ++it)
      eps[it.key()] = {types::StringValue(it.value().value("url", "")), types::Int64Value(it.value().value("weight", 0))};
    m.endpoints = types::MapValueFrom(types::ObjectType(endpointAttrTypes()), eps, diags);
  } else {
    m.endpoints = types::MapNull(types::ObjectType(endpointAttrTypes()));
  }
}

// The secret version as private state keeps it (JSON).
std::string versionText(const types::Int64& v) { return v.isKnown() ? std::to_string(v.valueInt64()) : "null"; }

// The version of the secret links the methods: writeSecret notes the version it wrote in private
// state, ModifyPlan compares the planned one with it to announce a new digest, and Update compares
// again to decide whether to write. Instances hold nothing but the store pointer, so what one call
// has to tell a later one goes through state or private state.
class ThingResource final : public Resource,
                            public ResourceWithImportState,
                            public ResourceWithModifyPlan,
                            public ResourceWithValidateConfig,
                            public ResourceWithConfigValidators {
 public:
  // The provider's name comes in with the request, giving fwtest_thing.
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_thing";
  }

  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    // The plan modifiers decide what stays known. The id and secret_hash keep their state value,
    // which is why ModifyPlan has to make secret_hash unknown itself. Status and revision have
    // none, since each update changes them. The ref inside settings takes over only a non-null
    // value, so it stays unknown for settings that are newly added, until fillComputed sets it. A
    // size, mode, level, protocol or weight left out is planned with its default, such as 3 for
    // size.
    resp.schema = schema::Schema{
        .markdownDescription = "A thing of the **fwtest** provider.",
        .attributes = {
            schema::String("id").computed().markdownDescription("Identifier.").planModifiers(
                stringplanmodifier::UseStateForUnknown()),
            schema::String("name")
                .required()
                .description("Name; changing it replaces the thing.")
                .validators(stringvalidator::LengthBetween(1, 30),
                            stringvalidator::RegexMatches("^[a-z][-a-z0-9]*$", "must start with a letter"))
                .planModifiers(stringplanmodifier::RequiresReplace()),
            schema::Int64("size").optional().computed().defaultValue(int64default::StaticInt64(3)).validators(
                int64validator::Between(1, 100)),
            schema::String("mode").optional().computed().defaultValue(stringdefault::StaticString("fast")).validators(
                stringvalidator::OneOf({"fast", "slow"})),
            schema::Map("tags", types::StringType())
                .optional()
                .validators(mapvalidator::KeysAre({stringvalidator::RegexMatches("^[a-z]+$", "must be lower-case letters")})),
            schema::List("ports", types::Int64Type())
                .optional()
                .validators(listvalidator::SizeAtMost(3), listvalidator::ValueInt64sAre({int64validator::Between(1, 65535)})),
            schema::Float64("amount").optional().validators(float64validator::Between(0, 1000000)),
            schema::String("secret_wo").optional().sensitive().writeOnly().validators(stringvalidator::LengthAtLeast(4)),
            schema::Int64("secret_version").optional(),
            schema::String("secret_hash").computed().planModifiers(stringplanmodifier::UseStateForUnknown()),
            schema::String("status").computed(),
            schema::Int64("revision").computed(),
            schema::SingleNested("settings",
                                 {
                                     schema::String("label").required(),
                                     schema::Int64("level").optional().computed().defaultValue(
                                         int64default::StaticInt64(1)),
                                     schema::String("ref").computed().planModifiers(
                                         stringplanmodifier::UseNonNullStateForUnknown()),
                                 })
                .optional(),
            schema::ListNested("rules",
                               {
                                   schema::Int64("port").required().validators(int64validator::Between(1, 65535)),
                                   schema::String("protocol").optional().computed().defaultValue(
                                       stringdefault::StaticString("tcp")),
                               })
                .optional(),
            schema::Set("labels", types::StringType())
                .optional()
                .validators(setvalidator::SizeAtMost(5),
                            setvalidator::ValueStringsAre({stringvalidator::OneOf({"red", "green", "blue"})})),
            schema::String("zone").optional().computed().planModifiers(
                stringplanmodifier::RequiresReplaceIfConfigured(), stringplanmodifier::UseStateForUnknown()),
            schema::String("legacy").optional().deprecated("Use name instead."),
            schema::MapNested("endpoints",
                              {
                                  schema::String("url").required().validators(
                                      stringvalidator::RegexMatches(R"(^https?://\S+$)", "must be an http(s) URL")),
                                  schema::Int64("weight").optional().computed().defaultValue(
                                      int64default::StaticInt64(1)),
                              })
                .optional(),
        }};
  }

  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse& resp) override {
    // The result is not needed: an error is already in the diagnostics, and without data store_
    // stays null.
    storeFrom(req.providerData, store_, resp.diagnostics);
  }

  std::vector<std::shared_ptr<const ConfigValidator>> ConfigValidators(const base::Context&) override {
    // Setting both amount and ports is an error; one or neither is fine.
    return {resourcevalidator::Conflicting({"amount", "ports"})};
  }

  void ValidateConfig(const base::Context&, const resource::ValidateConfigRequest& req,
                      resource::ValidateConfigResponse& resp) override {
    // Reads single attributes instead of the whole model, because a configuration may still hold
    // unknown values when it is validated.
    types::List rules;
    resp.diagnostics.append(req.config.getAttribute(Path::Root("rules"), rules));
    // A null list has nothing to check, and an unknown one cannot be checked yet.
    if (rules.isKnown()) {
      std::vector<ruleModel> items;
      for (std::size_t i = 0; i < rules.elements().size(); ++i) {
        ruleModel r;
        // An element that cannot be read as a rule is passed over here, so the remaining ones are
        // still checked.
        if (types::Object(rules.elements()[i]).as(r, {true, true}).hasError()) continue;
        // An unknown port cannot be judged yet and passes. The error points at the exact element:
        // port 22 in the second rule is reported at rules[1].port.
        if (r.port.isKnown() && r.port.valueInt64() == 22)
          resp.diagnostics.addAttributeError(Path::Root("rules").at(static_cast<std::int64_t>(i)).attribute("port"),
                                             "Port not allowed", "Port 22 is reserved.");
      }
    }
    types::Int64 version;
    types::String secret;
    resp.diagnostics.append(req.config.getAttribute(Path::Root("secret_version"), version));
    resp.diagnostics.append(req.config.getAttribute(Path::Root("secret_wo"), secret));
    // Only a warning, as the configuration still works. A secret that is unknown is not null, so
    // it does not cause the warning while its value is pending.
    if (version.isKnown() && secret.isNull())
      resp.diagnostics.addAttributeWarning(Path::Root("secret_version"), "Version without secret",
                                           "secret_version has no effect without secret_wo.");
  }

  void ModifyPlan(const base::Context&, const resource::ModifyPlanRequest& req, resource::ModifyPlanResponse& resp) override {
    // A null plan means the thing is to be destroyed. The name then has to come from state, and
    // nothing in the plan may be changed.
    if (req.plan.raw.isNull()) {
      types::String name;
      resp.diagnostics.append(req.state.getAttribute(Path::Root("name"), name));
      if (name.valueString().starts_with("protected-"))
        resp.diagnostics.addAttributeError(Path::Root("name"), "Thing is protected", "A protected thing cannot be destroyed.");
      return;
    }
    // A null state means a create: there is no earlier digest that could have been carried into
    // the plan.
    if (req.state.raw.isNull()) return;
    // A new secret version rewrites the secret: its digest is then unknown.
    types::Int64 planned;
    resp.diagnostics.append(req.plan.getAttribute(Path::Root("secret_version"), planned));
    // The text stored by writeSecret, empty when no version was ever noted.
    auto written = req.private_.getKey("secret_version");
    // With "1" stored and 2 planned the texts differ, so the digest is marked unknown. Otherwise
    // the plan would promise the old digest and Terraform would reject the new one after the apply
    // as an inconsistent result. A version still unknown may turn out to be new, so it is treated
    // as a change.
    if (planned.isUnknown() || (written && *written != versionText(planned)))
      resp.diagnostics.append(resp.plan.setAttribute(Path::Root("secret_hash"), types::StringUnknown()));
  }

  void Create(const base::Context& ctx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    // Null when the provider was left unconfigured, for example because its settings were unknown.
    if (!store_) return notConfigured(resp.diagnostics);
    thingModel m;
    resp.diagnostics.append(req.plan.get(m));
    if (resp.diagnostics.hasError()) return;
    std::string name = m.name.valueString();
    // Gives tests an operation to interrupt: it waits up to ten minutes or until the context is
    // cancelled. Either way it ends with an error and before an id is made, so nothing is stored.
    if (name.starts_with("slow-")) {
      base::Error err = base::sleepCtx(ctx, std::chrono::minutes(10));
      resp.diagnostics.addError("Create interrupted", "Creating the thing stopped: " + base::toString(err));
      return;
    }
    // Made before the object is stored, since the store is keyed by it.
    m.id = types::StringValue(store_->newID());
    m.revision = types::Int64Value(1);
    m.status = types::StringValue("created-1");
    // Takes req.config because the plan holds null for a write-only attribute. It has to run
    // before fillComputed, which settles whatever is still unknown.
    writeSecret(req.config, m, resp.private_, resp.diagnostics);
    fillComputed(m, resp.diagnostics);
    // Has to be null before the model goes into state.
    m.secretWO = types::StringNull();
    // After the computed values are filled, so that a later Read returns exactly what state gets
    // on the next line.
    store_->put(m.id.valueString(), toRemote(m));
    resp.diagnostics.append(resp.state.set(m));
    // The error comes after state is set, so Terraform keeps the thing and marks it tainted
    // instead of losing track of an object that exists.
    if (name.starts_with("fail-after-save-"))
      resp.diagnostics.addError("Thing not ready", "The thing was created but did not become ready.");
  }

  void Read(const base::Context&, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    if (!store_) return notConfigured(resp.diagnostics);
    types::String id;
    // Only the id is used from the old state, so this also works right after an import, when
    // nothing else is known.
    resp.diagnostics.append(req.state.getAttribute(Path::Root("id"), id));
    if (resp.diagnostics.hasError()) return;
    auto remote = store_->get(id.valueString());
    // Gone on the remote side: dropping it from state makes the next plan create it again, where
    // an error would block the plan.
    if (!remote) {
      resp.state.removeResource();
      return;
    }
    thingModel m;
    // Builds the model from the remote object alone, so changes made outside Terraform show up as
    // differences.
    fromRemote(*remote, m, resp.diagnostics);
    resp.diagnostics.append(resp.state.set(m));
  }

  void Update(const base::Context&, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    if (!store_) return notConfigured(resp.diagnostics);
    // Both are needed: the plan for the new values, state for those the plan holds as unknown.
    thingModel plan, state;
    resp.diagnostics.append(req.plan.get(plan));
    resp.diagnostics.append(req.state.get(state));
    if (resp.diagnostics.hasError()) return;
    // Counted from state, because the planned revision is unknown. A thing at revision 1 gets 2
    // and the status updated-2.
    plan.revision = types::Int64Value(state.revision.valueInt64() + 1);
    plan.status = types::StringValue("updated-" + std::to_string(plan.revision.valueInt64()));
    auto written = req.private_.getKey("secret_version");
    // Without a stored version "null" is compared, which is also the text for a version that is
    // not set, so a thing that never had one writes nothing. A secret changed under the same
    // version is not written either; raising the version is the signal.
    if (written.value_or("null") != versionText(plan.secretVersion))
      writeSecret(req.config, plan, resp.private_, resp.diagnostics);
    // Happens when the version was unknown while planning, so the digest was marked unknown, and
    // then turned out to be the one already written. Nothing was rewritten, so the old digest
    // still holds.
    if (plan.secretHash.isUnknown()) plan.secretHash = state.secretHash;
    // After the digest has been taken from state; the other way round it would be replaced by an
    // empty text.
    fillComputed(plan, resp.diagnostics);
    // The id comes from the plan, where its modifier kept the value from state, so the same object
    // is overwritten.
    store_->put(plan.id.valueString(), toRemote(plan));
    resp.diagnostics.append(resp.state.set(plan));
  }

  // An object already gone is no error, because erase() ignores a missing id.
  void Delete(const base::Context&, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    if (!store_) return notConfigured(resp.diagnostics);
    types::String id;
    resp.diagnostics.append(req.state.getAttribute(Path::Root("id"), id));
    store_->erase(id.valueString());
  }

  void ImportState(const base::Context& ctx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    // Refused here because an empty id could only fail later, as an object that is not found.
    if (req.id.empty()) {
      resp.diagnostics.addError("Invalid import id", "Expected the id of a thing, got an empty text.");
      return;
    }
    // Sets nothing but the id. The Read that follows an import fills the rest, and removes the
    // thing again when the store has no such object.
    resource::ImportStatePassthroughID(ctx, Path::Root("id"), req, resp);
  }

 private:
  // Writes the configured secret (from the configuration: it is never in the plan), remembering the
  // version written in private state.
  void writeSecret(const Config& config, thingModel& m, PrivateData& priv, Diagnostics& diags) {
    types::String secret;
    diags.append(config.getAttribute(Path::Root("secret_wo"), secret));
    // Without a configured secret an unknown digest becomes an empty text, since no unknown value
    // may remain after an apply; a digest already known is left as it is.
    if (secret.isKnown()) {
      m.secretHash = types::StringValue(digest(secret.valueString()));
    } else if (m.secretHash.isUnknown()) {
      m.secretHash = types::StringValue("");
    }
    // Noted even when no secret was configured, so the next plan finds the versions equal and
    // leaves the digest alone.
    diags.append(priv.setKey("secret_version", versionText(m.secretVersion)));
  }

  // Settles the values Terraform left to the provider, as state must not hold unknown ones after
  // an apply. Values that are already known stay, so calling it on an update does not undo what
  // the plan took over from state.
  static void fillComputed(thingModel& m, Diagnostics& diags) {
    if (m.secretHash.isUnknown()) m.secretHash = types::StringValue("");
    // A zone left out of the configuration ends up as zone-a.
    if (m.zone.isUnknown() || m.zone.isNull()) m.zone = types::StringValue("zone-a");
    if (m.settings.isKnown()) {
      settingsModel s;
      diags.append(m.settings.as(s));
      // The label "x" gives ref-x. A ref carried over from state is kept, even when the label has
      // changed since.
      if (s.ref.isUnknown() || s.ref.isNull()) s.ref = types::StringValue("ref-" + s.label.valueString());
      // The object is a value, so the changed copy has to be built into a new one and assigned
      // back.
      m.settings = types::ObjectValueFrom(settingsAttrTypes(), s, diags);
    }
  }

  // Shared with the other resource and the data source of the same configured provider; null until
  // Configure received it.
  StorePtr store_;
};

// ---------------------------------------------------------------------------------------------
// fwtest_plain: no import.

class PlainResource final : public Resource {
 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_plain";
  }
  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    resp.schema = schema::Schema{
        .description = "A plain value.",
        .attributes = {
            schema::String("id").computed().planModifiers(stringplanmodifier::UseStateForUnknown()),
            schema::String("value").required(),
        }};
  }
  void Configure(const base::Context&, const resource::ConfigureRequest& req, resource::ConfigureResponse& resp) override {
    storeFrom(req.providerData, store_, resp.diagnostics);
  }
  void Create(const base::Context&, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    // The store is needed only here, for the id and the object; the other operations of this
    // resource do without it.
    if (!store_) return notConfigured(resp.diagnostics);
    types::String value;
    resp.diagnostics.append(req.plan.getAttribute(Path::Root("value"), value));
    std::string id = store_->newID();
    store_->put(id, json{{"id", id}, {"value", value.valueString()}});
    // The order matters: the whole plan is copied first, with its id still unknown, and the next
    // line puts the real id in its place.
    resp.diagnostics.append(resp.state.set(req.plan.raw));
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), types::StringValue(id)));
  }
  // Sets nothing in the response and does not ask the store, so changes to the stored object are
  // not noticed.
  void Read(const base::Context&, const resource::ReadRequest&, resource::ReadResponse&) override {}
  void Update(const base::Context&, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    // The planned value goes straight into state; the stored object keeps the value it was created
    // with.
    resp.diagnostics.append(resp.state.set(req.plan.raw));
  }
  void Delete(const base::Context&, const resource::DeleteRequest&, resource::DeleteResponse&) override {}

 private:
  StorePtr store_;
};

// ---------------------------------------------------------------------------------------------
// Data source fwtest_thing

class ThingDataSource final : public DataSource {
 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req, datasource::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_thing";
  }
  // A selection of the resource's attributes: name is the search key, the others are filled by
  // Read.
  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    resp.schema = schema::Schema{
        .markdownDescription = "Looks a thing up by name.",
        .attributes = {
            schema::String("name").required(),
            schema::String("id").computed(),
            schema::Int64("size").computed(),
            schema::String("status").computed(),
            schema::Map("tags", types::StringType()).computed(),
        }};
  }
  void Configure(const base::Context&, const datasource::ConfigureRequest& req, datasource::ConfigureResponse& resp) override {
    storeFrom(req.providerData, store_, resp.diagnostics);
  }
  void Read(const base::Context&, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    if (!store_) return notConfigured(resp.diagnostics);
    types::String name;
    resp.diagnostics.append(req.config.getAttribute(Path::Root("name"), name));
    // The first object with the name, should there be several.
    auto remote = store_->findByName(name.valueString());
    // Unlike the resource's Read, which drops a missing thing from state, a lookup that finds
    // nothing is an error, since whatever depends on it has no value to use.
    if (!remote) {
      resp.diagnostics.addAttributeError(Path::Root("name"), "Thing not found",
                                         "No thing is named " + base::quote(name.valueString()) + ".");
      return;
    }
    // Uses the conversion of the resource and then copies only the attributes this schema has.
    // Setting the whole model would not fit, as it has many more.
    thingModel m;
    fromRemote(*remote, m, resp.diagnostics);
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("id"), m.id));
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("size"), m.size));
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("status"), m.status));
    resp.diagnostics.append(resp.state.setAttribute(Path::Root("tags"), m.tags));
  }

 private:
  StorePtr store_;
};

// ---------------------------------------------------------------------------------------------
// The provider

class FwtestProvider final : public Provider {
 public:
  void Metadata(const base::Context&, const provider::MetadataRequest&, provider::MetadataResponse& resp) override {
    // Prefix of the type names: the resources and the data source add _thing or _plain to it.
    resp.typeName = "fwtest";
    resp.version = "0.0.1";
  }
  void Schema(const base::Context&, const provider::SchemaRequest&, provider::SchemaResponse& resp) override {
    resp.schema = schema::Schema{
        .description = "The framework's test provider.",
        .attributes = {
            schema::String("store_dir").optional().description("Folder of the remote objects."),
            schema::String("token").optional().sensitive(),
        }};
  }
  void Configure(const base::Context&, const provider::ConfigureRequest& req, provider::ConfigureResponse& resp) override {
    types::String dir, token;
    resp.diagnostics.append(req.config.getAttribute(Path::Root("store_dir"), dir));
    resp.diagnostics.append(req.config.getAttribute(Path::Root("token"), token));
    if (resp.diagnostics.hasError()) return;
    // Unknown settings while planning: stay unconfigured, without a diagnostic.
    if (dir.isUnknown() || token.isUnknown()) return;
    // A fixed value to be refused, so that a failing provider configuration can be tried; other
    // tokens, or none, are accepted.
    if (token.isKnown() && token.valueString() == "bad") {
      resp.diagnostics.addAttributeError(Path::Root("token"), "Invalid token", "The token was refused.");
      return;
    }
    std::string folder = dir.valueString();
    // The attribute wins over the environment variable, and an empty attribute counts as not set.
    // With neither the folder stays empty and the Store works in memory.
    if (folder.empty()) {
      if (const char* env = std::getenv("FWTEST_STORE_DIR")) folder = env;
    }
    auto store = std::make_shared<Store>(folder);
    // The same pointer for both, so a data source finds what a resource has just created and both
    // use one lock. Its type has to be the StorePtr that storeFrom asks for.
    resp.resourceData = store;
    resp.dataSourceData = store;
  }
  // Factories instead of objects: a new instance can be made whenever one is needed, which is why
  // lasting data belongs in the Store.
  std::vector<ResourceFactory> Resources(const base::Context&) override {
    return {[] { return std::make_unique<ThingResource>(); }, [] { return std::make_unique<PlainResource>(); }};
  }
  std::vector<DataSourceFactory> DataSources(const base::Context&) override {
    return {[] { return std::make_unique<ThingDataSource>(); }};
  }
};

}  // namespace

// The way in from outside: the classes above are in an unnamed namespace and cannot be named
// elsewhere.
std::unique_ptr<Provider> NewProvider() { return std::make_unique<FwtestProvider>(); }

}  // namespace fwtest
