// The domains area of the fake platform: a project's custom domains with their verification and TLS.
//
// Records:
//   domains[project][id]  the domain as the API answers it; new ones take the platform's ULID-like IDs (in
//                         capitals) and are spelled as a platform may spell them (the project ID in
//                         capitals, the host with a capital first letter)
//   domains_meta          {"refusals": n} verifications to refuse before the next succeeds,
//                         {"add_error": "..."} a message to refuse every new domain with (409)
#include <cctype>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

json& domainsOf(P& p, const std::string& project) {
  json& d = p.area("domains")[project];
  if (!d.is_object()) d = json::object();
  return d;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void installDomains(P& platform) {
  platform.route("GET", "/api/projects/*/domains", [](P& p, const RecordedRequest& r) {
    json list = json::array();
    for (auto& [id, d] : domainsOf(p, P::segment(r, 2)).items()) list.push_back(d);
    return Reply::json(200, json{{"data", list}, {"meta", {{"eligible", true}}}}.dump());
  });
  platform.route("POST", "/api/projects/*/domains", [](P& p, const RecordedRequest& r) {
    json& meta = p.area("domains_meta");
    if (std::string e = meta.value("add_error", ""); !e.empty()) return P::error(409, e);
    const std::string project = P::segment(r, 2);
    std::string host = P::body(r).value("domain", "");
    if (host.empty()) return P::error(422, "domain is required");
    std::string id = p.newID();
    std::string spelled = host;
    spelled[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(spelled[0])));
    json d = {{"id", id},
              {"project_id", upper(project)},
              {"domain", spelled},
              {"status", "pending"},
              {"tls_mode", "none"},
              {"url", "https://" + host},
              {"verification", {{"type", "TXT"}, {"name", "_zerv." + host}, {"value", "tok-" + id}}},
              {"dns_targets", {{{"type", "CNAME"}, {"name", host}, {"value", "edge.example.net"}}}}};
    domainsOf(p, project)[id] = d;
    return P::data(d, 201);
  });
  platform.route("POST", "/api/projects/*/domains/*/verify", [](P& p, const RecordedRequest& r) {
    json& all = domainsOf(p, P::segment(r, 2));
    std::string id = P::segment(r, 4);
    if (!all.contains(id)) return P::error(404, "domain not found");
    json& meta = p.area("domains_meta");
    if (int left = meta.value("refusals", 0); left > 0) {
      meta["refusals"] = left - 1;
      return P::error(422, "TXT record not found");
    }
    all[id]["status"] = "verified";
    return Reply::json(200, json{{"message", "verified"}, {"data", all[id]}}.dump());
  });
  platform.route("PUT", "/api/projects/*/domains/*/tls", [](P& p, const RecordedRequest& r) {
    json& all = domainsOf(p, P::segment(r, 2));
    std::string id = P::segment(r, 4);
    if (!all.contains(id)) return P::error(404, "domain not found");
    all[id]["tls_mode"] = P::body(r).value("mode", "none");
    return P::data(all[id]);
  });
  platform.route("DELETE", "/api/projects/*/domains/*", [](P& p, const RecordedRequest& r) {
    domainsOf(p, P::segment(r, 2)).erase(P::segment(r, 4));
    return P::noContent();
  });
}

const bool registered = registerFakeArea("domains", installDomains);

}  // namespace
}  // namespace zervtest
