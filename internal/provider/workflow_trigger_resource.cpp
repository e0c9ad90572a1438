// Resource zerv_workflow_trigger: one trigger (event, cron schedule or queue stream) added to a workflow
// of a project's own workload that is declared elsewhere; the workflow's other triggers stay as they are.
#include "internal/provider/workflow_trigger_resource.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/projects.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/schema.hpp"
#include "internal/provider/client.hpp"
#include "internal/provider/configured_form.hpp"
#include "internal/provider/provider.hpp"
#include "internal/provider/workflow_declarations.hpp"

namespace provider {

namespace schema = framework::schema;
namespace res = framework::resource;
using framework::Path;

// Manages a single trigger inside a workflow that something else declares, by rewriting that
// workflow's trigger list. Create and Delete both go through change(), which lists the workflows
// under a project lock, adds or drops the trigger and declares the result again. Read looks the
// trigger up in the workflow and drops the resource from state when it is gone. The text key made
// here, such as "cron:0 9 * * *@Europe/Paris", ends the resource's id, and parseTriggerKey turns
// it back into a trigger on import. The condition is not part of the key, so Read has to recover
// it after an import.
std::string triggerKey(const zerv::WorkflowTrigger& t) {
  const std::string kind = t.Kind();
  if (kind == "cron") return "cron:" + t.Cron + (t.Timezone.empty() ? "" : "@" + t.Timezone);
  if (kind == "queue") return "queue:" + t.Stream();
  return "event:" + t.Event;
}

// Reverses triggerKey and gives nullopt for text that names no trigger. The cut is at the first
// colon only, so "event:a:b" is the event "a:b". The returned trigger never has a condition, since
// the key has no place for one.
std::optional<zerv::WorkflowTrigger> parseTriggerKey(std::string_view key) {
  const std::size_t colon = key.find(':');
  // Refuses a key without a colon as well as one with nothing after it, such as "event:".
  if (colon == std::string_view::npos || colon + 1 == key.size()) return std::nullopt;
  const std::string_view kind = key.substr(0, colon);
  const std::string rest(key.substr(colon + 1));
  zerv::WorkflowTrigger t;
  if (kind == "event") {
    t.Event = rest;
  } else if (kind == "queue") {
    t.Queue = rest;
  } else if (kind == "cron") {
    // "0 9 * * *@Europe/Paris" is cut at the "@" into the expression "0 9 * * *" and the zone
    // "Europe/Paris". Without an "@" the position is npos, so the substr below takes the whole
    // text and the zone stays empty.
    const std::size_t at = rest.find('@');
    t.Cron = rest.substr(0, at);
    if (at != std::string::npos) t.Timezone = rest.substr(at + 1);
    // Catches "cron:@UTC", which gets past the check at the top because there is text after the
    // colon, but has no expression.
    if (t.Cron.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return t;
}

namespace {

struct workflowTriggerModel {
  types::String ID, ProjectID, Workflow, Event, Condition, Cron, Timezone, Queue;
  static const framework::Fields<workflowTriggerModel>& fields() {
    using M = workflowTriggerModel;
    // Ties the attribute names to the members for reading and writing plan, state and
    // configuration. The names must match those in Schema, so a new attribute has to be added in
    // both places.
    static const framework::Fields<M> f{
        {"id", &M::ID},           {"project_id", &M::ProjectID}, {"workflow", &M::Workflow},
        {"event", &M::Event},     {"condition", &M::Condition},  {"cron", &M::Cron},
        {"timezone", &M::Timezone}, {"queue", &M::Queue},
    };
    return f;
  }
  // The resource's trigger.
  zerv::WorkflowTrigger trigger() const {
    return zerv::WorkflowTrigger{.Event = Event.valueString(),
                                 .If = Condition.valueString(),
                                 .Cron = Cron.valueString(),
                                 .Timezone = Timezone.valueString(),
                                 .Queue = Queue.valueString()};
  }
  // Built from the configured values, for example "p1/orders/event:order.paid". ImportState writes
  // the same form, with the project's ID in front even when a project name was given.
  std::string id() const { return ProjectID.valueString() + "/" + Workflow.valueString() + "/" + triggerKey(trigger()); }
};

// Both triggers are taken by value, so clearing the conditions leaves the caller's triggers
// untouched. Read uses this for a resource whose state has no condition.
bool sameIgnoringCondition(zerv::WorkflowTrigger a, zerv::WorkflowTrigger b) {
  a.If.clear();
  b.If.clear();
  return sameTrigger(a, b);
}

// Configure supplies the client, and the methods that call the platform first check that it is
// there. Schema and ValidateConfig work without it, so a configuration can be checked before the
// provider is configured.
class workflowTriggerResource final : public framework::Resource,
                                      public framework::ResourceWithImportState,
                                      public framework::ResourceWithValidateConfig {
 public:
  void Metadata(const base::Context&, const res::MetadataRequest& req, res::MetadataResponse& resp) override {
    resp.typeName = req.providerTypeName + "_workflow_trigger";
  }

  void Schema(const base::Context&, const res::SchemaRequest&, res::SchemaResponse& resp) override {
    using namespace framework;
    // Makes a new modifier for each attribute it is used on. A changed attribute replaces the
    // resource because the attributes say which trigger this is; there is no request that edits a
    // trigger in place. The time zone has modifiers of its own, so that writing out the platform's
    // default zone is not taken for a change.
    auto replaces = [] { return stringplanmodifier::RequiresReplace(); };
    resp.schema = schema::Schema{
        .description = "One trigger of a workflow of a Zerv project's own workload that is declared elsewhere: an "
                       "event, a cron schedule or a queue stream. The workflow's other triggers stay as they are.",
        .markdownDescription =
            "One trigger of a workflow of a Zerv project's own workload that is declared elsewhere: an event, a "
            "cron schedule or a queue stream. The workflow's other triggers stay as they are. Do not combine it "
            "with a `zerv_workflow` that configures `triggers` for the same workflow.",
        .attributes = {
            schema::String("id").computed().markdownDescription(
                "`<project_id>/<workflow>/<key>`, the key being `event:NAME`, `queue:STREAM` or "
                "`cron:EXPRESSION[@TIME_ZONE]`.")
                .planModifiers(stringplanmodifier::UseStateForUnknown()),
            schema::String("project_id").required().markdownDescription("The project's ID.")
                .planModifiers(replaces()),
            schema::String("workflow").required().markdownDescription("The name of the declared workflow.")
                .planModifiers(replaces()),
            schema::String("event").optional().markdownDescription("The event whose arrival starts a run.")
                .planModifiers(replaces()),
            schema::String("condition").optional().markdownDescription(
                "An expression on the event that must hold for a run (event and queue triggers).")
                .planModifiers(replaces()),
            schema::String("cron").optional().markdownDescription("A five-field cron expression.")
                .planModifiers(replaces()),
            schema::String("timezone").optional().markdownDescription("The IANA time zone of `cron`.")
                .planModifiers(keepStateWhenSame(sameZone, "The platform's default zone written out is no change."),
                               requiresReplaceUnlessNamed("timezone", sameZone, "Another zone replaces the trigger.")),
            schema::String("queue").optional().markdownDescription(
                "A queue stream: each message starts a run as the event `queue/<stream>`.")
                .planModifiers(replaces()),
        }};
  }

  void Configure(const base::Context&, const res::ConfigureRequest& req, res::ConfigureResponse& resp) override {
    client_ = clientFrom(req.providerData, resp.diagnostics);
  }

  void ValidateConfig(const base::Context&, const res::ValidateConfigRequest& req,
                      res::ValidateConfigResponse& resp) override {
    workflowTriggerModel m;
    resp.diagnostics.append(req.config.get(m));
    if (resp.diagnostics.hasError()) return;
    // The count waits until none of the three is unknown, since a value known only at apply may
    // still turn out null. Event and cron both set give 1 + 1 + 0 = 2, and none set gives 0; both
    // are errors.
    if (!m.Event.isUnknown() && !m.Cron.isUnknown() && !m.Queue.isUnknown() &&
        int(known(m.Event)) + int(known(m.Cron)) + int(known(m.Queue)) != 1)
      resp.diagnostics.addError("Set exactly one of event, cron and queue",
                                "A zerv_workflow_trigger is one event trigger, one cron schedule or one queue stream.");
    // Tests for a null cron and not merely for one that is not known: an unknown cron may yet get
    // a value that makes the time zone valid.
    if (known(m.Timezone) && m.Cron.isNull())
      resp.diagnostics.addAttributeError(Path::Root("timezone"), "timezone without cron",
                                         "timezone applies to cron triggers.");
    // Reported only when both values are known, so an unknown condition or cron passes here.
    if (known(m.Condition) && known(m.Cron))
      resp.diagnostics.addAttributeError(Path::Root("condition"), "condition on a cron trigger",
                                         "condition applies to event and queue triggers.");
    if (known(m.Event) && m.Event.valueString().starts_with("zerv/"))
      resp.diagnostics.addAttributeError(Path::Root("event"), "Reserved event name",
                                         "Event names under zerv/ are reserved for the platform.");
  }

  void Create(const base::Context& ctx, const res::CreateRequest& req, res::CreateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    workflowTriggerModel m;
    resp.diagnostics.append(req.plan.get(m));
    if (resp.diagnostics.hasError()) return;
    // The platform is changed before anything is written to state, so a failed request leaves no
    // resource recorded.
    if (auto err = change(ctx, m, true)) return apiError(resp.diagnostics, "Add workflow trigger failed", err);
    // The id is worked out here because the plan cannot hold it for a new resource.
    m.ID = types::StringValue(m.id());
    resp.diagnostics.append(resp.state.set(m));
  }

  void Read(const base::Context& ctx, const res::ReadRequest& req, res::ReadResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    workflowTriggerModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    auto w = zerv::GetWorkflow(*client_->API, ctx, m.ProjectID.valueString(), m.Workflow.valueString());
    // A missing workflow is not an error for Read: the resource leaves state, and Terraform then
    // plans to create it again. Both forms of "not found" have to be tested, or one of them would
    // make every refresh fail.
    if (!w) {
      if (zerv::IsNotFound(w.error()) || base::as<zerv::NotFoundError>(w.error()) != nullptr)
        return resp.state.removeResource();
      return apiError(resp.diagnostics, "Read workflow failed", w.error());
    }
    // An archived workflow is still returned by the platform but counts as gone, in line with
    // currentWorkflow, which does not find archived ones either.
    if (w->Archived) return resp.state.removeResource();
    const zerv::WorkflowTrigger mine = m.trigger();
    const zerv::WorkflowTrigger* found = nullptr;
    // An exact match ends the search at once. Failing that, the first trigger that differs only in
    // its condition is kept as a fallback, but only while the state has no condition. This is how
    // an imported trigger gets its condition, and how a condition added elsewhere shows up as
    // drift. The search goes on after a fallback, because an exact match further down must win.
    for (const auto& t : w->Triggers) {
      if (sameTrigger(t, mine)) {
        found = &t;
        break;
      }
      if (found == nullptr && m.Condition.isNull() && sameIgnoringCondition(t, mine)) found = &t;
    }
    if (found == nullptr) return resp.state.removeResource();
    // Only the condition is taken from the platform; the other attributes keep the spelling they
    // have in state, such as a schedule without the default zone.
    m.Condition = nullIfEmpty(found->If);
    resp.diagnostics.append(resp.state.set(m));
  }

  // Every configurable attribute replaces the resource: nothing to send.
  void Update(const base::Context&, const res::UpdateRequest& req, res::UpdateResponse& resp) override {
    // Copies the plan into state without calling the platform.
    workflowTriggerModel m;
    resp.diagnostics.append(req.plan.get(m));
    if (resp.diagnostics.hasError()) return;
    resp.diagnostics.append(resp.state.set(m));
  }

  void Delete(const base::Context& ctx, const res::DeleteRequest& req, res::DeleteResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    workflowTriggerModel m;
    resp.diagnostics.append(req.state.get(m));
    if (resp.diagnostics.hasError()) return;
    // A "not found" error counts as success, since the trigger is gone with its workflow or
    // project. change() itself reports no error when the workflow or the trigger is missing.
    if (auto err = change(ctx, m, false); err && !zerv::IsNotFound(err))
      apiError(resp.diagnostics, "Remove workflow trigger failed", err);
  }

  void ImportState(const base::Context& ctx, const res::ImportStateRequest& req,
                   res::ImportStateResponse& resp) override {
    if (notConfigured(client_, resp.diagnostics)) return;
    const std::size_t first = req.id.find('/');
    const std::size_t second = first == std::string::npos ? std::string::npos : req.id.find('/', first + 1);
    // Refuses an id with fewer than two slashes, with an empty project or with an empty workflow
    // name. An empty key passes here and is refused by parseTriggerKey.
    if (second == std::string::npos || first == 0 || second == first + 1) {
      resp.diagnostics.addError(
          "Invalid import id",
          "Use <project id or name>/<workflow>/<event:NAME | queue:STREAM | cron:EXPRESSION[@TIME_ZONE]>.");
      return;
    }
    const std::string projectRef = req.id.substr(0, first);
    const std::string workflow = req.id.substr(first + 1, second - first - 1);
    auto t = parseTriggerKey(std::string_view(req.id).substr(second + 1));
    if (!t) {
      resp.diagnostics.addError("Invalid import id",
                                "The trigger must be event:NAME, queue:STREAM or cron:EXPRESSION[@TIME_ZONE].");
      return;
    }
    // The import id may hold the project's name, so the project is looked up and its ID goes into
    // state. A name kept there would differ from a configured ID and force a replacement.
    auto p = zerv::FindProject(*client_->API, ctx, projectRef);
    if (!p) return apiError(resp.diagnostics, "Import workflow trigger failed", p.error());
    auto& s = resp.state;
    auto& d = resp.diagnostics;
    d.append(s.setAttribute(Path::Root("id"), types::StringValue(p->ID + "/" + workflow + "/" + triggerKey(*t))));
    d.append(s.setAttribute(Path::Root("project_id"), types::StringValue(p->ID)));
    d.append(s.setAttribute(Path::Root("workflow"), types::StringValue(workflow)));
    d.append(s.setAttribute(Path::Root("event"), nullIfEmpty(t->Event)));
    d.append(s.setAttribute(Path::Root("cron"), nullIfEmpty(t->Cron)));
    d.append(s.setAttribute(Path::Root("timezone"), nullIfEmpty(t->Timezone)));
    d.append(s.setAttribute(Path::Root("queue"), nullIfEmpty(t->Queue)));
    // The key cannot express a condition, so it starts as null. That null also lets the Read that
    // follows an import accept a trigger that has a condition and fill it in.
    d.append(s.setAttribute(Path::Root("condition"), types::StringNull()));
  }

 private:
  // Adds the resource's trigger to the workflow's declaration, or takes every trigger that is the same
  // out of it, under the project's workflow lock. A cron schedule the platform holds with its default
  // zone is the same as the resource's schedule without a zone.
  base::Error change(const base::Context& ctx, const workflowTriggerModel& m, bool add) {
    const zerv::Client& api = *client_->API;
    const std::string project = m.ProjectID.valueString(), name = m.Workflow.valueString();
    // The lock has to be taken before the listing. Two trigger resources of one project may be
    // applied at the same time, and if both read the old list, the later declaration would drop
    // the trigger the earlier one added.
    auto unlock = client_->lock(workflowLockKey(project));
    auto list = zerv::ListWorkflows(api, ctx, project);
    if (!list) return list.error();
    // Points into `list`, which therefore has to stay alive to the end of the method.
    const zerv::Workflow* found = currentWorkflow(list->Workflows, name);
    if (found == nullptr) {
      // On removal a missing workflow means the work is already done; on adding it is an error, as
      // this resource does not create workflows.
      if (!add) return {};
      return base::newError(fmt::format(
          "workflow {} does not exist in project {} (declare it with `zerv workflows declare`)", base::quote(name),
          project));
    }
    // The triggers of a workflow reported by the SDK are not changed from here: adding fails with
    // a message, and removing succeeds without a request.
    if (found->Source == "sdk") {
      if (!add) return {};
      return base::newError(
          fmt::format("the triggers of workflow {} come from the project's code (the SDK reports its definition); "
                      "change them in the code, or declare the workflow through the API",
                      base::quote(name)));
    }
    const zerv::WorkflowTrigger mine = m.trigger();
    // Starts from a full copy because the declaration describes the whole workflow: its other
    // settings are sent again along with the new trigger list.
    zerv::Workflow changed = *found;
    changed.Triggers.clear();
    bool present = false;
    // Walks the current triggers in order and copies them over. Adding copies all of them and only
    // notes whether the trigger is there; removing skips each one that is the same. From [A,
    // mine], removing gives [A], while adding gives [A, mine] again and sends nothing.
    for (const auto& t : found->Triggers) {
      const bool same = sameTrigger(t, mine);
      present = present || same;
      if (!add && same) continue;
      changed.Triggers.push_back(t);
    }
    // Adding appends at most one trigger and removing only leaves some out, so comparing the sizes
    // below is enough to tell whether anything changed.
    if (add && !present) changed.Triggers.push_back(mine);
    if (changed.Triggers.size() == found->Triggers.size()) return {};  // already there, or not there to remove
    const zerv::WorkflowDefinition def = changed.Definition();
    auto declared = zerv::DeclareWorkflow(api, ctx, project, name, def);
    if (declared) return {};
    // Only the "not supported" error leads on to the whole-set request; other errors are returned
    // as they are.
    if (!base::is(declared.error(), zerv::ErrNotSupported)) return declared.error();
    // The set holds the project's other current workflows too, built from the listing read under
    // the same lock, with this definition in its old place.
    auto set = zerv::DeclareWorkflows(api, ctx, project, workflowSet(list->Workflows, name, &def, true));
    if (!set) return set.error();
    return {};
  }

  ClientPtr client_;
};

// The initializer runs when the program is loaded and registers the factory as a side effect; the
// constant is only there to hold the result.
const bool registeredWorkflowTriggerResource = registerResource("workflow_trigger_resource", NewWorkflowTriggerResource);

}  // namespace

std::unique_ptr<framework::Resource> NewWorkflowTriggerResource() {
  return std::make_unique<workflowTriggerResource>();
}

}  // namespace provider
