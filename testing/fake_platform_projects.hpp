// Seeding the fake platform's projects area (testing/fake_platform_projects.cpp).
#pragma once

#include <nlohmann/json.hpp>

#include "testing/fake_platform.hpp"

namespace zervtest {

// A project as if created outside Terraform: `in` is the create request's body (name, service_type,
// knative_region_id, ...); `fields` overwrite members of the record afterwards ("id" picks the ID; a
// null latest_version removes it). Returns the stored record.
nlohmann::json seedProject(FakePlatform& platform, const nlohmann::json& in,
                           const nlohmann::json& fields = nlohmann::json::object());

// The usual project of the other areas' tests: "web", faas on python in region r1, with ID `id`.
inline nlohmann::json seedWebProject(FakePlatform& platform, const std::string& id = "p1") {
  return seedProject(platform,
                     {{"name", "web"}, {"service_type", "faas"}, {"runtime", "python"}, {"knative_region_id", "r1"}},
                     {{"id", id}});
}

}  // namespace zervtest
