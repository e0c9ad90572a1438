/*
 * Reads and writes values inside a configuration, plan or state by path, and converts private
 * state between bytes and a map of JSON texts. Writes by path resolve the target type first,
 * convert the new value against it, and replace `raw` only after each step has succeeded. Failures
 * come back as diagnostics, and a failed write leaves the stored data as it was.
 */
#include "internal/framework/state.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "cli/pkg/base/json_reader.hpp"
#include "cli/pkg/base/text.hpp"

namespace framework {

// Looks at the type alone, so a path can exist while the value there is null.
bool Data::pathExists(const Path& path) const { return typeAt(type_, path).has_value(); }

bool Data::valueAtPath(const Path& path, Value& out, Diagnostics& diags) const {
  auto v = valueAt(raw, path);
  if (!v) {
    addConversionError(diags, path, "the path does not lead to a value: " + v.error().message());
    return false;
  }
  out = std::move(*v);
  return true;
}

// `make` receives the type found at the path, so the caller converts to exactly what the schema
// expects there. Warnings it adds are returned without blocking the write; errors end it before
// raw is touched.
Diagnostics Data::setRaw(const Path& path, const std::function<Value(const Type&, Diagnostics&)>& make) {
  Diagnostics diags;
  auto t = typeAt(type_, path);
  if (!t) {
    addConversionError(diags, path, "the path does not lead to an attribute: " + t.error().message());
    return diags;
  }
  Value v = make(*t, diags);
  if (diags.hasError()) return diags;
  Value root = raw;
  // An untyped null says nothing about its attributes, so it is replaced by a null of the full
  // object type before the path is applied.
  if (root.isNull() && root.type().isDynamic()) root = Value::Null(type_);
  auto updated = setValueAt(root, path, std::move(v));
  if (!updated) {
    addConversionError(diags, path, "the value cannot be set there: " + updated.error().message());
    return diags;
  }
  raw = std::move(*updated);
  return diags;
}

PrivateData PrivateData::fromBytes(std::string_view bytes, Diagnostics& diags) {
  PrivateData out;
  if (bytes.empty()) return out;
  // The bytes come back from the state file, which users can edit. A key whose value nests deeper than
  // the JSON reader allows reads as absent: its containers are dropped while parsing (the parser itself
  // keeps no recursion), so no deep tree is ever built, copied or written out again.
  using Event = nlohmann::json::parse_event_t;
  std::set<std::string> tooDeep;
  std::string member;  // the key of the top-level member being read
  // The outermost object starts at depth 0 and its keys arrive at depth 1, so deeper keys leave
  // `member` alone. If the limit were 2, the inner array of {"a":[[1]]} would start at depth 2 and
  // mark "a".
  auto bound = [&](int depth, Event event, nlohmann::json& parsed) {
    if (event == Event::key && depth == 1) member = parsed.get<std::string>();
    if ((event == Event::object_start || event == Event::array_start) &&
        static_cast<std::size_t>(depth) >= base::json::detail::kMaxDepth) {
      tooDeep.insert(member);
      return false;
    }
    return true;
  };
  // With exceptions turned off, malformed input gives a discarded value, which is tested next.
  nlohmann::json j = nlohmann::json::parse(bytes, bound, false);
  if (j.is_discarded() || !j.is_object()) {
    diags.addError("Error Decoding Private State",
                   "The private state of the resource is not a JSON object. This is always a problem with the "
                   "provider and should be reported to the provider developer.");
    return out;
  }
  // Dropping a container leaves the rest of its member behind, so the whole key is skipped instead
  // of keeping a truncated value.
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!tooDeep.contains(it.key())) out.keys_.emplace(it.key(), it.value().dump());
  return out;
}

// Values are already JSON texts and go in verbatim; only keys need quoting and escaping. The map
// is sorted, so equal contents give equal bytes: a → 1 and b → [2] become {"a":1,"b":[2]}.
std::string PrivateData::bytes() const {
  if (keys_.empty()) return {};
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : keys_) {
    if (!first) out.push_back(',');
    first = false;
    out += nlohmann::json(k).dump();
    out.push_back(':');
    out += v;
  }
  out.push_back('}');
  return out;
}

std::optional<std::string> PrivateData::getKey(std::string_view key) const {
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

// A rejected key or text leaves the earlier value in place, and removing an absent key succeeds.
Diagnostics PrivateData::setKey(std::string_view key, std::string_view json) {
  Diagnostics diags;
  if (!key.empty() && key.front() == '.') {
    diags.addError("Restricted Resource Private State Namespace",
                   "Using a period ('.') as a prefix for a key used in private state is not allowed.\n\nThe key " +
                       base::quote(key) + " is invalid. Please check the key you are supplying does not use a period "
                                          "('.') as a prefix.");
    return diags;
  }
  if (json.empty()) {
    auto it = keys_.find(key);
    if (it != keys_.end()) keys_.erase(it);
    return diags;
  }
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded()) {
    diags.addError("Invalid JSON Value",
                   "The value being set must be valid JSON.\n\nKey: " + std::string(key));
    return diags;
  }
  // Stores the reserialized text, so { "a" : 1 } is kept as {"a":1} and differences in spacing do
  // not affect comparison.
  keys_.insert_or_assign(std::string(key), j.dump());
  return diags;
}

}  // namespace framework
