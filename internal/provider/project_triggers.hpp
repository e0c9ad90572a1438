// zerv_project's `triggers` list: the schema, the item model, the specs a replacement sends, the
// value read back (a configured config stays as written while the platform stores what it names;
// secrets keep the values Terraform set), and the comparisons the plan and apply use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/triggers.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/schema.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/validator.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct projectTriggerModel {
  types::String Name;
  types::String Type;
  types::Bool Enabled;
  types::String Config;
  types::Map Secrets;
  types::String ID;
  types::Bool Primary;
  types::String RunsOn;
  types::String URL;
  types::String EffectiveTimezone;
  types::List SecretNames;
  static const framework::Fields<projectTriggerModel>& fields();
};

// The object type of one `triggers` item.
const types::AttrTypes& projectTriggerAttrTypes();
inline constexpr const char* triggerNamePattern = "^[a-z0-9]([-a-z0-9]{0,61}[a-z0-9])?$";
inline constexpr const char* triggerTypePattern = "^[a-z][a-z0-9_]*$";

framework::schema::Attribute triggersSchema();
// A string validator: the text is a JSON object (or `null`).
framework::validator::Ptr jsonObjectValidator();


// One entry per model, in order, for ReplaceTriggers; `current` is the project's list as read (for the
// secrets a matching trigger has and the map drops).
std::vector<zerv::TriggerSpec> triggerSpecs(const std::vector<projectTriggerModel>& models,
                                            const zerv::TriggerList* current, framework::Diagnostics& diags);

// Called for a configured config the platform stored otherwise: (position, trigger name, configured
// text, the platform's canonical text).
using triggerConfigReport =
    std::function<void(std::size_t, const std::string&, const std::string&, const std::string&)>;

// The `triggers` value of the platform's list. Partners among the prior models are found by position
// (`byPosition`) or by name and type.
types::List triggersValue(const zerv::TriggerList* list, const std::vector<projectTriggerModel>* prior,
                          bool byPosition, const triggerConfigReport& report, framework::Diagnostics& diags);

// The planned items configure nothing that the prior items do not already hold. A planned unknown is
// passed over only where the configured item leaves the value out (null): an unknown that the
// configuration holds (a value of another resource not known yet) may change it, so it differs.
bool sameConfiguredTriggers(const std::vector<projectTriggerModel>& planned,
                            const std::vector<projectTriggerModel>& prior,
                            const std::vector<projectTriggerModel>& configured);
// Applying the planned list must replace the project's triggers.
bool triggerListChanged(const types::List& planned, const types::List& prior);

// Compact JSON with members sorted by key at every level; "{}" for none.
std::string canonicalJSON(const zerv::TriggerConfig* config);
std::string canonicalJSON(const base::json::Json& object);
// The configured JSON text names only what `platform` stores (see subsetValue); none counts as {}.
bool jsonSubset(std::string_view configured, const zerv::TriggerConfig* platform);
bool subsetValue(const base::json::Json& configured, const base::json::Json& platform);
bool emptyJSON(const base::json::Json& v);

}  // namespace provider
