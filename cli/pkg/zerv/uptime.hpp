// Uptime monitoring: a project's uptime checks with their results and runs, the incidents that failing
// checks open, and the organisation's status page.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// One uptime check as the API returns it. It names the headers the probe sends, never their values.
struct UptimeCheck {
  // What the calls taking a checkID expect. FindUptimeCheck compares it exactly, before it looks
  // at names.
  std::string ID;
  std::string ProjectID;
  // Not necessarily unique within a project, which is why FindUptimeCheck can report several
  // matches.
  std::string Name;
  std::string URL;   // full URL to probe
  std::string Path;  // path to probe when no URL is set
  std::string Method;
  // The reading side of UptimeCheckInput::Headers. Since the values are missing, that map cannot
  // be rebuilt from a check that was read; a copy of the check needs its headers supplied anew.
  std::vector<std::string> HeaderNames;
  // Plain integers: a member missing from the answer reads as 0, the same as a real 0.
  int IntervalSeconds = 0;
  int TimeoutSeconds = 0;
  // Text, unlike LastStatusCode, and carried along without being parsed here.
  std::string ExpectedStatus;
  std::string BodyRegex;
  // A single string here, whereas UptimeReport::Locations is a list; the two are not
  // interchangeable.
  std::string Locations;
  std::vector<std::string> RegionIDs;
  int FailureThreshold = 0;
  int RecoveryThreshold = 0;
  bool IsEnabled = false;
  bool ShowOnStatusPage = false;
  std::string StatusPageName;
  int StatusPageOrder = 0;
  // Free text, not an enum, so a status unknown to this client still decodes and callers need a
  // branch for it.
  std::string Status;
  Json LocationState;  // per-location state, kept as received
  // Times stay text as received and are not parsed. An empty string means the answer gave none.
  std::string LastCheckedAt;
  std::string NextCheckAt;
  // Optional, so that "no measurement yet" stays apart from a measured 0.
  std::optional<int> LastResponseMs;
  std::optional<int> LastStatusCode;
  std::string LastError;
  // nullopt means there is no figure for that window, which must not be shown as an uptime of 0.
  std::optional<double> Uptime24h;
  std::optional<double> Uptime7d;
  std::optional<double> Uptime30d;
  std::optional<int> AvgResponseMs24h;

  // What the check probes: the URL, else the path, else "/".
  std::string Target() const;

  // Optional for the JSON layer: the test records decode without one.
  static constexpr std::string_view jsonName = "UptimeCheck";
  // Ties each JSON key to its member, for reading and writing alike, and the order here is the
  // order written. A new member that gets no entry is neither read nor written, and nothing warns
  // about it.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = UptimeCheck;
    // Entries without kOmitEmpty are written even when empty, zero or false, so id, is_enabled and
    // the thresholds are present in the output of any check.
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID),
                      field("name", &C::Name),
                      field("url", &C::URL, kOmitEmpty),
                      field("path", &C::Path, kOmitEmpty),
                      field("method", &C::Method, kOmitEmpty),
                      field("header_names", &C::HeaderNames, kOmitEmpty),
                      field("interval_seconds", &C::IntervalSeconds),
                      field("timeout_seconds", &C::TimeoutSeconds),
                      field("expected_status", &C::ExpectedStatus, kOmitEmpty),
                      field("body_regex", &C::BodyRegex, kOmitEmpty),
                      field("locations", &C::Locations, kOmitEmpty),
                      field("region_ids", &C::RegionIDs, kOmitEmpty),
                      field("failure_threshold", &C::FailureThreshold),
                      field("recovery_threshold", &C::RecoveryThreshold),
                      field("is_enabled", &C::IsEnabled),
                      field("show_on_status_page", &C::ShowOnStatusPage),
                      field("status_page_name", &C::StatusPageName, kOmitEmpty),
                      field("status_page_order", &C::StatusPageOrder),
                      field("status", &C::Status),
                      field("location_state", &C::LocationState, kOmitEmpty),
                      field("last_checked_at", &C::LastCheckedAt, kOmitEmpty),
                      field("next_check_at", &C::NextCheckAt, kOmitEmpty),
                      field("last_response_ms", &C::LastResponseMs, kOmitEmpty),
                      field("last_status_code", &C::LastStatusCode, kOmitEmpty),
                      field("last_error", &C::LastError, kOmitEmpty),
                      field("uptime_24h", &C::Uptime24h, kOmitEmpty),
                      field("uptime_7d", &C::Uptime7d, kOmitEmpty),
                      field("uptime_30d", &C::Uptime30d, kOmitEmpty),
                      field("avg_response_ms_24h", &C::AvgResponseMs24h, kOmitEmpty)};
  }
};

// The body of a check's create and update: only the members given are sent (also when empty, zero or
// false), so an update changes only what it names.
struct UptimeCheckInput {
  // An unset member and an empty one differ: nullopt leaves the key out, while "" sends "name":"".
  // An input with nothing set is written as {}.
  std::optional<std::string> Name;
  // UptimeCheck::Target prefers the URL over the path. Setting Path alone on a check that has a
  // URL does not mention the URL, so moving a check to a path means sending URL as "" as well.
  std::optional<std::string> URL;
  std::optional<std::string> Path;
  std::optional<std::string> Method;
  // Header names with their values, which a read does not give back. Keys compare by exact case,
  // so "X-Key" and "x-key" are two entries although HTTP treats header names as the same.
  std::optional<std::map<std::string, std::string>> Headers;
  // Setting 0 sends 0; it does not mean "use the default". Leave the member unset for that.
  std::optional<int> IntervalSeconds;
  std::optional<int> TimeoutSeconds;
  std::optional<std::string> ExpectedStatus;
  std::optional<std::string> BodyRegex;
  std::optional<std::string> Locations;
  // An empty list that is set is still sent as [], unlike nullopt, which leaves the regions
  // unmentioned.
  std::optional<std::vector<std::string>> RegionIDs;
  std::optional<int> FailureThreshold;
  std::optional<int> RecoveryThreshold;
  // Testing the optional itself asks whether it was given, not whether it is true: with IsEnabled
  // set to false, if (in.IsEnabled) is taken. Use *in.IsEnabled or value_or for the value.
  std::optional<bool> IsEnabled;
  std::optional<bool> ShowOnStatusPage;
  std::optional<std::string> StatusPageName;
  std::optional<int> StatusPageOrder;

  static constexpr std::string_view jsonName = "UptimeCheckInput";
  // The keys match those of UptimeCheck, except that headers with values stands here in place of
  // header_names.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = UptimeCheckInput;
    // kOmitEmpty must stay on every entry: without it an unset optional is written as null, and an
    // update would then name members the caller did not touch. It looks at the optional and not at
    // the value inside, so a FailureThreshold set to 0 is written as "failure_threshold":0.
    return std::tuple{field("name", &C::Name, kOmitEmpty),
                      field("url", &C::URL, kOmitEmpty),
                      field("path", &C::Path, kOmitEmpty),
                      field("method", &C::Method, kOmitEmpty),
                      field("headers", &C::Headers, kOmitEmpty),
                      field("interval_seconds", &C::IntervalSeconds, kOmitEmpty),
                      field("timeout_seconds", &C::TimeoutSeconds, kOmitEmpty),
                      field("expected_status", &C::ExpectedStatus, kOmitEmpty),
                      field("body_regex", &C::BodyRegex, kOmitEmpty),
                      field("locations", &C::Locations, kOmitEmpty),
                      field("region_ids", &C::RegionIDs, kOmitEmpty),
                      field("failure_threshold", &C::FailureThreshold, kOmitEmpty),
                      field("recovery_threshold", &C::RecoveryThreshold, kOmitEmpty),
                      field("is_enabled", &C::IsEnabled, kOmitEmpty),
                      field("show_on_status_page", &C::ShowOnStatusPage, kOmitEmpty),
                      field("status_page_name", &C::StatusPageName, kOmitEmpty),
                      field("status_page_order", &C::StatusPageOrder, kOmitEmpty)};
  }
};

// The same record serves ListUptimeIncidents, the answer of UpdateUptimeIncident and the incidents
// inside an UptimeReport, so a change here reaches all three.
struct UptimeIncident {
  std::string ID;
  // Not consulted by Open(), which goes by ResolvedAt alone; the two could disagree if the server
  // sent them so.
  std::string Status;
  // Title and Message are the two members that UpdateUptimeIncident can change; the rest is only
  // read by this client.
  std::string Title;
  std::string Message;
  std::string StartedAt;
  // Empty while the incident is open. Open() rests on this, so a placeholder text put here would
  // make an open incident look resolved.
  std::string ResolvedAt;
  // Carried as received and not worked out from the two times, so it may be absent even when both
  // are present.
  std::optional<int> DurationSeconds;
  std::string UptimeCheckID;
  std::string ProjectID;
  std::string Cause;
  // A missing count reads as 0, so zero and unknown look the same.
  int FailedChecks = 0;

  // Whether the incident is still open (not resolved).
  bool Open() const { return ResolvedAt.empty(); }

  static constexpr std::string_view jsonName = "UptimeIncident";
  // An open incident has no resolved_at in its output, and reading that output back leaves
  // ResolvedAt empty again, so Open() gives the same answer after a round trip.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = UptimeIncident;
    return std::tuple{field("id", &C::ID),
                      field("status", &C::Status),
                      field("title", &C::Title),
                      field("message", &C::Message, kOmitEmpty),
                      field("started_at", &C::StartedAt, kOmitEmpty),
                      field("resolved_at", &C::ResolvedAt, kOmitEmpty),
                      field("duration_seconds", &C::DurationSeconds, kOmitEmpty),
                      field("uptime_check_id", &C::UptimeCheckID, kOmitEmpty),
                      field("project_id", &C::ProjectID, kOmitEmpty),
                      field("cause", &C::Cause, kOmitEmpty),
                      field("failed_checks", &C::FailedChecks, kOmitEmpty)};
  }
};

// One probe of a check.
struct UptimeResult {
  std::string Location;
  // Starts as false, so a result whose ok is missing counts as failed and not as passed.
  bool OK = false;
  // Status code and response time are optional on their own: either may be missing, and a missing
  // one is not a 0.
  std::optional<int> StatusCode;
  std::optional<int> ResponseMs;
  // May be empty even when OK is false; decide by OK and use this text for display.
  std::string Error;
  std::string CheckedAt;

  static constexpr std::string_view jsonName = "UptimeResult";
  // location and ok are written for every result; the other keys appear only when there is
  // something to tell.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = UptimeResult;
    return std::tuple{field("location", &C::Location),
                      field("ok", &C::OK),
                      field("status_code", &C::StatusCode, kOmitEmpty),
                      field("response_ms", &C::ResponseMs, kOmitEmpty),
                      field("error", &C::Error, kOmitEmpty),
                      field("checked_at", &C::CheckedAt, kOmitEmpty)};
  }
};

// The outcome of running a check once, with the check after the run.
struct UptimeRun {
  // The probe's outcome, not the call's. A probe that fails still gives a Result holding an
  // UptimeRun with OK false; the Result's own error means that the request failed. Callers have to
  // look at both.
  bool OK = false;
  std::optional<int> StatusCode;
  std::optional<int> ResponseMs;
  std::string Error;
  // A complete check held by value. Its state already reflects this run, so it can replace a copy
  // the caller fetched earlier.
  UptimeCheck Check;

  static constexpr std::string_view jsonName = "UptimeRun";
  // check is always written, with its own rules for omitted members applied inside it.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = UptimeRun;
    return std::tuple{field("ok", &C::OK), field("status_code", &C::StatusCode, kOmitEmpty),
                      field("response_ms", &C::ResponseMs, kOmitEmpty), field("error", &C::Error, kOmitEmpty),
                      field("check", &C::Check)};
  }
};

// One day's figures in an UptimeReport. Uptime is taken from the answer and not computed from Up
// and Total, so a day with Total 0 needs no guard against division by zero here.
struct UptimeDay {
  std::string Date;
  int Total = 0;
  int Up = 0;
  std::optional<double> Uptime;  // written as null when absent

  static constexpr std::string_view jsonName = "UptimeDay";
  // No entry is omitted, so each day has the same four keys and a table of days keeps its columns.
  // An UptimeDay{} is written as {"date":"","total":0,"up":0,"uptime":null}.
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = UptimeDay;
    return std::tuple{field("date", &C::Date), field("total", &C::Total), field("up", &C::Up),
                      field("uptime", &C::Uptime)};
  }
};

// The uptime ratios of a check over the last day, week and month.
struct UptimeRatios {
  // The JSON keys begin with a digit, which a C++ name cannot, so "24h" becomes H24 and the other
  // two follow suit.
  std::optional<double> H24;
  std::optional<double> D7;
  std::optional<double> D30;

  static constexpr std::string_view jsonName = "UptimeRatios";
  // A window without data is written as null here, and not left out as uptime_24h and its siblings
  // are in UptimeCheck. With no data at all the output is {"24h":null,"7d":null,"30d":null}.
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = UptimeRatios;
    return std::tuple{field("24h", &C::H24), field("7d", &C::D7), field("30d", &C::D30)};
  }
};

// A check's results.
struct UptimeReport {
  // The check comes along with its results, so a caller needs no second request to show its name
  // or target.
  UptimeCheck Check;
  // Covers what the request asked for: UptimeResults passes on hours and location, and nothing is
  // filtered again on this side.
  std::vector<UptimeResult> Results;
  std::vector<std::string> Locations;
  UptimeRatios Uptime;
  // The key avg_response_ms_24h also occurs inside check. They are separate members, and nothing
  // here keeps them equal.
  std::optional<int> AvgResponseMs24h;
  std::vector<UptimeDay> Days;
  std::vector<UptimeIncident> Incidents;

  static constexpr std::string_view jsonName = "UptimeReport";
  // Only the average can be missing from the output. The lists are written even when empty, as [],
  // so a reader can loop over them without testing for the key first.
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = UptimeReport;
    return std::tuple{field("check", &C::Check),
                      field("results", &C::Results),
                      field("locations", &C::Locations),
                      field("uptime", &C::Uptime),
                      field("avg_response_ms_24h", &C::AvgResponseMs24h, base::json::kOmitEmpty),
                      field("days", &C::Days),
                      field("incidents", &C::Incidents)};
  }
};

// The page's own settings. When Exists is false the rest may be mere defaults, so test Exists
// before treating an empty slug or a false IsPublic as somebody's choice.
struct StatusPage {
  // May be empty, for example while no page exists, and is then left out of the output.
  std::string ID;
  std::string Slug;
  std::string Title;
  std::string Description;
  std::string LogoURL;
  std::string CustomDomain;
  bool IsPublic = false;
  bool ShowIncidentHistory = false;
  int HistoryDays = 0;
  bool Exists = false;  // a page has been set up

  static constexpr std::string_view jsonName = "StatusPage";
  // slug, title, the flags and history_days are written in any case, so the output for a page not
  // yet set up still shows those keys.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = StatusPage;
    return std::tuple{field("id", &C::ID, kOmitEmpty),
                      field("slug", &C::Slug),
                      field("title", &C::Title),
                      field("description", &C::Description, kOmitEmpty),
                      field("logo_url", &C::LogoURL, kOmitEmpty),
                      field("custom_domain", &C::CustomDomain, kOmitEmpty),
                      field("is_public", &C::IsPublic),
                      field("show_incident_history", &C::ShowIncidentHistory),
                      field("history_days", &C::HistoryDays),
                      field("exists", &C::Exists)};
  }
};

// A check as the status page shows it.
struct StatusPageComponent {
  // The ID to put in StatusPageComponentInput::ID when changing how this entry is shown.
  std::string ID;
  std::string Name;
  std::string ProjectID;
  std::string ProjectName;
  // Carry this over when building a StatusPageComponentInput, where the flag is sent whether or
  // not it was set.
  bool ShowOnStatusPage = false;
  std::string StatusPageName;
  int StatusPageOrder = 0;
  // Text as received, like UptimeCheck::Status, with no fixed set of values enforced here.
  std::string Status;

  static constexpr std::string_view jsonName = "StatusPageComponent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = StatusPageComponent;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("project_id", &C::ProjectID),
                      field("project_name", &C::ProjectName, kOmitEmpty),
                      field("show_on_status_page", &C::ShowOnStatusPage),
                      field("status_page_name", &C::StatusPageName, kOmitEmpty),
                      field("status_page_order", &C::StatusPageOrder),
                      field("status", &C::Status)};
  }
};

// The answer of both status-page calls.
struct StatusPageSettings {
  // Present even when no page has been set up; Page.Exists tells the two cases apart.
  StatusPage Page;
  // The current entries, and so the natural starting point for StatusPageInput::Components.
  std::vector<StatusPageComponent> Components;
  Json Preview;  // kept as received
  std::string PublicPath;

  static constexpr std::string_view jsonName = "StatusPageSettings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = StatusPageSettings;
    return std::tuple{field("page", &C::Page), field("components", &C::Components),
                      field("preview", &C::Preview, base::json::kOmitEmpty), field("public_path", &C::PublicPath)};
  }
};

// One entry of StatusPageInput::Components. Because ShowOnStatusPage is a plain bool, an input
// that only means to reorder sends false with it: ID "c1" with order 2 gives
// {"id":"c1","show_on_status_page":false,"status_page_order":2}. Copy the current flag first.
struct StatusPageComponentInput {
  std::string ID;                // always sent
  bool ShowOnStatusPage = false;  // always sent
  // nullopt leaves the name out of the request, while "" is sent as an empty name.
  std::optional<std::string> StatusPageName;
  // Optional so that position 0 can be sent and still differ from no position given.
  std::optional<int> StatusPageOrder;

  static constexpr std::string_view jsonName = "StatusPageComponentInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = StatusPageComponentInput;
    return std::tuple{field("id", &C::ID), field("show_on_status_page", &C::ShowOnStatusPage),
                      field("status_page_name", &C::StatusPageName, kOmitEmpty),
                      field("status_page_order", &C::StatusPageOrder, kOmitEmpty)};
  }
};

// The body of SetStatusPage: slug, title and is_public always; the optional members when given; the
// components only when there are any.
struct StatusPageInput {
  // Sent even when empty. To change just one setting, fill Slug, Title and IsPublic from the page
  // that GetStatusPage returns; otherwise the request carries "slug":"", "title":"" and
  // "is_public":false.
  std::string Slug;
  std::string Title;
  std::optional<std::string> Description;
  std::optional<std::string> LogoURL;
  std::optional<std::string> CustomDomain;
  // A plain bool, so a caller who forgets it asks for a page that is not public.
  bool IsPublic = false;
  // Unlike IsPublic, this can be left unset, and false is sent only when it was chosen.
  std::optional<bool> ShowIncidentHistory;
  std::optional<int> HistoryDays;
  // A plain vector, not an optional one: an empty list is left out, so this type cannot send
  // "components":[]. UptimeCheckInput::RegionIDs, being optional, can make that distinction.
  std::vector<StatusPageComponentInput> Components;

  static constexpr std::string_view jsonName = "StatusPageInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = StatusPageInput;
    // The three entries without kOmitEmpty are the ones sent every time. Adding the flag to
    // is_public could drop a false, and with it a request to take the page out of public view.
    return std::tuple{field("slug", &C::Slug),
                      field("title", &C::Title),
                      field("description", &C::Description, kOmitEmpty),
                      field("logo_url", &C::LogoURL, kOmitEmpty),
                      field("custom_domain", &C::CustomDomain, kOmitEmpty),
                      field("is_public", &C::IsPublic),
                      field("show_incident_history", &C::ShowIncidentHistory, kOmitEmpty),
                      field("history_days", &C::HistoryDays, kOmitEmpty),
                      field("components", &C::Components, kOmitEmpty)};
  }
};

// GET /projects/{project}/uptime-checks.
base::Result<std::vector<UptimeCheck>> ListUptimeChecks(const Client& c, const base::Context& ctx,
                                                        std::string_view project);
// The check whose ID equals ref exactly, else the only one whose name equals it ignoring case. Several
// such names: "N uptime checks are named "ref"; use the id"; none: NotFoundError "uptime check".
base::Result<UptimeCheck> FindUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                                          std::string_view ref);
// POST /projects/{project}/uptime-checks.
base::Result<UptimeCheck> CreateUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                                            const UptimeCheckInput& in);
// PUT /projects/{project}/uptime-checks/{check}.
base::Result<UptimeCheck> UpdateUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                                            std::string_view checkID, const UptimeCheckInput& in);
// DELETE /projects/{project}/uptime-checks/{check}.
base::Error DeleteUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                              std::string_view checkID);
// GET .../uptime-checks/{check}/results; hours sent when above 0, location when not empty.
base::Result<UptimeReport> UptimeResults(const Client& c, const base::Context& ctx, std::string_view project,
                                         std::string_view checkID, int hours, std::string_view location);
// POST .../uptime-checks/{check}/run.
base::Result<UptimeRun> RunUptimeCheck(const Client& c, const base::Context& ctx, std::string_view project,
                                       std::string_view checkID);
// GET /projects/{project}/uptime-incidents.
base::Result<std::vector<UptimeIncident>> ListUptimeIncidents(const Client& c, const base::Context& ctx,
                                                              std::string_view project);
// PATCH /projects/{project}/uptime-incidents/{incident} with the title and message given. A 404 is
// NotFoundError "uptime incident".
base::Result<UptimeIncident> UpdateUptimeIncident(const Client& c, const base::Context& ctx,
                                                  std::string_view project, std::string_view incidentID,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& message);
// GET /observability/status-page. (Named after its record, the house spelling of a read.)
base::Result<StatusPageSettings> GetStatusPage(const Client& c, const base::Context& ctx);
// PUT /observability/status-page.
base::Result<StatusPageSettings> SetStatusPage(const Client& c, const base::Context& ctx,
                                               const StatusPageInput& in);

}  // namespace zerv
