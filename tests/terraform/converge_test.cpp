// Runs that must converge, resource type by resource type, with configurations that set many of a
// type's attributes, some of them known only at apply: after a create neither a refresh nor a plan (also
// with -refresh=false) finds a change; an import of the object under the same configuration plans
// nothing but what the import cannot read; the same resource moved into a module, its inputs from -var
// and the attributes it leaves unset passed as variables left null, plans nothing but the move; and an
// apply whose write the platform refuses once (a create's own request, or the later write of an update
// that changes several attributes) is finished by the next apply, which deletes and replaces nothing.
// A project or an environment whose create fails once it exists is stored with the error, and Terraform
// replaces it on the next apply: their creates are refused here only before anything exists.
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;

// One attribute of the resource under test, rendered several ways: plain() writes name and value
// straight into the resource block, while the module phase declares a variable of this type and
// sends the value through it. Entries of Row::unset are read by moduleFile() alone, which uses
// just their name and type, so their value stays empty.
struct Input {
  // The same text serves as the attribute's name, the module variable's name and, unless fromRoot
  // is set, the root variable's name. An attribute whose name Terraform reserves for module
  // arguments, such as count or version, could not go through this scheme.
  std::string name;
  // The root variable gets this type too. Terraform drops object members that the type does not
  // list, so an object type has to name each member the value sets; a forgotten one would vanish
  // on the way through the module and show up as a change there.
  std::string type;   // the module variable's type
  // For types other than string, Terraform parses the -var text as an expression, so lists,
  // objects, numbers and booleans are passed exactly as written here.
  std::string value;  // HCL; a string's is quoted (without escapes) and goes to -var unquoted
  // A -var value cannot refer to a resource, so such an expression is written into the module call
  // instead. varArgs() skips it, which also means that an entry of Row::changes must not name one:
  // the update phase passes its new values through -var only.
  bool fromRoot = false;  // an expression of the root module (another resource's attribute), not a -var
};

// One run of the Converge test: the create, the import, the move into a module and the update all
// read from here. The rows use designated initializers, which C++ accepts only in declaration
// order, so a new field has to be placed where the rows are going to name it.
struct Row {
  std::string type;  // zerv_x
  // Becomes part of the test's name, so two rows of the same type need different labels, made of
  // letters, digits and underscores only.
  std::string label = {};  // tells apart the rows of one type
  // Runs once, before the first configuration is written. Ids that the row's values mention, such
  // as p1 or C1, have to be stored here.
  std::function<void(FakePlatform&)> seed = {};
  // Written unchanged into both the plain root and the root with the module, so these helper
  // resources keep their addresses. If they differed, the move's plan would no longer be "0 to
  // add, 0 to change, 0 to destroy".
  std::string base = {};  // blocks the resource needs, in the root module
  // Given a value in every phase: inline in the plain resource, then through the module's
  // variables.
  std::vector<Input> set = {};
  // Absent from the plain configuration and from the module call. Terraform treats an attribute
  // set to null like an omitted one, so the plan after the move must not see a difference between
  // the two forms.
  std::vector<Input> unset = {};  // optional attributes the module passes from variables left null
  // Receives the state's values as they were after the create, because the object is already out
  // of the state when the import runs. Without a function the import phase is skipped.
  std::function<std::string(const json& state)> importID = {};
  // The exit code of a detailed plan: 0 for no changes, 2 for changes still to apply. With 2 the
  // following apply writes the missing value, and a replacement is still not accepted.
  int importedPlanExit = 0;  // 2 where the import cannot read a value back
  // The request the platform refuses once during the create (FakePlatform's patterns), and whether the
  // create then ends with a warning (a read after the object exists) rather than an error.
  std::string failMethod = {}, failPath = {};
  // Turns the expected exit code of the refused apply from 1 to 0 and demands "Warning: " in its
  // output. The refused request must have been sent in either case.
  bool failureWarns = false;
  // An in-place change of set attributes (its new HCL, and the new value as the state holds it in
  // JSON), and the write of the update the platform refuses once.
  struct Change {
    // The name has to match an entry of Row::set, whose value is then replaced, and the new value
    // must fit that entry's type. The stored text is compared with a compact JSON dump, so it is
    // written as [9090], 50 or "main" with its quotes; left empty, the state's value is not
    // compared.
    std::string name = {}, value = {}, stored = {};
  };
  // Applied together in a single update. Where two attributes go to different endpoints, such as a
  // project's description and its network, refusing one write leaves an update that may be half
  // done for the next apply to finish. An empty list ends the test after the move.
  std::vector<Change> changes = {};
  // Needed whenever changes is not empty: unlike failMethod, these two are used without a check
  // for empty, and the test fails if no request matches them.
  std::string updateFailMethod = {}, updateFailPath = {};
};

// The configuration of the create and import phases. The resource is always called r, because the
// test's address and the moved block of rootWithModule() both rely on it. Values go in as raw HCL:
// {"retries", "number", "5"} gives the line "retries = 5".
std::string plain(const Row& row) {
  std::string b = "resource \"" + row.type + "\" \"r\" {\n";
  for (const auto& in : row.set) b += "  " + in.name + " = " + in.value + "\n";
  return b + "}\n";
}

// The module: one variable per attribute, null by default; the root passes the set ones from its own
// variables (given with -var) or its expressions.
std::string moduleFile(const Row& row) {
  // Variables and attributes are collected side by side in one pass, so each attribute set in the
  // resource has its variable declared.
  std::string vars, attrs;
  // Both lists are treated alike here. What makes an attribute unset is that rootWithModule()
  // passes nothing for it, so the variable falls back to its null default.
  for (const auto* list : {&row.set, &row.unset})
    for (const auto& in : *list) {
      vars += "variable \"" + in.name + "\" {\n  type    = " + in.type + "\n  default = null\n}\n";
      attrs += "  " + in.name + " = var." + in.name + "\n";
    }
  // A child module does not inherit the provider source addresses of the root, so it states its
  // own; otherwise Terraform would look for a provider of the same name in its default namespace.
  return TerraformCLI::requiredProviders() + vars + "resource \"" + row.type + "\" \"r\" {\n" + attrs + "}\n";
}

// Builds the root for the module phase. It has to split the inputs exactly as varArgs() does:
// Terraform rejects a -var for a variable that the root does not declare, and a declared variable
// without a default needs a value on each plan and apply.
std::string rootWithModule(const Row& row) {
  std::string vars, inputs;
  for (const auto& in : row.set) {
    // The expression stays in the root, where the resources of row.base can be referred to, and
    // enters the module as a value that may still be unknown during a plan.
    if (in.fromRoot) {
      inputs += "  " + in.name + " = " + in.value + "\n";
      continue;
    }
    // No default here, unlike in the module: a value missing from varArgs() makes Terraform fail
    // instead of quietly passing null.
    vars += "variable \"" + in.name + "\" {\n  type = " + in.type + "\n}\n";
    inputs += "  " + in.name + " = var." + in.name + "\n";
  }
  // The moved block carries the object in the state to its new address. For a topic it reads from
  // zerv_topic.r to module.m.zerv_topic.r; without it the plan would destroy the first and create
  // the second. The source path must match the directory the test writes the module to.
  return row.base + vars + "module \"m\" {\n  source = \"./modules/wrap\"\n" + inputs + "}\n" +
         "moved {\n  from = " + row.type + ".r\n  to   = module.m." + row.type + ".r\n}\n";
}

// Gives the command-line arguments that fill the variables of rootWithModule(), two per input:
// "-var" and then "name=value".
std::vector<std::string> varArgs(const Row& row) {
  std::vector<std::string> args;
  for (const auto& in : row.set) {
    if (in.fromRoot) continue;
    std::string v = in.value;
    // Terraform takes the -var text of a string variable literally, so quotes left on would become
    // part of the value. The nine characters "staging" with their quotes give substr(1, 7), which
    // is staging, and the argument name=staging. Other types keep their text, including the quotes
    // inside a list or an object.
    if (in.type == "string" && v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    args.push_back("-var");
    args.push_back(in.name + "=" + v);
  }
  return args;
}

// Takes the first list by value, so a braced list of flags can be extended with a row's -var
// arguments; an empty second list leaves the flags as they are.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A workflow that exists before Terraform runs and already has a trigger on order.created. The
// trigger rows add theirs beside it, with a cron or with order.paid, so the new trigger is never
// the only one nor equal to the seeded one.
json seededWorkflow(const std::string& name) {
  return {{"name", name}, {"project_id", "p1"}, {"archived", false}, {"is_active", true}, {"retries", 3},
          {"triggers", json::array({{{"event", "order.created"}}})}};
}

// The table is built before any fixture exists, which is why seeds and import ids are functions:
// they get the platform or the state when the test runs. Each plain row of a type sets many of its
// attributes, and labelled rows cover another set of them, values unknown until apply, or a
// special failure.
std::vector<Row> rows() {
  auto webProject = [](FakePlatform& p) { seedWebProject(p); };
  return {
      {.type = "zerv_project",
       .set = {{"name", "string", "\"billing\""},
               {"type", "string", "\"faas\""},
               {"runtime", "string", "\"python\""},
               {"region_id", "string", "\"r1\""},
               {"handler", "string", "\"app.main\""},
               {"description", "string", "\"bills customers\""},
               {"network", "object({ access_mode = string, allowed_cidrs = set(string) })",
                "{ access_mode = \"allowlist\", allowed_cidrs = [\"203.0.113.0/24\"] }"},
               {"scale", "object({ min = number, max = number })", "{ min = 0, max = 3 }"},
               {"resources", "object({ cpu = string, memory_mb = number })", "{ cpu = \"250m\", memory_mb = 256 }"}},
       .unset = {{"image", "string", ""},
                 {"ports", "list(number)", ""},
                 {"command", "list(string)", ""},
                 {"args", "list(string)", ""},
                 {"runtime_version", "string", ""},
                 {"filename", "string", ""},
                 {"trigger", "object({ type = string })", ""},
                 {"global", "object({ regions = list(string) })", ""},
                 {"scale_schedule", "list(object({ cron = string, min_scale = number }))", ""},
                 {"deploy_strategy", "object({ strategy = string })", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/projects",
       .changes = {{"description", "\"bills\"", "\"bills\""},
                   {"network", "{ access_mode = \"allowlist\", allowed_cidrs = [\"198.51.100.0/24\"] }", ""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*/network"},
      {.type = "zerv_environment",
       .seed = [](FakePlatform& p) {
         // The row refers to this project in two ways, by the id p1 in the configuration and by
         // web in the import id, so both have to agree with what seedWebProject() stores.
         seedWebProject(p);
         seedProduction(p, "p1");
       },
       .set = {{"project_id", "string", "\"p1\""},
               {"name", "string", "\"staging\""},
               {"git_branch", "string", "\"develop\""},
               {"auto_deploy", "bool", "false"},
               {"requires_approval", "bool", "true"},
               {"overrides", "object({ cpu = string, max_scale = number })", "{ cpu = \"250m\", max_scale = 2 }"},
               {"scale_schedule", "list(object({ cron = string, min_scale = number }))",
                "[{ cron = \"0 8 * * 1-5\", min_scale = 1 }]"}},
       .unset = {{"region_id", "string", ""},
                 {"position", "number", ""},
                 {"inherit_secrets", "bool", ""},
                 {"deploy_strategy", "object({ strategy = string })", ""},
                 {"deploy_strategy_inherited", "bool", ""},
                 {"scale_schedule_inherited", "bool", ""}},
       .importID = [](const json& s) { return "web/" + s["name"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/projects/*/environments",
       .changes = {{"git_branch", "\"main\"", "\"main\""}},
       .updateFailMethod = "PATCH",
       .updateFailPath = "/api/projects/*/environments/*"},
      {.type = "zerv_gateway",
       .seed = [](FakePlatform& p) { p.with([](json& r) { r["regions"]["r1"]["name"] = "eu-1"; }); },
       .set = {{"region_id", "string", "\"r1\""},
               {"description", "string", "\"public API\""},
               {"rate_limit", "object({ average = number, burst = number })", "{ average = 10, burst = 20 }"},
               {"developer_page", "bool", "true"}},
       .unset = {{"custom_domain", "string", ""},
                 {"verify", "bool", ""},
                 {"verify_timeout", "string", ""},
                 {"developer_page_metrics", "bool", ""}},
       .importID = [](const json&) { return std::string("eu-1"); },
       .failMethod = "PATCH",
       .failPath = "/api/gateways/*",
       .changes = {{"description", "\"private API\"", "\"private API\""}},
       .updateFailMethod = "PATCH",
       .updateFailPath = "/api/gateways/*"},
      {.type = "zerv_api_key",
       .seed = [](FakePlatform& p) {
         // The record's key and its id field both have to be the C1 of the row's consumer_id. The
         // key made for it expires at 01:00 with an offset of +01:00, the same instant as
         // 2027-01-01T00:00:00Z, so an answer given in UTC must not count as a change.
         p.put("api_consumers", "C1", {{"id", "C1"}, {"name", "Base"}, {"status", "active"}, {"can_manage", true}});
       },
       .set = {{"consumer_id", "string", "\"C1\""},
               {"name", "string", "\"production\""},
               {"expires_at", "string", "\"2027-01-01T01:00:00+01:00\""}},
       .unset = {{"plan_id", "string", ""},
                 {"scopes", "list(object({ route_id = string, methods = set(string) }))", ""}},
       .importID = [](const json& s) { return s["consumer_id"].get<std::string>() + "/" + s["id"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/api-consumers/*/keys",
       .changes = {{"name", "\"prod\"", "\"prod\""}},
       .updateFailMethod = "PATCH",
       .updateFailPath = "/api/api-keys/*"},
      {.type = "zerv_binding",
       .set = {{"name", "string", "\"orders\""},
               {"type", "string", "\"postgres\""},
               {"region_id", "string", "\"r1\""},
               {"connection_limit", "number", "40"},
               {"storage_gb", "number", "5"}},
       .unset = {{"plan", "string", ""},
                 {"values", "map(string)", ""},
                 {"wait", "bool", ""},
                 {"timeout", "string", ""},
                 {"backups", "bool", ""},
                 {"instances", "number", ""},
                 {"memory_mb", "number", ""},
                 {"quota_gb", "number", ""},
                 {"statement_timeout", "string", ""}},
       .importID = [](const json& s) { return s["name"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/bindings",
       .changes = {{"connection_limit", "50", "50"}},
       .updateFailMethod = "PATCH",
       .updateFailPath = "/api/bindings/*"},
      {.type = "zerv_workflow",
       .seed = webProject,
       .set = {{"project_id", "string", "\"p1\""},
               {"name", "string", "\"orders\""},
               {"description", "string", "\"Orders\""},
               {"timeout", "string", "\"1h30m\""},
               {"retries", "number", "5"},
               {"triggers", "list(object({ cron = string }))", "[{ cron = \"0 9 * * *\" }]"},
               {"concurrency", "list(object({ limit = number }))", "[{ limit = 2 }]"}},
       .unset = {{"environment", "string", ""},
                 {"idempotency", "string", ""},
                 {"active", "bool", ""},
                 {"cancel_on", "list(object({ event = string }))", ""}},
       .importID = [](const json& s) { return "web/" + s["name"].get<std::string>(); },
       .failMethod = "PUT",
       .failPath = "/api/projects/*/workflows/*",
       .changes = {{"description", "\"All orders\"", "\"All orders\""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*/workflows/*"},
      {.type = "zerv_runtime_source",
       .set = {{"name", "string", "\"team\""},
               {"kind", "string", "\"git\""},
               {"url", "string", "\"https://git.example/team.git\""},
               {"public_key", "string", "\"PEM\""},
               {"ref", "string", "\"main\""},
               {"interval_minutes", "number", "30"},
               {"path", "string", "\"catalog\""}},
       .unset = {{"git_username", "string", ""},
                 {"patch_feed", "string", ""},
                 {"enabled", "bool", ""},
                 {"sync_trigger", "string", ""},
                 {"git_token", "string", ""},
                 {"ssh_private_key", "string", ""},
                 {"ssh_known_hosts", "string", ""},
                 {"registry_host", "string", ""},
                 {"registry_username", "string", ""},
                 {"credentials_wo_version", "string", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/runtime-sources",
       .changes = {{"interval_minutes", "60", "60"}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/runtime-sources/*"},
      {.type = "zerv_mcp_server",
       .seed = webProject,
       .set = {{"project_id", "string", "\"p1\""},
               {"path", "string", "\"/tools\""},
               {"access_mode", "string", "\"token\""},
               {"audit_calls", "bool", "true"}},
       .importID = [](const json& s) { return s["project_id"].get<std::string>(); },
       .failMethod = "PUT",
       .failPath = "/api/projects/*/mcp-server",
       .changes = {{"audit_calls", "false", "false"}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*/mcp-server"},
      {.type = "zerv_secret_store",
       .set = {{"name", "string", "\"vault\""},
               {"type", "string", "\"vault\""},
               {"settings", "map(string)",
                "{ server = \"https://vault.example.test\", role = \"app\", mount = \"kv\" }"}},
       .unset = {{"auth", "string", ""}, {"refresh_interval", "number", ""}},
       .importID = [](const json& s) { return s["name"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/secret-stores",
       .changes = {{"settings", "{ server = \"https://vault.example.test\", role = \"ops\", mount = \"kv\" }", ""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/secret-stores/*"},
      {.type = "zerv_cost_limit",
       .seed = [](FakePlatform& p) {
         seedWebProject(p);
         // The month's cost starts at 0, below both the created limit of 10.5 and the updated one
         // of 20.
         p.put("billing_month", "p1", {{"month_to_date", 0}});
       },
       .set = {{"project_id", "string", "\"p1\""}, {"amount", "number", "10.5"}, {"action", "string", "\"notify\""}},
       .unset = {{"currency", "string", ""}},
       .importID = [](const json&) { return std::string("web"); },
       .failMethod = "PUT",
       .failPath = "/api/projects/*/billing/cost-limit",
       .changes = {{"amount", "20", "20"}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*/billing/cost-limit"},
      {.type = "zerv_branding",
       .seed = [](FakePlatform& p) {
         // The stored brand starts empty, so what it holds later comes from the applies. The row
         // leaves scope unset and relies on the default administrator being given the install
         // scope: it sets powered_by, which the plan refuses for an organization. The import id is
         // then the scope read from the state.
         p.put("branding", "install", {{"stored", json::object()}, {"tenant_overrides_enabled", true}});
       },
       .set = {{"product_name", "string", "\"Acme\""},
               {"primary_color", "string", "\"#2563EB\""},
               {"login_text", "string", "\"Welcome\""},
               {"powered_by", "bool", "false"},
               {"footer_links", "list(object({ label = string, url = string }))",
                "[{ label = \"Docs\", url = \"https://docs.example.test\" }]"}},
       .unset = {{"scope", "string", ""},
                 {"company_name", "string", ""},
                 {"tenant_branding_enabled", "bool", ""},
                 {"support_email", "string", ""},
                 {"dark_color", "string", ""}},
       .importID = [](const json& s) { return s["scope"].get<std::string>(); },
       .failMethod = "PUT",
       .failPath = "/api/admin/branding",
       .changes = {{"product_name", "\"Acme Cloud\"", "\"Acme Cloud\""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/admin/branding"},
      {.type = "zerv_topic",
       .set = {{"name", "string", "\"orders\""},
               {"region_id", "string", "\"r1\""},
               {"description", "string", "\"Order events\""}},
       .importID = [](const json& s) { return s["name"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/topics",
       .changes = {{"description", "\"All order events\"", "\"All order events\""}},
       .updateFailMethod = "PATCH",
       .updateFailPath = "/api/topics/*"},
      {.type = "zerv_workflow_trigger",
       .seed = [](FakePlatform& p) {
         seedWebProject(p);
         // The name w0 has to match the row's workflow attribute and the prefix that the import id
         // below cuts off.
         p.with([](json& r) { r["workflows"]["p1@"] = json::array({seededWorkflow("w0")}); });
       },
       .set = {{"project_id", "string", "\"p1\""},
               {"workflow", "string", "\"w0\""},
               {"cron", "string", "\"0 9 * * *\""},
               {"timezone", "string", "\"Europe/Berlin\""}},
       .unset = {{"event", "string", ""}, {"condition", "string", ""}, {"queue", "string", ""}},
       .importID = [](const json& s) {
         // The state's id starts with the project's id, while the import takes the project as web.
         // Cutting the six characters of p1/w0/ turns an id p1/w0/x into web/w0/x. An id shorter
         // than that prefix makes substr throw and fails the test.
         return "web/w0/" + s["id"].get<std::string>().substr(std::string("p1/w0/").size());
       },
       .failMethod = "PUT",
       .failPath = "/api/projects/*/workflows/*"},
      // Values known only at apply (a terraform_data output) and a second set of attributes.
      {.type = "zerv_project",
       .label = "container",
       .base = "resource \"terraform_data\" \"image\" {\n  input = \"registry.example.test/shop:1\"\n}\n",
       .set = {{"name", "string", "\"shop\""},
               {"type", "string", "\"caas\""},
               {"region_id", "string", "\"r1\""},
               {"image", "string", "terraform_data.image.output", true},
               {"ports", "list(number)", "[8080]"},
               {"command", "list(string)", "[\"serve\"]"},
               {"args", "list(string)", "[\"--port\", \"8080\"]"},
               {"trigger", "object({ type = string })", "{ type = \"http\" }"},
               {"deploy_strategy",
                "object({ strategy = string, canary = object({ steps = list(number), interval_minutes = number }) })",
                "{ strategy = \"canary\", canary = { steps = [10, 100], interval_minutes = 5 } }"},
               {"scale_schedule", "list(object({ cron = string, min_scale = number }))",
                "[{ cron = \"0 8 * * 1-5\", min_scale = 1 }]"}},
       .unset = {{"runtime", "string", ""},
                 {"handler", "string", ""},
                 {"description", "string", ""},
                 {"network", "object({ access_mode = string })", ""},
                 {"global", "object({ regions = list(string) })", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); },
       .changes = {{"ports", "[9090]", "[9090]"},
                   {"deploy_strategy", "{ strategy = \"canary\", canary = { steps = [20, 100], interval_minutes = 5 } }",
                    ""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*/deploy-strategy"},
      {.type = "zerv_environment",
       .label = "strategy",
       .seed = [](FakePlatform& p) {
         // This row takes git_branch from a terraform_data output, so the environment's create is
         // planned with the branch still unknown. It has no refused create; the failure comes in
         // the update, at the separate deploy-strategy write.
         seedWebProject(p);
         seedProduction(p, "p1");
       },
       .base = "resource \"terraform_data\" \"branch\" {\n  input = \"release\"\n}\n",
       .set = {{"project_id", "string", "\"p1\""},
               {"name", "string", "\"qa\""},
               {"git_branch", "string", "terraform_data.branch.output", true},
               {"inherit_secrets", "bool", "false"},
               {"deploy_strategy", "object({ strategy = string })", "{ strategy = \"blue_green\" }"},
               {"overrides", "object({ env_vars = map(string), timeout_seconds = number })",
                "{ env_vars = { MODE = \"qa\" }, timeout_seconds = 60 }"}},
       .unset = {{"auto_deploy", "bool", ""},
                 {"requires_approval", "bool", ""},
                 {"scale_schedule", "list(object({ cron = string, min_scale = number }))", ""}},
       .importID = [](const json& s) { return "web/" + s["name"].get<std::string>(); },
       .changes = {{"inherit_secrets", "true", "true"}, {"deploy_strategy", "{ strategy = \"direct\" }", ""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*/deploy-strategy"},
      {.type = "zerv_gateway",
       .label = "domain",
       .seed = [](FakePlatform& p) { p.with([](json& r) { r["regions"]["r1"]["name"] = "eu-1"; }); },
       .set = {{"region_id", "string", "\"r1\""},
               {"custom_domain", "string", "\"api.example.test\""},
               {"verify", "bool", "false"},
               {"developer_page", "bool", "true"},
               {"developer_page_metrics", "bool", "true"}},
       .unset = {{"description", "string", ""},
                 {"rate_limit", "object({ average = number })", ""},
                 {"verify_timeout", "string", ""}},
       .importID = [](const json&) { return std::string("eu-1"); },
       .failMethod = "PUT",
       .failPath = "/api/gateways/*/custom-domain",
       .changes = {{"developer_page", "false", "false"}, {"custom_domain", "\"api2.example.test\"", "\"api2.example.test\""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/gateways/*/custom-domain"},
      {.type = "zerv_api_key",
       .label = "plan",
       .seed = [](FakePlatform& p) {
         // The plan this consumer's key uses is created in the same apply, so plan_id is unknown
         // while the create is planned. The row names neither a refused request nor a change: it
         // goes through create, import and move only.
         p.put("api_consumers", "C1", {{"id", "C1"}, {"name", "Base"}, {"status", "active"}, {"can_manage", true}});
       },
       .base = "resource \"zerv_api_plan\" \"gold\" {\n  name = \"gold\"\n  rate_per_second = 50\n}\n",
       .set = {{"consumer_id", "string", "\"C1\""},
               {"name", "string", "\"production\""},
               {"plan_id", "string", "zerv_api_plan.gold.id", true}},
       .unset = {{"expires_at", "string", ""},
                 {"scopes", "list(object({ route_id = string, methods = set(string) }))", ""}},
       .importID = [](const json& s) { return s["consumer_id"].get<std::string>() + "/" + s["id"].get<std::string>(); }},
      {.type = "zerv_binding",
       .label = "values",
       .set = {{"name", "string", "\"stripe\""},
               {"type", "string", "\"external\""},
               {"values", "map(string)", "{ STRIPE_KEY = \"sk\" }"},
               {"wait", "bool", "false"}},
       .unset = {{"region_id", "string", ""}, {"plan", "string", ""}, {"timeout", "string", ""}},
       .importID = [](const json& s) { return s["name"].get<std::string>(); },
       .importedPlanExit = 2},
      {.type = "zerv_workflow",
       .label = "environment",
       .seed = [](FakePlatform& p) {
         seedWebProject(p);
         // The environment is made by a request whose path names p1, so the project is seeded
         // first. The row and its import id web/staging/refunds then refer to the environment by
         // name, not by the id it was given.
         p.callData("POST", "/api/projects/p1/environments", {{"name", "staging"}});
       },
       .set = {{"project_id", "string", "\"p1\""},
               {"name", "string", "\"refunds\""},
               {"environment", "string", "\"staging\""},
               {"idempotency", "string", "\"event.id\""},
               {"active", "bool", "false"},
               {"cancel_on", "list(object({ event = string, expression = string }))",
                "[{ event = \"order.cancelled\", expression = \"id == event.id\" }]"},
               {"triggers", "list(object({ event = string, condition = string }))",
                "[{ event = \"order.paid\", condition = \"total > 10\" }]"}},
       .unset = {{"description", "string", ""},
                 {"timeout", "string", ""},
                 {"retries", "number", ""},
                 {"concurrency", "list(object({ limit = number }))", ""}},
       .importID = [](const json& s) { return "web/staging/" + s["name"].get<std::string>(); },
       .changes = {{"active", "true", "true"}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*/workflows/*"},
      {.type = "zerv_secret_store",
       .label = "aws",
       .set = {{"name", "string", "\"aws\""},
               {"type", "string", "\"aws\""},
               {"settings", "map(string)", "{ region = \"eu-west-1\", role_arn = \"arn:aws:iam::1:role/zerv\" }"},
               {"refresh_interval", "number", "300"}},
       .unset = {{"auth", "string", ""}},
       .importID = [](const json& s) { return s["name"].get<std::string>(); },
       .changes = {{"refresh_interval", "600", "600"}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/secret-stores/*"},
      {.type = "zerv_branding",
       .label = "install",
       .seed = [](FakePlatform& p) {
         // The switch starts as true and the row sets tenant_branding_enabled to false, so the
         // create has to turn it off and the update turns it on again. Starting from false would
         // let a create that never writes the switch pass.
         p.put("branding", "install", {{"stored", json::object()}, {"tenant_overrides_enabled", true}});
       },
       .set = {{"scope", "string", "\"install\""},
               {"company_name", "string", "\"Acme Ltd\""},
               {"support_email", "string", "\"help@acme.example\""},
               {"tenant_branding_enabled", "bool", "false"},
               {"default_theme", "string", "\"dark\""}},
       .unset = {{"product_name", "string", ""}, {"footer_links", "list(object({ label = string, url = string }))", ""}},
       .importID = [](const json& s) { return s["scope"].get<std::string>(); },
       .changes = {{"tenant_branding_enabled", "true", "true"}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/admin/branding"},
      {.type = "zerv_workflow_trigger",
       .label = "event",
       .seed = [](FakePlatform& p) {
         seedWebProject(p);
         // The seeded trigger is on order.created and the row adds one on order.paid with a
         // condition, so the two can be told apart in the workflow's list.
         p.with([](json& r) { r["workflows"]["p1@"] = json::array({seededWorkflow("w0")}); });
       },
       .set = {{"project_id", "string", "\"p1\""},
               {"workflow", "string", "\"w0\""},
               {"event", "string", "\"order.paid\""},
               {"condition", "string", "\"total > 10\""}},
       .unset = {{"cron", "string", ""}, {"timezone", "string", ""}, {"queue", "string", ""}},
       .importID = [](const json& s) {
         // The same change of prefix as for the cron trigger, from p1/w0/ in the state to web/w0/
         // in the import id.
         return "web/w0/" + s["id"].get<std::string>().substr(std::string("p1/w0/").size());
       }},
      {.type = "zerv_mcp_server",
       .label = "public",
       .seed = webProject,
       .set = {{"project_id", "string", "\"p1\""}, {"access_mode", "string", "\"public\""}},
       .unset = {{"path", "string", ""}, {"audit_calls", "bool", ""}},
       .importID = [](const json& s) { return s["project_id"].get<std::string>(); }},
      {.type = "zerv_gateway_route",
       .seed = [](FakePlatform& p) {
         seedWebProject(p);
         seedProduction(p, "p1");
         // The import id eu-1/orders finds the gateway by its region's name, so the region r1 has
         // to carry that name.
         p.with([](json& r) { r["regions"]["r1"]["name"] = "eu-1"; });
         // The gateway is put in place by hand and repeats the region's id and name, which must
         // stay equal to the regions entry above and to the import id. Its routes start as an
         // empty list, so the route under test is the first one.
         p.put("gateways", "GW1",
               {{"id", "GW1"}, {"knative_region_id", "r1"}, {"region", {{"id", "r1"}, {"name", "eu-1"}}},
                {"host", "ann.eu-1.zerv.example"}, {"subdomain", "ann"}, {"status", "active"}, {"custom_domain", ""},
                {"routes", json::array()}});
       },
       .set = {{"gateway_id", "string", "\"GW1\""},
               {"project_id", "string", "\"p1\""},
               {"path", "string", "\"/orders\""},
               {"methods", "set(string)", "[\"GET\", \"POST\"]"},
               {"auth_mode", "string", "\"jwt\""},
               {"jwt", "object({ jwks_url = string, issuer = string })",
                "{ jwks_url = \"https://id.example.test/jwks\", issuer = \"https://id.example.test\" }"}},
       .unset = {{"environment", "string", ""}, {"gateway_only", "bool", ""}},
       .importID = [](const json&) { return std::string("eu-1/orders"); },
       .failMethod = "POST",
       .failPath = "/api/gateways/*/routes",
       .changes = {{"methods", "[\"GET\"]", "[\"GET\"]"}},
       .updateFailMethod = "PATCH",
       .updateFailPath = "/api/gateways/*/routes/*"},
      {.type = "zerv_api_consumer",
       .set = {{"name", "string", "\"Acme\""},
               {"email", "string", "\"ops@acme.example\""},
               {"external_id", "string", "\"acme-1\""},
               {"metadata", "map(string)", "{ tier = \"gold\" }"}},
       .unset = {{"gateway_id", "string", ""},
                 {"plan_id", "string", ""},
                 {"jwt_subject", "string", ""},
                 {"status", "string", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/api-consumers",
       .changes = {{"name", "\"Acme Ltd\"", "\"Acme Ltd\""}},
       .updateFailMethod = "PATCH",
       .updateFailPath = "/api/api-consumers/*"},
      {.type = "zerv_api_plan",
       .set = {{"name", "string", "\"gold\""},
               {"description", "string", "\"Gold customers\""},
               {"rate_per_second", "number", "50"},
               {"quota_per_day", "number", "10000"},
               {"burst", "number", "100"}},
       .unset = {{"gateway_id", "string", ""}, {"rate_per_minute", "number", ""}, {"quota_per_month", "number", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/api-plans",
       .changes = {{"quota_per_day", "20000", "20000"}},
       .updateFailMethod = "PATCH",
       .updateFailPath = "/api/api-plans/*"},
      {.type = "zerv_role",
       .set = {{"name", "string", "\"Deploy Team\""},
               {"description", "string", "\"Deploys\""},
               {"permissions", "set(string)", "[\"env.edit\", \"env.view\"]"}},
       .unset = {{"key", "string", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/roles",
       .changes = {{"permissions", "[\"env.view\"]", "[\"env.view\"]"}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/roles/*"},
      {.type = "zerv_group",
       .set = {{"name", "string", "\"ops\""}, {"role", "string", "\"developer\""}, {"description", "string", "\"Operators\""}},
       .unset = {{"members", "set(string)", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/groups",
       .changes = {{"description", "\"On call\"", "\"On call\""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/groups/*"},
      {.type = "zerv_domain",
       .seed = [](FakePlatform& p) { seedWebProject(p); },
       .set = {{"project_id", "string", "\"p1\""},
               {"domain", "string", "\"app.example.com\""},
               {"tls_mode", "string", "\"none\""},
               {"verify", "bool", "false"}},
       .unset = {{"environment", "string", ""}, {"certificate", "string", ""}, {"private_key", "string", ""},
                 {"verify_timeout", "string", ""}},
       .importID = [](const json& s) { return "web/" + s["id"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/projects/*/domains"},
      // Set elements, map values and nested members known only at apply.
      {.type = "zerv_role",
       .label = "known_at_apply",
       .base = "resource \"terraform_data\" \"perm\" {\n  input = \"env.edit\"\n}\n",
       .set = {{"name", "string", "\"Deploy Team\""},
               {"permissions", "set(string)", "[terraform_data.perm.output, \"env.view\"]", true}},
       .unset = {{"description", "string", ""}, {"key", "string", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); }},
      {.type = "zerv_project",
       .label = "known_at_apply",
       .base = "resource \"terraform_data\" \"cidr\" {\n  input = \"203.0.113.0/24\"\n}\n",
       .set = {{"name", "string", "\"billing\""},
               {"type", "string", "\"faas\""},
               {"runtime", "string", "\"python\""},
               {"region_id", "string", "\"r1\""},
               {"network", "object({ access_mode = string, allowed_cidrs = set(string) })",
                "{ access_mode = \"allowlist\", allowed_cidrs = [terraform_data.cidr.output, \"198.51.100.0/24\"] }",
                true},
               {"triggers", "list(object({ type = string, schedule = string }))",
                "[{ type = \"http\", schedule = null }, { type = \"schedule\", schedule = \"0 * * * *\" }]"}},
       .unset = {{"handler", "string", ""}, {"trigger", "object({ type = string })", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); },
       // An import reads the primary trigger and leaves the whole list unset (so that the configuration
       // Terraform generates sets one of the two): the list configured here is written again.
       .importedPlanExit = 2},
      {.type = "zerv_environment",
       .label = "known_at_apply",
       .seed = [](FakePlatform& p) {
         // Here the unknown value sits deep inside an attribute: one entry of env_vars within
         // overrides depends on another resource, while remove_env_vars next to it is known at
         // plan.
         seedWebProject(p);
         seedProduction(p, "p1");
       },
       .base = "resource \"terraform_data\" \"mode\" {\n  input = \"qa\"\n}\n",
       .set = {{"project_id", "string", "\"p1\""},
               {"name", "string", "\"qa\""},
               {"overrides", "object({ env_vars = map(string), remove_env_vars = set(string) })",
                "{ env_vars = { MODE = terraform_data.mode.output }, remove_env_vars = [\"DEBUG\"] }", true}},
       .importID = [](const json& s) { return "web/" + s["name"].get<std::string>(); }},
      {.type = "zerv_secret_store",
       .label = "known_at_apply",
       .base = "resource \"terraform_data\" \"server\" {\n  input = \"https://vault.example.test\"\n}\n",
       .set = {{"name", "string", "\"vault\""},
               {"type", "string", "\"vault\""},
               {"settings", "map(string)", "{ server = terraform_data.server.output, role = \"app\" }", true}},
       .importID = [](const json& s) { return s["name"].get<std::string>(); }},
      {.type = "zerv_env_var",
       .seed = [](FakePlatform& p) { seedWebProject(p); },
       .set = {{"project_id", "string", "\"p1\""}, {"name", "string", "\"GREETING\""}, {"value", "string", "\"hello\""}},
       .unset = {{"secret", "bool", ""}, {"value_wo_version", "string", ""}},
       .importID = [](const json& s) { return "web/" + s["name"].get<std::string>(); },
       .changes = {{"value", "\"hi\"", ""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*"},
      {.type = "zerv_env_var",
       .label = "secret",
       .seed = [](FakePlatform& p) { seedWebProject(p); },
       .set = {{"project_id", "string", "\"p1\""},
               {"name", "string", "\"API_KEY\""},
               {"secret", "bool", "true"},
               {"value", "string", "\"s3cret\""}},
       .unset = {{"value_wo_version", "string", ""}},
       .importID = [](const json& s) { return "web/" + s["name"].get<std::string>(); },
       // The platform never answers a secret's value: after an import the apply writes it again.
       .importedPlanExit = 2,
       .failMethod = "PUT",
       .failPath = "/api/projects/*/secrets/*",
       .changes = {{"value", "\"n3w\"", ""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*/secrets/*"},
      {.type = "zerv_environment_secret",
       .seed = [](FakePlatform& p) {
         seedWebProject(p);
         p.with([](json& r) {
           // The configuration names this environment by its id e1 and the import by its name
           // staging. The import has to arrive at e1 in the state, or the plan after it would see
           // another environment than the configured one.
           r["environments"]["p1"]["e1"] = {{"id", "e1"}, {"name", "staging"}, {"is_primary", false}, {"position", 10}};
         });
       },
       .set = {{"project_id", "string", "\"p1\""},
               {"environment", "string", "\"e1\""},
               {"name", "string", "\"DB_PASSWORD\""},
               {"value", "string", "\"one\""}},
       .importID = [](const json& s) { return "web/staging/" + s["name"].get<std::string>(); },
       .importedPlanExit = 2,
       .failMethod = "PUT",
       .failPath = "/api/projects/*/environments/*/secrets/*",
       .changes = {{"value", "\"two\"", ""}},
       .updateFailMethod = "PUT",
       .updateFailPath = "/api/projects/*/environments/*/secrets/*"},
      {.type = "zerv_project_access",
       .seed = [](FakePlatform& p) {
         seedWebProject(p);
         p.with([](json& r) {
           // The row names the member by e-mail address, while the platform keys the record by u5.
           // The address here has to be the one in the row, and the plans after the create must
           // not take the two forms for a change.
           r["members"]["u5"] = {{"id", "u5"}, {"name", "Cy Young"}, {"email", "cy@shop.example"}, {"username", "cy"}};
         });
       },
       .set = {{"project_id", "string", "\"p1\""}, {"user", "string", "\"cy@shop.example\""}, {"role", "string", "\"developer\""}},
       .unset = {{"group_id", "string", ""}},
       .importID = [](const json& s) { return "web/" + s["id"].get<std::string>(); },
       .failMethod = "POST",
       .failPath = "/api/projects/*/access"},
      // The read of the group just made fails: the group stays in the state untainted, and the next
      // apply neither deletes it nor makes it anew.
      {.type = "zerv_group",
       .label = "read_after_create",
       .set = {{"name", "string", "\"ops\""}, {"role", "string", "\"developer\""}},
       .unset = {{"description", "string", ""}, {"members", "set(string)", ""}},
       .importID = [](const json& s) { return s["id"].get<std::string>(); },
       .failMethod = "GET",
       .failPath = "/api/groups/*",
       .failureWarns = true},
  };
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Row. Without it a failing case would print the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.type << " " << row.label; }

class Converge : public TerraformAcceptance, public ::testing::WithParamInterface<Row> {};

// The phases build on one another and cannot be reordered: the create leaves an object at type.r,
// the import takes the same object out of the state and back in, the move carries it to module.m,
// and the update changes it there. After each phase converged() must find nothing left to do.
TEST_P(Converge, CreateImportModuleAndARetriedApply) {
  const Row& row = GetParam();
  if (row.seed) row.seed(platform);
  const std::string address = row.type + ".r";
  // Asks three questions of a state that should be settled: does a refresh change it, does a full
  // plan find work, and does a plan on the stored state alone find work. The checks are EXPECTs,
  // so one failure still lets the others report. The extra arguments carry the -var values the
  // module root needs.
  auto converged = [&](const std::string& when, const std::vector<std::string>& extra) {
    // Before Terraform 1.12 an object with several sensitive paths refreshes as changed at random
    // (expectRefreshKeepsState): there the refreshed state alone is judged.
    const json before = stateResources();
    // With no or one sensitive path per object there is no order that could vary, so the stricter
    // plan can be used whatever the Terraform version.
    if (mostSensitivePaths(before) < 2 || sortsSensitivePaths()) {
      auto refresh = tf->planDetailed(with({"-refresh-only"}, extra));
      EXPECT_EQ(refresh.exit, 0) << when << " (plan -refresh-only):\n" << refresh.text();
    } else {
      // This apply exits with 0 even if the refresh changed something, so the exit code proves
      // only that it ran. The comparison of the state before and after is the real check.
      auto refresh = tf->apply(with({"-refresh-only"}, extra));
      EXPECT_EQ(refresh.exit, 0) << when << " (apply -refresh-only):\n" << refresh.text();
      EXPECT_EQ(before, stateResources()) << when << " (apply -refresh-only):\n" << refresh.text();
    }
    // Unlike the refresh, this also compares the configuration with the state, so it catches a
    // value the platform answers in another form than the one configured.
    auto plan = tf->planDetailed(extra);
    EXPECT_EQ(plan.exit, 0) << when << " (plan):\n" << plan.text();
    // Judges the state exactly as the last apply stored it. With a refresh, a wrong value saved by
    // a create or an update could be corrected before the comparison and go unnoticed.
    auto cached = tf->planDetailed(with({"-refresh=false"}, extra));
    EXPECT_EQ(cached.exit, 0) << when << " (plan -refresh=false):\n" << cached.text();
  };

  // Refuses the next request of `method` on `path` once, then leaves it to the platform.
  auto refuseOnce = [&](const std::string& method, const std::string& path) {
    // Shared, because the registered handler outlives this call and the caller looks at the flag
    // afterwards; atomic, because Terraform may send requests in parallel.
    auto armed = std::make_shared<std::atomic<bool>>(true);
    platform.route(method, path, [armed](FakePlatform&, const RecordedRequest&) {
      // exchange() returns the old value and clears the flag in one step: the first matching
      // request sees true and gets the 500, each later one sees false and is passed on. Two
      // requests at once can therefore not both be refused.
      if (!armed->exchange(false)) return FakePlatform::pass();
      return FakePlatform::error(500, "refused once");
    });
    // Returned so that the caller can tell whether the refusal was used: the flag still being true
    // means that no matching request came.
    return armed;
  };
  // An apply that fails on the refused request (or warns of it), then one that finishes the work: it
  // deletes and replaces nothing, and after it nothing changes.
  auto failedThenFinished = [&](const std::string& method, const std::string& path,
                                const std::vector<std::string>& extra, bool warns = false) {
    auto armed = refuseOnce(method, path);
    // Taken before the first of the two applies, so the search for deletes covers the failed one
    // as well, including any attempt to clean up after the refusal.
    const std::size_t from = platform.mark();
    auto failed = tf->apply(extra);
    // A provider that repeated the request by itself after the 500 would get through the second
    // time, and this exit code would show it.
    EXPECT_EQ(failed.exit, warns ? 0 : 1) << failed.text();
    if (warns) expectShows(failed, "Warning: ");
    // Guards the table: if an endpoint changes and the row's pattern no longer matches, or the
    // apply fails earlier for another reason, the test fails here instead of proving nothing.
    EXPECT_FALSE(*armed) << "no " << method << " " << path << " was sent:\n" << failed.text();
    auto again = tf->apply(extra);
    // An ASSERT inside a lambda leaves only the lambda, which must return void for it to compile.
    // The test itself runs on unless the caller asks HasFatalFailure().
    ASSERT_EQ(again.exit, 0) << again.text();
    for (const auto& w : platform.writes(from)) EXPECT_FALSE(w.starts_with("DELETE")) << w << "\n" << again.text();
    // Terraform uses these words for an object marked as tainted too, so this also catches a
    // failed create that left its object to be destroyed and made again.
    EXPECT_FALSE(contains(again.text(), "must be replaced")) << again.text();
    converged("after the second apply", extra);
  };

  {
    SCOPED_TRACE("create");
    configure(row.base + plain(row));
    if (!row.failMethod.empty()) {
      SCOPED_TRACE("the create's write " + row.failMethod + " " + row.failPath + " refused once");
      // No extra arguments: the plain configuration holds its values inline and declares no
      // variables.
      failedThenFinished(row.failMethod, row.failPath, {}, row.failureWarns);
    } else {
      auto r = tf->apply();
      ASSERT_EQ(r.exit, 0) << r.text();
      converged("after the create", {});
    }
    // Stops the test when an ASSERT inside failedThenFinished() failed; the import and the move
    // need the object that this phase was to leave in the state.
    if (HasFatalFailure()) return;
  }
  // Read now because the next step removes the object from the state, and an import id may need
  // values that only the create produced, such as the id.
  const json created = tf->values(address);
  if (row.importID) {
    SCOPED_TRACE("state rm and import");
    // Forgets the object in the state but leaves it on the platform, so the import has to find
    // that same object and rebuild its values from what the platform answers.
    expectExit(tf->run({"state", "rm", address}), 0);
    auto r = tf->run({"import", address, row.importID(created)});
    ASSERT_EQ(r.exit, 0) << r.text();
    auto plan = tf->planDetailed();
    // The configuration has not changed since the create, so a difference here is a value the
    // import could not read or read in another form.
    EXPECT_EQ(plan.exit, row.importedPlanExit) << "after the import:\n" << plan.text();
    // Needed beside the exit code, since 2 would also stand for a plan that destroys the object
    // and creates it anew.
    expectNoReplacement(plan, "after the import");
    // The apply also records the object's dependencies, which an import leaves out of the state (and
    // which a refresh would then add, as a change).
    expectExit(tf->apply(), 0);
    // Holds for rows with importedPlanExit 2 as well: the apply just before has written what the
    // import left open, so nothing may remain.
    converged("after the import", {});
  }
  {
    SCOPED_TRACE("wrapped in a module");
    // The module is written before the root that refers to it, so that its source directory exists
    // once Terraform reads the configuration.
    tf->write("modules/wrap/main.tf", moduleFile(row));
    configure(rootWithModule(row));
    // Terraform plans with a module call only after an init has installed the module.
    expectExit(tf->run({"init"}), 0);
    const auto vars = varArgs(row);
    auto plan = tf->planDetailed(vars);
    // The text is judged rather than the exit code, because the move itself still has to be
    // applied. The three zeros cover the helper resources of row.base too, and show that null
    // inputs and -var values amount to the same configuration as the inline ones.
    expectShows(plan, "0 to add, 0 to change, 0 to destroy");
    expectShows(plan, "has moved to module.m." + address);
    auto r = tf->apply(vars);
    ASSERT_EQ(r.exit, 0) << r.text();
    // The variables have no defaults in the root, so each plan and refresh inside needs the same
    // -var values as the apply.
    converged("in the module", vars);
    if (!row.changes.empty()) {
      std::string names;
      // Joins the names for the trace, for example "description and network".
      for (const auto& c : row.changes) names += (names.empty() ? "" : " and ") + c.name;
      SCOPED_TRACE("an update of " + names + " whose write " + row.updateFailMethod + " " + row.updateFailPath +
                   " is refused once");
      // A copy, since the parameter is shared and constant. A change whose name matches no entry
      // of set alters nothing; the expected write is then never sent and the check of the flag
      // fails.
      Row changed = row;
      for (const auto& c : row.changes)
        for (auto& in : changed.set)
          if (in.name == c.name) in.value = c.value;
      // Only the -var values differ from the previous apply; the files on disk stay as they are.
      // The same new values go to both applies and to the final checks, so the second apply has to
      // finish the very update that the first one left undone.
      failedThenFinished(row.updateFailMethod, row.updateFailPath, varArgs(changed));
      for (const auto& c : row.changes) {
        if (!c.stored.empty()) {
          // Checks that the new value really arrived in the state, which an empty plan alone does
          // not spell out. The container row, for example, goes from ports [8080] to the exact
          // text [9090].
          EXPECT_EQ(tf->values("module.m." + address)[c.name].dump(), c.stored);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, Converge, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // Gives names such as zerv_project and zerv_project_container.
                           // GoogleTest refuses duplicate names and characters other than letters,
                           // digits and underscores, so a second row of a type without a label of
                           // its own would stop the whole test program.
                           return info.param.type + (info.param.label.empty() ? "" : "_" + info.param.label);
                         });

}  // namespace
}  // namespace zervtest
