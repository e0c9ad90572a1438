/*
 * Sends Knative actions for a region, reads facts about its cluster and polls its detail until a
 * status settles. Actions go through action() and reads through regionRead(); both build the path
 * with regionPath and return its error before anything is sent. waitRegion is the general polling
 * loop, and WaitKnative runs it with a pick function that takes one component's status out of the
 * detail.
 */
#include "cli/pkg/zerv/regions_admin.hpp"

#include <algorithm>

#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/region_addons.hpp"

namespace zerv {
namespace {

// Used for the operator instead of KnativeInstallOptions, so that a Version set by the caller is
// not sent along.
struct namespaceOnly {
  std::string Namespace;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("namespace", &namespaceOnly::Namespace)}; }
};
// The field is written even when empty: an empty version sends {"version":""}.
struct versionBody {
  std::string version;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("version", &versionBody::version)}; }
};
// Built only when the flag is true. For false no body is sent, so the server never sees
// remove_traefik as false.
struct removeTraefikBody {
  bool remove_traefik = true;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("remove_traefik", &removeTraefikBody::remove_traefik)};
  }
};
struct nodesBody {
  std::vector<std::string> nodes;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("nodes", &nodesBody::nodes)}; }
};
struct existsAnswer {
  bool exists = false;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("exists", &existsAnswer::exists)}; }
};
// A null "versions" in the answer reads as an empty list.
struct versionsAnswer {
  std::vector<std::string> versions;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("versions", &versionsAnswer::versions)}; }
};
struct nodesAnswer {
  std::vector<RegionNode> nodes;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("nodes", &nodesAnswer::nodes)}; }
};

base::Error unknownComponent(std::string_view component) {
  return base::newError("unknown Knative component " + base::quote(component));
}

// A body of nullopt sends the POST without any body, which is distinct from sending an empty
// object.
base::Result<RegionOperation> action(const Client& c, const base::Context& ctx, std::string_view region,
                                     std::string_view suffix, std::optional<Json> body) {
  auto path = regionPath(region, suffix);
  if (!path) return base::fail(path.error());
  return regionOperation(c, ctx, "POST", *path, std::move(body));
}

// The caller sets method, query and body in req; Path is filled in here. T is decoded from the top
// level of the answer, not from a "data" member, so its fields must match the outer keys.
template <class T>
base::Result<T> regionRead(const Client& c, const base::Context& ctx, request req, std::string_view region,
                           std::string_view suffix) {
  auto path = regionPath(region, suffix);
  if (!path) return base::fail(path.error());
  req.Path = *path;
  // Starts from default values, which is what remains for an empty answer: no nodes, for example.
  T answer{};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return answer;
}

}  // namespace

base::Result<RegionOperation> InstallKnative(const Client& c, const base::Context& ctx, std::string_view region,
                                             std::string_view component, const KnativeInstallOptions& opts) {
  // opts is not used here: installing everything sends no namespace or version even when they are
  // set.
  if (component.empty() || component == "all") return action(c, ctx, region, "/install-knative", std::nullopt);
  if (component == "serving") {
    std::optional<Json> body;
    // Without either option no body is sent at all. With Version "1.14" alone the body is
    // {"version":"1.14"}, since empty members are left out.
    if (!opts.Namespace.empty() || !opts.Version.empty()) body = jsonBody(opts);
    return action(c, ctx, region, "/install-serving", std::move(body));
  }
  if (component == "operator") {
    std::optional<Json> body;
    if (!opts.Namespace.empty()) body = jsonBody(namespaceOnly{opts.Namespace});
    return action(c, ctx, region, "/install-operator", std::move(body));
  }
  // Names are compared with case, so "Serving" ends here and no request is made.
  return base::fail(unknownComponent(component));
}

base::Result<RegionOperation> UpgradeKnativeServing(const Client& c, const base::Context& ctx,
                                                    std::string_view region, std::string_view version) {
  return action(c, ctx, region, "/upgrade-serving", jsonBody(versionBody{std::string(version)}));
}

base::Result<RegionOperation> UninstallKnative(const Client& c, const base::Context& ctx, std::string_view region,
                                               std::string_view component, bool removeTraefik) {
  std::optional<Json> body;
  if (removeTraefik) body = jsonBody(removeTraefikBody{});
  if (component.empty() || component == "all") return action(c, ctx, region, "/uninstall-knative", std::move(body));
  if (component == "serving") return action(c, ctx, region, "/uninstall-serving", std::move(body));
  // removeTraefik has no effect for the operator; the body built above is dropped.
  if (component == "operator") return action(c, ctx, region, "/uninstall-operator", std::nullopt);
  return base::fail(unknownComponent(component));
}

base::Result<KnativeDetection> DetectKnative(const Client& c, const base::Context& ctx, std::string_view region) {
  return regionRead<KnativeDetection>(c, ctx, request{.Method = "POST"}, region, "/detect-components");
}

base::Result<bool> RegionNamespaceExists(const Client& c, const base::Context& ctx, std::string_view region,
                                         std::string_view name) {
  request req{.Method = "GET"};
  // The name is set even when empty, which sends "name=".
  req.Query.set("name", std::string(name));
  auto answer = regionRead<existsAnswer>(c, ctx, std::move(req), region, "/check-namespace");
  if (!answer) return base::fail(answer.error());
  return answer->exists;
}

base::Result<std::vector<std::string>> KnativeVersions(const Client& c, const base::Context& ctx,
                                                       std::string_view region) {
  auto answer = regionRead<versionsAnswer>(c, ctx, request{.Method = "GET"}, region, "/compatible-versions");
  if (!answer) return base::fail(answer.error());
  return std::move(answer->versions);
}

base::Result<std::vector<RegionNode>> RegionNodes(const Client& c, const base::Context& ctx,
                                                  std::string_view region) {
  auto answer = regionRead<nodesAnswer>(c, ctx, request{.Method = "GET"}, region, "/nodes");
  if (!answer) return base::fail(answer.error());
  return std::move(answer->nodes);
}

base::Result<RegionWorkers> SetRegionWorkers(const Client& c, const base::Context& ctx, std::string_view region,
                                             const std::vector<std::string>& nodes) {
  return regionRead<RegionWorkers>(c, ctx, request{.Method = "POST", .Body = jsonBody(nodesBody{nodes})}, region,
                                   "/workers");
}

KnativeComponentState knativeStatusOf(const RegionDetail& d, std::string_view component) {
  if (component == "operator") return {d.OperatorStatus, d.OperatorStatusMessage, "the Knative operator"};
  if (component == "serving") return {d.ServingStatus, d.ServingStatusMessage, "Knative Serving"};
  std::string description = component.empty() || component == "all" ? "Knative" : "";
  return {d.KnativeStatus, d.KnativeStatusMessage, std::move(description)};
}

// WaitKnative passes each picked status through this, so a detail without a status counts as
// settled and ends the wait.
std::string orNotInstalled(std::string status) { return status.empty() ? "not_installed" : status; }

RegionWait<RegionDetail> waitRegion(
    const Client& c, const base::Context& ctx, std::string_view region, std::string_view display,
    std::string_view description, const WaitOptions& options,
    const std::function<std::pair<std::string, std::string>(const RegionDetail&)>& pick,
    const std::vector<std::string>& waiting) {
  // Scope, reporter and pause must all use this copy with the defaults filled in, not the caller's
  // options.
  WaitOptions opts = options.withDefaults();
  const std::string label = std::string(description) + " of " + std::string(display);
  // The polls use the scope's context, so the timeout covers time spent in requests as well as in
  // pauses.
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  RegionWait<RegionDetail> out;
  for (;;) {
    auto d = GetRegionDetail(c, scope.ctx(), region);
    if (!d) {
      out.value.reset();  // a failed poll hands back no record, not the previous one
      // When the wait itself has ended, the poll fails as a consequence; the error then says that
      // the wait stopped and gives the last status, instead of passing on the request's error.
      out.err = scope.ended() ? scope.stopped(label, progress.last()) : d.error();
      return out;
    }
    // The pick has to run before the next line moves the detail away. It returns its own strings,
    // which stay valid afterwards.
    auto [status, message] = pick(*d);
    out.value = std::move(*d);
    if (std::find(waiting.begin(), waiting.end(), status) != waiting.end()) {
      progress.report(status);
      // A false result means that time ran out or the context ended during the pause. out.value
      // still holds the last polled record.
      if (!scope.pause(opts.Interval)) {
        out.err = scope.stopped(label, progress.last());
        return out;
      }
      continue;
    }
    // Reached only for a status outside `waiting`. Anything but "error" ends the wait as a
    // success, even a status unknown here, so a new transitional status must be added to the
    // caller's list. On "error" the record is returned beside the error.
    if (status == "error") {
      out.err = failed(std::string(description) + " of region", std::string(display), "error", lastLine(message));
    }
    return out;
  }
}

RegionWait<RegionDetail> WaitKnative(const Client& c, const base::Context& ctx, std::string_view region,
                                     std::string_view display, std::string_view component,
                                     const WaitOptions& opts) {
  std::string comp = component.empty() ? "all" : std::string(component);
  // The description depends only on the component, so an empty detail is enough to get it before
  // the first poll.
  std::string description = knativeStatusOf(RegionDetail{}, comp).description;
  return waitRegion(
      c, ctx, region, display, description, opts,
      [&comp](const RegionDetail& d) {
        auto s = knativeStatusOf(d, comp);
        return std::pair{orNotInstalled(std::move(s.status)), std::move(s.message)};
      },
      {"installing", "uninstalling"});
}

}  // namespace zerv
