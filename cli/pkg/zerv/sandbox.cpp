/*
 * Implements the sandbox calls of the API client: create, read, list, delete, logs, state changes
 * and waiting for a start. A call on one sandbox first turns the id into a path and returns that
 * error before sending anything; then it sends the request and decodes the answer. Creating and
 * waiting return an outcome that can hold a sandbox and an error together, so a caller can still
 * show the sandbox that failed. Waiting repeats GetSandbox until the status settles, the time runs
 * out or the context ends. The codec at the end converts events through a separate wire struct.
 */
#include "cli/pkg/zerv/sandbox.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/sandbox_ops.hpp"

namespace zerv {
namespace {

using detail::sandboxPath;

// Reads data and the page information side by side, which a decode of data alone would lose.
struct sandboxListAnswer {
  std::vector<Sandbox> data;
  SandboxPage meta;
  static constexpr std::string_view jsonName = "sandbox list";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &sandboxListAnswer::data), field("meta", &sandboxListAnswer::meta)};
  }
};

// The content found under data in a logs answer. The pod is optional because just one of the two
// log calls asks for it.
struct logsData {
  std::vector<SandboxEvent> events;
  std::optional<SandboxPod> pod;
  static constexpr std::string_view jsonName = "sandbox logs";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("events", &logsData::events), field("pod", &logsData::pod)};
  }
};

// The members of an event other than `data`, which is kept as received.
struct eventWire {
  FlexID id;
  std::string type;
  std::string message;
  // Held as raw JSON so that an unexpected type here can't make decoding the whole event fail.
  base::json::Json data;
  FlexID user_id;
  std::string created_at;
  static constexpr std::string_view jsonName = "SandboxEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = eventWire;
    // The id and type are written even when empty; the other members are left out in that case.
    return std::tuple{field("id", &C::id),
                      field("type", &C::type),
                      field("message", &C::message, kOmitEmpty),
                      field("data", &C::data, kOmitEmpty),
                      field("user_id", &C::user_id, kOmitEmpty),
                      field("created_at", &C::created_at, kOmitEmpty)};
  }
};

// Shared by the calls that post to a path below the sandbox: action "pause" posts to the sandbox's
// path plus "/pause". Without a body value the request is sent with none.
base::Result<Sandbox> sandboxAction(const Client& c, const base::Context& ctx, std::string_view id,
                                    std::string_view action, std::optional<base::json::Json> body) {
  auto path = sandboxPath(id, "/" + std::string(action));
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path};
  req.Body = std::move(body);
  // Taken as text and decoded separately, so that a decoding error gets its own context and isn't
  // mixed with a request error.
  std::string answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  Sandbox s;
  if (auto err = decodeData(answer, s)) return base::fail(base::wrap(err, "decode the sandbox"));
  return s;
}

// The message is passed separately from the sandbox because the wait may replace an empty error
// text with the end reason.
base::Error sandboxFailed(const Sandbox& s, std::string message) {
  return base::Error::make<FailedError>("sandbox", s.ID, s.Status, std::move(message));
}

}  // namespace

// Falls back from the region's name to its id, and to an empty string when there is no region.
std::string Sandbox::RegionName() const {
  if (!Region) return "";
  return Region->Name.empty() ? Region->ID : Region->Name;
}

// "terminating" doesn't count as ended here, so the wait has to test for it separately.
bool Sandbox::Ended() const { return Status == "terminated" || Status == "failed"; }

// An empty list gives the plain string "none", not an object with an empty list. A list holding
// "a" gives {"egress_allow":["a"]}.
base::json::Json SandboxEgress(const std::vector<std::string>& allow) {
  if (allow.empty()) return "none";
  base::json::Json out = base::json::Json::object();
  out["egress_allow"] = allow;
  return out;
}

// Has three results: an error without a sandbox when the request or decoding fails, both when the
// sandbox was created but has failed, and the sandbox alone otherwise.
SandboxOutcome CreateSandbox(const Client& c, const base::Context& ctx, const CreateSandboxInput& in) {
  request req{.Method = "POST", .Path = "/sandboxes"};
  req.Body = jsonBody(in);
  std::string answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) {
    const auto* api = base::as<APIError>(err);
    // A 502 with a message is reported as a failed sandbox instead of a request error. A 502
    // without a message stays the plain API error.
    if (api && api->StatusCode == 502 && !api->Message.empty()) {
      // There is no sandbox id at this point, so the error names what was asked for: the image if
      // given, else the runtime, else the default runtime.
      std::string ref = !in.Image.empty() ? in.Image : !in.Runtime.empty() ? in.Runtime : "of the default runtime";
      return {std::nullopt, base::Error::make<FailedError>("sandbox", ref, "failed", api->Message)};
    }
    return {std::nullopt, err};
  }
  Sandbox s;
  if (auto err = decodeData(answer, s)) return {std::nullopt, base::wrap(err, "decode POST /sandboxes")};
  if (s.Status == "failed") {
    // Built before the return moves the sandbox away, since the error needs its id and status.
    auto err = sandboxFailed(s, s.Error);
    return {std::move(s), err};
  }
  return {std::move(s), {}};
}

base::Result<Sandbox> GetSandbox(const Client& c, const base::Context& ctx, std::string_view id) {
  auto path = sandboxPath(id);
  if (!path) return base::fail(path.error());
  std::string answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, answer)) return base::fail(err);
  Sandbox s;
  if (auto err = decodeData(answer, s)) return base::fail(err);
  return s;
}

// Filters left at their empty value, and page numbers of zero or less, are not sent, which leaves
// the choice to the server.
base::Result<SandboxList> ListSandboxes(const Client& c, const base::Context& ctx, const SandboxListOptions& opts) {
  request req{.Method = "GET", .Path = "/sandboxes"};
  if (!opts.Status.empty()) req.Query.set("status", opts.Status);
  if (!opts.Region.empty()) req.Query.set("region", opts.Region);
  if (!opts.Runtime.empty()) req.Query.set("runtime", opts.Runtime);
  if (opts.Page > 0) req.Query.set("page", std::to_string(opts.Page));
  if (opts.PerPage > 0) req.Query.set("per_page", std::to_string(opts.PerPage));
  sandboxListAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return SandboxList{std::move(answer.data), answer.meta};
}

// A blank answer counts as success and gives a default Sandbox, so callers must not rely on its id
// or status being filled.
base::Result<Sandbox> DeleteSandbox(const Client& c, const base::Context& ctx, std::string_view id) {
  auto path = sandboxPath(id);
  if (!path) return base::fail(path.error());
  std::string answer;
  if (auto err = c.do_(ctx, request{.Method = "DELETE", .Path = *path}, answer)) return base::fail(err);
  Sandbox s;
  if (answer.empty()) return s;  // do_ leaves a blank answer empty
  if (auto err = decodeData(answer, s)) return base::fail(err);
  return s;
}

namespace detail {

// Each round polls, reports a changed status, checks for a settled state, then the deadline, and
// pauses last. Time and pausing come from the hooks, so the loop never reads a clock itself.
SandboxOutcome waitSandbox(const Client& c, const base::Context& ctx, std::string_view id, const WaitOptions& opts,
                           const sandboxWaitHooks& hooks) {
  // An interval of zero or less becomes one second, which keeps the loop from polling without a
  // break.
  const base::Duration interval = opts.Interval > base::Duration::zero() ? opts.Interval : std::chrono::seconds(1);
  // Stays empty for a timeout of zero or less; the wait then has no time limit of its own.
  std::optional<base::Clock::time_point> deadline;
  if (opts.Timeout > base::Duration::zero()) deadline = hooks.now() + opts.Timeout;
  std::string last;
  for (;;) {
    auto s = GetSandbox(c, ctx, id);
    // One failed poll ends the wait; there is no retry here.
    if (!s) return {std::nullopt, s.error()};
    // Reports changes, not polls: the statuses "pending", "pending", "running" give two calls.
    if (s->Status != last && opts.Progress) opts.Progress(s->Status);
    last = s->Status;
    // A paused sandbox also ends the wait as a success.
    if (s->Status == "running" || s->Status == "paused") return {std::move(*s), {}};
    // A sandbox on its way out is treated as a failure at once, without waiting for its final
    // status.
    if (s->Ended() || s->Status == "terminating") {
      std::string message = s->Error;
      // The end reason is used just when the sandbox carries no error text of its own.
      if (message.empty() && !s->EndReason.empty()) message = "ended: " + s->EndReason;
      auto err = sandboxFailed(*s, std::move(message));
      return {std::move(*s), err};
    }
    // Comes after the status checks, so a sandbox found running by a late poll is still a success.
    // With a one-second interval and a 1500ms limit, and ignoring request time, polls at 0 and 1
    // second go on and the one at 2 seconds times out.
    if (deadline && hooks.now() > *deadline) {
      auto err = base::Error::make<TimeoutError>("sandbox " + std::string(id) + " to start", opts.Timeout, s->Status);
      return {std::move(*s), err};
    }
    // A false result means the pause was cut short; the sandbox last seen is returned with the
    // error.
    if (!hooks.pause(ctx, interval)) {
      auto err = waitCanceled(ctx, "sandbox " + std::string(id) + " to start", s->Status);
      return {std::move(*s), err};
    }
  }
}

}  // namespace detail

SandboxOutcome WaitSandbox(const Client& c, const base::Context& ctx, std::string_view id, const WaitOptions& opts) {
  return detail::waitSandbox(c, ctx, id, opts, detail::waitClock(c));
}

base::Result<std::vector<SandboxEvent>> SandboxLogs(const Client& c, const base::Context& ctx, std::string_view id) {
  auto path = sandboxPath(id, "/logs");
  if (!path) return base::fail(path.error());
  detail::dataOf<logsData> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, answer)) {
    return base::fail(err);
  }
  // The explicit move is needed because a member of a local is not moved implicitly on return;
  // without it the list would be copied.
  return std::move(answer.data.events);
}

base::Result<SandboxLogsAndPod> SandboxLogsWithPod(const Client& c, const base::Context& ctx, std::string_view id) {
  auto path = sandboxPath(id, "/logs");
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path};
  // The sole difference from the plain logs request. The pod in the result can still be empty if
  // the answer has none.
  req.Query.set("pod", "1");
  detail::dataOf<logsData> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return SandboxLogsAndPod{std::move(answer.data.events), std::move(answer.data.pod)};
}

base::Result<Sandbox> PauseSandbox(const Client& c, const base::Context& ctx, std::string_view id) {
  return sandboxAction(c, ctx, id, "pause", std::nullopt);
}

base::Result<Sandbox> ResumeSandbox(const Client& c, const base::Context& ctx, std::string_view id) {
  return sandboxAction(c, ctx, id, "resume", std::nullopt);
}

// The number is sent as given, without a range check here: 600 gives the body {"ttl_seconds":600}.
base::Result<Sandbox> ExtendSandbox(const Client& c, const base::Context& ctx, std::string_view id, int seconds) {
  base::json::Json body = base::json::Json::object();
  body["ttl_seconds"] = seconds;
  return sandboxAction(c, ctx, id, "timeout", std::move(body));
}

base::Result<Sandbox> KeepaliveSandbox(const Client& c, const base::Context& ctx, std::string_view id) {
  return sandboxAction(c, ctx, id, "keepalive", std::nullopt);
}

// Uses PUT, so it can't go through the shared POST helper, but it decodes and wraps errors the
// same way. An empty list is sent as "none".
base::Result<Sandbox> SetSandboxNetwork(const Client& c, const base::Context& ctx, std::string_view id,
                                        const std::vector<std::string>& allow) {
  base::json::Json body = base::json::Json::object();
  body["network"] = SandboxEgress(allow);
  auto path = sandboxPath(id, "/network");
  if (!path) return base::fail(path.error());
  request req{.Method = "PUT", .Path = *path};
  req.Body = std::move(body);
  std::string answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  Sandbox s;
  if (auto err = decodeData(answer, s)) return base::fail(base::wrap(err, "decode the sandbox"));
  return s;
}

}  // namespace zerv

namespace base::json {

// The target is left untouched if the wire form can't be decoded.
Error Codec<zerv::SandboxEvent>::decode(const Json& j, zerv::SandboxEvent& out) {
  zerv::eventWire w;
  if (auto err = decodeInto(j, w)) return err;
  out = zerv::SandboxEvent{.ID = std::move(w.id), .Type = std::move(w.type), .Message = std::move(w.message),
                           .Data = std::nullopt, .UserID = std::move(w.user_id), .CreatedAt = std::move(w.created_at)};
  // Data that is missing or not an object leaves the event without data and raises no error. An
  // error from the inner decode is dropped on purpose too, as decodeInto returns an empty error on
  // success.
  if (w.data.is_object()) {
    std::map<std::string, Json> data;
    if (!decodeInto(w.data, data)) out.Data = std::move(data);
  }
  return {};
}

void Codec<zerv::SandboxEvent>::encode(Json& out, const zerv::SandboxEvent& v) {
  // Filled by position, so the order must match the members of eventWire. Without data the raw
  // JSON stays null and is subject to that member's omit-empty option.
  zerv::eventWire w{v.ID, v.Type, v.Message, Json(), v.UserID, v.CreatedAt};
  if (v.Data) w.data = base::json::encode(*v.Data);
  out = base::json::encode(w);
}

}  // namespace base::json
