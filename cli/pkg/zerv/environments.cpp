/*
 * Reads and changes a project's environments and their secrets through the API client, and
 * converts environment overrides between JSON and C++. A call first checks the IDs that go into
 * its path, then sends a request and lets the client fill a small answer struct, whose contents
 * are moved into the public result. Failures are sorted into a missing environment, an API without
 * environments, or the error as it came. The codec at the end reads overrides leniently through
 * one struct and writes them through another that leaves out absent members. Nothing is kept
 * between calls except fixed names and compiled patterns.
 */
#include "cli/pkg/zerv/environments.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <re2/re2.h>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// The members of overrides read with the standard rules; env_vars is taken aside unparsed.
struct overridesWire {
  // Kept as raw JSON because its values may be null, texts, booleans, numbers or nested values,
  // which the decoder turns into text one by one.
  Json env_vars;
  std::optional<std::string> cpu;
  std::optional<int> memory_mb;
  std::optional<int> timeout_seconds;
  std::optional<int> min_scale;
  std::optional<int> max_scale;
  std::optional<bool> scale_to_zero;
  std::optional<std::string> schedule;
  std::optional<std::string> queue_stream;
  std::optional<std::vector<ScaleScheduleRow>> scale_schedule;
  // Not optional, unlike the settings above: an answer without this member reads as not hidden.
  bool env_vars_hidden = false;
  static constexpr std::string_view jsonName = "EnvironmentOverrides";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = overridesWire;
    return std::tuple{field("env_vars", &C::env_vars),         field("cpu", &C::cpu),
                      field("memory_mb", &C::memory_mb),       field("timeout_seconds", &C::timeout_seconds),
                      field("min_scale", &C::min_scale),       field("max_scale", &C::max_scale),
                      field("scale_to_zero", &C::scale_to_zero), field("schedule", &C::schedule),
                      field("queue_stream", &C::queue_stream), field("scale_schedule", &C::scale_schedule),
                      field("env_vars_hidden", &C::env_vars_hidden)};
  }
};

// The written form of overrides: members in name order, each only when present.
struct overridesInput {
  // The encoder fills this struct by position, so the order here must match its initializer list.
  // Several neighbours are all optional integers, and swapping max_scale and min_scale, for
  // instance, would still compile.
  std::optional<std::string> cpu;
  // The outer optional tells whether env_vars is written at all; the inner one stands for a name
  // without a value, which the decoder reads from null.
  std::optional<std::map<std::string, std::optional<std::string>>> env_vars;
  std::optional<int> max_scale;
  std::optional<int> memory_mb;
  std::optional<int> min_scale;
  std::optional<std::string> queue_stream;
  std::optional<std::vector<ScaleScheduleRow>> scale_schedule;
  std::optional<bool> scale_to_zero;
  std::optional<std::string> schedule;
  std::optional<int> timeout_seconds;
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = overridesInput;
    // env_vars_hidden has no counterpart here: it is read from answers but not sent back.
    return std::tuple{field("cpu", &C::cpu, kOmitEmpty),
                      field("env_vars", &C::env_vars, kOmitEmpty),
                      field("max_scale", &C::max_scale, kOmitEmpty),
                      field("memory_mb", &C::memory_mb, kOmitEmpty),
                      field("min_scale", &C::min_scale, kOmitEmpty),
                      field("queue_stream", &C::queue_stream, kOmitEmpty),
                      field("scale_schedule", &C::scale_schedule, kOmitEmpty),
                      field("scale_to_zero", &C::scale_to_zero, kOmitEmpty),
                      field("schedule", &C::schedule, kOmitEmpty),
                      field("timeout_seconds", &C::timeout_seconds, kOmitEmpty)};
  }
};

// The abilities stand beside data in the answer, so the usual wrapper that yields only data would
// lose them.
struct environmentListAnswer {
  std::vector<Environment> data;
  EnvironmentAbilities abilities;
  static constexpr std::string_view jsonName = "environment list";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &environmentListAnswer::data),
                      field("abilities", &environmentListAnswer::abilities)};
  }
};

struct deleteAnswer {
  // An answer without this member counts as a complete deletion.
  bool incomplete = false;
  static constexpr std::string_view jsonName = "delete answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("incomplete", &deleteAnswer::incomplete)}; }
};

struct secretListAnswer {
  std::vector<EnvironmentSecret> data;
  bool inherit_secrets = false;
  static constexpr std::string_view jsonName = "environment secret list";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &secretListAnswer::data),
                      field("inherit_secrets", &secretListAnswer::inherit_secrets)};
  }
};

// The request body for storing a secret; the key is not in it because it is part of the path.
struct secretValueBody {
  std::string value;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("value", &secretValueBody::value)}; }
};

// The project ID is checked first, so when both are bad the caller hears about that one.
base::Error checkIDs(std::string_view projectID, std::string_view environment) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  return checkSegmentID("environment name", environment);
}

// The project ID goes in as it is, so callers must have passed it through checkPathID before.
std::string environmentsPath(std::string_view projectID) {
  return "/projects/" + std::string(projectID) + "/environments";
}
std::string environmentPath(std::string_view projectID, std::string_view name) {
  return environmentsPath(projectID) + "/" + seg(name);
}

// Shared by reading, creating and updating. scoped says whether the path names an existing
// environment: only then can a failure mean that this environment is missing. Creating passes
// false, since its path ends at the list and a not-found answer cannot be about the new name.
base::Result<Environment> environmentCall(const Client& c, const base::Context& ctx, request req,
                                          std::string_view name, bool scoped) {
  detail::dataOf<Environment> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) {
    return base::fail(scoped ? environmentErr(err, name) : unsupported(err));
  }
  return std::move(answer.data);
}

}  // namespace

// Tests whether settings are present, not what they hold: a MinScale of 0 or a ScaleToZero of
// false still counts as set, while an EnvVars map without entries counts as nothing.
bool EnvironmentOverrides::Empty() const {
  return (!EnvVars || EnvVars->empty()) && !CPU && !MemoryMB && !TimeoutSeconds && !MinScale && !MaxScale &&
         !ScaleToZero && !Schedule && !QueueStream;
}

const std::vector<std::string>& reservedEnvironmentNames() {
  // Built once on first use, so the returned reference stays valid and callers share the same
  // list.
  static const std::vector<std::string> names = {"production", "trigger", "qc",    "bindings",
                                                 "secret-env", "pr",      "build", "preview"};
  return names;
}

bool MatchesEnvironmentNamePattern(std::string_view name) {
  // Compiled once on first use, since building a pattern costs far more than matching it.
  // FullMatch requires the whole name to fit, even if the pattern has no anchors.
  static const re2::RE2 pattern{std::string(environmentNamePattern)};
  return re2::RE2::FullMatch(name, pattern);
}

bool ReservedEnvironmentName(std::string_view name) {
  // Matches pr-12 and shop-pr-12 but not xpr-12, because pr must start the name or follow a
  // hyphen, and not pr-12a, because the digits must end it.
  static const re2::RE2 prSuffix{R"((^|-)pr-[0-9]+$)"};
  // Matches v3 but not v3a or dev3. PartialMatch would accept a hit anywhere in the name, so the
  // anchors in both patterns do the limiting.
  static const re2::RE2 versionName{R"(^v[0-9]+$)"};
  const auto& names = reservedEnvironmentNames();
  if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  return re2::RE2::PartialMatch(name, prSuffix) || re2::RE2::PartialMatch(name, versionName);
}

// Sorts the failure of a call on one environment. No error passes straight through, so a caller
// can wrap a call's result without testing it first.
base::Error environmentErr(base::Error err, std::string_view environment) {
  if (!err) return err;
  // The code must be looked at before the status: an answer with this code and status 404 would
  // otherwise be reported as an API without environments.
  if (const auto* api = base::as<APIError>(err); api && api->Code == "environment_not_found") {
    return notFound("environment", std::string(environment));
  }
  // A 404 without that code is taken to mean that the API does not know the path. The original
  // error is handed on inside the new one.
  if (statusIs(err, 404)) return base::Error::make<unsupportedError>(err);
  return err;
}

base::Result<EnvironmentList> ListEnvironments(const Client& c, const base::Context& ctx, std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  environmentListAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = environmentsPath(projectID)}, answer)) {
    // The path names no environment, so a failure goes through unsupported and not through
    // environmentErr.
    return base::fail(unsupported(err));
  }
  return EnvironmentList{std::move(answer.data), answer.abilities};
}

base::Result<Environment> GetEnvironment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view name) {
  if (auto err = checkIDs(projectID, name)) return base::fail(err);
  return environmentCall(c, ctx, request{.Method = "GET", .Path = environmentPath(projectID, name)}, name, true);
}

base::Result<Environment> CreateEnvironment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                            const EnvironmentInput& in) {
  // Only the project ID is checked, because the new name travels in the body and not in the path.
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "POST", .Path = environmentsPath(projectID)};
  req.Body = jsonBody(in);
  return environmentCall(c, ctx, std::move(req), in.Name, false);
}

// The input is taken by value, so clearing its name below does not touch the caller's copy. The
// environment to change is chosen by the name argument alone.
base::Result<Environment> UpdateEnvironment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                            std::string_view name, EnvironmentInput in) {
  if (auto err = checkIDs(projectID, name)) return base::fail(err);
  in.Name.clear();  // a change never renames an environment
  request req{.Method = "PATCH", .Path = environmentPath(projectID, name)};
  req.Body = jsonBody(in);
  return environmentCall(c, ctx, std::move(req), name, true);
}

// The result is not a success flag: true means that the API reported the deletion as incomplete,
// false that it did not. Failures come back as errors.
base::Result<bool> DeleteEnvironment(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view name) {
  if (auto err = checkIDs(projectID, name)) return base::fail(err);
  deleteAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "DELETE", .Path = environmentPath(projectID, name)}, answer)) {
    return base::fail(environmentErr(err, name));
  }
  return answer.incomplete;
}

base::Result<EnvironmentSecretList> ListEnvironmentSecrets(const Client& c, const base::Context& ctx,
                                                           std::string_view projectID, std::string_view environment) {
  if (auto err = checkIDs(projectID, environment)) return base::fail(err);
  secretListAnswer answer;
  request req{.Method = "GET", .Path = environmentPath(projectID, environment) + "/secrets"};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(environmentErr(err, environment));
  // inherit_secrets is passed on with the list, since the environment's own secrets alone do not
  // tell whether it inherits others.
  return EnvironmentSecretList{std::move(answer.data), answer.inherit_secrets};
}

base::Result<EnvironmentSecret> SetEnvironmentSecret(const Client& c, const base::Context& ctx,
                                                     std::string_view projectID, std::string_view environment,
                                                     std::string_view key, std::string_view value) {
  if (auto err = checkIDs(projectID, environment)) return base::fail(err);
  // The key becomes a path segment, so it is checked like an ID before the path is built; the
  // value goes only into the body.
  if (auto err = checkSegmentID("secret key", key)) return base::fail(err);
  request req{.Method = "PUT", .Path = environmentPath(projectID, environment) + "/secrets/" + seg(key)};
  req.Body = jsonBody(secretValueBody{std::string(value)});
  detail::dataOf<EnvironmentSecret> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(environmentErr(err, environment));
  return std::move(answer.data);
}

base::Error DeleteEnvironmentSecret(const Client& c, const base::Context& ctx, std::string_view projectID,
                                    std::string_view environment, std::string_view key) {
  if (auto err = checkIDs(projectID, environment)) return err;
  if (auto err = checkSegmentID("secret key", key)) return err;
  request req{.Method = "DELETE", .Path = environmentPath(projectID, environment) + "/secrets/" + seg(key)};
  // Also runs when the call succeeded, in which case environmentErr returns the empty error
  // unchanged.
  return environmentErr(c.do_(ctx, std::move(req)), environment);
}

}  // namespace zerv

namespace base::json {

// The target is reset first and filled only after the whole object has been read, so a decoding
// error leaves it at its defaults and not half filled. Null and arrays also give the defaults
// without an error, whatever the array holds.
Error Codec<zerv::EnvironmentOverrides>::decode(const Json& j, zerv::EnvironmentOverrides& out) {
  out = zerv::EnvironmentOverrides{};
  if (j.is_null() || j.is_array()) return {};
  zerv::overridesWire w;
  if (Error err = decodeInto(j, w)) return err;
  out.CPU = std::move(w.cpu);
  out.MemoryMB = w.memory_mb;
  out.TimeoutSeconds = w.timeout_seconds;
  out.MinScale = w.min_scale;
  out.MaxScale = w.max_scale;
  out.ScaleToZero = w.scale_to_zero;
  out.Schedule = std::move(w.schedule);
  out.QueueStream = std::move(w.queue_stream);
  out.ScaleSchedule = std::move(w.scale_schedule);
  out.EnvVarsHidden = w.env_vars_hidden;
  // Without an object EnvVars stays unset, while an empty object gives a map that is present but
  // has no entries.
  if (!w.env_vars.is_object()) return {};
  auto& vars = out.EnvVars.emplace();
  for (const auto& [name, value] : w.env_vars.items()) {
    // Null is kept as a name without a value, which differs from a name with an empty text.
    if (value.is_null()) {
      vars[name] = std::nullopt;
    } else if (value.is_string()) {
      vars[name] = value.get<std::string>();
    } else if (value.is_boolean()) {
      // Values become text, so a JSON true is stored as the four letters true.
      vars[name] = value.get<bool>() ? "true" : "false";
    } else if (isNumber(value)) {
      // A number that can be read as a value is formatted from it; otherwise its own text is kept.
      auto d = numberValue(value);
      vars[name] = d ? base::goFloatText(*d) : numberText(value);
    } else {
      // Arrays and objects are stored as their JSON text, so {"x":[1]} becomes a string holding
      // that object.
      vars[name] = dump(value);
    }
  }
  return {};
}

void Codec<zerv::EnvironmentOverrides>::encode(Json& out, const zerv::EnvironmentOverrides& v) {
  // Filled by position, so this order must follow the members of overridesInput exactly, not the
  // order used in the decoder above.
  zerv::overridesInput in{v.CPU,          v.EnvVars,     v.MaxScale,    v.MemoryMB, v.MinScale,
                          v.QueueStream,  v.ScaleSchedule, v.ScaleToZero, v.Schedule, v.TimeoutSeconds};
  Codec<zerv::overridesInput>::encode(out, in);
}

}  // namespace base::json
