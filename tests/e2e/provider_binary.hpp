// Where the built terraform-provider-zerv binary is, for the end-to-end tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zervtest {

// The provider binary the build made, or "" when it was not built.
inline std::string providerBinary() {
#ifdef ZERV_E2E_TERRAFORM_PROVIDER_ZERV
  if (std::filesystem::exists(ZERV_E2E_TERRAFORM_PROVIDER_ZERV)) return ZERV_E2E_TERRAFORM_PROVIDER_ZERV;
#endif
  const char* dir = std::getenv("ZERV_BUILD_DIR");
  if (!dir) return {};
  std::string p = std::string(dir) + "/terraform-provider-zerv";
  return std::filesystem::exists(p) ? p : std::string();
}

}  // namespace zervtest
