// Administration of the sandbox service: the sandbox settings of each region, warm pools, tenant
// quotas, daily usage and start metrics (also as Prometheus text).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// Used for answers only. Changes go out as a SandboxSettingsMap through UpdateSandboxRegion, which
// returns this type again.
struct SandboxRegionSettings {
  // May be absent, so test it before use or call RegionName.
  std::optional<Ref> Region;
  bool Enabled = false;
  // The three lists are decoded separately; EffectiveClasses is taken from the answer and is not
  // worked out here from the other two.
  std::vector<std::string> InstalledClasses, AllowedClasses, EffectiveClasses;
  // Like the lists above, the effective default is a value of its own in the answer and can differ
  // from DefaultClass.
  std::string DefaultClass, EffectiveDefaultClass;
  bool AllowRunc = false;
  int DefaultTTLSeconds = 0, MaxTTLSeconds = 0, MaxCPUm = 0, MaxMemoryMB = 0, MaxDiskMB = 0;
  // Information for the caller; UpdateSandboxRegion does not consult it.
  bool CanManage = false;
  // The region's name, else its ID; "" without a region.
  std::string RegionName() const;
  static constexpr std::string_view jsonName = "SandboxRegionSettings";
  // Ties each JSON key to a member, and the table is what the JSON code sees of this type. A new
  // member has to be added here too, or it is neither read nor written. The same holds for the
  // other tables below.
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxRegionSettings;
    // Only the region and the two default classes are left out when empty. False, 0 and empty
    // lists are written, so a reader of the output can tell a disabled setting from an absent one.
    return std::tuple{field("region", &C::Region, kOmitEmpty),
                      field("enabled", &C::Enabled),
                      field("installed_classes", &C::InstalledClasses),
                      field("allowed_classes", &C::AllowedClasses),
                      field("effective_classes", &C::EffectiveClasses),
                      field("default_class", &C::DefaultClass, kOmitEmpty),
                      field("effective_default_class", &C::EffectiveDefaultClass, kOmitEmpty),
                      field("allow_runc", &C::AllowRunc),
                      field("default_ttl_seconds", &C::DefaultTTLSeconds),
                      field("max_ttl_seconds", &C::MaxTTLSeconds),
                      field("max_cpu_m", &C::MaxCPUm),
                      field("max_memory_mb", &C::MaxMemoryMB),
                      field("max_disk_mb", &C::MaxDiskMB),
                      field("can_manage", &C::CanManage)};
  }
};

// A warm pool of sandboxes started ahead of demand.
struct SandboxPool {
  // The value that UpdateSandboxPool and DeleteSandboxPool take as pool.
  std::string ID;
  std::optional<Ref> Region;
  std::string Runtime, RuntimeVersion, SandboxClass;
  // Of these, only Size can be changed later through UpdateSandboxPoolInput; the runtime, class
  // and resources are given at creation.
  int CPUm = 0, MemoryMB = 0, DiskMB = 0, Size = 0;
  bool IsEnabled = false;
  // Figures reported by the API; no input type here carries them.
  int Warm = 0, Starting = 0, Hits = 0, Misses = 0;
  std::string LastError;
  FlexID TenantID;
  std::string CreatedAt;
  // Same rule as SandboxRegionSettings::RegionName: the name, else the ID, else "".
  std::string RegionName() const;
  static constexpr std::string_view jsonName = "SandboxPool";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxPool;
    // The counters and is_enabled are written even when 0 or false, so an idle or disabled pool
    // still shows them.
    return std::tuple{field("id", &C::ID),
                      field("region", &C::Region, kOmitEmpty),
                      field("runtime", &C::Runtime),
                      field("runtime_version", &C::RuntimeVersion, kOmitEmpty),
                      field("sandbox_class", &C::SandboxClass, kOmitEmpty),
                      field("cpu_m", &C::CPUm),
                      field("memory_mb", &C::MemoryMB),
                      field("disk_mb", &C::DiskMB),
                      field("size", &C::Size),
                      field("is_enabled", &C::IsEnabled),
                      field("warm", &C::Warm),
                      field("starting", &C::Starting),
                      field("hits", &C::Hits),
                      field("misses", &C::Misses),
                      field("last_error", &C::LastError, kOmitEmpty),
                      field("tenant_id", &C::TenantID, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty)};
  }
};

// CPU, Memory and Disk are texts here and go out unchanged, while the SandboxPool that comes back
// holds them as numbers. As an aggregate it can be filled with designated initialisers, in the
// order of declaration.
struct CreateSandboxPoolInput {
  std::string Region{}, Runtime{}, Version{};
  int Size = 0;
  std::string CPU{}, Memory{}, Disk{}, SandboxClass{};
  static constexpr std::string_view jsonName = "CreateSandboxPoolInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = CreateSandboxPoolInput;
    // Region, runtime and size are written even when unset: a default-constructed input becomes
    // {"region":"","runtime":"","size":0}, and judging those values is left to the API.
    return std::tuple{field("region", &C::Region),         field("runtime", &C::Runtime),
                      field("version", &C::Version, kOmitEmpty), field("size", &C::Size),
                      field("cpu", &C::CPU, kOmitEmpty),       field("memory", &C::Memory, kOmitEmpty),
                      field("disk", &C::Disk, kOmitEmpty),     field("sandbox_class", &C::SandboxClass, kOmitEmpty)};
  }
};

// Only the members given are sent (0 and false included).
struct UpdateSandboxPoolInput {
  // Optional, so that "leave as it is" differs from a real 0. Setting only IsEnabled to false
  // sends {"is_enabled":false} without a size; setting neither sends an object with no members.
  std::optional<int> Size;
  std::optional<bool> IsEnabled;
  static constexpr std::string_view jsonName = "UpdateSandboxPoolInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    // On an optional, kOmitEmpty looks at presence and not at the value. With a plain int or bool
    // it would drop 0 and false, and a pool could then not be emptied or disabled.
    return std::tuple{field("size", &UpdateSandboxPoolInput::Size, kOmitEmpty),
                      field("is_enabled", &UpdateSandboxPoolInput::IsEnabled, kOmitEmpty)};
  }
};

// The limits as read, shared by SandboxQuota and SandboxTenantQuota. SetSandboxQuota takes a
// SandboxSettingsMap instead: this table writes every member, so sending it would also send 0 for
// limits the caller had not filled in.
struct SandboxQuotaLimits {
  int MaxConcurrent = 0, MaxCPUm = 0, MaxMemoryMB = 0, MaxSandboxSecondsMonth = 0, MaxPoolSize = 0;
  std::vector<std::string> AllowedClasses;
  static constexpr std::string_view jsonName = "SandboxQuotaLimits";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxQuotaLimits;
    return std::tuple{field("max_concurrent", &C::MaxConcurrent), field("max_cpu_m", &C::MaxCPUm),
                      field("max_memory_mb", &C::MaxMemoryMB),
                      field("max_sandbox_seconds_month", &C::MaxSandboxSecondsMonth),
                      field("max_pool_size", &C::MaxPoolSize), field("allowed_classes", &C::AllowedClasses)};
  }
};

// Each member has its limit in SandboxQuotaLimits under the same name with Max in front, for
// example PoolSize and MaxPoolSize. AllowedClasses has no counterpart here. Keep the names in step
// when adding a limit that is measured.
struct SandboxQuotaUsage {
  int Concurrent = 0, CPUm = 0, MemoryMB = 0, SandboxSecondsMonth = 0, PoolSize = 0;
  static constexpr std::string_view jsonName = "SandboxQuotaUsage";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxQuotaUsage;
    return std::tuple{field("concurrent", &C::Concurrent), field("cpu_m", &C::CPUm), field("memory_mb", &C::MemoryMB),
                      field("sandbox_seconds_month", &C::SandboxSecondsMonth), field("pool_size", &C::PoolSize)};
  }
};

// The result of both GetSandboxQuota and SetSandboxQuota, so a change can be shown from its own
// answer without a second read.
struct SandboxQuota {
  FlexID TenantID;
  SandboxQuotaLimits Limits;
  std::optional<SandboxQuotaUsage> Usage;  // written as null when absent
  static constexpr std::string_view jsonName = "SandboxQuota";
  static constexpr auto jsonFields() {
    using base::json::field;
    // An empty tenant ID is left out, whereas limits and usage always have their key.
    return std::tuple{field("tenant_id", &SandboxQuota::TenantID, base::json::kOmitEmpty),
                      field("limits", &SandboxQuota::Limits), field("usage", &SandboxQuota::Usage)};
  }
};

// Identifies the tenant of a row in SandboxTenantQuota.
struct SandboxTenant {
  FlexID ID;
  std::string Name, Slug;
  static constexpr std::string_view jsonName = "SandboxTenant";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("id", &SandboxTenant::ID), field("name", &SandboxTenant::Name),
                      field("slug", &SandboxTenant::Slug)};
  }
};

// One row of the administrator's quota list.
struct SandboxTenantQuota {
  // Can be absent, so check it before reading the name; without kOmitEmpty it is then written as
  // null.
  std::optional<SandboxTenant> Tenant;
  SandboxQuotaLimits Limits;
  // An absent usage means that none was reported, which is not the same as a SandboxQuotaUsage
  // full of zeros.
  std::optional<SandboxQuotaUsage> Usage;
  bool Custom = false;  // the tenant has limits of its own
  static constexpr std::string_view jsonName = "SandboxTenantQuota";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxTenantQuota;
    return std::tuple{field("tenant", &C::Tenant), field("limits", &C::Limits), field("usage", &C::Usage),
                      field("custom", &C::Custom)};
  }
};

// One day of use.
struct SandboxUsageRecord {
  // The date stays as the API's text. The region is a bare ID without a name; ListSandboxRegions
  // supplies names to show beside it.
  std::string RecordDate, RegionID;
  int SandboxCount = 0;
  // Sixty-four bits because these totals grow quickly: a day has 86,400,000 milliseconds, and 25
  // times that is 2,160,000,000, already above the 2,147,483,647 a 32-bit int can hold.
  std::int64_t SandboxSeconds = 0, CPUmcMS = 0, MemoryMiBMS = 0;
  static constexpr std::string_view jsonName = "SandboxUsageRecord";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxUsageRecord;
    return std::tuple{field("record_date", &C::RecordDate),       field("region_id", &C::RegionID, base::json::kOmitEmpty),
                      field("sandbox_count", &C::SandboxCount),   field("sandbox_seconds", &C::SandboxSeconds),
                      field("cpu_mc_ms", &C::CPUmcMS),            field("memory_mib_ms", &C::MemoryMiBMS)};
  }
};

// Keeps the count and the sum so that groups can be combined correctly. Two starts totalling 300
// ms and one of 600 ms make 900 / 3 = 300 ms, whereas averaging the averages 150 and 600 would
// give 375.
struct SandboxStartTimes {
  int Count = 0;
  std::int64_t SumMS = 0;
  // SumMS / Count cut towards zero; 0 when Count is 0.
  std::int64_t AverageMS() const;
  static constexpr std::string_view jsonName = "SandboxStartTimes";
  static constexpr auto jsonFields() {
    using base::json::field;
    // The average is not part of the JSON; whoever reads the output derives it from these two.
    return std::tuple{field("count", &SandboxStartTimes::Count), field("sum_ms", &SandboxStartTimes::SumMS)};
  }
};

// The hit rate is taken from the answer and not calculated from Hits and Misses.
struct SandboxPoolMetrics {
  int Hits = 0, Misses = 0;
  // Optional, because without any hits or misses there is nothing to divide; absent must not be
  // shown as a rate of 0.
  std::optional<double> HitRate;
  static constexpr std::string_view jsonName = "SandboxPoolMetrics";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("hits", &SandboxPoolMetrics::Hits), field("misses", &SandboxPoolMetrics::Misses),
                      field("hit_rate", &SandboxPoolMetrics::HitRate)};
  }
};

// Splits the number of starts into the same two groups as SandboxStartTimeMetrics does the
// durations, so the two can be shown side by side.
struct SandboxStartCounts {
  int PoolHit = 0, Cold = 0;
  static constexpr std::string_view jsonName = "SandboxStartCounts";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("pool_hit", &SandboxStartCounts::PoolHit), field("cold", &SandboxStartCounts::Cold)};
  }
};

// Each group has its own count and sum, which keeps fast and slow starts apart. Four pool hits
// totalling 200 ms average 50 and one cold start of 3000 ms averages 3000; merged, they would read
// 3200 / 5 = 640.
struct SandboxStartTimeMetrics {
  SandboxStartTimes PoolHit, Cold;
  static constexpr std::string_view jsonName = "SandboxStartTimeMetrics";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("pool_hit", &SandboxStartTimeMetrics::PoolHit), field("cold", &SandboxStartTimeMetrics::Cold)};
  }
};

// The metrics of one window.
struct SandboxMetrics {
  // Comes from the answer, not from SandboxMetricsOptions, whose Window may have been left empty.
  std::string Window;
  int Active = 0, Warm = 0;
  SandboxPoolMetrics Pool;
  SandboxStartCounts Starts;
  SandboxStartTimeMetrics StartTime;
  static constexpr std::string_view jsonName = "SandboxMetrics";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxMetrics;
    return std::tuple{field("window", &C::Window), field("active", &C::Active), field("warm", &C::Warm),
                      field("pool", &C::Pool),     field("starts", &C::Starts), field("start_time", &C::StartTime)};
  }
};

// Empty texts and a false AllTenants are not sent. Region "r1" with AllTenants set and no Window
// gives region=r1 and all_tenants=1 and leaves the window to the API.
struct SandboxMetricsOptions {
  std::string Window, Region;
  bool AllTenants = false;
};

using SandboxSettingsMap = std::map<std::string, base::json::Json>;

// GET /sandbox-regions.
base::Result<std::vector<SandboxRegionSettings>> ListSandboxRegions(const Client& c, const base::Context& ctx);
// The first listed region whose ID equals ref or whose name equals it ignoring case; else a 404
// APIError "no region "REF" offers sandboxes".
base::Result<SandboxRegionSettings> FindSandboxRegion(const Client& c, const base::Context& ctx, std::string_view ref);
// PUT /sandbox-regions/{region} with exactly the settings given.
base::Result<SandboxRegionSettings> UpdateSandboxRegion(const Client& c, const base::Context& ctx,
                                                        std::string_view region, const SandboxSettingsMap& settings);
// GET /sandbox-pools.
base::Result<std::vector<SandboxPool>> ListSandboxPools(const Client& c, const base::Context& ctx);
// POST /sandbox-pools. The returned record carries the ID needed to change or delete the pool
// later.
base::Result<SandboxPool> CreateSandboxPool(const Client& c, const base::Context& ctx, const CreateSandboxPoolInput& in);
// PUT /sandbox-pools/{pool} with the members present in the input; a pool ID that fails the check
// returns an error before anything is sent.
base::Result<SandboxPool> UpdateSandboxPool(const Client& c, const base::Context& ctx, std::string_view pool,
                                            const UpdateSandboxPoolInput& in);
// DELETE /sandbox-pools/{pool}. The returned error tests false on success.
base::Error DeleteSandboxPool(const Client& c, const base::Context& ctx, std::string_view pool);
// GET /sandbox-quotas: the caller's own quota.
base::Result<SandboxQuota> GetSandboxQuota(const Client& c, const base::Context& ctx);
// GET /sandbox-quotas/tenants.
base::Result<std::vector<SandboxTenantQuota>> ListSandboxQuotas(const Client& c, const base::Context& ctx);
// PUT /sandbox-quotas/{tenant} with exactly the limits given.
base::Result<SandboxQuota> SetSandboxQuota(const Client& c, const base::Context& ctx, std::string_view tenant,
                                           const SandboxSettingsMap& limits);
// DELETE /sandbox-quotas/{tenant}. Returns no quota; read it again to see the limits that now
// apply.
base::Error ResetSandboxQuota(const Client& c, const base::Context& ctx, std::string_view tenant);
// GET /sandbox-usage[?from=...&to=...].
base::Result<std::vector<SandboxUsageRecord>> SandboxUsage(const Client& c, const base::Context& ctx,
                                                           std::string_view from, std::string_view to);
// GET /sandbox-metrics with the options that are set.
base::Result<SandboxMetrics> GetSandboxMetrics(const Client& c, const base::Context& ctx,
                                               const SandboxMetricsOptions& opts);
// GET /sandbox-metrics/prometheus as text, copied into w as it arrives.
base::Error WriteSandboxPrometheus(const Client& c, const base::Context& ctx,
                                   std::function<base::Error(std::string_view chunk)> w);

}  // namespace zerv
