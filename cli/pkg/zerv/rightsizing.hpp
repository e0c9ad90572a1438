// Rightsizing: the platform's size recommendations for a project's pods, read, applied and dismissed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// "the project has no open rightsizing recommendation": apply or dismiss found nothing to act on.
extern const base::Error& ErrNoRecommendation;

// A pair of CPU and memory figures, used for the current and recommended sizes and for the
// allocations in the savings. 500 and 512 mean half a core and 512 MiB.
struct RightsizingSize {
  int CPUM = 0;      // millicores
  int MemoryMB = 0;  // MiB
  static constexpr std::string_view jsonName = "RightsizingSize";
  // Each entry ties a JSON member name to the struct member it belongs to, so a new struct member
  // also needs an entry here. Neither entry has kOmitEmpty, so a size of 0 is still written.
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("cpu_m", &RightsizingSize::CPUM), field("memory_mb", &RightsizingSize::MemoryMB)};
  }
};

// A short description of the project, embedded in a Recommendation when the answer has one.
// Recommendation::ProjectName reads Name from here.
struct RightsizingProject {
  std::string ID, Name, Slug, ServiceType;
  static constexpr std::string_view jsonName = "RightsizingProject";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RightsizingProject;
    return std::tuple{field("id", &C::ID), field("name", &C::Name), field("slug", &C::Slug),
                      field("service_type", &C::ServiceType)};
  }
};

// One text for CPU and one for memory. They are kept as received and not worked out from the two
// sizes in Recommendation, so code that needs figures should compare those sizes.
struct RightsizingChanges {
  std::string CPU, Memory;
  static constexpr std::string_view jsonName = "RightsizingChanges";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("cpu", &RightsizingChanges::CPU), field("memory", &RightsizingChanges::Memory)};
  }
};

// One pod's readings over the measuring window. Optional numbers are absent when missing or null.
struct RightsizingEvidence {
  // The length of the window and the count in Days are separate numbers, and both are written even
  // when 0.
  int WindowDays = 0;
  // Kept as text and not parsed here, so code that does date arithmetic must parse them and expect
  // empty text.
  std::string From, To;
  int Days = 0;
  int Sessions = 0;
  bool AlwaysOn = false;
  // Optional, so that a reading of 0 differs from no reading at all; test each one before using
  // its value.
  std::optional<FlexFloat> MemoryMaxMB, MemoryP95MB;
  std::string MemoryBasis;
  // The margin is optional separately from the readings, so having a reading does not mean there
  // is a margin.
  std::optional<FlexFloat> MemoryMargin;
  bool MemoryNearLimit = false;
  // CPU readings are whole millicores in an int, while the memory readings are FlexFloat.
  std::optional<int> CPUMaxM, CPUP95M;
  std::string CPUBasis;
  std::optional<FlexFloat> CPUMargin;
  // A plain count, so 0 can also mean that the answer did not give the number.
  int OOMKills = 0;
  // Unlike the other FlexFloat members this one is not optional, so it cannot show that the ratio
  // was not given, and it is written every time.
  FlexFloat ThrottledRatio;
  static constexpr std::string_view jsonName = "RightsizingEvidence";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RightsizingEvidence;
    // The members with kOmitEmpty are left out when empty; the plain counts, the flags and the
    // ratio are written even at 0 or false.
    return std::tuple{field("window_days", &C::WindowDays),
                      field("from", &C::From, kOmitEmpty),
                      field("to", &C::To, kOmitEmpty),
                      field("days", &C::Days),
                      field("sessions", &C::Sessions),
                      field("always_on", &C::AlwaysOn),
                      field("memory_max_mb", &C::MemoryMaxMB, kOmitEmpty),
                      field("memory_p95_mb", &C::MemoryP95MB, kOmitEmpty),
                      field("memory_basis", &C::MemoryBasis, kOmitEmpty),
                      field("memory_margin", &C::MemoryMargin, kOmitEmpty),
                      field("memory_near_limit", &C::MemoryNearLimit),
                      field("cpu_max_m", &C::CPUMaxM, kOmitEmpty),
                      field("cpu_p95_m", &C::CPUP95M, kOmitEmpty),
                      field("cpu_basis", &C::CPUBasis, kOmitEmpty),
                      field("cpu_margin", &C::CPUMargin, kOmitEmpty),
                      field("oom_kills", &C::OOMKills),
                      field("throttled_ratio", &C::ThrottledRatio)};
  }
};

// What applying the recommendation frees.
struct RightsizingFreed {
  // CPUM and MemoryMB use the units of RightsizingSize, and so do the peak figures below. They
  // come from the answer and are not calculated from the current and recommended sizes.
  int CPUM = 0, MemoryMB = 0, Pods = 0;
  bool AlwaysOn = false;
  int PeakCPUM = 0, PeakMemoryMB = 0;
  static constexpr std::string_view jsonName = "RightsizingFreed";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RightsizingFreed;
    return std::tuple{field("cpu_m", &C::CPUM),          field("memory_mb", &C::MemoryMB),
                      field("pods", &C::Pods),           field("always_on", &C::AlwaysOn),
                      field("peak_cpu_m", &C::PeakCPUM), field("peak_memory_mb", &C::PeakMemoryMB)};
  }
};

// The amount and the allocations can each be absent on their own, so a reader must check each
// optional before using it. Only Basis is written in every case.
struct RightsizingSavings {
  std::string Basis;
  // Absent means that no amount was given, which is not the same as savings of 0. Show it together
  // with Currency, which may be empty.
  std::optional<FlexFloat> Monthly;
  std::string Currency;
  // Being optional, an allocation that was not given stays distinct from one of 0 CPU and 0
  // memory.
  std::optional<RightsizingSize> Allocation, FreedAllocation;
  static constexpr std::string_view jsonName = "RightsizingSavings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RightsizingSavings;
    return std::tuple{field("basis", &C::Basis), field("monthly", &C::Monthly, kOmitEmpty),
                      field("currency", &C::Currency, kOmitEmpty), field("allocation", &C::Allocation, kOmitEmpty),
                      field("freed_allocation", &C::FreedAllocation, kOmitEmpty)};
  }
};

// Why applying would be refused now.
struct RightsizingBlock {
  // Whether anything blocks is shown by Recommendation::Blocked being set, not by these texts
  // being filled, as both are written even when empty.
  std::string Code, Message;
  static constexpr std::string_view jsonName = "RightsizingBlock";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("code", &RightsizingBlock::Code), field("message", &RightsizingBlock::Message)};
  }
};

// Progress toward a first recommendation.
struct RightsizingCollecting {
  // Days counts toward RequiredDays and Sessions toward RequiredSessions: 3 of 7 days leaves 4 to
  // go. The required counts start at 0, so test them before dividing to show a percentage.
  int Days = 0, RequiredDays = 0, Sessions = 0, RequiredSessions = 0, WindowDays = 0;
  static constexpr std::string_view jsonName = "RightsizingCollecting";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RightsizingCollecting;
    return std::tuple{field("days", &C::Days), field("required_days", &C::RequiredDays),
                      field("sessions", &C::Sessions), field("required_sessions", &C::RequiredSessions),
                      field("window_days", &C::WindowDays)};
  }
};

// One recommendation with its sizes, the evidence behind it and its state. The same record is used
// in the organisation's list, in a project's view and in the answers to apply and dismiss, so a
// changed member affects all four.
struct Recommendation {
  std::string ID;
  std::string ProjectID;
  // Absent when the answer embeds no project; use ProjectName() for display, as it covers that
  // case and falls back to ProjectID.
  std::optional<RightsizingProject> Project;
  std::string RegionID;
  // Status and Direction are plain text rather than enums, so a value unknown to this client still
  // decodes; code that branches on them needs a default case.
  std::string Status;
  std::string Direction;
  // Compare with Recommended for the change in size: 1000 millicores now and 400 recommended is
  // 600 less.
  RightsizingSize Current;
  RightsizingSize Recommended;
  RightsizingChanges Changes;
  std::optional<std::vector<std::string>> Reasons;  // absent when the member is missing or null
  RightsizingEvidence Evidence;
  RightsizingFreed Freed;
  // Savings and Blocked are optional records and are left out when absent. A recommendation
  // without Blocked carries no reason for refusal.
  std::optional<RightsizingSavings> Savings;
  std::optional<RightsizingBlock> Blocked;
  // This and the next two members are times kept as text; empty means the answer gave none, and an
  // empty one is not written.
  std::string ComputedAt;
  std::string SnoozedUntil;
  std::string DecidedAt;
  std::string AppliedVersionID;

  // The embedded project's name when it has one, else ProjectID.
  std::string ProjectName() const;

  static constexpr std::string_view jsonName = "Recommendation";
  // The reasons entry has no kOmitEmpty, unlike the other optional members here, so absent reasons
  // are written as null while an empty list stays a list.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Recommendation;
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID),
                      field("project", &C::Project, kOmitEmpty),
                      field("region_id", &C::RegionID, kOmitEmpty),
                      field("status", &C::Status),
                      field("direction", &C::Direction),
                      field("current", &C::Current),
                      field("recommended", &C::Recommended),
                      field("changes", &C::Changes),
                      field("reasons", &C::Reasons),
                      field("evidence", &C::Evidence),
                      field("freed", &C::Freed),
                      field("savings", &C::Savings, kOmitEmpty),
                      field("blocked", &C::Blocked, kOmitEmpty),
                      field("computed_at", &C::ComputedAt, kOmitEmpty),
                      field("snoozed_until", &C::SnoozedUntil, kOmitEmpty),
                      field("decided_at", &C::DecidedAt, kOmitEmpty),
                      field("applied_version_id", &C::AppliedVersionID, kOmitEmpty)};
  }
};

// One project's rightsizing view: a recommendation, or the progress of collecting data for one.
struct ProjectRightsizing {
  // Status is written in every case, Reason only when it has text.
  std::string Status;
  std::string Reason;
  // Nothing in the type ties Data and Collecting together: both, one or neither may be set, so
  // check the one you need before using it.
  std::optional<Recommendation> Data;
  std::optional<RightsizingCollecting> Collecting;
  bool PendingDeploy = false;
  static constexpr std::string_view jsonName = "ProjectRightsizing";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ProjectRightsizing;
    return std::tuple{field("status", &C::Status), field("reason", &C::Reason, kOmitEmpty),
                      field("data", &C::Data, kOmitEmpty), field("collecting", &C::Collecting, kOmitEmpty),
                      field("pending_deploy", &C::PendingDeploy)};
  }
};

// Totals for the list, taken from the answer and not added up from its recommendations, so
// filtering the list on the client leaves them unchanged.
struct RightsizingSummary {
  int Count = 0;
  // Optional like the monthly amount of a single recommendation: absent means that no total was
  // given, not a total of 0.
  std::optional<FlexFloat> MonthlySavings;
  std::string Currency;
  int FreedMemoryMB = 0;
  int FreedCPUM = 0;
  static constexpr std::string_view jsonName = "RightsizingSummary";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RightsizingSummary;
    return std::tuple{field("count", &C::Count), field("monthly_savings", &C::MonthlySavings, kOmitEmpty),
                      field("currency", &C::Currency, kOmitEmpty), field("freed_memory_mb", &C::FreedMemoryMB),
                      field("freed_cpu_m", &C::FreedCPUM)};
  }
};

// The organisation's open recommendations.
struct RightsizingList {
  // Data and Summary are both top-level members of the answer, which is why this struct is decoded
  // directly and not as the content of a data member.
  std::vector<Recommendation> Data;
  RightsizingSummary Summary;
  static constexpr std::string_view jsonName = "RightsizingList";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &RightsizingList::Data), field("summary", &RightsizingList::Summary)};
  }
};

// Names the version that applying a recommendation produced. All three members are written even
// when empty or 0.
struct RightsizingVersion {
  std::string ID;
  int Number = 0;
  std::string Label;
  static constexpr std::string_view jsonName = "RightsizingVersion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RightsizingVersion;
    return std::tuple{field("id", &C::ID), field("number", &C::Number), field("label", &C::Label)};
  }
};

// The result of applying a recommendation: the new version, and whether it still has to be deployed.
struct RightsizingApplied {
  // Not optional, unlike the Data of ProjectRightsizing: when there is no recommendation to apply,
  // the call gives ErrNoRecommendation instead of this struct.
  Recommendation Data;
  RightsizingVersion Version;
  // Starts as false, so an answer that does not give the member reads as if no deploy were needed.
  bool DeployRequired = false;
  std::string Message;
  static constexpr std::string_view jsonName = "RightsizingApplied";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RightsizingApplied;
    return std::tuple{field("data", &C::Data), field("version", &C::Version),
                      field("deploy_required", &C::DeployRequired), field("message", &C::Message)};
  }
};

// GET /rightsizing. A 404 is ErrNotSupported.
base::Result<RightsizingList> Rightsizing(const Client& c, const base::Context& ctx);
// GET /projects/{project}/rightsizing (project escaped). A 404 is ErrNotSupported.
base::Result<ProjectRightsizing> GetProjectRightsizing(const Client& c, const base::Context& ctx,
                                                       std::string_view project);
// POST /projects/{project}/rightsizing/apply, sent once. A 404 with code "rightsizing_none" is
// ErrNoRecommendation, any other 404 ErrNotSupported.
base::Result<RightsizingApplied> ApplyRightsizing(const Client& c, const base::Context& ctx, std::string_view project);
// POST /projects/{project}/rightsizing/dismiss with {"snooze_days": n} when n > 0, else {}; the
// answer's data. Errors as ApplyRightsizing.
base::Result<Recommendation> DismissRightsizing(const Client& c, const base::Context& ctx, std::string_view project,
                                                int snoozeDays);

// The error mapping of apply and dismiss (see ApplyRightsizing); other errors pass unchanged.
base::Error rightsizingNotFound(base::Error err);

}  // namespace zerv
