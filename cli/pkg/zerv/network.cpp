/*
 * Reads and changes a project's network settings and its list of allowed callers over the client.
 * Each call checks the IDs that go into the path, builds the request, and unwraps the answer from
 * its data envelope, except for the removal, which returns only an error. A failed check returns
 * before anything is sent, and request errors are passed on as they are.
 */
#include "cli/pkg/zerv/network.hpp"

#include "cli/pkg/zerv/answer.hpp"

namespace zerv {
namespace {

struct setBody {
  std::string access_mode;
  // Unset means the member is left out of the body, which is how the modes without ranges are
  // sent.
  std::optional<std::vector<std::string>> allowed_cidrs;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("access_mode", &setBody::access_mode),
                      field("allowed_cidrs", &setBody::allowed_cidrs, base::json::kOmitEmpty)};
  }
};

struct callerBody {
  std::string caller;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("caller", &callerBody::caller)}; }
};

// Inserts the project ID as it stands, so checkPathID must have accepted it first.
std::string networkPath(std::string_view projectID) { return "/projects/" + std::string(projectID) + "/network"; }

}  // namespace

base::Result<Network> GetNetwork(const Client& c, const base::Context& ctx, std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  detail::dataOf<Network> answer;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = networkPath(projectID)}, answer)) {
    return base::fail(err);
  }
  return std::move(answer.data);
}

base::Result<Network> SetNetwork(const Client& c, const base::Context& ctx, std::string_view projectID,
                                 std::string_view mode, const std::vector<std::string>& allowedCIDRs) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  setBody body{.access_mode = std::string(mode), .allowed_cidrs = std::nullopt};
  // The comparison is exact and minds case: "Allowlist" sends the mode alone and drops the given
  // ranges without an error.
  if (mode == "allowlist") body.allowed_cidrs = allowedCIDRs;
  request req{.Method = "PUT", .Path = networkPath(projectID)};
  req.Body = jsonBody(body);
  detail::dataOf<Network> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<NetworkCaller> AddNetworkCaller(const Client& c, const base::Context& ctx, std::string_view projectID,
                                             std::string_view caller) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "POST", .Path = networkPath(projectID) + "/callers"};
  // The caller travels in the body here, so it needs neither the segment check nor the escaping
  // that the removal applies.
  req.Body = jsonBody(callerBody{std::string(caller)});
  detail::dataOf<NetworkCaller> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Error RemoveNetworkCaller(const Client& c, const base::Context& ctx, std::string_view projectID,
                                std::string_view caller) {
  if (auto err = checkPathID("project ID", projectID)) return err;
  // The caller becomes one path segment: it is checked first and then escaped, so a b/c ends the
  // path as a%20b%2Fc.
  if (auto err = checkSegmentID("caller", caller)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = networkPath(projectID) + "/callers/" + seg(caller)});
}

}  // namespace zerv
