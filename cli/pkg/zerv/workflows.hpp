// Durable workflows of a project or of one of its environments: the workflow records, the trigger
// kind and sameness rules, the declaration map, the calls that list, read, declare, pause and archive
// workflows, the environment scope every workflow call honours, and the runs and events of the
// workflow engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// ---------------------------------------------------------------------------------------------------
// Records

// A declaration map: the JSON object that declares one workflow (or one trigger of it).
using WorkflowDefinition = std::map<std::string, Json>;

// One trigger of a workflow. It should set one of Cron, Queue and Event; when it sets more, Kind
// decides by precedence (cron, then queue, then event).
struct WorkflowTrigger {
  std::string Event;
  std::string If;        // the condition the event must satisfy
  std::string Cron;
  std::string Timezone;  // IANA zone of Cron
  std::string Queue;     // a queue stream

  // "cron", "queue" (Queue set, or Event starting with "queue/") or "event".
  std::string Kind() const;
  // The queue stream: Queue, else Event without its "queue/" prefix.
  std::string Stream() const;
  // "cron EXPR (ZONE)", "queue STREAM" or "event NAME if COND".
  std::string String() const;
  // Whether both are one trigger: same kind and, for cron, same expression and zone; for queue, same
  // stream and condition; for event, same name and condition. Byte for byte.
  bool Same(const WorkflowTrigger& other) const;
  // The trigger's declaration map: {"cron"[, "timezone"]}, {"queue"[, "if"]} or {"event"[, "if"]}.
  Json definition() const;

  friend bool operator==(const WorkflowTrigger&, const WorkflowTrigger&) = default;
  static constexpr std::string_view jsonName = "WorkflowTrigger";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = WorkflowTrigger;
    return std::tuple{field("event", &C::Event, kOmitEmpty), field("if", &C::If, kOmitEmpty),
                      field("cron", &C::Cron, kOmitEmpty), field("timezone", &C::Timezone, kOmitEmpty),
                      field("queue", &C::Queue, kOmitEmpty)};
  }
};

// An event that cancels matching active runs. Declared with the key "if", read back as "expression".
struct WorkflowCancelOn {
  std::string Event;
  std::string Expression;  // none: every active run is cancelled

  // The expression without one pair of parentheses around the whole of it.
  std::string Condition() const;

  friend bool operator==(const WorkflowCancelOn&, const WorkflowCancelOn&) = default;
  static constexpr std::string_view jsonName = "WorkflowCancelOn";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("event", &WorkflowCancelOn::Event),
                      field("expression", &WorkflowCancelOn::Expression, base::json::kOmitEmpty)};
  }
};

struct WorkflowConcurrency {
  int Limit = 0;    // the most runs at once
  std::string Key;  // the expression per whose value the limit counts

  friend bool operator==(const WorkflowConcurrency&, const WorkflowConcurrency&) = default;
  static constexpr std::string_view jsonName = "WorkflowConcurrency";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("limit", &WorkflowConcurrency::Limit),
                      field("key", &WorkflowConcurrency::Key, base::json::kOmitEmpty)};
  }
};

// Runs by status. Anything but an object (null, [], a number) reads as empty.
struct RunCounts : std::map<std::string, std::int64_t> {
  using std::map<std::string, std::int64_t>::map;
};

// A declared workflow as the API returns it.
struct Workflow {
  std::string ID;
  std::string ProjectID;
  std::string Environment;  // empty for the project's own workload
  std::string Name;
  std::string Description;
  std::vector<WorkflowTrigger> Triggers;
  int Retries = 0;
  std::string Timeout;
  std::vector<WorkflowConcurrency> Concurrency;
  std::string Idempotency;
  std::vector<WorkflowCancelOn> CancelOn;
  bool IsActive = false;
  bool Archived = false;
  std::string ArchivedAt;
  std::string Source;  // "sdk" when the project's code reports the definition
  std::string SyncedAt;
  zerv::RunCounts RunCounts;
  std::string LastRunAt;
  std::string CreatedAt;

  // "archived", else "active" or "paused".
  std::string State() const;
  // The declaration map: name, description, triggers, retries, timeout, concurrency, idempotency and
  // cancel_on; never the ID, project, environment, active flag, archive state or source.
  WorkflowDefinition Definition() const;

  static constexpr std::string_view jsonName = "Workflow";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Workflow;
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID),
                      field("environment", &C::Environment, kOmitEmpty),
                      field("name", &C::Name),
                      field("description", &C::Description, kOmitEmpty),
                      field("triggers", &C::Triggers),
                      field("retries", &C::Retries),
                      field("timeout", &C::Timeout, kOmitEmpty),
                      field("concurrency", &C::Concurrency, kOmitEmpty),
                      field("idempotency", &C::Idempotency, kOmitEmpty),
                      field("cancel_on", &C::CancelOn, kOmitEmpty),
                      field("is_active", &C::IsActive),
                      field("archived", &C::Archived),
                      field("archived_at", &C::ArchivedAt, kOmitEmpty),
                      field("source", &C::Source, kOmitEmpty),
                      field("synced_at", &C::SyncedAt, kOmitEmpty),
                      field("run_counts", &C::RunCounts, kOmitEmpty),
                      field("last_run_at", &C::LastRunAt, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// The project's bridge from a queue stream to the workflow events "queue/<stream>".
struct WorkflowQueueBridge {
  bool Enabled = false;
  std::string Stream;
  std::string Event;
  bool HasRedis = false;
  static constexpr std::string_view jsonName = "WorkflowQueueBridge";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = WorkflowQueueBridge;
    return std::tuple{field("enabled", &C::Enabled), field("stream", &C::Stream, kOmitEmpty),
                      field("event", &C::Event, kOmitEmpty), field("has_redis", &C::HasRedis)};
  }
};

// Where the workflow engine calls a project's workflows.
struct WorkflowApp {
  std::string ProjectID;
  std::string Environment;
  std::string TriggerType;
  bool IsWorkflowProject = false;
  std::string EndpointURL;       // the override when set, else the project's function
  std::string EndpointOverride;  // empty when the engine calls the project's function
  std::string KeyFingerprint;    // changes when the signing key is rotated
  std::string PreviousKeyExpiresAt;
  std::string SyncStatus;
  std::string SyncError;
  Json SDK;  // held undecoded; null when absent
  std::string LastSyncedAt;
  std::optional<WorkflowQueueBridge> QueueBridge;

  static constexpr std::string_view jsonName = "WorkflowApp";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = WorkflowApp;
    return std::tuple{field("project_id", &C::ProjectID),
                      field("environment", &C::Environment, kOmitEmpty),
                      field("trigger_type", &C::TriggerType, kOmitEmpty),
                      field("is_workflow_project", &C::IsWorkflowProject),
                      field("endpoint_url", &C::EndpointURL, kOmitEmpty),
                      field("endpoint_override", &C::EndpointOverride, kOmitEmpty),
                      field("key_fingerprint", &C::KeyFingerprint, kOmitEmpty),
                      field("previous_key_expires_at", &C::PreviousKeyExpiresAt, kOmitEmpty),
                      field("sync_status", &C::SyncStatus, kOmitEmpty),
                      field("sync_error", &C::SyncError, kOmitEmpty),
                      field("sdk", &C::SDK, kOmitEmpty),
                      field("last_synced_at", &C::LastSyncedAt, kOmitEmpty),
                      field("queue_bridge", &C::QueueBridge, kOmitEmpty)};
  }
};

// The answer to declaring or syncing a project's whole workflow set.
struct WorkflowsResult {
  std::string Message;
  std::string Source;
  std::vector<Workflow> Data;
  WorkflowApp App;
  static constexpr std::string_view jsonName = "WorkflowsResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = WorkflowsResult;
    return std::tuple{field("message", &C::Message, kOmitEmpty), field("source", &C::Source, kOmitEmpty),
                      field("data", &C::Data), field("app", &C::App)};
  }
};

// A condition trimmed and without one pair of parentheses that encloses all of it; parentheses inside
// quotes do not count. "(a) && (b)" stays as it is.
std::string unwrapParens(std::string_view condition);

// ---------------------------------------------------------------------------------------------------
// Environment scope

// A context whose workflow calls work on one environment of the project (its name or ID, trimmed). A
// blank environment scopes nothing: the calls then reach the project's own workload.
base::Context WithWorkflowEnvironment(const base::Context& ctx, std::string_view environment);

// The scope carried by ctx into a query ("environment") or into a JSON body map.
void wfQuery(const base::Context& ctx, base::Query& query);
// The body with "environment" set when scoped (an object is made when there is no body); no body when
// there is neither a body nor a scope.
std::optional<Json> wfBody(const base::Context& ctx, std::optional<Json> body);

// ---------------------------------------------------------------------------------------------------
// Workflow calls. {project} is the project's ID (inserted unescaped, checked), {workflow} the name as
// one escaped path segment.

struct WorkflowList {
  std::vector<Workflow> Workflows;  // empty when the answer has none
  WorkflowApp App;
};

// GET /projects/{project}/workflows.
base::Result<WorkflowList> ListWorkflows(const Client& c, const base::Context& ctx, std::string_view projectID);
// GET /projects/{project}/workflows/{workflow}. A 404 is NotFoundError "workflow".
base::Result<Workflow> GetWorkflow(const Client& c, const base::Context& ctx, std::string_view projectID,
                                   std::string_view name);
// By ID when the reference looks like a ULID and a listed workflow has it, else by name. Errors: "no
// workflow given" for a blank reference.
base::Result<Workflow> FindWorkflow(const Client& c, const base::Context& ctx, std::string_view projectID,
                                    std::string_view ref);
// PATCH /projects/{project}/workflows/{workflow} with {"is_active"}. A 404 is NotFoundError "workflow".
base::Result<Workflow> SetWorkflowActive(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view name, bool active);
// POST /projects/{project}/workflows/sync; a body only when scoped.
base::Result<WorkflowsResult> SyncWorkflows(const Client& c, const base::Context& ctx, std::string_view projectID);
// PUT /projects/{project}/workflows with {"workflows": [...]}; the whole set.
base::Result<WorkflowsResult> DeclareWorkflows(const Client& c, const base::Context& ctx,
                                               std::string_view projectID,
                                               const std::vector<WorkflowDefinition>& definitions);
// PUT /projects/{project}/workflows/{workflow} with the declaration map. A 404 or 405 (an API without
// per-workflow declaration) reads as ErrNotSupported and keeps the APIError in the chain.
base::Result<Workflow> DeclareWorkflow(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view name, const WorkflowDefinition& definition);
// DELETE /projects/{project}/workflows/{workflow}; the archived workflow. A 404 with the code
// "workflow_not_found" is NotFoundError "workflow"; any other 404, or a 405, reads as ErrNotSupported.
base::Result<Workflow> ArchiveWorkflow(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view name);

// ---------------------------------------------------------------------------------------------------
// Runs and events

struct WorkflowRef {
  std::string ID;
  std::string Name;
  static constexpr std::string_view jsonName = "WorkflowRef";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &WorkflowRef::ID), field("name", &WorkflowRef::Name, base::json::kOmitEmpty)};
  }
};

struct RunChild {
  std::string ID;
  std::string Status;
  static constexpr std::string_view jsonName = "RunChild";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &RunChild::ID), field("status", &RunChild::Status)};
  }
};

struct WorkflowStep {
  std::string ID, StepKey, Name, Type, Status;
  int Position = 0, Attempt = 0, MaxAttempts = 0;
  Json Input, Output, Error, Attempts;  // raw JSON; null when absent
  std::string WakeAt, TimeoutAt, WaitEvent, WaitExpression, ChildRunID, StartedAt, EndedAt;
  std::optional<std::int64_t> DurationMs;

  // A readable text of Error (see WorkflowRun::ErrorMessage).
  std::string ErrorMessage() const;

  static constexpr std::string_view jsonName = "WorkflowStep";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = WorkflowStep;
    return std::tuple{field("id", &C::ID),
                      field("step_key", &C::StepKey),
                      field("name", &C::Name, kOmitEmpty),
                      field("type", &C::Type),
                      field("status", &C::Status),
                      field("position", &C::Position),
                      field("attempt", &C::Attempt),
                      field("max_attempts", &C::MaxAttempts),
                      field("input", &C::Input, kOmitEmpty),
                      field("output", &C::Output, kOmitEmpty),
                      field("error", &C::Error, kOmitEmpty),
                      field("attempts", &C::Attempts, kOmitEmpty),
                      field("wake_at", &C::WakeAt, kOmitEmpty),
                      field("timeout_at", &C::TimeoutAt, kOmitEmpty),
                      field("wait_event", &C::WaitEvent, kOmitEmpty),
                      field("wait_expression", &C::WaitExpression, kOmitEmpty),
                      field("child_run_id", &C::ChildRunID, kOmitEmpty),
                      field("started_at", &C::StartedAt, kOmitEmpty),
                      field("ended_at", &C::EndedAt, kOmitEmpty),
                      field("duration_ms", &C::DurationMs, kOmitEmpty)};
  }
};

struct WorkflowRun {
  std::string ID;
  WorkflowRef Workflow;
  std::string ProjectID;
  std::string Environment;
  std::string Status;  // "completed", "failed", "cancelled", "timed_out", ...
  std::string TriggerSource, EventID, EventName;
  Json Event, Output, Error;  // raw JSON; null when absent
  int Attempt = 0, RetryCount = 0;
  std::string IdempotencyKey, ConcurrencyKey, ParentRunID, ReplayOfRunID, ReplayFromStep;
  FlexID StartedBy;
  std::string NextAttemptAt, TimeoutAt, StartedAt, EndedAt;
  std::optional<std::int64_t> DurationMs;
  int StepsCount = 0;
  std::string CreatedAt;
  std::vector<WorkflowStep> Steps;
  std::vector<RunChild> Children;

  // A readable text of Error: "name: message" for an {"name", "message"} object, else the message,
  // else the name; the JSON text itself for any other value; "" for none, null or [].
  std::string ErrorMessage() const;

  static constexpr std::string_view jsonName = "WorkflowRun";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = WorkflowRun;
    return std::tuple{field("id", &C::ID),
                      field("workflow", &C::Workflow),
                      field("project_id", &C::ProjectID),
                      field("environment", &C::Environment, kOmitEmpty),
                      field("status", &C::Status),
                      field("trigger_source", &C::TriggerSource, kOmitEmpty),
                      field("event_id", &C::EventID, kOmitEmpty),
                      field("event_name", &C::EventName, kOmitEmpty),
                      field("event", &C::Event, kOmitEmpty),
                      field("output", &C::Output, kOmitEmpty),
                      field("error", &C::Error, kOmitEmpty),
                      field("attempt", &C::Attempt),
                      field("retry_count", &C::RetryCount),
                      field("idempotency_key", &C::IdempotencyKey, kOmitEmpty),
                      field("concurrency_key", &C::ConcurrencyKey, kOmitEmpty),
                      field("parent_run_id", &C::ParentRunID, kOmitEmpty),
                      field("replay_of_run_id", &C::ReplayOfRunID, kOmitEmpty),
                      field("replay_from_step", &C::ReplayFromStep, kOmitEmpty),
                      field("started_by", &C::StartedBy, kOmitEmpty),
                      field("next_attempt_at", &C::NextAttemptAt, kOmitEmpty),
                      field("timeout_at", &C::TimeoutAt, kOmitEmpty),
                      field("started_at", &C::StartedAt, kOmitEmpty),
                      field("ended_at", &C::EndedAt, kOmitEmpty),
                      field("duration_ms", &C::DurationMs, kOmitEmpty),
                      field("steps_count", &C::StepsCount),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("steps", &C::Steps, kOmitEmpty),
                      field("children", &C::Children, kOmitEmpty)};
  }
};

struct WorkflowEvent {
  std::string ID, Name;
  Json Data;  // raw JSON; null when absent
  std::string ExternalID, Source, ProjectID, Environment;
  FlexID SentBy;
  std::int64_t TS = 0;
  int RunsStarted = 0, WaitsResumed = 0, RunsCancelled = 0;
  std::string CreatedAt;

  static constexpr std::string_view jsonName = "WorkflowEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = WorkflowEvent;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("data", &C::Data, kOmitEmpty),
                      field("external_id", &C::ExternalID, kOmitEmpty),
                      field("source", &C::Source, kOmitEmpty),
                      field("project_id", &C::ProjectID, kOmitEmpty),
                      field("environment", &C::Environment, kOmitEmpty),
                      field("sent_by", &C::SentBy, kOmitEmpty),
                      field("ts", &C::TS, kOmitEmpty),
                      field("runs_started", &C::RunsStarted),
                      field("waits_resumed", &C::WaitsResumed),
                      field("runs_cancelled", &C::RunsCancelled),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

struct SentEvent {
  std::string ID, Name;
  bool Duplicate = false;
  std::vector<std::string> Runs;  // the IDs of the runs started
  int Resumed = 0, Cancelled = 0;
  static constexpr std::string_view jsonName = "SentEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SentEvent;
    return std::tuple{field("id", &C::ID),           field("name", &C::Name),
                      field("duplicate", &C::Duplicate), field("runs", &C::Runs),
                      field("resumed", &C::Resumed), field("cancelled", &C::Cancelled)};
  }
};

struct SendEventsResult {
  std::vector<std::string> IDs;
  std::vector<SentEvent> Events;
  static constexpr std::string_view jsonName = "SendEventsResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("ids", &SendEventsResult::IDs), field("events", &SendEventsResult::Events)};
  }
};

// The body of a run started by hand; empty members are left out.
struct StartRunInput {
  Json Data;
  std::string IdempotencyKey;
  bool Test = false;
  std::string Environment;  // filled from the context's scope when empty
  static constexpr std::string_view jsonName = "StartRunInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = StartRunInput;
    return std::tuple{field("data", &C::Data, kOmitEmpty), field("idempotency_key", &C::IdempotencyKey, kOmitEmpty),
                      field("test", &C::Test, kOmitEmpty), field("environment", &C::Environment, kOmitEmpty)};
  }
};

// One event sent to the workflow engine; the name is always sent, the rest when set.
struct EventInput {
  std::string Name;
  Json Data;
  std::string ID;  // an external ID: a second event with the same ID is a duplicate
  std::int64_t TS = 0;
  std::string Environment;  // filled from the context's scope when empty
  static constexpr std::string_view jsonName = "EventInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = EventInput;
    return std::tuple{field("name", &C::Name), field("data", &C::Data, kOmitEmpty), field("id", &C::ID, kOmitEmpty),
                      field("ts", &C::TS, kOmitEmpty), field("environment", &C::Environment, kOmitEmpty)};
  }
};

// Which runs to list. Workflow goes into the path; the rest into the query.
struct RunFilter {
  std::string Workflow;
  std::vector<std::string> Status;
  std::string Source, Query, From, To;
  int PerPage = 0;
  // "status" (joined with ","), "source", "q", "from", "to" when set; "per_page" when above 0.
  base::Query values() const;
};

// Which events to list.
struct EventFilter {
  std::string Name, Source, ProjectID, From, To;
  int PerPage = 0;
  // "name", "source", "project_id", "from", "to" when set; "per_page" when above 0.
  base::Query values() const;
};

struct WorkflowRunList {
  std::vector<WorkflowRun> Runs;
  zerv::Page Page;
};

struct WorkflowEventList {
  std::vector<WorkflowEvent> Events;
  zerv::Page Page;
};

struct StartedRun {
  WorkflowRun Run;
  bool Created = false;  // false when the idempotency key matched an earlier run
};

struct WorkflowEventDetail {
  WorkflowEvent Event;
  std::vector<WorkflowRun> Runs;  // the runs it started
};

// The last run a wait read, with the wait's error (none when the run completed).
struct WorkflowRunWait {
  WorkflowRun run;
  base::Error err;
};

// GET /projects/{project}/workflows/{workflow}/runs when the filter names a workflow, else
// /projects/{project}/workflow-runs. Errors: "decode workflow runs: ...".
base::Result<WorkflowRunList> ListWorkflowRuns(const Client& c, const base::Context& ctx,
                                               std::string_view projectID, const RunFilter& filter);
// GET /projects/{project}/workflow-runs/{run}. A 404 is NotFoundError "workflow run".
base::Result<WorkflowRun> GetWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view runID);
// POST /projects/{project}/workflows/{workflow}/runs. A 404 is NotFoundError "workflow".
base::Result<StartedRun> StartWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                          std::string_view workflow, StartRunInput in);
// POST /projects/{project}/workflow-runs/{run}/cancel. A 404 is NotFoundError "workflow run".
base::Result<WorkflowRun> CancelWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                            std::string_view runID);
// POST /projects/{project}/workflow-runs/{run}/retry. A 404 is NotFoundError "workflow run".
base::Result<WorkflowRun> RetryWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                           std::string_view runID);
// POST /projects/{project}/workflow-runs/{run}/replay, with {"from_step"} when a step is given; the run
// the API returns. A 404 is NotFoundError "workflow run".
base::Result<WorkflowRun> ReplayWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                            std::string_view runID, std::string_view fromStep);
// Watches a run, starting from the one given (no request first), until it completes (no error), fails,
// is cancelled or times out (FailedError), or the wait runs out (TimeoutError). Progress hears each new
// status. Defaults: 10 minutes, polls every 2 s.
WorkflowRunWait WaitWorkflowRun(const Client& c, const base::Context& ctx, std::string_view projectID,
                                WorkflowRun run, const WaitOptions& opts);
// POST /events (query test=1 when test): one event as itself, several as {"events": [...]}. Errors:
// "no event to send" for none, before any request.
base::Result<SendEventsResult> SendEvents(const Client& c, const base::Context& ctx,
                                          const std::vector<EventInput>& events, bool test);
// GET /events. Errors: "decode events: ...".
base::Result<WorkflowEventList> ListEvents(const Client& c, const base::Context& ctx, const EventFilter& filter);
// GET /events/{event}. A 404 is NotFoundError "event".
base::Result<WorkflowEventDetail> GetEvent(const Client& c, const base::Context& ctx, std::string_view eventID);

// The readable text of a raw JSON error value.
std::string errorText(const Json& raw);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::RunCounts> {
  static constexpr bool acceptsNull = true;
  static Error decode(const Json& j, zerv::RunCounts& out);
  static void encode(Json& out, const zerv::RunCounts& v) { Codec<std::map<std::string, std::int64_t>>::encode(out, v); }
  static bool empty(const zerv::RunCounts& v) { return v.empty(); }
};
}  // namespace base::json
