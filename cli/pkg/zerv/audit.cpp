/*
 * Turns audit-log calls into HTTP requests through the client's do_ and decodes the answers.
 * Listing and export share AuditFilter::values() for their query, with the export dropping the
 * page size. Listing is the one call that reads its answer in two passes, first events and paging,
 * then the export flags in "meta". Failures come back as the error of the result, or directly from
 * the export, which writes into the caller's Download.
 */
#include "cli/pkg/zerv/audit.hpp"

#include "cli/pkg/zerv/answer.hpp"

namespace zerv {
namespace {

// The export's query: the listing's without the page size.
base::Query exportQuery(const AuditFilter& filter, std::string_view format) {
  AuditFilter f = filter;
  // values() leaves out per_page unless it is above 0, so zeroing the copy removes it; the
  // caller's filter stays as it was.
  f.PerPage = 0;
  base::Query q = f.values();
  if (!format.empty()) q.set("format", std::string(format));
  return q;
}

struct auditMeta {
  bool can_export = false;
  std::string scope;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("can_export", &auditMeta::can_export), field("scope", &auditMeta::scope)};
  }
};

struct auditMetaAnswer {
  std::optional<auditMeta> meta;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("meta", &auditMetaAnswer::meta)}; }
};

struct retentionBody {
  int retention_days = 0;
  // The field has no kOmitEmpty, so a retention of 0 is still written to the body.
  static constexpr auto jsonFields() { return std::tuple{base::json::field("retention_days", &retentionBody::retention_days)}; }
};

}  // namespace

base::Query AuditFilter::values() const {
  base::Query q;
  auto put = [&q](const char* name, const std::string& v) {
    // An empty text counts as not given, so a filter cannot ask for an empty value.
    if (!v.empty()) q.set(name, v);
  };
  put("actor", Actor);
  put("action", Action);
  put("target_type", TargetType);
  put("target_id", TargetID);
  put("target", Target);
  put("result", Result);
  put("from", From);
  put("to", To);
  put("request_id", RequestID);
  put("q", Query);
  put("tenant_id", TenantID);
  if (PerPage > 0) q.set("per_page", std::to_string(PerPage));
  return q;
}

base::Result<AuditPage> ListAuditEvents(const Client& c, const base::Context& ctx, const AuditFilter& filter) {
  request req{.Method = "GET", .Path = "/audit-events", .Query = filter.values()};
  Json raw;  // an answer that is not JSON fails in do_
  if (auto err = c.do_(ctx, std::move(req), raw)) return base::fail(err);
  AuditPage out;
  // A JSON null answer is an empty page, not an error.
  if (raw.is_null()) return out;
  // decodeList takes text, so the parsed answer is written out again for it.
  std::string text = base::json::dump(raw);
  if (auto err = decodeList(text, out.Events, &out.Page)) return base::fail(err);
  // A bare array has no "meta", so the flags keep their defaults.
  if (raw.is_object()) {
    auditMetaAnswer meta;
    // decodeInto returns an error, so the negation means success. Decoding into a separate struct
    // keeps a half-read meta out of the page: with can_export "yes" and scope "org", neither is
    // copied and the listing still succeeds.
    if (!base::json::decodeInto(raw, meta) && meta.meta) {
      out.CanExport = meta.meta->can_export;
      out.Scope = meta.meta->scope;
    }
  }
  return out;
}

base::Result<AuditEvent> GetAuditEvent(const Client& c, const base::Context& ctx, std::string_view eventID) {
  // The ID becomes a path segment, so it is checked before a request is made and escaped by seg()
  // after that.
  if (auto err = checkSegmentID("audit event ID", eventID)) return base::fail(err);
  detail::dataOf<AuditEvent> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/audit-events/" + seg(eventID)}, answer)) {
    return base::fail(err);
  }
  return std::move(answer.data);
}

base::Error ExportAuditEvents(const Client& c, const base::Context& ctx, const AuditFilter& filter,
                              std::string_view format, Download& target) {
  request req{.Method = "GET", .Path = "/audit-events/export", .Query = exportQuery(filter, format)};
  req.Accept = "text/csv, application/json";
  return c.do_(ctx, std::move(req), target);
}

base::Result<AuditSettings> GetAuditSettings(const Client& c, const base::Context& ctx) {
  AuditSettings out;
  // The settings are decoded from the top level of the answer, not from a "data" member as a
  // single event is.
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/audit-settings"}, out)) return base::fail(err);
  return out;
}

base::Result<AuditSettings> SetAuditRetention(const Client& c, const base::Context& ctx, int days) {
  request req{.Method = "PUT", .Path = "/audit-settings"};
  req.Body = jsonBody(retentionBody{days});
  AuditSettings out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

}  // namespace zerv
