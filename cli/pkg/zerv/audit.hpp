// The organisation's audit log: filtered, paged listing, one event, the streamed export and the
// retention setting.
#pragma once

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

namespace zerv {

// What a listing or an export selects; texts are passed to the API unchanged (From and To are
// whatever time text the caller gives). Never sent as JSON.
struct AuditFilter {
  std::string Actor;
  std::string Action;
  std::string TargetType;
  std::string TargetID;
  std::string Target;
  std::string Result;
  std::string From;
  std::string To;
  std::string RequestID;
  std::string Query;
  std::string TenantID;
  int PerPage = 0;

  // The listing's query: each non-empty text, and per_page when above 0.
  base::Query values() const;
};

struct AuditImpersonator {
  FlexID ID;
  std::string Name;
  static constexpr std::string_view jsonName = "AuditImpersonator";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &AuditImpersonator::ID), field("name", &AuditImpersonator::Name)};
  }
};

struct AuditActor {
  std::string Type;
  FlexID ID;
  std::string Name;
  std::string Email;
  std::string AuthMethod;
  std::optional<AuditImpersonator> Impersonator;

  static constexpr std::string_view jsonName = "AuditActor";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AuditActor;
    return std::tuple{field("type", &C::Type),
                      field("id", &C::ID, kOmitEmpty),
                      field("name", &C::Name, kOmitEmpty),
                      field("email", &C::Email, kOmitEmpty),
                      field("auth_method", &C::AuthMethod, kOmitEmpty),
                      field("impersonator", &C::Impersonator, kOmitEmpty)};
  }
};

struct AuditTarget {
  std::string Type;
  FlexID ID;
  std::string Name;

  static constexpr std::string_view jsonName = "AuditTarget";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("type", &AuditTarget::Type), field("id", &AuditTarget::ID, kOmitEmpty),
                      field("name", &AuditTarget::Name, kOmitEmpty)};
  }
};

struct AuditEvent {
  std::string ID;
  std::string OccurredAt;
  std::string TenantID;
  AuditActor Actor;
  std::string Action;
  std::string Result;
  std::optional<AuditTarget> Target;
  std::string IPAddress;
  std::string UserAgent;
  std::string RequestID;
  std::string HTTPMethod;
  std::string Route;
  int StatusCode = 0;
  Json Metadata;  // kept as received

  static constexpr std::string_view jsonName = "AuditEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = AuditEvent;
    return std::tuple{field("id", &C::ID),
                      field("occurred_at", &C::OccurredAt),
                      field("tenant_id", &C::TenantID, kOmitEmpty),
                      field("actor", &C::Actor),
                      field("action", &C::Action),
                      field("result", &C::Result),
                      field("target", &C::Target, kOmitEmpty),
                      field("ip_address", &C::IPAddress, kOmitEmpty),
                      field("user_agent", &C::UserAgent, kOmitEmpty),
                      field("request_id", &C::RequestID, kOmitEmpty),
                      field("http_method", &C::HTTPMethod, kOmitEmpty),
                      field("route", &C::Route, kOmitEmpty),
                      field("status_code", &C::StatusCode, kOmitEmpty),
                      field("metadata", &C::Metadata, kOmitEmpty)};
  }
};

// One page of the audit log.
struct AuditPage {
  std::vector<AuditEvent> Events;  // never absent
  zerv::Page Page;
  bool CanExport = false;  // the caller may export
  std::string Scope;

  static constexpr std::string_view jsonName = "AuditPage";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = AuditPage;
    return std::tuple{field("events", &C::Events), field("page", &C::Page), field("can_export", &C::CanExport),
                      field("scope", &C::Scope, base::json::kOmitEmpty)};
  }
};

// The audit log's settings (read from the whole answer).
struct AuditSettings {
  int RetentionDays = 0;
  int MaxDays = 0;  // the longest retention allowed
  bool ForwardEnabled = false;
  bool CanUpdate = false;

  static constexpr std::string_view jsonName = "AuditSettings";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = AuditSettings;
    return std::tuple{field("retention_days", &C::RetentionDays), field("max_days", &C::MaxDays),
                      field("forward_enabled", &C::ForwardEnabled), field("can_update", &C::CanUpdate)};
  }
};

// GET /audit-events with the filter's query; the paging from `meta` (or the top level), and whether
// the caller may export from meta's can_export and scope.
base::Result<AuditPage> ListAuditEvents(const Client& c, const base::Context& ctx, const AuditFilter& filter);
// GET /audit-events/{id}.
base::Result<AuditEvent> GetAuditEvent(const Client& c, const base::Context& ctx, std::string_view eventID);
// GET /audit-events/export with the filter's query (without per_page) and the format when given; the
// body is streamed into the target.
base::Error ExportAuditEvents(const Client& c, const base::Context& ctx, const AuditFilter& filter,
                              std::string_view format, Download& target);
// GET /audit-settings.
base::Result<AuditSettings> GetAuditSettings(const Client& c, const base::Context& ctx);
// PUT /audit-settings with {"retention_days": days} (0 included).
base::Result<AuditSettings> SetAuditRetention(const Client& c, const base::Context& ctx, int days);

}  // namespace zerv
