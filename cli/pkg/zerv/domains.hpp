// Custom domains of a project or one of its environments: list, add, verify, change the TLS mode,
// remove, and find a domain by ID or host name.
#pragma once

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

// One DNS record.
struct DNSRecord {
  std::string Type;  // e.g. TXT
  std::string Name;
  std::string Value;
  friend bool operator==(const DNSRecord&, const DNSRecord&) = default;
  static constexpr std::string_view jsonName = "DNSRecord";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("type", &DNSRecord::Type), field("name", &DNSRecord::Name, base::json::kOmitEmpty),
                      field("value", &DNSRecord::Value)};
  }
};

// One custom domain.
struct Domain {
  std::string ID;
  std::string ProjectID;
  std::string Host;  // the host name (JSON member "domain")
  std::string Status;  // pending, verified, active or error
  std::string StatusMessage;
  std::string TLSMode;  // none, cert-manager or custom
  std::string TLSExpiresAt;
  std::string HTTPSCertificate;
  std::string TLSNote;
  std::string URL;
  DNSRecord Verification;  // the ownership record to publish
  std::vector<DNSRecord> DNSTargets;
  std::string CreatedAt;
  std::string UpdatedAt;

  static constexpr std::string_view jsonName = "Domain";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = zerv::Domain;
    return std::tuple{field("id", &C::ID),
                      field("project_id", &C::ProjectID),
                      field("domain", &C::Host),
                      field("status", &C::Status),
                      field("status_message", &C::StatusMessage, kOmitEmpty),
                      field("tls_mode", &C::TLSMode),
                      field("tls_expires_at", &C::TLSExpiresAt, kOmitEmpty),
                      field("https_certificate", &C::HTTPSCertificate, kOmitEmpty),
                      field("tls_note", &C::TLSNote, kOmitEmpty),
                      field("url", &C::URL),
                      field("verification", &C::Verification),
                      field("dns_targets", &C::DNSTargets, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

// Certificate issuing for custom domains.
struct CertManagerDomains {
  bool Available = false;
  std::string Status, Issuer, Kind, Reason;
  bool CA = false;
  std::string DefaultMode;
  static constexpr std::string_view jsonName = "CertManagerDomains";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = CertManagerDomains;
    return std::tuple{field("available", &C::Available),          field("status", &C::Status, kOmitEmpty),
                      field("issuer", &C::Issuer, kOmitEmpty),    field("kind", &C::Kind, kOmitEmpty),
                      field("reason", &C::Reason, kOmitEmpty),    field("ca", &C::CA),
                      field("default_mode", &C::DefaultMode, kOmitEmpty)};
  }
};

// The meta part of a domain list answer.
struct DomainsMeta {
  bool Eligible = false;
  std::string Reason;
  std::string CertManagerIssuer;
  std::string DefaultHost;
  std::vector<DNSRecord> DNSTargets;
  std::optional<CertManagerDomains> CertManager;
  static constexpr std::string_view jsonName = "DomainsMeta";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = DomainsMeta;
    return std::tuple{field("eligible", &C::Eligible),
                      field("reason", &C::Reason, kOmitEmpty),
                      field("cert_manager_issuer", &C::CertManagerIssuer, kOmitEmpty),
                      field("default_host", &C::DefaultHost, kOmitEmpty),
                      field("dns_targets", &C::DNSTargets, kOmitEmpty),
                      field("cert_manager", &C::CertManager, kOmitEmpty)};
  }
};

struct DomainList {
  std::vector<zerv::Domain> Domains;
  DomainsMeta Meta;
};

// A verification the API refused, with the domain as re-read after the refusal.
class DomainVerifyError : public base::ErrorValue {
 public:
  DomainVerifyError(zerv::Domain d, std::string msg) : Domain(std::move(d)), Message(std::move(msg)) {}
  zerv::Domain Domain;
  std::string Message;  // the API's message
  // "domain HOST is not verified: MESSAGE"
  std::string message() const override;
};

// A domain result that may come with an error (a refused verification returns both).
struct DomainVerify {
  std::optional<zerv::Domain> domain;
  base::Error err;
};

// GET /projects/{project}/domains[?environment=...].
base::Result<DomainList> ListEnvironmentDomains(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                std::string_view environment);
base::Result<DomainList> ListDomains(const Client& c, const base::Context& ctx, std::string_view projectID);
// POST /projects/{project}/domains.
base::Result<zerv::Domain> AddEnvironmentDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                std::string_view environment, std::string_view host);
base::Result<zerv::Domain> AddDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view host);
// POST /projects/{project}/domains/{domain}/verify; a 422 re-reads the domain and returns it with a
// DomainVerifyError.
DomainVerify VerifyEnvironmentDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view environment, std::string_view domainID);
DomainVerify VerifyDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                          std::string_view domainID);
// PUT /projects/{project}/domains/{domain}/tls; certificate and key are sent only for mode "custom".
base::Result<zerv::Domain> SetDomainTLS(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view domainID, std::string_view mode,
                                        std::string_view certificate, std::string_view privateKey);
// DELETE /projects/{project}/domains/{domain}.
base::Error DeleteDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                         std::string_view domainID);
// The listed domain with exactly this ID; NotFoundError "domain" otherwise.
base::Result<zerv::Domain> GetEnvironmentDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                std::string_view environment, std::string_view domainID);
base::Result<zerv::Domain> GetDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view domainID);
// The listed domain whose ID equals the trimmed reference as written, else whose host name equals it
// in any case and without one trailing dot; NotFoundError "domain" (the lower-cased, dot-less
// reference) otherwise.
base::Result<zerv::Domain> FindEnvironmentDomain(const Client& c, const base::Context& ctx,
                                                 std::string_view projectID, std::string_view environment,
                                                 std::string_view ref);
base::Result<zerv::Domain> FindDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view ref);

}  // namespace zerv
