// ProviderE2E with the resource's body written as JSON, and the body of the last request of a kind.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {

class PlatformE2E : public ProviderE2E {
 protected:
  PlatformE2E(std::string type, std::string name) : ProviderE2E(std::move(type), std::move(name)) {}

  using ProviderE2E::config;
  Configuration config(const nlohmann::json& body) const { return ProviderE2E::config(body.dump()); }
  // The body of the last request of `method` on `path` (null when there was none).
  nlohmann::json lastBody(const std::string& method, const std::string& path) {
    auto all = platform.bodies(method, path);
    return all.empty() ? nlohmann::json() : all.back();
  }
};

}  // namespace zervtest
