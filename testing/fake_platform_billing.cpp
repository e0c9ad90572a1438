// The billing area of the fake platform: each project's monthly cost limit with this month's figures.
//
// Records:
//   cost_limits[project]       the limit: {"amount", "action", "updated_at"}
//   billing_month[project]     this month so far: {"month_to_date", "stopped", "fixed_price"}; absent: 0
//                              and a pay-as-you-go project that runs
// The project itself must exist in projects[project]. Like the platform, a limit is checked when it is
// saved (a stop limit at or below this month's cost stops the project at once), removing a limit does not
// resume a project it stopped, a fixed-price project refuses a limit (422 cost_limit_not_available) and a
// currency other than the installation's (EUR) is refused. Feature "cost_limits" off: every path answers
// 404, as an API without the Billing module does.
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

json month(P& p, const std::string& project) {
  json m = p.record("billing_month", project);
  return m.is_object() ? m : json::object();
}

// The answer of every cost-limit call.
json view(P& p, const std::string& project) {
  json m = month(p, project);
  const bool fixed = m.value("fixed_price", false);
  json limit = p.record("cost_limits", project);
  json out = {{"available", !fixed}, {"currency", "EUR"},      {"period", "2026-10"},  {"limit", nullptr},
              {"days_elapsed", 10},  {"days_in_month", 31},    {"warning_percent", 80}, {"state", "none"},
              {"stopped", m.value("stopped", false)},          {"can_manage", true},   {"can_resume", false}};
  if (fixed) return out;
  const double mtd = m.value("month_to_date", 0.0);
  out["month_to_date"] = mtd;
  out["forecast"] = mtd / 10 * 31;
  out["checked_at"] = "2026-10-10T12:00:00Z";
  if (limit.is_object()) {
    const double amount = limit["amount"];
    out["limit"] = limit;
    out["percent"] = mtd / amount * 100;
    out["state"] = mtd >= amount ? "reached" : mtd >= amount * 0.8 ? "warning" : "ok";
    if (mtd >= amount * 0.8) out["warned_at"] = "2026-10-09T08:00:00Z";
    if (mtd >= amount) out["reached_at"] = "2026-10-10T08:00:00Z";
  }
  return out;
}

void installBilling(P& p) {
  const std::string path = "/api/projects/*/billing/cost-limit";
  auto gate = [](P::Route h) -> P::Route {
    return [h](P& p, const RecordedRequest& r) {
      if (!p.feature("cost_limits") || p.record("projects", P::segment(r, 2)).is_null())
        return P::error(404, "Not Found");
      return h(p, r);
    };
  };

  p.route("GET", path, gate([](P& p, const RecordedRequest& r) { return P::data(view(p, P::segment(r, 2))); }));

  p.route("PUT", path, gate([](P& p, const RecordedRequest& r) {
            const std::string project = P::segment(r, 2);
            json m = month(p, project);
            if (m.value("fixed_price", false))
              return Reply::json(422, json{{"message", "This project has a fixed price: it takes no cost limit."},
                                           {"code", "cost_limit_not_available"}}
                                          .dump());
            json in = P::body(r);
            if (in.contains("currency") && in["currency"] != "EUR")
              return Reply::json(422, json{{"message", "The installation bills in EUR."},
                                           {"errors", {{"currency", {"The installation bills in EUR."}}}}}
                                          .dump());
            const double amount = in.value("amount", 0.0);
            const std::string action = in.value("action", "");
            p.put("cost_limits", project,
                  {{"amount", in["amount"]}, {"action", action}, {"updated_at", "2026-10-10T12:00:00Z"},
                   {"updated_by", {{"id", "u1"}, {"name", "Owner"}}}});
            if (action == "stop" && m.value("month_to_date", 0.0) >= amount) {
              m["stopped"] = true;
              p.put("billing_month", project, m);
            }
            return P::data(view(p, project));
          }));

  p.route("DELETE", path, gate([](P& p, const RecordedRequest& r) {
            const std::string project = P::segment(r, 2);
            p.erase("cost_limits", project);
            return P::data(view(p, project));
          }));
}

const bool registered = registerFakeArea("billing", installBilling);

}  // namespace
}  // namespace zervtest
