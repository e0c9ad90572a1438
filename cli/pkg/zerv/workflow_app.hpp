// The workflow app of a project or of one of its environments: where the workflow engine calls the
// workflows' code (the project's function or an outside endpoint), the signing key an outside endpoint
// checks the engine's calls with, and workflow usage. Every call honours the environment scope of
// WithWorkflowEnvironment (workflows.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/workflows.hpp"

namespace zerv {

// The signing key of the app. Its value reaches only the caller: the debug trace shows the bodies of
// this call by size alone.
struct WorkflowSigningKey {
  std::string SigningKey;
  std::string Env;
  std::string Fingerprint;
  static constexpr std::string_view jsonName = "WorkflowSigningKey";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = WorkflowSigningKey;
    return std::tuple{field("signing_key", &C::SigningKey), field("env", &C::Env),
                      field("fingerprint", &C::Fingerprint)};
  }
};

struct WorkflowUsageTotals {
  std::int64_t StepExecutions = 0;
  std::int64_t RunsStarted = 0;
  static constexpr std::string_view jsonName = "WorkflowUsageTotals";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = WorkflowUsageTotals;
    return std::tuple{field("step_executions", &C::StepExecutions), field("runs_started", &C::RunsStarted)};
  }
};

struct WorkflowUsageDay {
  std::string Date;
  std::int64_t StepExecutions = 0;
  std::int64_t RunsStarted = 0;
  static constexpr std::string_view jsonName = "WorkflowUsageDay";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = WorkflowUsageDay;
    return std::tuple{field("date", &C::Date), field("step_executions", &C::StepExecutions),
                      field("runs_started", &C::RunsStarted)};
  }
};

struct WorkflowUsageWorkflow {
  std::string WorkflowID;
  std::string Workflow;
  std::string ProjectID;
  std::string Environment;
  std::int64_t StepExecutions = 0;
  std::int64_t RunsStarted = 0;
  static constexpr std::string_view jsonName = "WorkflowUsageWorkflow";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = WorkflowUsageWorkflow;
    return std::tuple{field("workflow_id", &C::WorkflowID),         field("workflow", &C::Workflow, kOmitEmpty),
                      field("project_id", &C::ProjectID),           field("environment", &C::Environment, kOmitEmpty),
                      field("step_executions", &C::StepExecutions), field("runs_started", &C::RunsStarted)};
  }
};

struct WorkflowUsage {
  std::string From;
  std::string To;
  WorkflowUsageTotals Totals;
  std::vector<WorkflowUsageDay> Daily;          // empty, never absent, when the answer has none
  std::vector<WorkflowUsageWorkflow> ByWorkflow;  // likewise
  static constexpr std::string_view jsonName = "WorkflowUsage";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = WorkflowUsage;
    return std::tuple{field("from", &C::From), field("to", &C::To), field("totals", &C::Totals),
                      field("daily", &C::Daily), field("by_workflow", &C::ByWorkflow)};
  }
};

struct RotatedWorkflowKey {
  zerv::WorkflowApp App;
  std::string Message;
};

// The calls carry a Get prefix where the record they return has the plain name.

// GET /projects/{project}/workflows/app.
base::Result<WorkflowApp> GetWorkflowApp(const Client& c, const base::Context& ctx, std::string_view projectID);
// PATCH /projects/{project}/workflows/app with {"endpoint_url"}: the URL, or null (an empty URL) to let
// the engine call the project's function again.
base::Result<WorkflowApp> SetWorkflowEndpoint(const Client& c, const base::Context& ctx, std::string_view projectID,
                                              std::string_view endpointURL);
// POST /projects/{project}/workflows/app/rotate-key; a body only when scoped.
base::Result<RotatedWorkflowKey> RotateWorkflowKey(const Client& c, const base::Context& ctx,
                                                   std::string_view projectID);
// GET /projects/{project}/workflows/app/signing-key. Errors: "the API answered no signing key" when
// the answer holds none.
base::Result<WorkflowSigningKey> GetWorkflowSigningKey(const Client& c, const base::Context& ctx,
                                                       std::string_view projectID);
// GET /projects/{project}/workflow-usage (project escaped, scoped), or GET /workflow-usage for every
// project when projectID is empty (never scoped); "from" and "to" when set.
base::Result<WorkflowUsage> GetWorkflowUsage(const Client& c, const base::Context& ctx, std::string_view projectID,
                                             std::string_view from, std::string_view to);

}  // namespace zerv
