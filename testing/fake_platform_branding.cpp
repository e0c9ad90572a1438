// The branding area of the fake platform: the installation's brand (/admin/branding) and an
// organisation's own brand (/tenant/branding).
//
// Records:
//   branding[scope]   {"stored": {...}, "tenant_overrides_enabled": bool} for "install" and "organization"
// Like the platform, a write takes every member it is sent (null or an empty list removes a setting),
// keeps the `<asset>_uploaded` flags of images uploaded in the console unless the image is set, and
// answers the stored values with the effective brand (`branding`: the defaults filled in). The switch
// `tenant_overrides_enabled` is kept on the install record. Feature "branding" off: every path answers 404.
#include <string>

#include "testing/fake_platform.hpp"

namespace zervtest {
namespace {

using json = nlohmann::json;
using P = FakePlatform;

const json& defaults() {
  static const json d = {{"product_name", "Zerv"}, {"dark_color", "#0a0a0a"}, {"light_color", "#fffcf8"},
                         {"default_theme", "dark"}};
  return d;
}

std::string scopeOf(const RecordedRequest& r) { return r.path.starts_with("/api/tenant/") ? "organization" : "install"; }

json stored(P& p, const std::string& scope) {
  json b = p.record("branding", scope);
  return b.is_object() && b["stored"].is_object() ? b["stored"] : json::object();
}

bool overridesEnabled(P& p) {
  json b = p.record("branding", "install");
  return b.is_object() && b.value("tenant_overrides_enabled", false);
}

json view(P& p, const std::string& scope) {
  json s = stored(p, scope);
  json effective = defaults();
  for (auto& [k, v] : s.items()) effective[k] = v;
  return {{"stored", s}, {"branding", effective}, {"tenant_overrides_enabled", overridesEnabled(p)}};
}

void installBranding(P& p) {
  auto gate = [](P::Route h) -> P::Route {
    return [h](P& p, const RecordedRequest& r) {
      if (!p.feature("branding")) return P::error(404, "Not Found");
      return h(p, r);
    };
  };
  for (const char* path : {"/api/admin/branding", "/api/tenant/branding"}) {
    p.route("GET", path, gate([](P& p, const RecordedRequest& r) { return Reply::json(200, view(p, scopeOf(r)).dump()); }));
    p.route("PUT", path, gate([](P& p, const RecordedRequest& r) {
              const std::string scope = scopeOf(r);
              if (scope == "organization" && !overridesEnabled(p))
                return P::error(403, "Organization brands are switched off on this installation.");
              json s = stored(p, scope);
              const json in = P::body(r);
              for (auto& [k, v] : in.items()) {
                if (k == "tenant_overrides_enabled") {
                  json install = p.record("branding", "install");
                  if (!install.is_object()) install = {{"stored", json::object()}};
                  install["tenant_overrides_enabled"] = v;
                  p.put("branding", "install", install);
                  continue;
                }
                if (v.is_null() || (v.is_array() && v.empty())) {
                  s.erase(k);
                } else {
                  s[k] = v;
                  // A URL given for an image replaces the one uploaded in the console.
                  if (k.size() > 4 && k.ends_with("_url")) s.erase(k.substr(0, k.size() - 4) + "_uploaded");
                }
              }
              json rec = p.record("branding", scope);
              if (!rec.is_object()) rec = json::object();
              rec["stored"] = s;
              p.put("branding", scope, rec);
              return Reply::json(200, view(p, scope).dump());
            }));
  }
}

const bool registered = registerFakeArea("branding", installBranding);

}  // namespace
}  // namespace zervtest
