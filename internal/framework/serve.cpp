// Serve: the plugin server with the framework's dispatcher behind it.
#include <memory>
#include <utility>

#include "internal/framework/plugin_backend.hpp"
#include "internal/framework/plugin_server.hpp"
#include "internal/framework/provider_server.hpp"

namespace framework {
namespace {

// Hands every call to the ProviderServer, which answers every RPC of the service itself (the ones the
// framework does not offer with the answer Terraform expects for them).
class DispatchBackend final : public PluginBackend {
 public:
  explicit DispatchBackend(std::function<std::unique_ptr<Provider>()> factory) : server_(std::move(factory)) {}

#define ZERV_FORWARD_RPC(Rpc, Msg)                                                                     \
  bool Rpc(const base::Context& ctx, const ::tfplugin6::Msg::Request& req, ::tfplugin6::Msg::Response* resp) \
      override {                                                                                       \
    server_.Rpc(ctx, req, resp);                                                                       \
    return true;                                                                                       \
  }
  ZERV_TFPLUGIN6_RPCS(ZERV_FORWARD_RPC)
#undef ZERV_FORWARD_RPC

 private:
  ProviderServer server_;
};

}  // namespace

base::Error Serve(const ServeOptions& opts) {
  if (!opts.factory) return base::newError("plugin server: no provider factory");
  return ServeBackend(opts, std::make_shared<DispatchBackend>(opts.factory));
}

}  // namespace framework
