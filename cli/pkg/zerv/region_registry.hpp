// Two services of a region that the command-line tool administers: the region's Redis and its container
// registry (status, configure, remove, wait), and the setup flow that creates a region together with its
// registry, with the storage tests run against a cluster before a setup.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/region_lifecycle.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// The state of a region's Redis.
struct RegionRedisStatus {
  std::string Mode;
  std::string Status;  // "installing", "uninstalling" and "error" matter to the wait
  std::string Address;
  std::string StatusMessage;
  bool HasRedis = false;
  static constexpr std::string_view jsonName = "RegionRedisStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionRedisStatus;
    return std::tuple{field("redis_mode", &C::Mode), field("knative_redis_status", &C::Status),
                      field("redis_address", &C::Address), field("knative_redis_status_message", &C::StatusMessage),
                      field("has_redis", &C::HasRedis)};
  }
};

// The outcome of a Redis connection test.
struct RedisTest {
  bool Reachable = false;
  std::string Message;
  static constexpr std::string_view jsonName = "RedisTest";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("reachable", &RedisTest::Reachable), field("message", &RedisTest::Message)};
  }
};

// The body of the Redis configure call.
struct RedisConfig {
  std::string Mode{};
  std::string Address{};   // left out when empty
  std::string Password{};  // left out when empty
  static constexpr std::string_view jsonName = "RedisConfig";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RedisConfig;
    return std::tuple{field("mode", &C::Mode), field("address", &C::Address, kOmitEmpty),
                      field("password", &C::Password, kOmitEmpty)};
  }
};

// The state of a region's registry.
struct RegionRegistryStatus {
  std::string Mode;
  std::string Address;
  std::string Status;
  std::string StatusMessage;
  bool HasRegistry = false;
  static constexpr std::string_view jsonName = "RegionRegistryStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegionRegistryStatus;
    return std::tuple{field("registry_mode", &C::Mode), field("registry_address", &C::Address),
                      field("registry_status", &C::Status), field("registry_status_message", &C::StatusMessage),
                      field("has_registry", &C::HasRegistry)};
  }
};

// Registry storage on a persistent volume claim.
struct RegistryPVC {
  std::string StorageClass{};
  std::string Size{};  // a volume size such as "20Gi"
  static constexpr std::string_view jsonName = "RegistryPVC";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("storageClass", &RegistryPVC::StorageClass), field("size", &RegistryPVC::Size)};
  }
};

// Registry storage in an S3 bucket.
struct RegistryS3 {
  std::string Endpoint{}, Bucket{}, Region{}, AccessKey{}, SecretKey{};
  static constexpr std::string_view jsonName = "RegistryS3";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RegistryS3;
    return std::tuple{field("endpoint", &C::Endpoint), field("bucket", &C::Bucket), field("region", &C::Region),
                      field("access_key", &C::AccessKey), field("secret_key", &C::SecretKey)};
  }
};

// The registry settings: the configure body and half of a setup's input.
struct RegistryConfig {
  std::string RegistryMode{};
  std::string StorageType{};
  std::optional<RegistryPVC> PVCConfig{};
  std::optional<RegistryS3> S3Config{};
  std::string ExternalAddress{}, ExternalUsername{}, ExternalPassword{};
  static constexpr std::string_view jsonName = "RegistryConfig";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RegistryConfig;
    return std::tuple{field("registry_mode", &C::RegistryMode),
                      field("storage_type", &C::StorageType, kOmitEmpty),
                      field("pvc_config", &C::PVCConfig, kOmitEmpty),
                      field("s3_config", &C::S3Config, kOmitEmpty),
                      field("external_address", &C::ExternalAddress, kOmitEmpty),
                      field("external_username", &C::ExternalUsername, kOmitEmpty),
                      field("external_password", &C::ExternalPassword, kOmitEmpty)};
  }
};

// A region to create together with its registry; sent as one object holding the members of both.
struct RegistrySetupInput {
  RegionCreateInput Region{};
  RegistryConfig Registry{};
};

// A started (or restarted) setup. The token addresses the setup's later calls and is a credential.
struct RegistrySetup {
  std::string Token;
  std::string SetupID;
  static constexpr std::string_view jsonName = "RegistrySetup";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("setup_token", &RegistrySetup::Token), field("setup_id", &RegistrySetup::SetupID)};
  }
};

// The state of a setup: "ready" and "error" end a wait. RegionID is read from a string or a number.
struct RegistrySetupStatus {
  std::string Status;
  std::string Phase;
  std::string Message;
  std::string RegionID;
  std::string Address;
  static constexpr std::string_view jsonName = "RegistrySetupStatus";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RegistrySetupStatus;
    return std::tuple{field("status", &C::Status), field("phase", &C::Phase), field("message", &C::Message),
                      field("region_id", &C::RegionID, kOmitEmpty), field("address", &C::Address, kOmitEmpty)};
  }
};

// The outcome of a storage test.
struct RegistryTest {
  bool Success = false;
  std::string Message;
  static constexpr std::string_view jsonName = "RegistryTest";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("success", &RegistryTest::Success), field("message", &RegistryTest::Message)};
  }
};

// GET /knative-regions/{region}/redis-status.
base::Result<RegionRedisStatus> GetRegionRedis(const Client& c, const base::Context& ctx, std::string_view region);
// POST /knative-regions/{region}/test-redis with "address" and, when not empty, "password".
base::Result<RedisTest> TestRegionRedis(const Client& c, const base::Context& ctx, std::string_view region,
                                        std::string_view address, std::string_view password);
// POST /knative-regions/{region}/redis.
base::Result<RegionOperation> ConfigureRegionRedis(const Client& c, const base::Context& ctx, std::string_view region,
                                                   const RedisConfig& config);
// DELETE /knative-regions/{region}/redis.
base::Result<RegionOperation> RemoveRegionRedis(const Client& c, const base::Context& ctx, std::string_view region);
// Polls the Redis status while it is "installing" or "uninstalling"; "error" fails.
RegionWait<RegionRedisStatus> WaitRegionRedis(const Client& c, const base::Context& ctx, std::string_view region,
                                              std::string_view display, const WaitOptions& opts);

// GET /knative-regions/{region}/registry-status.
base::Result<RegionRegistryStatus> GetRegionRegistry(const Client& c, const base::Context& ctx, std::string_view region);
// POST /knative-regions/{region}/registry.
base::Result<RegionOperation> ConfigureRegionRegistry(const Client& c, const base::Context& ctx,
                                                      std::string_view region, const RegistryConfig& config);
// DELETE /knative-regions/{region}/registry; the answer read with decodeData, a blank one (204) as an
// empty region detail.
base::Result<RegionDetail> RemoveRegionRegistry(const Client& c, const base::Context& ctx, std::string_view region);
// Polls the region detail while its registry is "installing"; "error" fails, anything else ends it.
RegionWait<RegionDetail> WaitRegionRegistry(const Client& c, const base::Context& ctx, std::string_view region,
                                            std::string_view display, const WaitOptions& opts);

// POST /registry-setup/start.
base::Result<RegistrySetup> StartRegistrySetup(const Client& c, const base::Context& ctx,
                                               const RegistrySetupInput& in);
// POST /registry-setup/{token}/retry.
base::Result<RegistrySetup> RetryRegistrySetup(const Client& c, const base::Context& ctx, std::string_view token,
                                               const RegistrySetupInput& in);
// GET /registry-setup/{token}/status.
base::Result<RegistrySetupStatus> RegistrySetupState(const Client& c, const base::Context& ctx,
                                                     std::string_view token);
// Polls the setup until "ready" or "error", reporting each new phase.
RegionWait<RegistrySetupStatus> WaitRegistrySetup(const Client& c, const base::Context& ctx, std::string_view token,
                                                  std::string_view display, const WaitOptions& opts);

// POST /registry-setup/test-pvc, without the client's request time-out (the test may take long).
base::Result<RegistryTest> TestRegistryPVC(const Client& c, const base::Context& ctx, std::string_view kubeconfig,
                                           const RegistryPVC& pvc, std::string_view ns);
// POST /registry-setup/test-s3.
base::Result<RegistryTest> TestRegistryS3(const Client& c, const base::Context& ctx, std::string_view kubeconfig,
                                          const RegistryS3& s3, std::string_view ns);
// POST /registry-setup/test-external; user name, password and namespace only when not empty.
base::Result<RegistryTest> TestRegistryExternal(const Client& c, const base::Context& ctx,
                                                std::string_view kubeconfig, std::string_view url,
                                                std::string_view username, std::string_view password,
                                                std::string_view ns);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::RegistrySetupStatus> {
  static Error decode(const Json& j, zerv::RegistrySetupStatus& out);
  static void encode(Json& out, const zerv::RegistrySetupStatus& v);
};
}  // namespace base::json
