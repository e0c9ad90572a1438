/*
 * Turns the API's JSON answers into records and back, by two routes meant to give the same result.
 * The tree route is the Codec functions, which take a parsed Json value and return an Error with a
 * message. The stream route reads the text once through a Stream and reports failure only as false
 * or kUnsure, after which the templates in the header parse the text again as a tree. Versions and
 * deployments pass through private wire structs on both routes, and the shared fromWire functions
 * settle their irregular members. Encoding fills the same wire structs from the records.
 */
#include "cli/pkg/zerv/types.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "cli/pkg/base/text.hpp"

namespace zerv {

namespace detail {

// The result is a view into `s`, so it lives no longer than the caller's text. For " [1]\n" the
// first kept index is 1 and the last 3, which gives the three bytes "[1]"; blank text gives an
// empty view.
std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

namespace {

// Reads a decimal floating-point text like Go's strconv.ParseFloat: optional sign, digits, fraction,
// exponent, or inf/infinity/nan; no surrounding blanks.
bool parseFloat(std::string_view s, double& out) {
  if (s.empty()) return false;
  bool neg = false;
  // std::from_chars takes a minus but no plus, so the sign is handled by hand. A second sign has
  // to be refused here, because from_chars would otherwise read the rest of "+-5" as -5.
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return false;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole text must be used up: "12abc" stops at the "a", and " 1" stops at once because
  // from_chars skips no blanks.
  if (ptr != s.data() + s.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Go reports overflow as an error too.
    return false;
  }
  if (ec != std::errc()) return false;
  out = neg ? -v : v;
  return true;
}

// Go's strconv.Atoi on a 32-bit int: optional sign and decimal digits, in range.
bool parseInt(std::string_view s, int& out) {
  // std::from_chars reads a leading minus itself but knows no plus, so the plus is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  int v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // Text left over ("80x", "80.7") and a value beyond int both fail, and `out` then keeps its old
  // value.
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

// Drops the fraction toward zero and clamps to the range of I, as converting an out-of-range
// double to an integer is undefined behaviour. So 3.9 gives 3, -3.9 gives -3, and 1e20 gives the
// largest int64. NaN passes neither range test, which is why it is sorted out first.
template <class I>
I truncateToInt(double d) {
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  // Must stay >= and not >: the largest int64 has no exact double and rounds up to 2^63, so a `d`
  // of exactly 2^63 equals the limit here yet does not fit the type.
  if (d >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(d);
}

}  // namespace
}  // namespace detail

std::vector<std::string> EnvMap::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(size());
  // A std::map iterates in ascending key order, so no sort is needed.
  for (const auto& [k, v] : *this) keys.push_back(k);
  return keys;
}

std::string ScaleScheduleRow::String() const { return fmt::format("{}={}", Cron, MinScale); }

// Each pass of the outer loop skips one run of white space and then takes one field, so "  0  9 *
// * 1-5 " becomes "0 9 * * 1-5". Blank text gives an empty string.
std::string NormalizeCron(std::string_view cron) {
  std::string out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < cron.size()) {
    while (i < cron.size() && space(cron[i])) ++i;
    std::size_t start = i;
    while (i < cron.size() && !space(cron[i])) ++i;
    // Trailing white space ends the text with `start` equal to `i`; without this test it would add
    // a separator at the end.
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(cron.substr(start, i - start));
    }
  }
  return out;
}

bool EqualScaleSchedules(const std::vector<ScaleScheduleRow>& a, const std::vector<ScaleScheduleRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The integers are compared first, so the crons are normalised only for rows whose minimum
    // scales agree. "0 9 * * *" and "0  9 * * *" count as equal.
    if (a[i].MinScale != b[i].MinScale || NormalizeCron(a[i].Cron) != NormalizeCron(b[i].Cron)) return false;
  }
  return true;
}

namespace {

// The wire shape of a version: the two members that arrive in several shapes are read raw.
struct versionWire {
  std::string id;
  int number = 0;
  std::string label;
  std::string commit_id;
  std::string commit_message;
  std::vector<std::string> changed_files;
  // Kept as raw Json so that a value that is no object does not fail the whole version; mapOf
  // reads such a value as empty.
  Json config_snapshot;
  std::string build_status;
  std::string build_error;
  Json created_by;
  std::optional<base::Time> created_at;

  static constexpr std::string_view jsonName = "Version";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = versionWire;
    return std::tuple{field("id", &C::id),
                      field("number", &C::number),
                      field("label", &C::label),
                      field("commit_id", &C::commit_id, kOmitEmpty),
                      field("commit_message", &C::commit_message, kOmitEmpty),
                      field("changed_files", &C::changed_files, kOmitEmpty),
                      field("config_snapshot", &C::config_snapshot, kOmitEmpty),
                      field("build_status", &C::build_status),
                      field("build_error", &C::build_error, kOmitEmpty),
                      field("created_by", &C::created_by, kOmitEmpty),
                      field("created_at", &C::created_at, kOmitEmpty)};
  }
};

// The creator of a version, whose ID may be a number.
struct creatorWire {
  // Ref holds its ID as a plain string; going through FlexID lets {"id": 7} arrive there as "7".
  FlexID id;
  std::string name;
  static constexpr std::string_view jsonName = "Ref";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &creatorWire::id), field("name", &creatorWire::name)};
  }
};

// Needed beside Ref because a deployment's version names its text "label", while Ref's field table
// reads "name". fromWire and the encoder translate between the two.
struct versionRefWire {
  std::string id;
  std::string label;
  static constexpr std::string_view jsonName = "version";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &versionRefWire::id), field("label", &versionRefWire::label)};
  }
};

// The wire shape of a deployment: deploy_config read raw, version as {id, label}.
struct deploymentWire {
  std::string id;
  std::string status;
  std::string k8s_job_name;
  std::string deployed_by;
  // Read raw for the same reason as a version's config_snapshot: mapOf turns anything but an
  // object into an empty map.
  Json deploy_config;
  std::optional<bool> knative_ready;
  std::string knative_message;
  std::optional<base::Time> ready_at;
  std::optional<versionRefWire> version;
  std::optional<base::Time> created_at;
  std::optional<Rollout> rollout;
  std::string rollout_role;
  std::string environment;
  std::string environment_id;
  std::string config_source;

  static constexpr std::string_view jsonName = "Deployment";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = deploymentWire;
    return std::tuple{field("id", &C::id),
                      field("status", &C::status),
                      field("k8s_job_name", &C::k8s_job_name, kOmitEmpty),
                      field("deployed_by", &C::deployed_by, kOmitEmpty),
                      field("deploy_config", &C::deploy_config, kOmitEmpty),
                      field("knative_ready", &C::knative_ready, kOmitEmpty),
                      field("knative_message", &C::knative_message, kOmitEmpty),
                      field("ready_at", &C::ready_at, kOmitEmpty),
                      field("version", &C::version, kOmitEmpty),
                      field("created_at", &C::created_at, kOmitEmpty),
                      field("rollout", &C::rollout, kOmitEmpty),
                      field("rollout_role", &C::rollout_role, kOmitEmpty),
                      field("environment", &C::environment, kOmitEmpty),
                      field("environment_id", &C::environment_id, kOmitEmpty),
                      field("config_source", &C::config_source, kOmitEmpty)};
  }
};

Json objectOf(const std::map<std::string, Json>& m) {
  // An empty map becomes null, the value a Json wire member has when nothing was assigned, so
  // having no members takes one form before kOmitEmpty is applied.
  if (m.empty()) return nullptr;
  return base::json::encode(m);
}

// The members of an object (a decoded wire member, no longer needed: its values are moved).
std::map<std::string, Json> mapOf(Json& j) {
  std::map<std::string, Json> m;
  if (!j.is_object()) return m;
  // The end hint makes keys that arrive in order cheap to insert; keys out of order still land in
  // their right place. Afterwards `j` still has its keys, but their values are moved from.
  for (auto& [key, value] : j.get_ref<Json::object_t&>()) m.insert_or_assign(m.end(), key, std::move(value));
  return m;
}

// The record from its wire shape, as decoding leaves it.
void fromWire(versionWire&& w, Version& out) {
  // Each member of `out` is overwritten from a wire struct that started out blank, so a member
  // absent from the JSON ends at its default and not at the value `out` held before.
  out.ID = std::move(w.id);
  out.Number = w.number;
  out.Label = std::move(w.label);
  // Runs after both label and number are set: number 12 without a label reads "v12", while number
  // 0, which is also what an absent number gives, leaves the label empty.
  if (out.Label.empty() && out.Number > 0) out.Label = fmt::format("v{}", out.Number);
  out.CommitID = std::move(w.commit_id);
  out.CommitMessage = std::move(w.commit_message);
  out.ChangedFiles = std::move(w.changed_files);
  out.ConfigSnapshot = zerv::mapOf(w.config_snapshot);
  out.BuildStatus = std::move(w.build_status);
  out.BuildError = std::move(w.build_error);
  out.CreatedBy.reset();
  if (w.created_by.is_object()) {
    zerv::creatorWire c;
    // A creator that does not decode leaves CreatedBy empty and does not fail the version, since
    // the error is only tested and then dropped.
    if (!base::json::decodeInto(w.created_by, c)) out.CreatedBy = zerv::Ref{c.id.value, c.name};
  }
  out.CreatedAt = w.created_at;
}

void fromWire(deploymentWire&& w, Deployment& out) {
  out.ID = std::move(w.id);
  out.Status = std::move(w.status);
  out.K8sJobName = std::move(w.k8s_job_name);
  out.DeployedBy = std::move(w.deployed_by);
  out.DeployConfig = mapOf(w.deploy_config);
  out.KnativeReady = w.knative_ready;
  out.KnativeMessage = std::move(w.knative_message);
  out.ReadyAt = w.ready_at;
  if (w.version) {
    // The label is stored twice, as the reference's Name and as VersionLabel, so it is copied here
    // and not moved.
    out.Version = Ref{w.version->id, w.version->label};
    out.VersionLabel = w.version->label;
  }
  out.CreatedAt = w.created_at;
  out.Rollout = std::move(w.rollout);
  out.RolloutRole = std::move(w.rollout_role);
  out.Environment = std::move(w.environment);
  out.EnvironmentID = std::move(w.environment_id);
  out.ConfigSource = std::move(w.config_source);
}

}  // namespace

}  // namespace zerv

namespace base::json {

using zerv::detail::parseFloat;
using zerv::detail::parseInt;
using zerv::detail::truncateToInt;

Error Codec<zerv::FlexID>::decode(const Json& j, zerv::FlexID& out) {
  if (j.is_null()) {
    out.value.clear();
  } else if (j.is_string()) {
    out.value = j.get<std::string>();
  } else if (isNumber(j)) {
    // Keeping the digits as text avoids a trip through double, which would change a long
    // identifier such as 9007199254740993.
    out.value = numberText(j);
  } else {
    return detail::typeError(j, "number");
  }
  return {};
}

// The elements are judged one by one: [8080, "9090", 80.7, true] gives 8080, 9090 and 80. An
// oversized number is clamped to int, whereas an oversized or fractional numeric string fails the
// whole list. After a failure `out` holds the elements read so far.
Error Codec<zerv::FlexInts>::decode(const Json& j, zerv::FlexInts& out) {
  out.values.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return detail::typeError(j, "[]interface {}");
  for (const auto& e : j) {
    if (isNumber(e)) {
      auto d = numberValue(e);
      if (!d) return d.error();
      out.values.push_back(truncateToInt<int>(*d));
    } else if (e.is_string()) {
      const auto& text = e.get_ref<const std::string&>();
      int v = 0;
      // Blanks around the digits are allowed, but the error below quotes the string as it was
      // received.
      if (!parseInt(zerv::detail::trimSpace(text), v)) {
        return newError(fmt::format("port {} is not a number", quote(text)));
      }
      out.values.push_back(v);
    }
  }
  return {};
}

// Writes plain integers, so a port that arrived as "9090" goes back as 9090.
void Codec<zerv::FlexInts>::encode(Json& out, const zerv::FlexInts& v) { Codec<std::vector<int>>::encode(out, v.values); }

Error Codec<zerv::FlexFloat>::decode(const Json& j, zerv::FlexFloat& out) {
  if (j.is_null()) {
    out.value = 0;
    return {};
  }
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    // Handled before parseFloat, which refuses empty text.
    if (s.empty()) {
      out.value = 0;
      return {};
    }
    double d = 0;
    if (!parseFloat(s, d)) return newError(fmt::format("not a number: {}", quote(s)));
    out.value = d;
    return {};
  }
  if (!isNumber(j)) return detail::typeError(j, "float64");
  auto d = numberValue(j);
  if (!d) return d.error();
  out.value = *d;
  return {};
}

// Strings, numbers and the remaining kinds are all brought to text and parsed in one place. "12.9"
// gives 12 and 1e3 gives 1000, while true becomes the text `true` and fails in parseFloat with a
// message that quotes it.
Error Codec<zerv::FlexInt64>::decode(const Json& j, zerv::FlexInt64& out) {
  std::string text;
  if (j.is_null()) {
    out.value = 0;
    return {};
  }
  if (j.is_string()) {
    text = j.get<std::string>();
  } else if (isNumber(j)) {
    text = numberText(j);
  } else {
    text = dump(j);
  }
  // Quotes can still be inside the string when a number was quoted twice, as in "\"42\""; the
  // loops below strip them from both ends. A string of nothing but quotes then counts as empty and
  // reads 0.
  std::string_view t = text;
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t.empty()) {
    out.value = 0;
    return {};
  }
  double d = 0;
  if (!parseFloat(t, d)) return newError(fmt::format("{} is not a number", quote(t)));
  out.value = truncateToInt<std::int64_t>(d);
  return {};
}

Error Codec<zerv::FlexBool>::decode(const Json& j, zerv::FlexBool& out) {
  if (j.is_boolean()) {
    out.value = j.get<bool>();
  } else if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    out.value = s == "1" || s == "true";
  } else if (isNumber(j)) {
    // Compared as text and not as a value, so 2 reads false, and so does 1.0.
    out.value = numberText(j) == "1";
  } else {
    out.value = false;
  }
  return {};
}

Error Codec<zerv::EnvMap>::decode(const Json& j, zerv::EnvMap& out) {
  out.clear();
  if (j.is_null() || j.is_array()) return {};
  // The error is labelled env_vars here, whichever record member the map belongs to.
  if (!j.is_object()) return wrap(detail::typeError(j, "map[string]interface {}"), "env_vars");
  for (const auto& [name, v] : j.get_ref<const Json::object_t&>()) {
    std::string text;
    if (v.is_string()) {
      text = v.get<std::string>();
    } else if (isNumber(v)) {
      // The literal as received (1.50 stays 1.50), so that writing the map back never changes a
      // variable nobody touched.
      text = numberText(v);
    } else if (v.is_boolean()) {
      text = v.get<bool>() ? "true" : "false";
    } else if (v.is_null()) {
      text.clear();
    } else {
      // A nested object or array is stored as its JSON text, so writing the map back sends it as a
      // string.
      text = dump(canonical(v));
    }
    // Names usually arrive in order: each then goes to the end without a search.
    if (out.empty() || out.rbegin()->first < name) {
      // The strict comparison above matters: emplace_hint does not replace an existing key, so an
      // equal name must take the other branch, where the later value wins.
      out.emplace_hint(out.end(), name, std::move(text));
    } else {
      out.insert_or_assign(name, std::move(text));
    }
  }
  return {};
}

Error Codec<zerv::RawObject>::decode(const Json& j, zerv::RawObject& out) {
  out.clear();
  if (j.is_null()) return {};
  if (!j.is_object()) return detail::typeError(j, "map[string]json.RawMessage");
  for (const auto& [k, v] : j.items()) out.insert_or_assign(k, v);
  return {};
}

Error Codec<zerv::ProjectConfig>::decode(const Json& j, zerv::ProjectConfig& out) {
  // Null and [] reset the typed members and Raw together, so nothing of an earlier configuration
  // remains.
  if (j.is_null() || (j.is_array() && j.empty())) {
    out = zerv::ProjectConfig{};
    return {};
  }
  // The cast to the base selects the field table of ProjectConfigFields; decoding `out` as a
  // ProjectConfig would lead back into this function. On an error Raw has not been touched yet.
  if (Error err = decodeInto(j, static_cast<zerv::ProjectConfigFields&>(out))) return err;
  // Every member as received; a configuration that is no object keeps no raw members.
  if (Codec<zerv::RawObject>::decode(j, out.Raw)) out.Raw.clear();
  return {};
}

void Codec<zerv::ProjectConfig>::encode(Json& out, const zerv::ProjectConfig& v) {
  // Members that have no typed field survive decoding and encoding only through Raw, which is why
  // it takes precedence.
  if (!v.Raw.empty()) {
    Codec<zerv::RawObject>::encode(out, v.Raw);
    return;
  }
  Codec<zerv::ProjectConfigFields>::encode(out, v);
}

Error Codec<zerv::Version>::decode(const Json& j, zerv::Version& out) {
  zerv::versionWire w;
  // Decoding goes into a separate wire struct, so a failure returns before `out` is changed.
  if (Error err = decodeInto(j, w)) return err;
  zerv::fromWire(std::move(w), out);
  return {};
}

// Copies the members, since `v` must stay intact. A label that fromWire made up, such as "v12", is
// written like one that was received.
void Codec<zerv::Version>::encode(Json& out, const zerv::Version& v) {
  zerv::versionWire w;
  w.id = v.ID;
  w.number = v.Number;
  w.label = v.Label;
  w.commit_id = v.CommitID;
  w.commit_message = v.CommitMessage;
  w.changed_files = v.ChangedFiles;
  w.config_snapshot = zerv::objectOf(v.ConfigSnapshot);
  w.build_status = v.BuildStatus;
  w.build_error = v.BuildError;
  // Without a creator the wire member stays null.
  if (v.CreatedBy) w.created_by = json::encode(*v.CreatedBy);
  w.created_at = v.CreatedAt;
  Codec<zerv::versionWire>::encode(out, w);
}

Error Codec<zerv::Deployment>::decode(const Json& j, zerv::Deployment& out) {
  zerv::deploymentWire w;
  if (Error err = decodeInto(j, w)) return err;
  zerv::fromWire(std::move(w), out);
  return {};
}

void Codec<zerv::Deployment>::encode(Json& out, const zerv::Deployment& v) {
  zerv::deploymentWire w;
  w.id = v.ID;
  w.status = v.Status;
  w.k8s_job_name = v.K8sJobName;
  w.deployed_by = v.DeployedBy;
  w.deploy_config = zerv::objectOf(v.DeployConfig);
  w.knative_ready = v.KnativeReady;
  w.knative_message = v.KnativeMessage;
  w.ready_at = v.ReadyAt;
  // The label is taken from the reference's Name. Changing VersionLabel alone therefore does not
  // change what is written.
  if (v.Version) w.version = zerv::versionRefWire{v.Version->ID, v.Version->Name};
  w.created_at = v.CreatedAt;
  w.rollout = v.Rollout;
  w.rollout_role = v.RolloutRole;
  w.environment = v.Environment;
  w.environment_id = v.EnvironmentID;
  w.config_source = v.ConfigSource;
  Codec<zerv::deploymentWire>::encode(out, w);
}

}  // namespace base::json

namespace zerv::detail {

namespace {

using base::json::detail::Stream;

// A key that the record codec would take for `name` only without regard to case.
bool foldsTo(const std::string& key, std::string_view name) {
  // The length test spares short keys the folding. For the name "data" the key "Data" matches, but
  // "data" itself does not, because the callers have already dealt with the exact spelling.
  return key.size() >= name.size() && key != name && base::json::detail::foldName(key) == name;
}

bool skipValue(Stream& s) {
  // The value is read into a throwaway tree, which moves the stream past it and still lets
  // malformed text be noticed.
  Json skipped;
  return s.value(skipped);
}

}  // namespace

// Applies the rule of decodeData without knowing the member order in advance. {"data": {...}}
// gives kDecoded, and a `data` that is no object is skipped and gives kWhole. A failed `decode`
// may leave the target half filled, which is why the caller passes a copy.
DataScan streamData(std::string_view body, void* target, StreamInto decode) {
  Stream s(body);
  if (s.peek() != '{' || !s.enter()) return DataScan::kUnsure;
  std::string key;
  bool more = false;
  bool seenData = false;
  bool decoded = false;
  for (bool first = true;; first = false) {
    if (!s.nextMember(first, key, more)) return DataScan::kUnsure;
    if (!more) break;
    // An `id` means the whole answer is the payload. Seen before `data`, as in {"id": 1, "data":
    // {}}, that is settled at once; seen after a decoded `data`, the target already holds the
    // wrong payload and the tree must decide.
    if (key == "id") return decoded ? DataScan::kUnsure : DataScan::kWhole;
    if (key == "data") {
      if (seenData) return DataScan::kUnsure;  // the tree keeps the last of repeated members
      seenData = true;
      if (s.peek() == '{') {
        if (!decode(s, target)) return DataScan::kUnsure;
        decoded = true;
        // `decode` has consumed the value, so the skip at the end of the loop must not run.
        continue;
      }
    } else if (foldsTo(key, "data") || foldsTo(key, "id")) {
      return DataScan::kUnsure;
    }
    if (!skipValue(s)) return DataScan::kUnsure;
  }
  // Text after the closing brace goes to the tree route, whose parser can report it with a proper
  // error.
  if (!s.atEnd()) return DataScan::kUnsure;
  return decoded ? DataScan::kDecoded : DataScan::kWhole;
}

bool streamWhole(std::string_view body, void* target, StreamInto decode) {
  // A new Stream starts again at the first byte, because the one in streamData has already moved
  // on.
  Stream s(body);
  return decode(s, target) && s.atEnd();
}

bool streamList(std::string_view trimmed, void* items, StreamInto decode, Page* page, bool& hasData) {
  Stream s(trimmed);
  // front() needs at least one byte; decodeList returns on blank text before it calls this.
  if (trimmed.front() == '[') {
    hasData = true;
    return decode(s, items) && s.atEnd();
  }
  if (s.peek() != '{' || !s.enter()) return false;
  std::optional<Page> meta;
  Json top = Json::object();  // the members the paging is read from when there is no meta
  std::string key;
  bool more = false;
  bool seenData = false;
  bool seenMeta = false;
  for (bool first = true;; first = false) {
    if (!s.nextMember(first, key, more)) return false;
    if (!more) break;
    if (key == "data") {
      // The items of the first `data` are already in the target, so a second one can only be
      // sorted out by the tree.
      if (seenData) return false;
      seenData = true;
      if (s.peek() == '[') {
        if (!decode(s, items)) return false;
        // Set only for an array. Any other `data` is skipped and hasData stays false, which tells
        // decodeList to leave its target alone.
        hasData = true;
      } else if (!skipValue(s)) {
        return false;
      }
      continue;
    }
    if (key == "meta") {
      if (seenMeta) return false;
      seenMeta = true;
      if (!base::json::detail::streamDecodeInto(s, meta)) return false;
      continue;
    }
    // decodeListTree reads the envelope through the record codec, which would accept "Data" for
    // `data`, so such a key sends the answer there.
    if (foldsTo(key, "data") || foldsTo(key, "meta")) return false;
    if (page == nullptr) {
      // Without a page to fill, the other members are passed over and not collected.
      if (!skipValue(s)) return false;
      continue;
    }
    Json value;
    if (!s.value(value)) return false;
    top[key] = std::move(value);  // a repeated member keeps its first place and its last value
  }
  if (!s.atEnd()) return false;
  // The paging waits until the whole text has been read, since a `meta` may follow the top-level
  // members and takes precedence over them. For {"data": [], "total": 40} there is no `meta`, so
  // `top` holds total and Total becomes 40. A failure to read paging from `top` is ignored,
  // because a list may come without any.
  if (page != nullptr) {
    if (meta) {
      *page = *meta;
    } else {
      (void)base::json::decodeInto(top, *page);
    }
  }
  return true;
}

}  // namespace zerv::detail

namespace base::json::detail {

// Takes the same steps as the tree codec above and has to be changed along with it.
bool StreamCodec<zerv::ProjectConfig>::decode(Stream& s, zerv::ProjectConfig& out) {
  Json j;
  if (!s.value(j)) return false;
  if (j.is_null() || (j.is_array() && j.empty())) {
    out = zerv::ProjectConfig{};
    return true;
  }
  // The error's text is dropped: false makes the caller decode again through the tree, which
  // produces the message.
  if (decodeInto(j, static_cast<zerv::ProjectConfigFields&>(out))) return false;
  // The typed members decoded, so `j` is an object: its members move into Raw.
  out.Raw.clear();
  // Must come after the typed members have been decoded, because moving the values out of `j`
  // would leave them nothing to read.
  for (auto& [key, value] : j.get_ref<Json::object_t&>()) out.Raw.insert_or_assign(key, std::move(value));
  return true;
}

// Shares the wire struct and fromWire with the tree codec, so label and creator are settled by the
// same code on both routes. A failed read returns before `out` is changed.
bool StreamCodec<zerv::Version>::decode(Stream& s, zerv::Version& out) {
  zerv::versionWire w;
  if (!streamDecodeInto(s, w)) return false;
  zerv::fromWire(std::move(w), out);
  return true;
}

bool StreamCodec<zerv::Deployment>::decode(Stream& s, zerv::Deployment& out) {
  zerv::deploymentWire w;
  if (!streamDecodeInto(s, w)) return false;
  // Reached only once the wire struct is completely read, so giving up earlier leaves the
  // deployment as it was.
  zerv::fromWire(std::move(w), out);
  return true;
}

}  // namespace base::json::detail
