/*
 * Moves a project's triggers between Terraform models, the specs that replace the platform's list,
 * and the value kept in state. Outbound, triggerSpecs parses each config text and adds the secrets
 * to drop; inbound, triggersValue pairs each platform trigger with a prior model so that
 * configured text and secret values survive. That second step leans on jsonSubset, which decides
 * whether the platform stores what a config text names. The plan comparisons work on raw values,
 * where null and unknown are different things. The function-local tables are built once and only
 * read afterwards.
 */
#include "internal/provider/project_triggers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "internal/framework/planmodifier.hpp"

namespace provider {

namespace fw = framework;
using base::json::Json;
using fw::Path;
using fw::Type;
using fw::Value;

// Values move between model and object by these names, so they have to agree with
// projectTriggerAttrTypes, the nested schema and the object literal in triggersValue. A new
// attribute needs an entry in all four places.
const fw::Fields<projectTriggerModel>& projectTriggerModel::fields() {
  using M = projectTriggerModel;
  static const fw::Fields<M> f{{"name", &M::Name},
                               {"type", &M::Type},
                               {"enabled", &M::Enabled},
                               {"config", &M::Config},
                               {"secrets", &M::Secrets},
                               {"id", &M::ID},
                               {"primary", &M::Primary},
                               {"runs_on", &M::RunsOn},
                               {"url", &M::URL},
                               {"effective_timezone", &M::EffectiveTimezone},
                               {"secret_names", &M::SecretNames}};
  return f;
}

const types::AttrTypes& projectTriggerAttrTypes() {
  static const types::AttrTypes t{{"name", types::StringType()},
                                  {"type", types::StringType()},
                                  {"enabled", types::BoolType()},
                                  {"config", types::StringType()},
                                  {"secrets", types::MapType(types::StringType())},
                                  {"id", types::StringType()},
                                  {"primary", types::BoolType()},
                                  {"runs_on", types::StringType()},
                                  {"url", types::StringType()},
                                  {"effective_timezone", types::StringType()},
                                  {"secret_names", types::ListType(types::StringType())}};
  return t;
}

namespace {

// Parses a whole text as one JSON value.
base::Result<Json> parseJSON(std::string_view text) { return base::json::parse(text); }

// Checks at validation time the same text that triggerSpecs parses later. `null` passes because
// triggerSpecs takes it as no settings; an array or a scalar has no named members to store and is
// refused.
class jsonObjectCheck final : public fw::validator::String {
 public:
  std::string description() const override { return "a JSON object"; }
  void validate(const fw::validator::StringRequest& req, fw::validator::Response& resp) const override {
    // A null or unknown value has no text to parse. One that is unknown here still meets the
    // object check in triggerSpecs when its text is there.
    if (!known(req.configValue)) return;
    auto j = parseJSON(req.configValue.valueString());
    std::string why;
    // The accepted cases return before the error is added, so `why` holds either the parser's
    // message or the complaint about the shape.
    if (!j) why = j.error().message();
    else if (!j->is_object() && !j->is_null()) why = "the value is no object";
    else return;
    resp.diagnostics.addAttributeError(req.path, "config must be a JSON object",
                                       "Write the trigger's settings with jsonencode({...}): " + why);
  }
};

}  // namespace

fw::validator::Ptr jsonObjectValidator() { return std::make_shared<jsonObjectCheck>(); }

fw::schema::Attribute triggersSchema() {
  namespace schema = fw::schema;
  // Optional and computed together let the platform supply a list that the configuration leaves
  // out, and UseStateForUnknown then plans the prior state instead of an unknown. SizeBetween
  // refuses an empty list, so leaving the block out and emptying it are not the same. Of the
  // nested attributes, `secrets` is optional but not computed: left out it is null, not unknown,
  // and triggerSpecs then leaves the secrets alone.
  return schema::ListNested(
             "triggers",
             {
                 schema::String("name")
                     .optional()
                     .computed()
                     .markdownDescription("Unique in the project; left out, the platform names the trigger after its "
                                          "type (the second of a type `schedule-2`, and so on). A name lets the "
                                          "trigger's secrets and inbox URL survive a reordering of the list.")
                     .validators(fw::stringvalidator::RegexMatches(
                         triggerNamePattern, "must be lower-case letters, digits and dashes, at most 63 characters")),
                 schema::String("type")
                     .required()
                     .markdownDescription("The trigger type: `http`, `schedule`, `queue`, `workflow`, `webhook`, "
                                          "`topic`, `platform_event`, `kafka`, `nats`, `rabbitmq`, `mqtt`, `cdc`, "
                                          "`email` or `s3`.")
                     .validators(fw::stringvalidator::RegexMatches(
                         triggerTypePattern, "must be a trigger type such as \"http\" or \"kafka\"")),
                 schema::Bool("enabled").optional().computed().markdownDescription(
                     "Whether the trigger runs; left out, the platform's setting (enabled for a new trigger)."),
                 schema::String("config")
                     .optional()
                     .computed()
                     .markdownDescription("The type's settings as the text of a JSON object. State keeps the "
                                          "configured text while the platform stores every value it names; left out, "
                                          "state shows the platform's configuration (`{}` for `http`).")
                     .validators(jsonObjectValidator()),
                 schema::Map("secrets", types::StringType())
                     .optional()
                     .sensitive()
                     .markdownDescription("The type's secret settings by key. Set, the map is the trigger's whole set "
                                          "of secrets; left out, the trigger's secrets are not touched."),
                 schema::String("id").computed().markdownDescription("The trigger's ID."),
                 schema::Bool("primary").computed().markdownDescription(
                     "Whether it is the project's primary trigger (the first enabled one)."),
                 schema::String("runs_on").computed().markdownDescription(
                     "What runs the trigger: `service`, `gateway`, `cronjob` or `disabled`."),
                 schema::String("url").computed().markdownDescription("The public inbox URL of a `webhook` trigger."),
                 schema::String("effective_timezone")
                     .computed()
                     .markdownDescription("The time zone a `schedule` trigger runs in."),
                 schema::List("secret_names", types::StringType())
                     .computed()
                     .markdownDescription("The names of the secrets the trigger has, sorted."),
             })
      .optional()
      .computed()
      .markdownDescription("The whole trigger list in order; the first enabled trigger is the primary one. Set, it "
                           "replaces the project's list: a trigger whose name and type match one the project has "
                           "keeps its secrets, inbox URL and stored events. Left out, the list stays unchanged. A "
                           "change reaches the running deployment with the next deploy.")
      .validators(fw::listvalidator::SizeBetween(1, 20))
      .planModifiers(fw::planmodifier::UseStateForUnknown());
}

std::vector<zerv::TriggerSpec> triggerSpecs(const std::vector<projectTriggerModel>& models,
                                            const zerv::TriggerList* current, fw::Diagnostics& diags) {
  std::vector<zerv::TriggerSpec> specs;
  specs.reserve(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& m = models[i];
    zerv::TriggerSpec s;
    s.Type = m.Type.valueString();
    // An unknown name stays empty in the spec, which leaves the naming to the platform.
    if (known(m.Name)) s.Name = m.Name.valueString();
    // Enabled stays unset for a null or unknown value, which is different from sending false.
    if (known(m.Enabled)) s.Enabled = m.Enabled.valueBool();
    if (known(m.Config)) {
      auto j = parseJSON(m.Config.valueString());
      // The index in the path points the error at the item in the configuration, so it must be the
      // model's position.
      Path p = Path::Root("triggers").at(static_cast<std::int64_t>(i)).attribute("config");
      if (!j) {
        diags.addAttributeError(p, "config is no JSON object", j.error().message());
      } else if (j->is_object()) {
        // Only top-level members are copied; nested values go over whole. A JSON `null` falls
        // through both branches and leaves Config empty without an error.
        for (auto it = j->begin(); it != j->end(); ++it) s.Config[it.key()] = it.value();
      } else if (!j->is_null()) {
        diags.addAttributeError(p, "config is no JSON object", "the value is no object");
      }
    }
    // An unknown or absent map leaves the trigger's secrets untouched: only a known map says which
    // secrets the trigger keeps, so only then are the others removed.
    if (known(m.Secrets)) {
      std::map<std::string, std::string> secrets;
      // A failed conversion is only recorded in diags and the loop goes on.
      diags.append(m.Secrets.elementsAs(secrets));
      // The names to drop come from the trigger that has the same name and type. An item without a
      // name cannot be looked up, and a same-named trigger of another type has secrets that mean
      // nothing here, so neither adds a removal.
      if (current && !m.Name.valueString().empty()) {
        const zerv::Trigger* t = current->Find(m.Name.valueString());
        // An empty text marks a secret for removal. With {password: "p"} configured and password
        // and token on the platform, the spec carries {password: "p", token: ""}.
        if (t && t->Type == s.Type)
          for (const auto& name : t->Secrets)
            if (!secrets.contains(name)) secrets.emplace(name, "");
      }
      s.Secrets = std::move(secrets);
    }
    // The spec is added even when its config was refused, which keeps specs and models at the same
    // positions. The caller has to look at diags before sending the result.
    specs.push_back(std::move(s));
  }
  return specs;
}

namespace {

// Finds the prior model whose config text and secret values belong to trigger t. By position the
// names are not compared, and a trigger past the end of the prior list has no partner. By name and
// type the first match wins. The pointer refers into `prior` and lasts only as long as that vector
// is unchanged.
const projectTriggerModel* partnerOf(const zerv::Trigger& t, std::size_t j,
                                     const std::vector<projectTriggerModel>* prior, bool byPosition) {
  if (!prior) return nullptr;
  if (byPosition) return j < prior->size() ? &(*prior)[j] : nullptr;
  for (const auto& m : *prior)
    if (m.Name.valueString() == t.Name && m.Type.valueString() == t.Type) return &m;
  return nullptr;
}

}  // namespace

types::List triggersValue(const zerv::TriggerList* list, const std::vector<projectTriggerModel>* prior,
                          bool byPosition, const triggerConfigReport& report, fw::Diagnostics& diags) {
  Type item = types::ObjectType(projectTriggerAttrTypes());
  // No list at all gives a null list of the item type, while a list without triggers gives a known
  // empty one.
  if (!list) return types::ListNull(item);
  Value::Elements items;
  for (std::size_t j = 0; j < list->Triggers.size(); ++j) {
    const zerv::Trigger& t = list->Triggers[j];
    const projectTriggerModel* partner = partnerOf(t, j, prior, byPosition);
    std::string platform = canonicalJSON(&t.Config);
    Value config = Value::StringVal(platform);
    // The configured text is kept byte for byte when the platform stores what it names, so
    // spacing, member order and platform defaults do not show up as a change. Otherwise state
    // takes the platform's text, and `report`, which may be an empty function, is told about the
    // difference.
    if (partner && known(partner->Config)) {
      if (jsonSubset(partner->Config.valueString(), &t.Config)) config = partner->Config.raw();
      else if (report) report(j, t.Name, partner->Config.valueString(), platform);
    }
    // The platform's trigger lists only secret names, so values can come only from the partner.
    // Without a known partner map the attribute stays null.
    Value secrets = Value::Null(Type::Map(Type::String()));
    if (partner && known(partner->Secrets)) {
      std::map<std::string, types::String> values;
      diags.append(partner->Secrets.elementsAs(values));
      Value::Attributes kept;
      // A secret the platform no longer has is dropped from state, so the next plan sees that it
      // is missing. One that exists only on the platform is not added here; it shows up in
      // secret_names.
      for (const auto& [k, v] : values)
        if (std::find(t.Secrets.begin(), t.Secrets.end(), k) != t.Secrets.end()) kept.emplace(k, v.raw());
      secrets = Value::MapVal(Type::String(), std::move(kept));
    }
    // Sorting a copy keeps the list stable when the platform returns the names in another order,
    // since lists compare by position.
    std::vector<std::string> names = t.Secrets;
    std::sort(names.begin(), names.end());
    Value::Elements nameValues;
    for (auto& n : names) nameValues.push_back(Value::StringVal(std::move(n)));
    items.push_back(types::ObjectValue(projectTriggerAttrTypes(),
                                       {{"name", Value::StringVal(t.Name)},
                                        {"type", Value::StringVal(t.Type)},
                                        {"enabled", Value::BoolVal(t.Enabled)},
                                        {"config", config},
                                        {"secrets", secrets},
                                        {"id", Value::StringVal(t.ID)},
                                        {"primary", Value::BoolVal(t.Primary)},
                                        {"runs_on", nullIfEmpty(t.RunsOn).raw()},
                                        {"url", nullIfEmpty(t.URL).raw()},
                                        {"effective_timezone", nullIfEmpty(t.EffectiveTimezone).raw()},
                                        {"secret_names", Value::ListVal(Type::String(), std::move(nameValues))}},
                                       diags)
                        .raw());
  }
  return types::ListValue(item, std::move(items), diags);
}

bool sameConfiguredTriggers(const std::vector<projectTriggerModel>& planned,
                            const std::vector<projectTriggerModel>& prior,
                            const std::vector<projectTriggerModel>& configured) {
  if (planned.size() != prior.size()) return false;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const auto& a = planned[i];
    const auto& b = prior[i];
    // A planned item beyond the configured ones has no counterpart, and its unknown values are
    // then treated as left out.
    const projectTriggerModel* c = i < configured.size() ? &configured[i] : nullptr;
    // The type gets no allowance for unknowns: a planned type that is unknown differs from a known
    // prior one.
    if (a.Type.raw() != b.Type.raw()) return false;
    // The null test on `conf` separates two kinds of unknown. A config left out is planned unknown
    // and passes; a config taken from another resource is unknown in the configuration too and
    // counts as a difference. Computed attributes such as `id` and `url` are not compared at all.
    auto same = [](const Value& p, const Value& q, const Value* conf) {
      if (p.isUnknown()) return !conf || conf->isNull();
      return p == q;
    };
    if (!same(a.Name.raw(), b.Name.raw(), c ? &c->Name.raw() : nullptr) ||
        !same(a.Enabled.raw(), b.Enabled.raw(), c ? &c->Enabled.raw() : nullptr) ||
        !same(a.Config.raw(), b.Config.raw(), c ? &c->Config.raw() : nullptr) ||
        !same(a.Secrets.raw(), b.Secrets.raw(), c ? &c->Secrets.raw() : nullptr))
      return false;
  }
  return true;
}

bool triggerListChanged(const types::List& planned, const types::List& prior) {
  // An unknown list may turn out to be anything, so it counts as changed; a null one holds nothing
  // to send. Beyond that the raw comparison covers the computed attributes too, so a single
  // unknown inside an item makes the lists differ.
  if (planned.isUnknown()) return true;
  if (planned.isNull()) return false;
  return planned.raw() != prior.raw();
}

std::string canonicalJSON(const Json& object) { return base::json::dump(base::json::canonical(object)); }

std::string canonicalJSON(const zerv::TriggerConfig* config) {
  if (!config) return "{}";
  Json j = Json::object();
  for (const auto& [k, v] : *config) j[k] = v;
  return canonicalJSON(j);
}

namespace {

// A scalar as Go's %v writes it: texts as they are, true/false, numbers in their shortest form with an
// exponent below 1e-4 and from 1e+06 on.
std::optional<std::string> defaultText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (base::json::isNumber(v)) {
    auto d = base::json::numberValue(v);
    // A number that does not convert to a double has no text, and subsetValue then cannot match it
    // by text.
    if (!d) return std::nullopt;
    char buf[64];
    // The scientific form is written first because it exposes the exponent. 8080 gives 8.08e+03,
    // exponent 3, and is rewritten as 8080; 1000000 gives 1e+06 and stays so. The range from -4 to
    // 5 uses the fixed form.
    auto sci = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::scientific);
    // to_chars writes no terminating zero, so the text is copied into a string before atoi reads
    // it.
    std::string s(buf, sci.ptr);
    int exp = std::atoi(s.c_str() + s.find('e') + 1);
    if (exp < -4 || exp >= 6) return s;
    auto fixed = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    return std::string(buf, fixed.ptr);
  }
  return std::nullopt;
}

bool isScalar(const Json& v) { return v.is_string() || v.is_boolean() || base::json::isNumber(v); }

}  // namespace

// Tells whether a value is as good as absent: null, false, 0, "", [] or an object whose members
// are all empty in turn. An array with elements is not empty, even if it is [null].
bool emptyJSON(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (base::json::isNumber(v)) {
    auto d = base::json::numberValue(v);
    return d && *d == 0;
  }
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array()) return v.empty();
  if (v.is_object()) {
    for (const auto& [k, m] : v.items())
      if (!emptyJSON(m)) return false;
    return true;
  }
  return false;
}

// The comparison is one-sided: c is the configured value and p the platform's, and swapping them
// changes the answer. Members that only the platform has are ignored at each object level.
bool subsetValue(const Json& c, const Json& p) {
  if (c.is_null()) return p.is_null() || emptyJSON(p);
  if (c.is_object()) {
    // An object with nothing but empty members may be stored as null, but not as a scalar or an
    // array: {} matches null and fails against 5.
    if (!p.is_object()) return p.is_null() && emptyJSON(c);
    for (const auto& [k, m] : c.items()) {
      auto it = p.find(k);
      // A named member that the platform lacks is accepted only if it is empty, so {"q":0} fits {}
      // and {"m":"x"} does not.
      if (it == p.end()) {
        if (!emptyJSON(m)) return false;
      } else if (!subsetValue(m, *it)) {
        return false;
      }
    }
    return true;
  }
  if (c.is_array()) {
    if (!p.is_array()) return p.is_null() && c.empty();
    // Empty texts in the configured array are skipped, then length and order must agree: ["a",""]
    // fits ["a"], but ["b","a"] does not fit ["a","b"]. An array gets no allowance for extra
    // platform elements.
    std::vector<const Json*> kept;
    for (const auto& e : c)
      if (!(e.is_string() && e.get_ref<const std::string&>().empty())) kept.push_back(&e);
    if (kept.size() != p.size()) return false;
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (!subsetValue(*kept[i], p[i])) return false;
    return true;
  }
  if (!isScalar(c)) return false;
  if (p.is_null()) return emptyJSON(c);
  if (isScalar(p)) {
    // Comparing as text lets "8080" match 8080. The text "1000000" fails against the number
    // 1000000, whose text is 1e+06, while two equal numbers match because both are written the
    // same way.
    auto ct = defaultText(c);
    auto pt = defaultText(p);
    if (ct && pt && *ct == *pt) return true;
  }
  // Only a platform boolean is matched by truth value. A number is true unless 0; a text is false
  // when it is empty, "0" or "false" in any case, so "yes" and also "no" count as true. The
  // reverse does not hold: true against a stored 1 fails.
  if (p.is_boolean()) {
    bool truth = false;
    if (base::json::isNumber(c)) {
      auto d = base::json::numberValue(c);
      truth = d && *d != 0;
    } else if (c.is_string()) {
      std::string s = c.get<std::string>();
      std::string lower = s;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      truth = !(s.empty() || s == "0" || lower == "false");
    } else {
      // Only a boolean gets here, and equal booleans have already matched as text.
      return false;
    }
    return truth == p.get<bool>();
  }
  return false;
}

bool jsonSubset(std::string_view configured, const zerv::TriggerConfig* platform) {
  base::Result<Json> c = parseJSON(configured);
  if (!c) {
    // Only the first value counts; text after it is ignored.
    Json first;
    // The whole-text parse has failed, so the stream reads just the leading value: `{"a":1}
    // trailing` is compared as {"a":1}, and a text without a readable first value is no subset.
    base::json::detail::Stream s(configured);
    if (!s.value(first)) return false;
    c = std::move(first);
  }
  // The platform's map is rebuilt as one JSON object so that the top level follows the same rules
  // as nested objects.
  Json p = Json::object();
  if (platform)
    for (const auto& [k, v] : *platform) p[k] = v;
  return subsetValue(*c, p);
}

}  // namespace provider
