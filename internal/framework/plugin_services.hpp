// gRPC services of the plugin (internal to the plugin server): tfplugin6.Provider forwarding to a
// PluginBackend, and go-plugin's controller, stdio and broker services.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "internal/framework/plugin_backend.hpp"
#include "internal/framework/proto/grpc_broker.grpc.pb.h"
#include "internal/framework/proto/grpc_controller.grpc.pb.h"
#include "internal/framework/proto/grpc_stdio.grpc.pb.h"
#include "internal/framework/proto/tfplugin6.grpc.pb.h"

namespace framework::detail {

// The contexts of the calls in flight. StopProvider and shutdown cancel all of them at once; calls that
// start afterwards get fresh contexts. Also counts the calls gRPC is not done with yet.
class CallRegistry {
 public:
  CallRegistry();
  // The context for a new call: cancelled by its own cancel function or by stopAll.
  base::WithCancelResult begin(std::optional<base::Clock::time_point> deadline);
  void stopAll();

  void workStarted();
  void workEnded();
  // Waits until no call is open, at most `limit`; true when idle.
  bool waitIdle(std::chrono::steady_clock::duration limit);

  // Runs `work` on a thread of its own (throws std::system_error when none can be made). Threads are
  // joined, not detached: the ones that ended are joined when the next one starts, the rest by joinAll,
  // so that no thread (nor its thread-local state, OpenSSL's among it) outlives the server.
  void spawn(std::function<void()> work);
  // Joins every thread spawn started. Call it once the calls are over (waitIdle).
  void joinAll();
  ~CallRegistry();

 private:
  std::mutex threadsMu_;
  std::map<std::thread::id, std::thread> threads_;  // running
  std::vector<std::thread> ended_;                  // returned from their work, not joined yet
  std::mutex mu_;
  std::condition_variable idle_;
  base::Context generation_;
  base::CancelFunc cancelGeneration_;
  int active_ = 0;
};

// Open streams (stdio, broker) that must be ended before the server can stop.
class StreamSet {
 public:
  struct Handle {
    std::recursive_mutex mu;
    std::function<void()> finish;  // cleared once the stream is done
  };
  std::shared_ptr<Handle> add(std::function<void()> finish);
  void remove(const std::shared_ptr<Handle>& h);
  // Ends every open stream; streams opened afterwards end at once.
  void finishAll();
  bool closing() const { return closing_.load(); }

 private:
  std::mutex mu_;
  std::set<std::shared_ptr<Handle>> open_;
  std::atomic<bool> closing_{false};
};

class ProviderService final : public tfplugin6::Provider::CallbackService {
 public:
  ProviderService(std::shared_ptr<PluginBackend> backend, std::shared_ptr<CallRegistry> calls)
      : backend_(std::move(backend)), calls_(std::move(calls)) {}

#define ZERV_DECLARE_SERVICE_RPC(Rpc, Msg)                                                      \
  grpc::ServerUnaryReactor* Rpc(grpc::CallbackServerContext* ctx, const tfplugin6::Msg::Request* req, \
                                tfplugin6::Msg::Response* resp) override;
  ZERV_TFPLUGIN6_RPCS(ZERV_DECLARE_SERVICE_RPC)
#undef ZERV_DECLARE_SERVICE_RPC

 private:
  std::shared_ptr<PluginBackend> backend_;
  std::shared_ptr<CallRegistry> calls_;
};

class ControllerService final : public plugin::GRPCController::CallbackService {
 public:
  explicit ControllerService(std::function<void()> onShutdown) : onShutdown_(std::move(onShutdown)) {}
  grpc::ServerUnaryReactor* Shutdown(grpc::CallbackServerContext* ctx, const plugin::Empty* req,
                                     plugin::Empty* resp) override;

 private:
  std::function<void()> onShutdown_;
};

// Keeps the host's stdio stream open and sends nothing: the plugin's own output goes to its real
// stderr, which the host reads and logs.
class StdioService final : public plugin::GRPCStdio::CallbackService {
 public:
  explicit StdioService(std::shared_ptr<StreamSet> streams) : streams_(std::move(streams)) {}
  grpc::ServerWriteReactor<plugin::StdioData>* StreamStdio(grpc::CallbackServerContext* ctx,
                                                           const plugin::Empty* req) override;

 private:
  std::shared_ptr<StreamSet> streams_;
};

// Accepts the broker stream and ignores what arrives: the provider protocol brokers no connections.
class BrokerService final : public plugin::GRPCBroker::CallbackService {
 public:
  explicit BrokerService(std::shared_ptr<StreamSet> streams) : streams_(std::move(streams)) {}
  grpc::ServerBidiReactor<plugin::ConnInfo, plugin::ConnInfo>* StartStream(grpc::CallbackServerContext* ctx) override;

 private:
  std::shared_ptr<StreamSet> streams_;
};

// Accepts exactly one client certificate (the one the host passed in PLUGIN_CLIENT_CERT), on top of
// the TLS verification against it.
class ExactClientCertificate final : public grpc::AuthMetadataProcessor {
 public:
  explicit ExactClientCertificate(std::string expectedDer) : expectedDer_(std::move(expectedDer)) {}
  bool IsBlocking() const override { return false; }
  grpc::Status Process(const InputMetadata& auth_metadata, grpc::AuthContext* context,
                       OutputMetadata* consumed_auth_metadata, OutputMetadata* response_metadata) override;

 private:
  std::string expectedDer_;
  std::mutex mu_;
  std::string lastAcceptedPem_;
};

}  // namespace framework::detail
