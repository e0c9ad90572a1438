// The fixture of the provider's end-to-end tests against the shared stateful fake platform: the built
// provider driven as Terraform drives it, for one resource address.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "testing/fake_platform.hpp"
#include "tests/e2e/provider_fixture.hpp"

namespace zervtest {

class PlatformE2E : public ProviderE2E {
 protected:
  PlatformE2E(std::string type, std::string name) : ProviderE2E(type, name), type_(std::move(type)), name_(std::move(name)) {}

  // The provider block for the platform (short waits) and the resource with `body`.
  Configuration config(const nlohmann::json& body) const {
    nlohmann::json provider = {{"api_url", platform.url()}, {"token", "t"}, {"poll_interval", "10ms"}};
    return Configuration{.provider = provider.dump(), .resources = {{type_, name_, body.dump()}}};
  }
  // The body of the last request of `method` on `path` (null when there was none).
  nlohmann::json lastBody(const std::string& method, const std::string& path) {
    nlohmann::json out;
    for (const auto& r : platform.server().requests())
      if (r.method == method && r.path == path) out = r.body.empty() ? nlohmann::json() : nlohmann::json::parse(r.body);
    return out;
  }

  FakePlatform platform;

 private:
  std::string type_, name_;
};

}  // namespace zervtest
