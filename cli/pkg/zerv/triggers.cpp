/*
 * Sends the trigger requests of a project and turns the answers into the public trigger types. IDs
 * are checked before a request is built, and failures are then mapped by scope: calls on the whole
 * collection go through unsupported, calls on one trigger through triggerGone. Listing and
 * replacing take the body as raw text and share decodeTriggerList, while the other requests decode
 * straight into a small answer struct. FindTrigger has no request of its own; it lists all
 * triggers and searches them locally.
 */
#include "cli/pkg/zerv/triggers.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// The API sends the list under data, whereas TriggerList names the same member triggers in its own
// JSON, so an answer is read into this struct first and moved over.
struct triggerListAnswer {
  std::vector<zerv::Trigger> data;
  TriggerPlan plan;
  std::vector<TriggerCleanup> cleanup;
  static constexpr std::string_view jsonName = "trigger list";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = triggerListAnswer;
    return std::tuple{field("data", &C::data), field("plan", &C::plan), field("cleanup", &C::cleanup)};
  }
};

// The clean-up report stands beside data, not inside it, and Trigger has no JSON field for it;
// UpdateTrigger therefore moves it across by hand.
struct updateAnswer {
  zerv::Trigger data;
  std::vector<TriggerCleanup> cleanup;
  static constexpr std::string_view jsonName = "trigger update";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &updateAnswer::data), field("cleanup", &updateAnswer::cleanup)};
  }
};

struct cleanupAnswer {
  std::vector<TriggerCleanup> cleanup;
  static constexpr std::string_view jsonName = "trigger removal";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("cleanup", &cleanupAnswer::cleanup)}; }
};

struct replaceBody {
  std::vector<TriggerSpec> triggers;  // an empty set is written [], never null
  static constexpr auto jsonFields() { return std::tuple{base::json::field("triggers", &replaceBody::triggers)}; }
};

// The project ID goes into the path unescaped, so callers must have passed it through checkPathID
// first.
std::string triggersPath(std::string_view projectID) { return "/projects/" + std::string(projectID) + "/triggers"; }

// The project ID is checked first, so its error wins when both are bad. The two checks differ: a
// trigger ID such as a/b is accepted because seg escapes it later, while a project ID with a slash
// is refused.
base::Error checkIDs(std::string_view projectID, std::string_view triggerID) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  return checkSegmentID("trigger ID", triggerID);
}

// A 404 of a single trigger's call: the trigger is gone.
base::Error triggerGone(base::Error err, std::string_view triggerID) {
  if (IsNotFound(err)) return notFound("trigger", std::string(triggerID));
  return err;
}

}  // namespace

// The pointer refers to an element of Triggers and is valid only until that vector changes or the
// list is destroyed.
const zerv::Trigger* TriggerList::Primary() const {
  for (const auto& t : Triggers) {
    if (t.Primary) return &t;
  }
  return nullptr;
}

// The reference is compared as given, without the trimming that FindTrigger does: " web" does not
// match a trigger named web. The pointer lives as long as the element in Triggers.
const zerv::Trigger* TriggerList::Find(std::string_view ref) const {
  // An ID wins over a name, wherever the two stand; a name that several triggers carry names none.
  return Lookup<zerv::Trigger>().exact({&zerv::Trigger::ID}).exact({&zerv::Trigger::Name}).in(Triggers, ref).found;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& triggerSecretKeys() {
  // std::less<> lets find take a string_view without building a std::string. The table is a local
  // static, so it is built on first use and the returned reference stays valid afterwards.
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"webhook", {"signing_secret"}},
      {"kafka", {"sasl_password"}},
      {"nats", {"password", "token", "nkey_seed", "creds"}},
      {"rabbitmq", {"url"}},
      {"mqtt", {"password"}},
      {"cdc", {"dsn"}},
      {"email", {"password"}},
      {"s3", {"access_key", "secret_key"}},
  };
  return table;
}

const std::vector<std::string>& triggerSecretKeysOf(std::string_view type) {
  // The function returns a reference, so the empty result needs static storage too; a plain local
  // would dangle.
  static const std::vector<std::string> none;
  const auto& table = triggerSecretKeys();
  auto it = table.find(type);
  return it == table.end() ? none : it->second;
}

base::Result<TriggerList> decodeTriggerList(std::string_view body) {
  auto j = base::json::parse(body);
  // Text that is not JSON and JSON of the wrong shape, such as a position of "x", get the same
  // prefix, so callers see one kind of decoding failure.
  if (!j) return base::fail(base::wrap(j.error(), "decode triggers"));
  triggerListAnswer answer;
  if (auto err = base::json::decodeInto(*j, answer)) return base::fail(base::wrap(err, "decode triggers"));
  return TriggerList{std::move(answer.data), std::move(answer.plan), std::move(answer.cleanup)};
}

base::Result<TriggerList> ListTriggers(const Client& c, const base::Context& ctx, std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = triggersPath(projectID)}, body)) {
    // A 404 becomes an error that matches ErrNotSupported and still satisfies IsNotFound.
    return base::fail(unsupported(err));
  }
  return decodeTriggerList(body);
}

base::Result<zerv::Trigger> FindTrigger(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view ref) {
  auto list = ListTriggers(c, ctx, projectID);
  // The list error is passed on unchanged, so a 404 of the listing surfaces as ErrNotSupported and
  // not as a missing trigger.
  if (!list) return base::fail(list.error());
  std::string want = trimSpace(ref);
  // TriggerList::Find does the same lookup but returns only a pointer, which cannot tell "no
  // match" from "several triggers share this name". The full lookup result is needed for the
  // separate error below.
  const auto named =
      Lookup<zerv::Trigger>().exact({&zerv::Trigger::ID}).exact({&zerv::Trigger::Name}).in(list->Triggers, want);
  // Returned as a copy, because the pointer refers into the local list.
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference("trigger", "triggers", want, named, nameAndIDs(named.several),
                                                        "use the ID")));
  }
  return base::fail(notFound("trigger", std::string(ref)));
}

base::Result<zerv::Trigger> CreateTrigger(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          const TriggerInput& in) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "POST", .Path = triggersPath(projectID)};
  req.Body = jsonBody(in);
  detail::dataOf<zerv::Trigger> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(unsupported(err));
  // A member of a local variable is not moved implicitly on return; without std::move the trigger
  // would be copied.
  return std::move(answer.data);
}

base::Result<zerv::Trigger> UpdateTrigger(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          std::string_view triggerID, TriggerInput in) {
  if (auto err = checkIDs(projectID, triggerID)) return base::fail(err);
  // An empty type is omitted from the JSON, so clearing it is what keeps it out of the request.
  // The input was taken by value, so the caller's object keeps its type.
  in.Type.clear();  // the type of a trigger never changes
  request req{.Method = "PATCH", .Path = triggersPath(projectID) + "/" + seg(triggerID)};
  req.Body = jsonBody(in);
  updateAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(triggerGone(err, triggerID));
  // This has to come before the return, which moves data out of the answer.
  answer.data.Cleanup = std::move(answer.cleanup);
  return std::move(answer.data);
}

base::Result<std::vector<TriggerCleanup>> DeleteTrigger(const Client& c, const base::Context& ctx,
                                                        std::string_view projectID, std::string_view triggerID) {
  if (auto err = checkIDs(projectID, triggerID)) return base::fail(err);
  cleanupAnswer answer;
  request req{.Method = "DELETE", .Path = triggersPath(projectID) + "/" + seg(triggerID)};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(triggerGone(err, triggerID));
  return std::move(answer.cleanup);
}

base::Result<TriggerList> ReplaceTriggers(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          const std::vector<TriggerSpec>& specs) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "PUT", .Path = triggersPath(projectID)};
  // The body struct owns its vector, so the specs are copied here, in the caller's order.
  req.Body = jsonBody(replaceBody{specs});
  std::string answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(unsupported(err));
  return decodeTriggerList(answer);
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::TriggerConfig>::decode(const Json& j, zerv::TriggerConfig& out) {
  // Clearing first keeps a reused target from holding old entries when the value is not an object
  // and the function returns early without an error.
  out.clear();
  if (!j.is_object()) return {};
  return Codec<std::map<std::string, Json>>::decode(j, out);
}

}  // namespace base::json
