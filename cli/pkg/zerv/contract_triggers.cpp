// Endpoint catalogue: the trigger and topic routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// These back the four event routes (list, read one, replay one, replay several); the routes for
// the triggers themselves cite triggerSources instead.
constexpr std::string_view eventSources[] = {"app/Models/TriggerEvent",
    "app/Http/Controllers/Api/Triggers/TriggerEventController"};
// None of these names is in triggerFields. The list, create and patch records put them under
// Capabilities with the same "data[]." or "data." prefix as the response fields, so they stay
// apart from the keys named in Response.
constexpr std::string_view triggerCapabilityFields[] = {"url", "has_signing_secret", "effective_timezone"};
// Shared by the five records that read or change triggers, from the list down to the delete.
constexpr std::string_view triggerSources[] = {"app/Triggers/TriggerPresenter",
    "app/Triggers/Types/WebhookTrigger", "app/Http/Controllers/Api/Triggers/ProjectTriggerController"};
// Used with the prefix "plan.", so "workload" becomes "plan.workload". Both answers that return
// the whole trigger list, GET and PUT, carry this block next to "data[]".
constexpr std::string_view planFields[] = {"workload", "public", "gateway", "runtime_trigger",
    "requires_redis"};
// The topic as create and patch answer it: the same names as topicFields without "subscriptions".
// A field added to topics in general has to go into both lists.
constexpr std::string_view topicCreatedFields[] = {"id", "name", "description", "knative_region_id",
    "region_name", "stream", "created_by", "created_at"};
// The topic as the two GET routes answer it. The prefix alone tells the shapes apart: "data[].id"
// for the list and "data.id" for a single topic.
constexpr std::string_view topicFields[] = {"id", "name", "description", "knative_region_id", "region_name",
    "stream", "created_by", "created_at", "subscriptions"};
// Bare names, so one list serves both shapes: "data[]." is put in front for the list and the bulk
// PUT, "data." for create and patch. A name added here changes the expected response of all four
// records.
constexpr std::string_view triggerFields[] = {"id", "name", "type", "label", "enabled", "position", "primary",
    "runs_on", "config", "secrets", "delivery", "retention_days", "created_at", "updated_at"};
// Shared by the event list, the single event and the single replay. Reading one event adds headers
// and the two body forms in its own record, so the list is not declared to carry payloads.
constexpr std::string_view triggerEventFields[] = {"id", "trigger_id", "kind", "type", "subject",
    "delivery_id", "content_type", "size", "status", "attempts", "replays", "last_error", "received_at",
    "delivered_at", "expires_at"};

}  // namespace

// Appends fifteen records to whatever out already holds, in the order written below. Nothing is
// cleared or checked for duplicates, so a second call on the same vector would add the routes
// again.
void addTriggersEndpoints(std::vector<Endpoint>& out) {
    // Built once because create and patch answer with the same keys. The prefix covers the trigger
    // fields alone: the result holds "data.id" and so on, then a plain "requires_deploy", which
    // sits beside "data" and not inside it.
    const Keys triggerKeys = concat(prefix("data.", triggerFields), keys({"requires_deploy"}));

    // Designated initialisers must follow the declaration order of Endpoint's members, so a new
    // entry has to keep the sequence used here. A member left out takes its default: the topic
    // DELETE, with status 204, names no request or response keys. FreeForm repeats the full
    // request path of a key, so the bulk PUT writes "triggers[].config" where create writes
    // "config". The array is not const, because its records are moved from below.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/projects/{project}/triggers",
         .Response = concat(prefix("data[].", triggerFields), prefix("plan.", planFields)),
         .Status = 200,
         .Sources = keys(triggerSources),
         .Capabilities = prefix("data[].", triggerCapabilityFields),
         .Optional = true,
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/projects/{project}/triggers",
         .Request = keys({"type", "name", "enabled", "position", "config", "secrets"}),
         .Response = triggerKeys,
         .Status = 201,
         .Sources = keys(triggerSources),
         .Capabilities = prefix("data.", triggerCapabilityFields),
         .Optional = true,
         .Permission = "projects.update",
         .FreeForm = keys({"config", "secrets"})},
        {.Method = "PUT", .Path = "/projects/{project}/triggers",
         .Request = prefix("triggers[].", keys({"type", "name", "enabled", "config", "secrets"})),
         .Response = concat(prefix("data[].", triggerFields),
                            prefix("plan.", planFields),
                            keys({"requires_deploy"})),
         .Status = 200,
         .Sources = keys(triggerSources),
         .Optional = true,
         .Permission = "projects.update",
         .FreeForm = keys({"triggers[].config", "triggers[].secrets"})},
        {.Method = "PATCH", .Path = "/projects/{project}/triggers/{trigger}",
         .Request = keys({"name", "enabled", "position", "config", "secrets"}),
         .Response = triggerKeys,
         .Status = 200,
         .Sources = keys(triggerSources),
         .Capabilities = prefix("data.", triggerCapabilityFields),
         .Optional = true,
         .Permission = "projects.update",
         .FreeForm = keys({"config", "secrets"})},
        {.Method = "DELETE", .Path = "/projects/{project}/triggers/{trigger}",
         .Response = keys({"requires_deploy"}),
         .Status = 200,
         .Sources = keys(triggerSources),
         .Optional = true,
         .Permission = "projects.update"},
        {.Method = "GET", .Path = "/projects/{project}/triggers/{trigger}/events",
         .Query = keys({"status", "per_page"}),
         .Response = concat(prefix("data[].", triggerEventFields), prefix("meta.", pagingMetaFields)),
         .Status = 200,
         .Sources = keys(eventSources),
         .Optional = true,
         .Permission = "replay.manage"},
        {.Method = "GET", .Path = "/projects/{project}/triggers/{trigger}/events/{event}",
         .Response = concat(prefix("data.", triggerEventFields),
                            prefix("data.", keys({"headers", "body_base64", "body_text"}))),
         .Status = 200,
         .Sources = keys(eventSources),
         .Optional = true,
         .Permission = "replay.manage"},
        {.Method = "POST", .Path = "/projects/{project}/triggers/{trigger}/events/{event}/replay",
         .Response = prefix("data.", triggerEventFields),
         .Status = 200,
         .Sources = keys(eventSources),
         .Optional = true,
         .Permission = "replay.manage"},
        {.Method = "POST", .Path = "/projects/{project}/triggers/{trigger}/events/replay",
         .Request = keys({"status", "ids"}),
         .Response = keys({"replayed"}),
         .Status = 200,
         .Sources = keys(eventSources),
         .Optional = true,
         .Permission = "replay.manage"},
        {.Method = "GET", .Path = "/topics",
         .Response = prefix("data[].", topicFields),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/Triggers/TopicController"}),
         .Optional = true,
         .Permission = "projects.view"},
        {.Method = "POST", .Path = "/topics",
         .Request = keys({"name", "knative_region_id", "description"}),
         .Response = prefix("data.", topicCreatedFields),
         .Status = 201,
         .Sources = keys({"app/Http/Controllers/Api/Triggers/TopicController"}),
         .Optional = true,
         .Permission = "topics.manage"},
        {.Method = "GET", .Path = "/topics/{topic}",
         .Response = prefix("data.", topicFields),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/Triggers/TopicController"}),
         .Optional = true,
         .Permission = "projects.view"},
        {.Method = "PATCH", .Path = "/topics/{topic}",
         .Request = keys({"description"}),
         .Response = prefix("data.", topicCreatedFields),
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/Triggers/TopicController"}),
         .Optional = true,
         .Permission = "topics.manage"},
        {.Method = "DELETE", .Path = "/topics/{topic}",
         .Status = 204,
         .Optional = true,
         .Permission = "topics.manage"},
        {.Method = "POST", .Path = "/topics/{topic}/publish",
         .Request = keys({"data", "content_type", "type", "subject", "id"}),
         .Status = 202,
         .Sources = keys({"app/Http/Controllers/Api/Triggers/TopicController"}),
         .Capabilities = keys({"data.id", "data.stream_id"}),
         .Optional = true,
         .Permission = "events.send",
         .FreeForm = keys({"data"})},
    };
    // Moving hands over the strings and key lists inside the records instead of copying them. The
    // array is left in a moved-from state, which does no harm as it goes out of scope right after.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
