// The dispatcher between the protocol and a Provider: one method per tfplugin6.Provider RPC, on the
// generated protobuf messages. The plugin server's gRPC service forwards every call here with its own
// context.
//
// It decodes the values of each request with the resource's schema, makes a fresh resource or data
// source for the call (configured with the provider data), runs the framework's pipeline around the
// resource code, and encodes the answer. Ordinary failures, including malformed input from the host
// (bad msgpack, an unknown type name, a value that does not fit the schema), come back as diagnostics
// with an OK status; nothing here throws or aborts.
//
// Thread-safe: RPCs may run in parallel. Schemas are read once, on first use, and then shared.
#pragma once

#include <functional>
#include <memory>

#include "cli/pkg/base/context.hpp"
#include "internal/framework/proto/tfplugin6.pb.h"
#include "internal/framework/provider.hpp"

namespace framework {

class ProviderServer {
 public:
  explicit ProviderServer(std::function<std::unique_ptr<Provider>()> factory);
  ~ProviderServer();
  ProviderServer(const ProviderServer&) = delete;
  ProviderServer& operator=(const ProviderServer&) = delete;

  void GetMetadata(const base::Context& ctx, const tfplugin6::ProviderMetadata::Request& req,
                   tfplugin6::ProviderMetadata::Response* resp);
  void GetProviderSchema(const base::Context& ctx, const tfplugin6::GetProviderSchema::Request& req,
                         tfplugin6::GetProviderSchema::Response* resp);
  void GetResourceIdentitySchemas(const base::Context& ctx, const tfplugin6::GetResourceIdentitySchemas::Request& req,
                                  tfplugin6::GetResourceIdentitySchemas::Response* resp);
  void ValidateProviderConfig(const base::Context& ctx, const tfplugin6::ValidateProviderConfig::Request& req,
                              tfplugin6::ValidateProviderConfig::Response* resp);
  void ValidateResourceConfig(const base::Context& ctx, const tfplugin6::ValidateResourceConfig::Request& req,
                              tfplugin6::ValidateResourceConfig::Response* resp);
  void ValidateDataResourceConfig(const base::Context& ctx, const tfplugin6::ValidateDataResourceConfig::Request& req,
                                  tfplugin6::ValidateDataResourceConfig::Response* resp);
  void UpgradeResourceState(const base::Context& ctx, const tfplugin6::UpgradeResourceState::Request& req,
                            tfplugin6::UpgradeResourceState::Response* resp);
  void UpgradeResourceIdentity(const base::Context& ctx, const tfplugin6::UpgradeResourceIdentity::Request& req,
                               tfplugin6::UpgradeResourceIdentity::Response* resp);
  void ConfigureProvider(const base::Context& ctx, const tfplugin6::ConfigureProvider::Request& req,
                         tfplugin6::ConfigureProvider::Response* resp);
  void ReadResource(const base::Context& ctx, const tfplugin6::ReadResource::Request& req,
                    tfplugin6::ReadResource::Response* resp);
  void PlanResourceChange(const base::Context& ctx, const tfplugin6::PlanResourceChange::Request& req,
                          tfplugin6::PlanResourceChange::Response* resp);
  void ApplyResourceChange(const base::Context& ctx, const tfplugin6::ApplyResourceChange::Request& req,
                           tfplugin6::ApplyResourceChange::Response* resp);
  void ImportResourceState(const base::Context& ctx, const tfplugin6::ImportResourceState::Request& req,
                           tfplugin6::ImportResourceState::Response* resp);
  void MoveResourceState(const base::Context& ctx, const tfplugin6::MoveResourceState::Request& req,
                         tfplugin6::MoveResourceState::Response* resp);
  void ReadDataSource(const base::Context& ctx, const tfplugin6::ReadDataSource::Request& req,
                      tfplugin6::ReadDataSource::Response* resp);
  void GenerateResourceConfig(const base::Context& ctx, const tfplugin6::GenerateResourceConfig::Request& req,
                              tfplugin6::GenerateResourceConfig::Response* resp);
  void GetFunctions(const base::Context& ctx, const tfplugin6::GetFunctions::Request& req,
                    tfplugin6::GetFunctions::Response* resp);
  void CallFunction(const base::Context& ctx, const tfplugin6::CallFunction::Request& req,
                    tfplugin6::CallFunction::Response* resp);
  // The plugin server cancels the contexts of the calls in flight; nothing is left to do here.
  void StopProvider(const base::Context& ctx, const tfplugin6::StopProvider::Request& req,
                    tfplugin6::StopProvider::Response* resp);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Protocol conversions, shared with tests and the test driver.
void toProto(const Diagnostics& diags, google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>* out);
void toProto(const Path& path, tfplugin6::AttributePath* out);
Path fromProto(const tfplugin6::AttributePath& path);
void toProto(const schema::Schema& s, tfplugin6::Schema* out);

}  // namespace framework
