// Sandboxes: short-lived isolated environments with a time to live. Creating, reading, listing,
// deleting and waiting for them, changing a running one (pause, resume, time to live, keep-alive,
// network policy) and reading its event log.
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
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

struct SandboxResources {
  std::string CPU;  // as the API writes it
  int CPUm = 0;
  int MemoryMB = 0;
  int DiskMB = 0;
  int PidsLimit = 0;
  static constexpr std::string_view jsonName = "SandboxResources";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxResources;
    return std::tuple{field("cpu", &C::CPU, kOmitEmpty), field("cpu_m", &C::CPUm, kOmitEmpty),
                      field("memory_mb", &C::MemoryMB, kOmitEmpty), field("disk_mb", &C::DiskMB, kOmitEmpty),
                      field("pids_limit", &C::PidsLimit, kOmitEmpty)};
  }
};

struct SandboxNetwork {
  std::string Mode;
  std::vector<std::string> EgressAllow;  // destinations outgoing traffic may reach
  static constexpr std::string_view jsonName = "SandboxNetwork";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    return std::tuple{field("mode", &SandboxNetwork::Mode, kOmitEmpty),
                      field("egress_allow", &SandboxNetwork::EgressAllow, kOmitEmpty)};
  }
};

// One sandbox as the API returns it. Times are kept as the API's texts.
struct Sandbox {
  std::string ID;
  std::string Status;  // running, paused, terminating, terminated, failed, or one being passed through
  std::optional<Ref> Region;
  std::string Runtime, RuntimeVersion, Image, SandboxClass, Isolation;
  SandboxResources Resources;
  SandboxNetwork Network;
  bool ReadOnlyRoot = false;
  std::vector<std::string> EnvKeys;  // names only; values are never returned
  std::map<std::string, base::json::Json> Metadata;
  int TTLSeconds = 0;
  int IdleTimeoutSeconds = 0;
  std::string ExpiresAt, IdleExpiresAt, LastActivityAt, CreatedAt, StartedAt, PausedAt, EndedAt, EndReason;
  bool FromPool = false;
  std::optional<int> StartMS;
  std::string Error;
  FlexID CreatedBy;
  FlexID TenantID;

  // The region's name, else its ID; "" without a region.
  std::string RegionName() const;
  // Status "terminated" or "failed".
  bool Ended() const;

  static constexpr std::string_view jsonName = "Sandbox";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = Sandbox;
    return std::tuple{field("id", &C::ID),
                      field("status", &C::Status),
                      field("region", &C::Region, kOmitEmpty),
                      field("runtime", &C::Runtime, kOmitEmpty),
                      field("runtime_version", &C::RuntimeVersion, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty),
                      field("sandbox_class", &C::SandboxClass, kOmitEmpty),
                      field("isolation", &C::Isolation, kOmitEmpty),
                      field("resources", &C::Resources),
                      field("network", &C::Network),
                      field("read_only_root", &C::ReadOnlyRoot),
                      field("env_keys", &C::EnvKeys, kOmitEmpty),
                      field("metadata", &C::Metadata, kOmitEmpty),
                      field("ttl_seconds", &C::TTLSeconds, kOmitEmpty),
                      field("idle_timeout_seconds", &C::IdleTimeoutSeconds, kOmitEmpty),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty),
                      field("idle_expires_at", &C::IdleExpiresAt, kOmitEmpty),
                      field("last_activity_at", &C::LastActivityAt, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("started_at", &C::StartedAt, kOmitEmpty),
                      field("paused_at", &C::PausedAt, kOmitEmpty),
                      field("ended_at", &C::EndedAt, kOmitEmpty),
                      field("end_reason", &C::EndReason, kOmitEmpty),
                      field("from_pool", &C::FromPool),
                      field("start_ms", &C::StartMS, kOmitEmpty),
                      field("error", &C::Error, kOmitEmpty),
                      field("created_by", &C::CreatedBy, kOmitEmpty),
                      field("tenant_id", &C::TenantID, kOmitEmpty)};
  }
};

// One file placed into a new sandbox.
struct SandboxFileInput {
  std::string Path;
  std::string ContentBase64;  // the file's bytes in base64
  std::string Mode;
  static constexpr std::string_view jsonName = "SandboxFileInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("path", &SandboxFileInput::Path), field("content_base64", &SandboxFileInput::ContentBase64),
                      field("mode", &SandboxFileInput::Mode, base::json::kOmitEmpty)};
  }
};

// The body of a creation. cpu, memory, disk and network go out exactly as set.
struct CreateSandboxInput {
  std::string Runtime{}, Version{}, Image{}, CPU{}, Memory{}, Disk{};
  int TTLSeconds = 0;
  std::optional<int> IdleTimeout{};  // written whenever present, 0 included
  base::json::Json Network;        // null: left out (see SandboxEgress)
  std::map<std::string, std::string> Env{};
  std::vector<SandboxFileInput> Files{};
  std::string Region{}, SandboxClass{};
  std::optional<bool> ReadOnlyRoot{};
  int PidsLimit = 0;
  std::map<std::string, std::string> Metadata{};
  std::optional<bool> Wait{};
  int StartTimeout = 0;

  static constexpr std::string_view jsonName = "CreateSandboxInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = CreateSandboxInput;
    return std::tuple{field("runtime", &C::Runtime, kOmitEmpty),
                      field("version", &C::Version, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty),
                      field("cpu", &C::CPU, kOmitEmpty),
                      field("memory", &C::Memory, kOmitEmpty),
                      field("disk", &C::Disk, kOmitEmpty),
                      field("ttl_seconds", &C::TTLSeconds, kOmitEmpty),
                      field("idle_timeout", &C::IdleTimeout, kOmitEmpty),
                      field("network", &C::Network, kOmitEmpty),
                      field("env", &C::Env, kOmitEmpty),
                      field("files", &C::Files, kOmitEmpty),
                      field("region", &C::Region, kOmitEmpty),
                      field("sandbox_class", &C::SandboxClass, kOmitEmpty),
                      field("read_only_root", &C::ReadOnlyRoot, kOmitEmpty),
                      field("pids_limit", &C::PidsLimit, kOmitEmpty),
                      field("metadata", &C::Metadata, kOmitEmpty),
                      field("wait", &C::Wait, kOmitEmpty),
                      field("start_timeout", &C::StartTimeout, kOmitEmpty)};
  }
};

// The network value for an allow-list: "none" when it is empty, else {"egress_allow": [...]}.
base::json::Json SandboxEgress(const std::vector<std::string>& allow);

// Filters and paging of ListSandboxes; empty texts and numbers below 1 are not sent.
struct SandboxListOptions {
  std::string Status, Region, Runtime;
  int Page = 0, PerPage = 0;
};

struct SandboxPage {
  int Total = 0, Page = 0, PerPage = 0;
  static constexpr std::string_view jsonName = "SandboxPage";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("total", &SandboxPage::Total), field("page", &SandboxPage::Page),
                      field("per_page", &SandboxPage::PerPage)};
  }
};

struct SandboxList {
  std::vector<Sandbox> Sandboxes;
  SandboxPage Page;
};

// One entry of a sandbox's event log. A `data` that is not an object is dropped (Data stays absent)
// instead of failing the log.
struct SandboxEvent {
  FlexID ID;
  std::string Type;
  std::string Message;
  std::optional<std::map<std::string, base::json::Json>> Data;
  FlexID UserID;
  std::string CreatedAt;
};

struct SandboxPodCondition {
  std::string Type, Status, Reason, Message;
  static constexpr std::string_view jsonName = "SandboxPodCondition";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxPodCondition;
    return std::tuple{field("type", &C::Type), field("status", &C::Status), field("reason", &C::Reason, kOmitEmpty),
                      field("message", &C::Message, kOmitEmpty)};
  }
};

struct SandboxPodEvent {
  std::string Type, Reason, Message, At;
  static constexpr std::string_view jsonName = "SandboxPodEvent";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxPodEvent;
    return std::tuple{field("type", &C::Type), field("reason", &C::Reason, kOmitEmpty),
                      field("message", &C::Message, kOmitEmpty), field("at", &C::At, kOmitEmpty)};
  }
};

// The platform pod that carries a sandbox.
struct SandboxPod {
  std::string Name, Namespace, Node, Phase;
  std::vector<SandboxPodCondition> Conditions;
  std::vector<SandboxPodEvent> Events;
  std::string Log;
  static constexpr std::string_view jsonName = "SandboxPod";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxPod;
    return std::tuple{field("name", &C::Name),           field("namespace", &C::Namespace),
                      field("node", &C::Node, kOmitEmpty), field("phase", &C::Phase, kOmitEmpty),
                      field("conditions", &C::Conditions), field("events", &C::Events),
                      field("log", &C::Log, kOmitEmpty)};
  }
};

struct SandboxLogsAndPod {
  std::vector<SandboxEvent> Events;
  std::optional<SandboxPod> Pod;  // absent when the answer has none
};

// A sandbox together with an error: CreateSandbox and WaitSandbox hand back the sandbox they read
// along with some failures (see each call).
struct SandboxOutcome {
  std::optional<zerv::Sandbox> sandbox;
  base::Error err;
};

// POST /sandboxes. A 502 with a message, or an answer with status "failed", gives a FailedError; only
// the latter comes with the sandbox.
SandboxOutcome CreateSandbox(const Client& c, const base::Context& ctx, const CreateSandboxInput& in);
// GET /sandboxes/{sandbox}.
base::Result<Sandbox> GetSandbox(const Client& c, const base::Context& ctx, std::string_view id);
// GET /sandboxes with the filters and paging that are set.
base::Result<SandboxList> ListSandboxes(const Client& c, const base::Context& ctx, const SandboxListOptions& opts);
// DELETE /sandboxes/{sandbox}; a blank answer gives an empty record.
base::Result<Sandbox> DeleteSandbox(const Client& c, const base::Context& ctx, std::string_view id);

namespace detail {
// The clock and the pause of a sandbox wait (the client's wait clock); the pause returns false when
// the context ended first.
using sandboxWaitHooks = WaitClock;
SandboxOutcome waitSandbox(const Client& c, const base::Context& ctx, std::string_view id, const WaitOptions& opts,
                           const sandboxWaitHooks& hooks);
}  // namespace detail

// Polls GET /sandboxes/{sandbox} every opts.Interval (1 s when unset) until it is running or paused.
// Bound only by the context and opts.Timeout when that is above zero (no default limit). An ending
// status gives a FailedError, the limit a TimeoutError, the context's end its error, each with the last
// sandbox read; a failed read returns its error alone.
SandboxOutcome WaitSandbox(const Client& c, const base::Context& ctx, std::string_view id, const WaitOptions& opts);

// GET /sandboxes/{sandbox}/logs.
base::Result<std::vector<SandboxEvent>> SandboxLogs(const Client& c, const base::Context& ctx, std::string_view id);
// GET /sandboxes/{sandbox}/logs?pod=1.
base::Result<SandboxLogsAndPod> SandboxLogsWithPod(const Client& c, const base::Context& ctx, std::string_view id);

// POST /sandboxes/{sandbox}/{pause,resume,timeout,keepalive}.
base::Result<Sandbox> PauseSandbox(const Client& c, const base::Context& ctx, std::string_view id);
base::Result<Sandbox> ResumeSandbox(const Client& c, const base::Context& ctx, std::string_view id);
base::Result<Sandbox> ExtendSandbox(const Client& c, const base::Context& ctx, std::string_view id, int seconds);
base::Result<Sandbox> KeepaliveSandbox(const Client& c, const base::Context& ctx, std::string_view id);
// PUT /sandboxes/{sandbox}/network with {"network": SandboxEgress(allow)}.
base::Result<Sandbox> SetSandboxNetwork(const Client& c, const base::Context& ctx, std::string_view id,
                                        const std::vector<std::string>& allow);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::SandboxEvent> {
  static Error decode(const Json& j, zerv::SandboxEvent& out);
  static void encode(Json& out, const zerv::SandboxEvent& v);
};
}  // namespace base::json
