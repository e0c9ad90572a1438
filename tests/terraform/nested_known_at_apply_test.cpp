// Lists of nested objects with an item that comes whole from a value known only at apply (the output of
// a resource made or changed in the same apply), under the real Terraform CLI: validation and plan wait
// for the item, the apply writes what it turns out to be, and the next plan is empty; a known bad item
// beside it is still refused, at its own place in the list.
#include <functional>
#include <string>
#include <vector>

#include "testing/fake_platform_projects.hpp"
#include "tests/terraform/tf_fixture.hpp"

namespace zervtest {
namespace {

using nlohmann::json;

// terraform_data.t holding `item`: its output is unknown until the apply makes (or changes) it.
std::string knownAtApply(const std::string& item) {
  return "resource \"terraform_data\" \"t\" {\n  input = " + item + "\n}\n";
}

// An HCL list with one item a line, so that Terraform shows the line of an item it reports.
std::string lines(const std::vector<std::string>& items) {
  std::string out = "[\n";
  for (const auto& i : items) out += "    " + i + ",\n";
  return out + "  ]";
}

// Every member of each `want` item is the same in the `held` item at its place.
void expectHolds(const json& held, const json& want) {
  ASSERT_TRUE(held.is_array()) << held.dump();
  ASSERT_EQ(held.size(), want.size()) << held.dump();
  for (std::size_t i = 0; i < want.size(); ++i)
    for (const auto& [k, v] : want[i].items()) EXPECT_EQ(held[i].value(k, json()), v) << i << ": " << held.dump();
}

TEST_F(TerraformAcceptance, NestedListItemsKnownOnlyAtApply) {
  seedWebProject(platform);
  auto workflow = [](const char* attribute) {
    return [attribute](const std::string& list) {
      return "resource \"zerv_workflow\" \"w\" {\n  project_id = \"p1\"\n  name       = \"flow\"\n  " +
             std::string(attribute) + " = " + list + "\n}\n";
    };
  };
  auto workflowHeld = [&](const char* key) {
    return [this, key](const json&) {
      return platform.with([&](json& r) {
        for (const auto& w : r["workflows"].value("p1@", json::array()))
          if (w["name"] == "flow" && !w.value("archived", false)) return w.value(key, json());
        return json();
      });
    };
  };

  struct Case {
    const char* what;
    const char* address;
    std::string item, changed;  // the item known only at apply, first as made, then as changed
    std::string known;          // a known item after it
    std::function<std::string(const std::string& list)> block;
    std::function<json(const json& state)> held;  // the list as the platform holds it
    json want, wantChanged;
    std::string bad;       // a known item refused beside the one known only at apply
    std::string refusal;   // the summary of its refusal
    // Where Terraform shows the refusal to be: the item's line, or the path in the detail of a check on
    // one of its members (Terraform shows no line for those). None where Terraform shows another line.
    std::string place;
  } cases[] = {
      {"zerv_workflow.triggers", "zerv_workflow.w", "{ event = \"a.b\" }", "{ event = \"a.c\" }",
       "{ cron = \"0 9 * * *\" }", workflow("triggers"), workflowHeld("triggers"),
       json::array({{{"event", "a.b"}}, {{"cron", "0 9 * * *"}}}), json::array({{{"event", "a.c"}}, {{"cron", "0 9 * * *"}}}),
       "{ event = \"order.paid\", cron = \"0 9 * * *\" }", "Set exactly one of event, cron and queue",
       ":     { event = \"order.paid\", cron = \"0 9 * * *\" },"},
      {"zerv_workflow.concurrency", "zerv_workflow.w", "{ limit = 2, key = \"event.customer\" }",
       "{ limit = 3, key = \"event.customer\" }", "{ limit = 10 }", workflow("concurrency"), workflowHeld("concurrency"),
       json::array({{{"limit", 2}, {"key", "event.customer"}}, {{"limit", 10}}}),
       json::array({{{"limit", 3}, {"key", "event.customer"}}, {{"limit", 10}}}), "{ limit = 0 }",
       "Invalid Attribute Value", "Attribute concurrency[1].limit value"},
      {"zerv_workflow.cancel_on", "zerv_workflow.w", "{ event = \"order.cancelled\" }", "{ event = \"order.voided\" }",
       "{ event = \"order.refunded\", expression = \"total > 10\" }", workflow("cancel_on"), workflowHeld("cancel_on"),
       json::array({{{"event", "order.cancelled"}}, {{"event", "order.refunded"}, {"expression", "(total > 10)"}}}),
       json::array({{{"event", "order.voided"}}, {{"event", "order.refunded"}, {"expression", "(total > 10)"}}}),
       "{ event = \"-order\" }", "Invalid Attribute Value Match", "Attribute cancel_on[1].event must"},
      {"zerv_project.triggers", "zerv_project.x", "{ type = \"http\", name = \"web\" }",
       "{ type = \"http\", name = \"api\" }", "{ type = \"webhook\", name = \"hook\" }",
       [](const std::string& list) {
         return "resource \"zerv_project\" \"x\" {\n  name      = \"billing\"\n  type      = \"faas\"\n"
                "  runtime   = \"python\"\n  region_id = \"r1\"\n  handler   = \"app.main\"\n  triggers  = " + list +
                "\n}\n";
       },
       [this](const json& s) { return platform.record("project_triggers", s["id"].get<std::string>()); },
       json::array({{{"type", "http"}, {"name", "web"}}, {{"type", "webhook"}, {"name", "hook"}}}),
       json::array({{{"type", "http"}, {"name", "api"}}, {{"type", "webhook"}, {"name", "hook"}}}),
       "{ type = \"workflow\", name = \"flow\" }", "workflow trigger with others", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string list = lines({"terraform_data.t.output", c.known});
    configure(knownAtApply(c.item) + c.block(list));
    expectExit(tf->validate(), 0);
    expectExit(tf->plan(), 0);
    auto applied = tf->apply();
    expectExit(applied, 0);
    if (applied.exit != 0) continue;
    expectHolds(c.held(tf->values(c.address)), c.want);
    expectNoChanges("after the apply");

    // The item changes: the update's plan waits for it again.
    configure(knownAtApply(c.changed) + c.block(list));
    expectExit(tf->plan(), 0);
    expectExit(tf->apply(), 0);
    expectHolds(c.held(tf->values(c.address)), c.wantChanged);
    expectNoChanges("after the update");

    // A known bad item after the one known only at apply is refused at validation, at its own line.
    configure(knownAtApply(c.changed) + c.block(lines({"terraform_data.t.output", c.bad})));
    auto refused = tf->validate();
    expectExit(refused, 1);
    expectShows(refused, c.refusal);
    if (!c.place.empty()) expectShows(refused, c.place);

    configure(knownAtApply(c.changed) + c.block(list));
    expectExit(tf->destroy(), 0);
  }
}

}  // namespace
}  // namespace zervtest
