/*
 * Carries out the binding calls of the API and the reading of their answers. A call on one binding
 * or tenant first builds its path, which checks the ID, so a bad ID fails before a request is
 * sent; then do_ sends the request and the answer is decoded. Answers differ in shape, so there
 * are several routes: one binding through decodeBinding, a plain data envelope through dataCall,
 * and private structs or parsed JSON where something of use sits beside "data". Finding by
 * reference works on the full list, and waiting repeats GetBinding until the status settles. No
 * state is kept between calls.
 */
#include "cli/pkg/zerv/bindings.hpp"

#include <algorithm>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// The body of a delete; DeleteBinding fills confirm with the binding's name.
struct deleteBody {
  std::string confirm;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("confirm", &deleteBody::confirm)}; }
};

// Picks the message out of a delete answer, in a pass of its own beside the decoding of the
// binding.
struct messageOnly {
  std::string message;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("message", &messageOnly::message)}; }
};

// retention_days stands beside "data", not inside it, so dataCall, which hands back only the data,
// would lose it.
struct typesAnswer {
  std::map<std::string, BindingTypeInfo> data;
  int retention_days = 0;
  static constexpr std::string_view jsonName = "binding types";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &typesAnswer::data), field("retention_days", &typesAnswer::retention_days)};
  }
};

// What the data envelope of a credentials answer holds: {"data":{"env":{"KEY":"value"}}}.
struct credentialsData {
  EnvMap env;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("env", &credentialsData::env)}; }
};

base::Result<std::string> bindingPath(std::string_view bindingID) {
  if (auto err = checkSegmentID("binding ID", bindingID)) return base::fail(err);
  return "/bindings/" + seg(bindingID);
}

base::Result<std::string> tenantQuotaPath(std::string_view tenantID) {
  if (auto err = checkSegmentID("tenant ID", tenantID)) return base::fail(err);
  return "/tenants/" + seg(tenantID) + "/binding-quotas";
}

// Sends a request whose answer is one binding.
base::Result<Binding> bindingCall(const Client& c, const base::Context& ctx, request req) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  return decodeBinding(body);
}

// Sends a request without a body to the binding's path plus suffix; an empty suffix addresses the
// binding itself.
base::Result<Binding> bindingAction(const Client& c, const base::Context& ctx, std::string_view bindingID,
                                    std::string method, std::string_view suffix) {
  auto path = bindingPath(bindingID);
  if (!path) return base::fail(path.error());
  return bindingCall(c, ctx, request{.Method = std::move(method), .Path = *path + std::string(suffix)});
}

// Sends a change of the binding (restore, rotate) whose answer is the binding; an answer that carries
// none (a blank one, as 204 gives, or a record without an ID) is followed by a read of the binding.
base::Result<Binding> bindingChange(const Client& c, const base::Context& ctx, std::string_view bindingID,
                                    std::string_view suffix) {
  auto path = bindingPath(bindingID);
  if (!path) return base::fail(path.error());
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "POST", .Path = *path + std::string(suffix)}, body)) return base::fail(err);
  if (!body.empty()) {
    auto b = decodeBinding(body);
    // A decoding error is returned as it is. Only a record that decodes but has an empty ID falls
    // through to the read below.
    if (!b || !b->ID.empty()) return b;
  }
  // The change has been accepted by now, so an error from here on comes from the read and does not
  // mean that the change was refused.
  return bindingAction(c, ctx, bindingID, "GET", "");
}

// Unwraps an answer of the form {"data": ...} and returns only what is inside.
template <class T>
base::Result<T> dataCall(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<T> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

}  // namespace

// The kinds are tested from the narrowest to the widest: integers come before numbers in general,
// and what is left, an object, an array or a number without a usable value, ends as its JSON text.
std::string BindingValueString(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get<std::string>();
  // The unsigned case needs its own conversion: 18446744073709551615 fits 64 unsigned bits but
  // would come out as -1 if read as a signed value.
  if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                                           : std::to_string(v.get<std::int64_t>());
  if (base::json::isNumber(v)) {
    // An integer beyond 64 bits is kept as its literal: exactly that, not its nearest double.
    std::string text = base::json::numberText(v);
    // Only digits and a minus sign mean an integer literal, so 18446744073709551616 is returned
    // unchanged. 0.25 and 1e3 hold other characters and go through the double below.
    if (text.find_first_not_of("-0123456789") == std::string::npos) return text;
    auto d = base::json::numberValue(v);
    if (d) return base::json::plainNumberText(*d);
  }
  return base::json::dump(v);
}

std::string BindingValues::String() const {
  std::string out;
  for (const auto& [key, value] : *this) {  // std::map: byte order
    if (value.is_null()) continue;
    // An entry adds at least its "=", so out is empty only before the first key written. Skipped
    // nulls therefore leave no stray comma, even at the start.
    if (!out.empty()) out += ", ";
    out += key + "=" + BindingValueString(value);
  }
  return out;
}

std::string Binding::RegionName() const {
  // A nested region without a name counts as none, so the ID is still shown.
  if (Region && !Region->Name.empty()) return Region->Name;
  return RegionID;
}

std::string BindingAttachment::EnvironmentName() const {
  // The ID alone decides. A name that comes without an ID is ignored.
  if (EnvironmentID.empty()) return "production";
  return Environment.empty() ? EnvironmentID : Environment;
}

std::string BindingAttachment::ProjectName() const {
  if (Project && !Project->Name.empty()) return Project->Name;
  return ProjectID;
}

// On an error the partly filled record is dropped and only the error goes back.
base::Result<Binding> decodeBinding(std::string_view body) {
  Binding b;
  if (auto err = decodeData(body, b)) return base::fail(err);
  return b;
}

base::Result<Binding> PickBinding(const std::vector<Binding>& list, std::string_view ref) {
  // The order of the steps is the rule: with bindings named "DB" and "db", the reference "db" is
  // settled by the exact name, while "Db" reaches the folded step, matches both and is ambiguous.
  // Moving the folded step up would make "db" ambiguous too.
  const auto named = Lookup<Binding>()
                         .exact({&Binding::ID})
                         .exact({&Binding::Name})
                         .folded({&Binding::Name, &Binding::ID})
                         .in(list, ref);
  // found points to the match; the caller gets a copy, which does not depend on the list.
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference("binding", "bindings", ref, named, nameAndIDs(named.several),
                                                        "use the exact name or the ID")));
  }
  return base::fail(notFound("binding", std::string(ref)));
}

base::Result<std::vector<Binding>> ListBindings(const Client& c, const base::Context& ctx, const BindingFilter& filter) {
  request req{.Method = "GET", .Path = "/bindings"};
  if (!filter.Type.empty()) req.Query.set("type", filter.Type);
  // The region filter goes out under the same key that the records use for their region ID.
  if (!filter.RegionID.empty()) req.Query.set("knative_region_id", filter.RegionID);
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  std::vector<Binding> list;
  if (auto err = decodeList(body, list)) return base::fail(err);
  return list;
}

base::Result<Binding> GetBinding(const Client& c, const base::Context& ctx, std::string_view bindingID) {
  return bindingAction(c, ctx, bindingID, "GET", "");
}

base::Result<Binding> FindBinding(const Client& c, const base::Context& ctx, std::string_view ref) {
  // Trimmed once here, so the search and the not found error both use the trimmed text.
  const std::string want = trimSpace(ref);
  // No filter is set, because the reference may be a name or differ in case, which a read by ID
  // could not resolve.
  auto list = ListBindings(c, ctx, {});
  if (!list) return base::fail(list.error());
  return PickBinding(*list, want);
}

base::Result<BindingTypesInfo> GetBindingTypes(const Client& c, const base::Context& ctx) {
  typesAnswer answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/bindings/types"}, answer)) return base::fail(err);
  return BindingTypesInfo{std::move(answer.data), answer.retention_days};
}

base::Result<zerv::BindingQuota> GetBindingQuota(const Client& c, const base::Context& ctx) {
  return dataCall<zerv::BindingQuota>(c, ctx, request{.Method = "GET", .Path = "/bindings/quota"});
}

base::Result<Binding> CreateBinding(const Client& c, const base::Context& ctx, const CreateBindingInput& in) {
  request req{.Method = "POST", .Path = "/bindings"};
  req.Body = jsonBody(in);
  // The result comes from the answer alone; unlike restore and rotate, no read follows.
  return bindingCall(c, ctx, std::move(req));
}

base::Result<Binding> UpdateBinding(const Client& c, const base::Context& ctx, std::string_view bindingID,
                                    const UpdateBindingInput& in) {
  auto path = bindingPath(bindingID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PATCH", .Path = *path};
  req.Body = jsonBody(in);
  return bindingCall(c, ctx, std::move(req));
}

// Takes the whole record because both parts are needed: the ID for the path and the name for the
// confirmation. A record with only its ID filled in would send an empty confirmation.
base::Result<BindingDeletion> DeleteBinding(const Client& c, const base::Context& ctx, const Binding& binding) {
  auto path = bindingPath(binding.ID);
  if (!path) return base::fail(path.error());
  request req{.Method = "DELETE", .Path = *path};
  req.Body = jsonBody(deleteBody{binding.Name});
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  BindingDeletion out;
  if (body.empty()) return out;  // do_ leaves a blank answer (204) empty: the deletion was taken
  // The message is optional: if the body is no object or the message does not decode, Message
  // stays empty and the call goes on to the binding.
  if (auto j = base::json::parse(body); j && j->is_object()) {
    messageOnly m;
    if (!base::json::decodeInto(*j, m)) out.Message = std::move(m.message);
  }
  auto b = decodeBinding(body);
  if (!b) return base::fail(b.error());
  out.Binding = std::move(*b);
  return out;
}

base::Result<Binding> RestoreBinding(const Client& c, const base::Context& ctx, std::string_view bindingID) {
  return bindingChange(c, ctx, bindingID, "/restore");
}

base::Result<Binding> RotateBinding(const Client& c, const base::Context& ctx, std::string_view bindingID) {
  return bindingChange(c, ctx, bindingID, "/rotate");
}

// The health report stands beside "data", so the answer is parsed once and both parts are taken
// from the same JSON value.
base::Result<BindingStatusResult> BindingStatus(const Client& c, const base::Context& ctx, std::string_view bindingID) {
  auto path = bindingPath(bindingID);
  if (!path) return base::fail(path.error());
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path + "/status"}, body)) return base::fail(err);
  auto j = base::json::parse(body);
  if (!j) return base::fail(j.error());
  // Checked before the index below, which on a missing key would insert a null instead of
  // reporting the lack.
  if (!j->is_object() || !j->contains("data")) return base::fail(base::newError("binding status: the answer holds no binding"));
  BindingStatusResult out;
  if (auto err = base::json::decodeInto((*j)["data"], out.Binding)) return base::fail(err);
  // Health that is absent or not an object leaves the default. An object that does not decode
  // fails the call.
  if (auto h = j->find("health"); h != j->end() && h->is_object()) {
    if (auto err = base::json::decodeInto(*h, out.Health)) return base::fail(err);
  }
  return out;
}

base::Result<EnvMap> BindingCredentials(const Client& c, const base::Context& ctx, std::string_view bindingID) {
  auto path = bindingPath(bindingID);
  if (!path) return base::fail(path.error());
  auto creds = dataCall<credentialsData>(c, ctx, request{.Method = "GET", .Path = *path + "/credentials"});
  if (!creds) return base::fail(creds.error());
  return std::move(creds->env);
}

base::Result<std::vector<BindingUsageRecord>> BindingUsage(const Client& c, const base::Context& ctx,
                                                           std::string_view bindingID, int days) {
  auto path = bindingPath(bindingID);
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path + "/usage"};
  // With 7 the query is days=7; with 0 or less the parameter is left out.
  if (days > 0) req.Query.set("days", std::to_string(days));
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  std::vector<BindingUsageRecord> records;
  if (auto err = decodeList(body, records)) return base::fail(err);
  return records;
}

// Looks at the status before it pauses, so a binding passed in as ready, failed or being deleted
// returns without a request. Otherwise it reports the status, pauses, reads the binding again and
// repeats. On an error, out.binding still holds the last record that was read, so the caller can
// show it.
BindingWait WaitBinding(const Client& c, const base::Context& ctx, Binding binding, const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  BindingWait out{std::move(binding), {}};
  for (;;) {
    // b refers to out.binding itself, so it shows the new record after each read. Nothing may use
    // b between the assignment at the end of the loop and the next pass.
    const Binding& b = out.binding;
    if (b.Status == "error") {
      out.err = failed("binding", b.Name, "error", b.StatusMessage);
      return out;
    }
    if (b.Status == "ready") return out;
    // Checked apart from "error" because deletion has two statuses; waiting on would not make such
    // a binding ready.
    if (b.Deleted()) {
      out.err = failed("binding", b.Name, b.Status, "the binding is being deleted");
      return out;
    }
    progress.report(b.Status);
    const std::string what = "binding " + b.Name;
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(what, progress.last());
      return out;
    }
    // The read runs under the scope's context, not the caller's, so the time limit covers a
    // request in progress as well as the pauses.
    auto next = GetBinding(c, scope.ctx(), b.ID);
    if (!next) {
      // When the scope has ended, the failed read is only a result of that, so the stop is
      // reported with the last status. Any other error ends the wait at once, without another try.
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : next.error();
      return out;
    }
    out.binding = std::move(*next);
  }
}

base::Result<zerv::TenantBindingQuota> GetTenantBindingQuota(const Client& c, const base::Context& ctx,
                                                             std::string_view tenantID) {
  auto path = tenantQuotaPath(tenantID);
  if (!path) return base::fail(path.error());
  return dataCall<zerv::TenantBindingQuota>(c, ctx, request{.Method = "GET", .Path = *path});
}

base::Result<zerv::TenantBindingQuota> SetTenantBindingQuota(
    const Client& c, const base::Context& ctx, std::string_view tenantID,
    const std::map<std::string, std::optional<std::int64_t>>& overrides) {
  auto path = tenantQuotaPath(tenantID);
  if (!path) return base::fail(path.error());
  // Starts as an object so that an empty map sends {}; a default Json value would be null.
  Json body = Json::object();
  for (const auto& [name, value] : overrides) {
    // Tests whether a value is present, not its size: 0 is sent as a quota of 0, while an absent
    // value is sent as null and removes the override. For example, a set to 5 and b without a
    // value give {"a":5,"b":null}.
    if (value) {
      body[name] = *value;
    } else {
      body[name] = nullptr;
    }
  }
  request req{.Method = "PUT", .Path = *path};
  req.Body = std::move(body);
  return dataCall<zerv::TenantBindingQuota>(c, ctx, std::move(req));
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::BindingValues>::decode(const Json& j, zerv::BindingValues& out) {
  // Cleared first, so that null or an array also empties an object that already held values.
  out.clear();
  // An array reads as empty whatever it holds; only what is neither null nor an array reaches the
  // map's decoder, which reports a wrong type.
  if (j.is_null() || j.is_array()) return {};
  return Codec<std::map<std::string, Json>>::decode(j, out);
}

}  // namespace base::json
