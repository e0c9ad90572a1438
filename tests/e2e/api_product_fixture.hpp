// The fixture of the API product's end-to-end tests: the provider's fixture for configurations of
// several resources (a gateway with its routes, a consumer with its keys).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {

class APIProductE2E : public ProviderE2E {
 protected:
  using json = nlohmann::json;

  APIProductE2E() : ProviderE2E("", "") {}

  // A configuration of (type, name, body) resources.
  Configuration config(std::vector<ResourceBlock> resources) const {
    return Configuration{.provider = providerBlock(), .resources = std::move(resources)};
  }

  Value attr(const std::string& address, const Path& p) {
    auto v = framework::valueAt(tf->stateValue(address), p);
    return v ? *v : Value();
  }
  Value attr(const std::string& address, const char* name) { return attr(address, Path::Root(name)); }
  std::string text(const std::string& address, const char* name) {
    Value v = attr(address, name);
    return v.isKnown() && v.type().kind() == framework::TypeKind::String ? v.asString() : std::string();
  }

  // The planned action of one resource (NoOp when the plan leaves it out).
  Action action(const Configuration& cfg, const std::string& address) {
    Plan p = tf->plan(cfg);
    EXPECT_FALSE(p.diagnostics.hasError()) << p.diagnostics.toString();
    const Change* c = p.find(address);
    return c ? c->action : Action::NoOp;
  }
  bool noChange(const Configuration& cfg) { return ProviderE2E::noChange(*tf, cfg); }
  // The summaries of `ds`, joined by "|".
  static std::string summaries(const std::vector<framework::Diagnostic>& ds) {
    std::string out;
    for (const auto& d : ds) out += (out.empty() ? "" : "|") + d.summary;
    return out;
  }
};

}  // namespace zervtest
