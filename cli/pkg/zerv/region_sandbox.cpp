/*
 * Reads and changes a region's sandbox runtimes over the API client, and waits for one of them to
 * settle. The calls that return a decoded answer share one template that builds the region path,
 * sends the request and decodes the reply; the mapping call does the same steps itself because it
 * returns just an error. The wait hands callbacks to the shared add-on wait: one reads the
 * region's status, the others pick the named runtime out of it.
 */
#include "cli/pkg/zerv/region_sandbox.hpp"

#include "cli/pkg/zerv/region_addons.hpp"

namespace zerv {
namespace {

struct runtimeBody {
  std::string runtime;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("runtime", &runtimeBody::runtime)}; }
};

// The write names differ from the read names: a class read as xaas in SandboxMapping goes out as
// sandbox_xaas_runtime, so SandboxMapping can't be encoded directly as the body.
struct mappingBody {
  std::string xaas, faas, caas, build;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("sandbox_xaas_runtime", &mappingBody::xaas), field("sandbox_faas_runtime", &mappingBody::faas),
                      field("sandbox_caas_runtime", &mappingBody::caas),
                      field("sandbox_build_runtime", &mappingBody::build)};
  }
};

// Fills in req.Path itself, so callers leave it unset and pass what follows the region as suffix.
// A region that regionPath rejects comes back as its error before anything is sent.
template <class T>
base::Result<T> sandboxCall(const Client& c, const base::Context& ctx, request req, std::string_view region,
                            std::string_view suffix) {
  auto path = regionPath(region, suffix);
  if (!path) return base::fail(path.error());
  req.Path = *path;
  T answer{};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return answer;
}

}  // namespace

std::string SandboxRuntimeStatus::LastLine() const { return lastLine(Message); }

base::Result<RegionSandboxStatus> GetRegionSandboxStatus(const Client& c, const base::Context& ctx,
                                                         std::string_view region) {
  return sandboxCall<RegionSandboxStatus>(c, ctx, request{.Method = "GET"}, region, "/sandbox-status");
}

base::Result<RegionKataShims> GetRegionKataShims(const Client& c, const base::Context& ctx, std::string_view region,
                                                 bool refresh) {
  request req{.Method = "GET"};
  if (refresh) req.Query.set("refresh", "1");
  return sandboxCall<RegionKataShims>(c, ctx, std::move(req), region, "/kata-shims");
}

base::Result<SandboxRuntimeChange> InstallSandboxRuntime(const Client& c, const base::Context& ctx,
                                                         std::string_view region,
                                                         const InstallSandboxRuntimeInput& in) {
  return sandboxCall<SandboxRuntimeChange>(c, ctx, request{.Method = "POST", .Body = jsonBody(in)}, region,
                                           "/install-sandbox");
}

base::Result<SandboxRuntimeChange> UninstallSandboxRuntime(const Client& c, const base::Context& ctx,
                                                           std::string_view region, std::string_view runtime) {
  return sandboxCall<SandboxRuntimeChange>(
      c, ctx, request{.Method = "POST", .Body = jsonBody(runtimeBody{std::string(runtime)})}, region,
      "/uninstall-sandbox");
}

base::Error SetSandboxMapping(const Client& c, const base::Context& ctx, std::string_view region,
                              const SandboxMapping& m) {
  auto path = regionPath(region, "/sandbox-mapping");
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "PUT", .Path = *path, .Body = jsonBody(mappingBody{m.XaaS, m.FaaS, m.CaaS, m.Build})});
}

RegionWait<RegionSandboxStatus> WaitSandboxRuntime(const Client& c, const base::Context& ctx,
                                                   std::string_view region, std::string_view display,
                                                   std::string_view runtime, const WaitOptions& opts) {
  // The callbacks below hold these by reference, so they may run only until this function returns.
  std::string id(region), name(runtime);
  return detail::addonWait<RegionSandboxStatus>(
      c, ctx, display, opts,
      {.label = name + " on " + std::string(display),
       .failWhat = "sandbox runtime " + name + " of region",
       .read = [&](const base::Context& w) { return GetRegionSandboxStatus(c, w, id); },
       .pick =
           [&name](const RegionSandboxStatus& s) {
             // The name must be exact: "Kata" picks gVisor's status here and the wait follows that
             // runtime, with no error about the name.
             auto r = s.Runtime(name);
             return std::pair{r.Status, r.Message};
           },
       .pausedLast =
           [&name](const std::string& last, const RegionSandboxStatus& s) {
             // With status installing and message "step 1\npulling images\n" this gives
             // "installing (pulling images)"; an empty message leaves "installing ()".
             return last + " (" + s.Runtime(name).LastLine() + ")";
           }});
}

}  // namespace zerv
