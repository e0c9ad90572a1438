/*
 * Sends the API calls on workflows, their runs and their events, and holds the rules that compare
 * triggers and turn a workflow back into a declaration. A call on a project first checks its IDs,
 * then builds the path, hands the request to Client::do_ and moves the decoded answer out. The
 * environment scope travels in the Context: scope() reads it, and wfQuery or wfBody puts it into
 * the request. Errors are returned as values: an Error that tests true is a failure. Calls on a
 * single object mostly turn a 404 into a not-found error, while declaring and archiving can also
 * report an unsupported call.
 */
#include "cli/pkg/zerv/workflows.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "cli/pkg/zerv/projects.hpp"

namespace zerv {
namespace {

// The context key of the environment scope; its value is a std::string.
const std::string workflowEnvironmentKey = "zerv.workflowEnvironment";

// Kind and Stream both rely on this prefix and must agree on it: "queue/orders" is of kind "queue"
// with the stream "orders".
constexpr std::string_view kQueuePrefix = "queue/";

// The project ID is inserted as it is, so callers must have passed it through checkPathID first.
std::string workflowsPath(std::string_view projectID) { return "/projects/" + std::string(projectID) + "/workflows"; }

std::string workflowPath(std::string_view projectID, std::string_view name) {
  return workflowsPath(projectID) + "/" + seg(name);
}

// A run is addressed under its project, so no workflow name is needed to reach it.
std::string runPath(std::string_view projectID, std::string_view runID) {
  return "/projects/" + std::string(projectID) + "/workflow-runs/" + seg(runID);
}

// Returns the first failure, the project ID's before the name's; an Error that tests false means
// both passed.
base::Error checkWorkflow(std::string_view projectID, std::string_view name) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  return checkSegmentID("workflow name", name);
}

base::Error checkRun(std::string_view projectID, std::string_view runID) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  return checkSegmentID("workflow run ID", runID);
}

// A 404 of a call on one object: the object is gone.
base::Error goneAs(base::Error err, std::string kind, std::string_view ref) {
  // The new error is built from kind and ref alone, so the API's own error is not carried along.
  // Errors that are not an API 404 pass through unchanged.
  if (base::as<APIError>(err) != nullptr && IsNotFound(err)) return notFound(std::move(kind), std::string(ref));
  return err;
}

// A context without the key and one holding "" both give "", so callers need just one empty()
// test.
std::string scope(const base::Context& ctx) {
  const std::string* env = ctx.value<std::string>(workflowEnvironmentKey);
  return env == nullptr ? std::string() : *env;
}

// The answer carries "app" beside "data", so the plain detail::dataOf wrapper would lose half of
// it. The same holds for "created" and "runs" in the two structs below.
struct workflowListAnswer {
  std::vector<Workflow> data;
  WorkflowApp app;
  static constexpr std::string_view jsonName = "workflow list";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &workflowListAnswer::data), field("app", &workflowListAnswer::app)};
  }
};

struct startedRunAnswer {
  WorkflowRun data;
  bool created = false;
  static constexpr std::string_view jsonName = "started run";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &startedRunAnswer::data), field("created", &startedRunAnswer::created)};
  }
};

struct eventAnswer {
  WorkflowEvent data;
  std::vector<WorkflowRun> runs;
  static constexpr std::string_view jsonName = "event";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &eventAnswer::data), field("runs", &eventAnswer::runs)};
  }
};

// The {"name", "message"} shape of a run's or step's error.
struct namedError {
  std::string name;
  std::string message;
  static constexpr std::string_view jsonName = "error";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &namedError::name), field("message", &namedError::message)};
  }
};

// Cancel, retry and replay share this and differ only in the last path segment and the body. The
// action is not escaped, so it must be a fixed word like those the callers pass. The environment
// scope is not sent.
base::Result<WorkflowRun> runAction(const Client& c, const base::Context& ctx, std::string_view projectID,
                                    std::string_view runID, std::string_view action, std::optional<Json> body) {
  if (auto err = checkRun(projectID, runID)) return base::fail(err);
  request req{.Method = "POST", .Path = runPath(projectID, runID) + "/" + std::string(action)};
  req.Body = std::move(body);
  detail::dataOf<WorkflowRun> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(goneAs(err, "workflow run", runID));
  // The explicit move is needed: a member of a local variable is not moved implicitly on return
  // and would be copied.
  return std::move(answer.data);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Trigger rules and the declaration map

std::string WorkflowTrigger::Kind() const {
  // The order of the tests is the precedence: with both Cron and Queue set, the trigger is a cron
  // one.
  if (!Cron.empty()) return "cron";
  if (!Queue.empty() || Event.starts_with(kQueuePrefix)) return "queue";
  // A trigger with nothing set ends here as well, as an event with an empty name.
  return "event";
}

// Meant for triggers of kind "queue"; for a plain event it just returns the event's name. Queue
// wins when both are set, so Queue "a" with Event "queue/b" gives "a".
std::string WorkflowTrigger::Stream() const {
  if (!Queue.empty()) return Queue;
  if (Event.starts_with(kQueuePrefix)) return Event.substr(kQueuePrefix.size());
  return Event;
}

std::string WorkflowTrigger::String() const {
  const std::string kind = Kind();
  if (kind == "cron") return "cron " + Cron + (Timezone.empty() ? "" : " (" + Timezone + ")");
  // The condition is not part of this text, so two queue triggers that Same tells apart can read
  // alike.
  if (kind == "queue") return "queue " + Stream();
  return "event " + Event + (If.empty() ? "" : " if " + If);
}

// Looser than operator==, since it compares by meaning: Queue "orders" and Event "queue/orders"
// are both of kind "queue" with the stream "orders", hence the same trigger, though their fields
// differ.
bool WorkflowTrigger::Same(const WorkflowTrigger& other) const {
  const std::string kind = Kind();
  if (kind != other.Kind()) return false;
  // A condition on a cron trigger is ignored here, in line with definition(), which does not write
  // it either.
  if (kind == "cron") return Cron == other.Cron && Timezone == other.Timezone;
  if (kind == "queue") return Stream() == other.Stream() && If == other.If;
  return Event == other.Event && If == other.If;
}

// Both spellings of a queue trigger come out alike: Event "queue/orders" is written as {"queue":
// "orders"}. Triggers that are Same therefore give equal maps.
Json WorkflowTrigger::definition() const {
  Json out = Json::object();
  const std::string kind = Kind();
  if (kind == "cron") {
    out["cron"] = Cron;
    if (!Timezone.empty()) out["timezone"] = Timezone;
    // Returning here keeps "if" out of a cron declaration even when the field is set.
    return out;
  }
  if (kind == "queue") {
    out["queue"] = Stream();
  } else {
    out["event"] = Event;
  }
  if (!If.empty()) out["if"] = If;
  return out;
}

std::string WorkflowCancelOn::Condition() const { return unwrapParens(Expression); }

// Archived is tested first, so an archived workflow reads "archived" whatever its active flag
// says.
std::string Workflow::State() const {
  if (Archived) return "archived";
  return IsActive ? "active" : "paused";
}

// Name, triggers and retries are written even when empty or zero; the other keys appear only when
// they hold something. A workflow with no triggers therefore declares [], and zero retries are
// stated as 0.
WorkflowDefinition Workflow::Definition() const {
  WorkflowDefinition def;
  def["name"] = Name;
  if (!Description.empty()) def["description"] = Description;
  Json triggers = Json::array();
  for (const auto& t : Triggers) triggers.push_back(t.definition());
  def["triggers"] = std::move(triggers);
  def["retries"] = Retries;
  if (!Timeout.empty()) def["timeout"] = Timeout;
  if (!Concurrency.empty()) {
    Json list = Json::array();
    for (const auto& item : Concurrency) {
      Json one = Json::object();
      one["limit"] = item.Limit;
      if (!item.Key.empty()) one["key"] = item.Key;
      list.push_back(std::move(one));
    }
    def["concurrency"] = std::move(list);
  }
  if (!Idempotency.empty()) def["idempotency"] = Idempotency;
  if (!CancelOn.empty()) {
    Json list = Json::array();
    for (const auto& item : CancelOn) {
      Json one = Json::object();
      one["event"] = item.Event;
      // The key is "if" although the API returns it as "expression". A condition that is blank
      // once unwrapped, such as "()", leaves the key out.
      if (std::string cond = item.Condition(); !cond.empty()) one["if"] = std::move(cond);
      list.push_back(std::move(one));
    }
    def["cancel_on"] = std::move(list);
  }
  return def;
}

// Counts the nesting depth to find out whether the opening parenthesis is closed by the very last
// character. Only then is the pair removed, and only one pair: "((a))" gives "(a)".
std::string unwrapParens(std::string_view condition) {
  std::string t = trimSpace(condition);
  const std::size_t n = t.size();
  // The length test comes first because front() and back() must not be called on an empty string.
  if (n < 2 || t.front() != '(' || t.back() != ')') return t;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char ch = t[i];
    if (quote != 0) {
      if (ch == '\\') {
        // Skips the character after a backslash, so an escaped quote does not end the quoted text.
        ++i;
      } else if (ch == quote) {
        quote = 0;
      }
      // Quoted text never reaches the depth count. In "(x == ')')" the quoted parenthesis is
      // passed over, depth returns to 0 only at the last character, and the result is "x == ')'".
      continue;
    }
    if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      --depth;
      // For "(a) && (b)" depth reaches 0 at index 2 while the last index is 9, so the outer
      // characters are not a pair.
      if (depth == 0 && i != n - 1) return t;  // the first "(" closes before the end
    }
  }
  // Depth is left above 0 by an unbalanced text such as "((a)" or by a quote that never closes;
  // removing characters would then change the condition, so it stays whole.
  if (depth != 0) return t;
  return trimSpace(std::string_view(t).substr(1, n - 2));
}

// ---------------------------------------------------------------------------------------------------
// Environment scope

base::Context WithWorkflowEnvironment(const base::Context& ctx, std::string_view environment) {
  // Trimming turns a blank name into "", which scope() treats as no scope. The given ctx is not
  // changed, so other calls made with it are unaffected.
  return base::withValue(ctx, workflowEnvironmentKey, trimSpace(environment));
}

void wfQuery(const base::Context& ctx, base::Query& query) {
  if (std::string env = scope(ctx); !env.empty()) query.set("environment", std::move(env));
}

// An "environment" key already in the body is overwritten when there is a scope and kept when
// there is none.
std::optional<Json> wfBody(const base::Context& ctx, std::optional<Json> body) {
  std::string env = scope(ctx);
  if (env.empty()) return body;
  // The scope needs an object to sit in, so a body of another kind is replaced and its content
  // dropped. The callers here pass an object or nothing.
  if (!body || !body->is_object()) body = Json::object();
  (*body)["environment"] = std::move(env);
  return body;
}

// ---------------------------------------------------------------------------------------------------
// Workflow calls

base::Result<WorkflowList> ListWorkflows(const Client& c, const base::Context& ctx, std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "GET", .Path = workflowsPath(projectID)};
  wfQuery(ctx, req.Query);
  workflowListAnswer answer;
  // The call names no single workflow, so a 404 is passed on as the API's error and not turned
  // into a not-found one.
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return WorkflowList{std::move(answer.data), std::move(answer.app)};
}

base::Result<Workflow> GetWorkflow(const Client& c, const base::Context& ctx, std::string_view projectID,
                                   std::string_view name) {
  if (auto err = checkWorkflow(projectID, name)) return base::fail(err);
  request req{.Method = "GET", .Path = workflowPath(projectID, name)};
  wfQuery(ctx, req.Query);
  detail::dataOf<Workflow> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(goneAs(err, "workflow", name));
  return std::move(answer.data);
}

base::Result<Workflow> FindWorkflow(const Client& c, const base::Context& ctx, std::string_view projectID,
                                    std::string_view ref) {
  const std::string want = trimSpace(ref);
  if (want.empty()) return base::fail(base::newError("no workflow given"));
  // A workflow's name may itself look like a ULID, so a listing without a matching ID is not the
  // end: the search goes on by name. Such a reference can cost two requests.
  if (LooksLikeULID(want)) {
    auto list = ListWorkflows(c, ctx, projectID);
    // A failed listing ends the search with its error; there is no fallback to the name in that
    // case.
    if (!list) return base::fail(list.error());
    for (auto& w : list->Workflows) {
      if (w.ID == want) return std::move(w);
    }
  }
  return GetWorkflow(c, ctx, projectID, want);
}

base::Result<Workflow> SetWorkflowActive(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view name, bool active) {
  if (auto err = checkWorkflow(projectID, name)) return base::fail(err);
  Json body = Json::object();
  body["is_active"] = active;
  request req{.Method = "PATCH", .Path = workflowPath(projectID, name)};
  req.Body = wfBody(ctx, std::move(body));
  detail::dataOf<Workflow> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(goneAs(err, "workflow", name));
  return std::move(answer.data);
}

base::Result<WorkflowsResult> SyncWorkflows(const Client& c, const base::Context& ctx, std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "POST", .Path = workflowsPath(projectID) + "/sync"};
  // With no body of its own, the sync posts one only to carry the scope, such as {"environment":
  // "dev"}.
  req.Body = wfBody(ctx, std::nullopt);
  WorkflowsResult result;
  if (auto err = c.do_(ctx, std::move(req), result)) return base::fail(err);
  return result;
}

base::Result<WorkflowsResult> DeclareWorkflows(const Client& c, const base::Context& ctx,
                                               std::string_view projectID,
                                               const std::vector<WorkflowDefinition>& definitions) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  Json list = Json::array();  // no definitions: [], never null
  for (const auto& def : definitions) list.push_back(base::json::encode(def));
  Json body = Json::object();
  body["workflows"] = std::move(list);
  request req{.Method = "PUT", .Path = workflowsPath(projectID)};
  req.Body = wfBody(ctx, std::move(body));
  WorkflowsResult result;
  if (auto err = c.do_(ctx, std::move(req), result)) return base::fail(err);
  return result;
}

base::Result<Workflow> DeclareWorkflow(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view name, const WorkflowDefinition& definition) {
  if (auto err = checkWorkflow(projectID, name)) return base::fail(err);
  Json body = Json::object();  // a copy: the caller's map stays as it is
  for (const auto& [key, value] : definition) body[key] = value;
  request req{.Method = "PUT", .Path = workflowPath(projectID, name)};
  // The scope is added after the copy, so it wins over an "environment" key that came with the
  // definition.
  req.Body = wfBody(ctx, std::move(body));
  detail::dataOf<Workflow> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) {
    // A 404 does not go through goneAs here: it says that the API lacks this call, not that the
    // named workflow is missing, and callers can tell the two apart.
    if (base::as<APIError>(err) != nullptr && (statusIs(err, 404) || statusIs(err, 405))) {
      return base::fail(base::Error::make<unsupportedError>(err));
    }
    return base::fail(err);
  }
  return std::move(answer.data);
}

base::Result<Workflow> ArchiveWorkflow(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view name) {
  if (auto err = checkWorkflow(projectID, name)) return base::fail(err);
  request req{.Method = "DELETE", .Path = workflowPath(projectID, name)};
  // The scope of a DELETE goes into the query, as for a GET; this request has no body.
  wfQuery(ctx, req.Query);
  detail::dataOf<Workflow> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) {
    if (const auto* api = base::as<APIError>(err)) {
      // This test must come before the general one below, or a missing workflow would be reported
      // as an unsupported call.
      if (api->StatusCode == 404 && api->Code == "workflow_not_found") {
        return base::fail(notFound("workflow", std::string(name)));
      }
      if (api->StatusCode == 404 || api->StatusCode == 405) {
        return base::fail(base::Error::make<unsupportedError>(err));
      }
    }
    return base::fail(err);
  }
  return std::move(answer.data);
}

// ---------------------------------------------------------------------------------------------------
// Runs and events

std::string errorText(const Json& raw) {
  // An empty array counts as no error, just like null.
  if (raw.is_null() || (raw.is_array() && raw.empty())) return "";
  if (raw.is_object()) {
    namedError e;
    // The call returns an Error, so "!" means that decoding worked. An object whose fields do not
    // fit, such as one with a number as its message, falls through to the JSON text below.
    if (!base::json::decodeInto(raw, e)) {
      // For example, {"name": "TypeError", "message": "x is null"} gives "TypeError: x is null".
      if (!e.name.empty() && !e.message.empty()) return e.name + ": " + e.message;
      if (!e.message.empty()) return e.message;
      return e.name;
    }
  }
  // The value is shown as JSON, so a bare string such as "boom" keeps its quotes.
  return trimSpace(base::json::dump(raw));
}

std::string WorkflowRun::ErrorMessage() const { return errorText(Error); }
std::string WorkflowStep::ErrorMessage() const { return errorText(Error); }

base::Query RunFilter::values() const {
  base::Query q;
  // Several statuses share one parameter: "failed" and "cancelled" become the single value
  // "failed,cancelled".
  if (!Status.empty()) q.set("status", joinStrings(Status, ","));
  if (!Source.empty()) q.set("source", Source);
  if (!Query.empty()) q.set("q", Query);
  if (!From.empty()) q.set("from", From);
  if (!To.empty()) q.set("to", To);
  // Zero or a negative number sends nothing, which leaves the page size to the API.
  if (PerPage > 0) q.set("per_page", std::to_string(PerPage));
  return q;
}

base::Query EventFilter::values() const {
  base::Query q;
  if (!Name.empty()) q.set("name", Name);
  if (!Source.empty()) q.set("source", Source);
  // The path /events names no project, so here the project is a query filter, unlike in the run
  // list.
  if (!ProjectID.empty()) q.set("project_id", ProjectID);
  if (!From.empty()) q.set("from", From);
  if (!To.empty()) q.set("to", To);
  if (PerPage > 0) q.set("per_page", std::to_string(PerPage));
  return q;
}

base::Result<WorkflowRunList> ListWorkflowRuns(const Client& c, const base::Context& ctx,
                                               std::string_view projectID, const RunFilter& filter) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "GET"};
  if (!filter.Workflow.empty()) {
    if (auto err = checkSegmentID("workflow name", filter.Workflow)) return base::fail(err);
    req.Path = workflowPath(projectID, filter.Workflow) + "/runs";
  } else {
    req.Path = "/projects/" + std::string(projectID) + "/workflow-runs";
  }
  // This assignment replaces the whole query, so the scope has to be added after it; in the other
  // order it would be lost.
  req.Query = filter.values();
  wfQuery(ctx, req.Query);
  // The answer is taken as raw text because decodeList fills two things from it, the runs and the
  // page data.
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  WorkflowRunList list;
  if (auto err = decodeList(body, list.Runs, &list.Page)) return base::fail(base::wrap(err, "decode workflow runs"));
  return list;
}

base::Result<WorkflowRun> GetWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view runID) {
  if (auto err = checkRun(projectID, runID)) return base::fail(err);
  detail::dataOf<WorkflowRun> answer;
  // No scope is sent: the run is looked up by project and run ID alone, even when ctx carries an
  // environment.
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = runPath(projectID, runID)}, answer)) {
    return base::fail(goneAs(err, "workflow run", runID));
  }
  return std::move(answer.data);
}

base::Result<StartedRun> StartWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          std::string_view workflow, StartRunInput in) {
  if (auto err = checkWorkflow(projectID, workflow)) return base::fail(err);
  // An environment set on the input wins over the scope. The input was taken by value, so filling
  // it in does not touch the caller's object.
  if (in.Environment.empty()) in.Environment = scope(ctx);
  request req{.Method = "POST", .Path = workflowPath(projectID, workflow) + "/runs"};
  req.Body = jsonBody(in);
  startedRunAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(goneAs(err, "workflow", workflow));
  return StartedRun{std::move(answer.data), answer.created};
}

base::Result<WorkflowRun> CancelWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                            std::string_view runID) {
  return runAction(c, ctx, projectID, runID, "cancel", std::nullopt);
}

base::Result<WorkflowRun> RetryWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                           std::string_view runID) {
  return runAction(c, ctx, projectID, runID, "retry", std::nullopt);
}

base::Result<WorkflowRun> ReplayWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                            std::string_view runID, std::string_view fromStep) {
  std::optional<Json> body;
  // Without a step no body is sent at all, rather than one with an empty "from_step".
  if (!fromStep.empty()) {
    body = Json::object();
    (*body)["from_step"] = std::string(fromStep);
  }
  return runAction(c, ctx, projectID, runID, "replay", std::move(body));
}

// Each pass reports a changed status, stops on a final one, pauses and then reads the run again.
// The result always holds the last run read, so the caller can show it even when err is set.
WorkflowRunWait WaitWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                WorkflowRun run, const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  // The time limit covers the whole wait: the pauses use this scope, and so do the reads through
  // waitCtx.ctx().
  detail::waitScope waitCtx(c, ctx, opts.Timeout);
  // This must be built before run is moved into out below, since its ID would be gone afterwards.
  const std::string what = "workflow run " + run.ID;
  std::optional<std::string> last;  // none until the first status is seen
  WorkflowRunWait out{std::move(run), {}};
  for (;;) {
    const WorkflowRun& cur = out.run;
    // The status is reported before the tests for an end, so Progress hears the final one too. For
    // "running", "running", "completed" it is called twice.
    if (!last || *last != cur.Status) {
      last = cur.Status;
      if (opts.Progress) opts.Progress(cur.Status);
    }
    if (cur.Status == "completed") return out;
    // A status not named in these two tests counts as still under way, so a new final status has
    // to be added here or the wait would run to its limit.
    if (cur.Status == "failed" || cur.Status == "cancelled" || cur.Status == "timed_out") {
      out.err = failed("workflow run", cur.ID, cur.Status, cur.ErrorMessage());
      return out;
    }
    // A false result means that the wait has ended. By now last holds a value, since the first
    // pass sets it.
    if (!waitCtx.pause(opts.Interval)) {
      out.err = waitCtx.stopped(what, *last);
      return out;
    }
    auto next = GetWorkflowRun(c, waitCtx.ctx(), projectID, cur.ID);
    if (!next) {
      // A read cut short by the end of the wait is reported as the wait stopping, not as a request
      // error. While the wait is still on, a single failed read ends it with that read's error.
      out.err = waitCtx.ended() ? waitCtx.stopped(what, *last) : next.error();
      return out;
    }
    out.run = std::move(*next);
  }
}

base::Result<SendEventsResult> SendEvents(const Client& c, const base::Context& ctx,
                                          const std::vector<EventInput>& events, bool test) {
  if (events.empty()) return base::fail(base::newError("no event to send"));
  std::vector<EventInput> copies = events;  // the caller's events stay as they are
  if (std::string env = scope(ctx); !env.empty()) {
    for (auto& e : copies) {
      // An event with its own environment keeps it, so one batch can span several environments.
      if (e.Environment.empty()) e.Environment = env;
    }
  }
  request req{.Method = "POST", .Path = "/events"};
  // A single event is posted as the object itself, not as a list of one.
  if (copies.size() == 1) {
    req.Body = jsonBody(copies.front());
  } else {
    Json body = Json::object();
    body["events"] = base::json::encode(copies);
    req.Body = std::move(body);
  }
  if (test) req.Query.set("test", "1");
  SendEventsResult result;
  if (auto err = c.do_(ctx, std::move(req), result)) return base::fail(err);
  return result;
}

base::Result<WorkflowEventList> ListEvents(const Client& c, const base::Context& ctx, const EventFilter& filter) {
  request req{.Method = "GET", .Path = "/events"};
  // As in ListWorkflowRuns, the filter replaces the query first and the scope is added to it
  // afterwards.
  req.Query = filter.values();
  wfQuery(ctx, req.Query);
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  WorkflowEventList list;
  if (auto err = decodeList(body, list.Events, &list.Page)) return base::fail(base::wrap(err, "decode events"));
  return list;
}

base::Result<WorkflowEventDetail> GetEvent(const Client& c, const base::Context& ctx, std::string_view eventID) {
  if (auto err = checkSegmentID("event ID", eventID)) return base::fail(err);
  eventAnswer answer;
  // Events are addressed by ID alone, with neither a project in the path nor the scope in the
  // query.
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/events/" + seg(eventID)}, answer)) {
    return base::fail(goneAs(err, "event", eventID));
  }
  return WorkflowEventDetail{std::move(answer.data), std::move(answer.runs)};
}

}  // namespace zerv

namespace base::json {

Error Codec<zerv::RunCounts>::decode(const Json& j, zerv::RunCounts& out) {
  // Clearing first makes sure that old counts do not survive when the input is not an object.
  out.clear();
  // Input that is not an object returns a success with no counts, so a run_counts of null or []
  // does not fail the decoding of the whole workflow. An object still goes through the map codec,
  // whose errors are passed on.
  if (!j.is_object()) return {};
  return Codec<std::map<std::string, std::int64_t>>::decode(j, out);
}

}  // namespace base::json
