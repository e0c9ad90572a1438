/*
 * Turns each domain operation into a request on the project's /domains path and decodes the JSON
 * answer. Project and domain IDs pass checkPathID before they become part of a path, so a bad ID
 * costs no request. ListDomains, AddDomain, VerifyDomain, GetDomain and FindDomain forward an
 * empty environment, which leaves it out of the query or body and keeps errors unscoped. Lookups
 * have no request of their own: they fetch the list and search it here, and a refused verification
 * uses the same lookup to report the domain's current state.
 */
#include "cli/pkg/zerv/domains.hpp"

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/environments.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// Receives the list answer in its wire shape, data beside meta; ListEnvironmentDomains then moves
// both halves into DomainList, which has no JSON mapping of its own.
struct domainListAnswer {
  std::vector<zerv::Domain> data;
  DomainsMeta meta;
  static constexpr std::string_view jsonName = "domain list";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &domainListAnswer::data), field("meta", &domainListAnswer::meta)};
  }
};

// An empty environment is dropped by kOmitEmpty, so adding to the project itself sends
// {"domain":"new.example"}, while adding to qa sends the environment member too.
struct addBody {
  std::string domain;
  std::string environment;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("domain", &addBody::domain), field("environment", &addBody::environment, base::json::kOmitEmpty)};
  }
};

// The optionals separate "not sent" from "sent empty": an unset one is omitted, while one holding
// an empty string still goes out as "certificate":"".
struct tlsBody {
  std::string mode;
  std::optional<std::string> certificate;
  std::optional<std::string> privateKey;
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("mode", &tlsBody::mode), field("certificate", &tlsBody::certificate, kOmitEmpty),
                      field("privateKey", &tlsBody::privateKey, kOmitEmpty)};
  }
};

// Inserts the project ID as given, with no escaping, so callers run checkPathID first.
std::string domainsPath(std::string_view projectID) { return "/projects/" + std::string(projectID) + "/domains"; }

// Needed wherever the domain ID ends up in the path. When both IDs are bad, the project ID is the
// one reported.
base::Error checkIDs(std::string_view projectID, std::string_view domainID) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  return checkPathID("domain ID", domainID);
}

// Uses environmentErr only when the caller named an environment. A 404 with code
// environment_not_found then reads: environment "qa" not found. A project-wide call keeps the
// API's own error.
base::Error scoped(base::Error err, std::string_view environment) {
  return environment.empty() ? err : environmentErr(err, environment);
}

}  // namespace

std::string DomainVerifyError::message() const {
  return "domain " + Domain.Host + " is not verified: " + Message;
}

base::Result<DomainList> ListEnvironmentDomains(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                std::string_view environment) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "GET", .Path = domainsPath(projectID)};
  if (!environment.empty()) req.Query.set("environment", std::string(environment));
  domainListAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(scoped(err, environment));
  return DomainList{std::move(answer.data), std::move(answer.meta)};
}

base::Result<DomainList> ListDomains(const Client& c, const base::Context& ctx, std::string_view projectID) {
  return ListEnvironmentDomains(c, ctx, projectID, "");
}

base::Result<zerv::Domain> AddEnvironmentDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                std::string_view environment, std::string_view host) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "POST", .Path = domainsPath(projectID)};
  req.Body = jsonBody(addBody{std::string(host), std::string(environment)});
  detail::dataOf<zerv::Domain> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(scoped(err, environment));
  // answer.data is a member, not a local variable, so a plain return would copy it.
  return std::move(answer.data);
}

base::Result<zerv::Domain> AddDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view host) {
  return AddEnvironmentDomain(c, ctx, projectID, "", host);
}

// The environment plays no part in the verify request; it only selects the list searched by the
// re-read. Success gives a domain and no error, a 422 with a successful re-read gives both, and
// other failures give an error alone.
DomainVerify VerifyEnvironmentDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view environment, std::string_view domainID) {
  if (auto err = checkIDs(projectID, domainID)) return {std::nullopt, err};
  request req{.Method = "POST", .Path = domainsPath(projectID) + "/" + std::string(domainID) + "/verify"};
  detail::dataOf<zerv::Domain> answer;
  auto err = c.do_(ctx, std::move(req), answer);
  if (!err) return {std::move(answer.data), {}};
  // Failures other than a 422, such as a 403 or an error with no APIError in its chain, go back
  // unchanged and trigger no second request.
  const auto* api = base::as<APIError>(err);
  if (!api || !statusIs(err, 422)) return {std::nullopt, err};
  // Find the 422 itself: the first APIError of the chain may carry another status.
  const APIError* refused = nullptr;
  // The visitor reports true once it holds a match. refused points into the chain owned by err, so
  // err must stay alive until the message has been copied below.
  base::walk(err, [&](const base::ErrorValue& v) {
    const auto* a = dynamic_cast<const APIError*>(&v);
    if (a && a->StatusCode == 422) refused = a;
    return refused != nullptr;
  });
  auto reread = GetEnvironmentDomain(c, ctx, projectID, environment, domainID);
  // If the re-read fails, its own error is dropped and the caller gets the original 422, not a
  // DomainVerifyError.
  if (!reread) return {std::nullopt, err};
  std::string message = refused ? refused->Message : api->Message;
  // The error takes its copy of the domain before the next line moves it out. In the other order
  // the error would hold a moved-from Domain, and message() needs its Host.
  auto verifyErr = base::Error::make<DomainVerifyError>(*reread, std::move(message));
  return {std::move(*reread), verifyErr};
}

DomainVerify VerifyDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                          std::string_view domainID) {
  return VerifyEnvironmentDomain(c, ctx, projectID, "", domainID);
}

base::Result<zerv::Domain> SetDomainTLS(const Client& c, const base::Context& ctx, std::string_view projectID,
                                        std::string_view domainID, std::string_view mode,
                                        std::string_view certificate, std::string_view privateKey) {
  if (auto err = checkIDs(projectID, domainID)) return base::fail(err);
  tlsBody body;
  body.mode = std::string(mode);
  // For custom, both members are set even when the arguments are empty, so they are sent as empty
  // strings rather than left out.
  if (mode == "custom") {
    body.certificate = std::string(certificate);
    body.privateKey = std::string(privateKey);
  }
  request req{.Method = "PUT", .Path = domainsPath(projectID) + "/" + std::string(domainID) + "/tls"};
  req.Body = jsonBody(body);
  detail::dataOf<zerv::Domain> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Error DeleteDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                         std::string_view domainID) {
  // Checked before the path is built: an ID such as ../p2 ends here without a request.
  if (auto err = checkIDs(projectID, domainID)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = domainsPath(projectID) + "/" + std::string(domainID)});
}

// Costs one list request. An ID that is absent from the list for this environment counts as not
// found.
base::Result<zerv::Domain> GetEnvironmentDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                                std::string_view environment, std::string_view domainID) {
  auto list = ListEnvironmentDomains(c, ctx, projectID, environment);
  if (!list) return base::fail(list.error());
  for (auto& d : list->Domains) {
    // Compared byte for byte, so dom2 does not match DOM2. The list is local, so the match can be
    // moved out of it.
    if (d.ID == domainID) return std::move(d);
  }
  return base::fail(notFound("domain", std::string(domainID)));
}

base::Result<zerv::Domain> GetDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view domainID) {
  return GetEnvironmentDomain(c, ctx, projectID, "", domainID);
}

base::Result<zerv::Domain> FindEnvironmentDomain(const Client& c, const base::Context& ctx,
                                                 std::string_view projectID, std::string_view environment,
                                                 std::string_view reference) {
  auto list = ListEnvironmentDomains(c, ctx, projectID, environment);
  if (!list) return base::fail(list.error());
  // IDs are compared as written (the platform's IDs hold capitals); only a host name is folded.
  const std::string id = trimSpace(reference);
  // Trimming came first, so a trailing dot really is the last character: "  SHOP.Example.COM. "
  // gives "shop.example.com". At most one dot goes: "two.example.com.." becomes
  // "two.example.com.". The empty check guards back(), which is undefined on an empty string.
  std::string host = toLower(id);
  if (!host.empty() && host.back() == '.') host.pop_back();
  // IDs are searched first, so an exact ID settles the reference even if a host reads the same.
  const auto byID = Lookup<zerv::Domain>().exact({&zerv::Domain::ID}).in(list->Domains, id);
  if (byID.found != nullptr) return *byID.found;
  const auto named = Lookup<zerv::Domain>().folded({&zerv::Domain::Host}).in(list->Domains, host);
  if (named.found != nullptr) return *named.found;
  // Hosts that differ only in case, such as Shop.example.com and shop.example.com, leave no single
  // match, even if the reference is spelled exactly like one of them. The error lists the
  // candidates with their IDs instead of picking one.
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference(
        "domain", "domains", id, named, candidatesOf(named.several, &zerv::Domain::Host, &zerv::Domain::ID),
        "use the ID")));
  }
  return base::fail(notFound("domain", host));
}

base::Result<zerv::Domain> FindDomain(const Client& c, const base::Context& ctx, std::string_view projectID,
                                      std::string_view ref) {
  return FindEnvironmentDomain(c, ctx, projectID, "", ref);
}

}  // namespace zerv
