// What the plugin server hands each tfplugin6.Provider call to. One virtual function per RPC, on the
// generated protobuf messages; returning false means "this plugin does not offer the RPC" and the
// server answers with gRPC status UNIMPLEMENTED (the only answer Terraform expects for such RPCs).
//
// Every call gets its own context: it is cancelled when the host cancels the call, when the host calls
// StopProvider, or when the plugin shuts down. Calls run in parallel, each on its own thread.
#pragma once

#include "cli/pkg/base/context.hpp"
#include "internal/framework/proto/tfplugin6.pb.h"

namespace framework {

// The RPCs of tfplugin6.Provider: X(rpc name, message namespace). StopProvider is listed apart: the
// server cancels the calls in flight before it forwards it.
#define ZERV_TFPLUGIN6_RPCS(X) ZERV_TFPLUGIN6_FORWARDED_RPCS(X) X(StopProvider, StopProvider)
#define ZERV_TFPLUGIN6_FORWARDED_RPCS(X)                      \
  X(GetMetadata, ProviderMetadata)                            \
  X(GetProviderSchema, GetProviderSchema)                     \
  X(ValidateProviderConfig, ValidateProviderConfig)           \
  X(ValidateResourceConfig, ValidateResourceConfig)           \
  X(ValidateDataResourceConfig, ValidateDataResourceConfig)   \
  X(UpgradeResourceState, UpgradeResourceState)               \
  X(GetResourceIdentitySchemas, GetResourceIdentitySchemas)   \
  X(UpgradeResourceIdentity, UpgradeResourceIdentity)         \
  X(ConfigureProvider, ConfigureProvider)                     \
  X(ReadResource, ReadResource)                               \
  X(PlanResourceChange, PlanResourceChange)                   \
  X(ApplyResourceChange, ApplyResourceChange)                 \
  X(ImportResourceState, ImportResourceState)                 \
  X(MoveResourceState, MoveResourceState)                     \
  X(ReadDataSource, ReadDataSource)                           \
  X(GenerateResourceConfig, GenerateResourceConfig)           \
  X(GetFunctions, GetFunctions)                               \
  X(CallFunction, CallFunction)

class PluginBackend {
 public:
  virtual ~PluginBackend() = default;

#define ZERV_DECLARE_BACKEND_RPC(Rpc, Msg)                                                       \
  virtual bool Rpc(const base::Context& /*ctx*/, const ::tfplugin6::Msg::Request& /*req*/,     \
                   ::tfplugin6::Msg::Response* /*resp*/) {                                      \
    return false;                                                                               \
  }
  ZERV_TFPLUGIN6_RPCS(ZERV_DECLARE_BACKEND_RPC)
#undef ZERV_DECLARE_BACKEND_RPC
};

}  // namespace framework
