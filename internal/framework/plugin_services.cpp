#include "internal/framework/plugin_services.hpp"

#include <exception>
#include <string>
#include <thread>

#include "internal/framework/leak_check.hpp"
#include "internal/framework/tls.hpp"

namespace framework::detail {

// ---- CallRegistry ----------------------------------------------------------------------------------

CallRegistry::CallRegistry() {
  auto g = base::withCancel(base::Context::background());
  generation_ = g.ctx;
  cancelGeneration_ = g.cancel;
}

base::WithCancelResult CallRegistry::begin(std::optional<base::Clock::time_point> deadline) {
  base::Context parent;
  {
    std::lock_guard lock(mu_);
    parent = generation_;
  }
  return deadline ? base::withDeadline(parent, *deadline) : base::withCancel(parent);
}

void CallRegistry::stopAll() {
  auto fresh = base::withCancel(base::Context::background());
  base::CancelFunc old;
  {
    std::lock_guard lock(mu_);
    old = std::move(cancelGeneration_);
    generation_ = fresh.ctx;
    cancelGeneration_ = fresh.cancel;
  }
  if (old) old();
}

void CallRegistry::workStarted() {
  std::lock_guard lock(mu_);
  ++active_;
}

void CallRegistry::workEnded() {
  std::lock_guard lock(mu_);
  if (--active_ == 0) idle_.notify_all();
}

bool CallRegistry::waitIdle(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, limit, [&] { return active_ == 0; });
}

void CallRegistry::spawn(std::function<void()> work) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(threadsMu_);
    ended.swap(ended_);
    // The new thread files itself away under the same lock, so it is in threads_ before it can end.
    std::thread t([this, work = std::move(work)] {
      work();
      std::lock_guard l(threadsMu_);
      auto it = threads_.find(std::this_thread::get_id());
      if (it == threads_.end()) return;  // joinAll took it already
      ended_.push_back(std::move(it->second));
      threads_.erase(it);
    });
    threads_.emplace(t.get_id(), std::move(t));
  }
  for (auto& t : ended) t.join();
}

void CallRegistry::joinAll() {
  std::vector<std::thread> all;
  {
    std::lock_guard lock(threadsMu_);
    all.swap(ended_);
    for (auto& [id, t] : threads_) all.push_back(std::move(t));
    threads_.clear();
  }
  for (auto& t : all) t.join();
}

CallRegistry::~CallRegistry() {
  // Only a server left to the end of the process (a call ignored its cancellation) keeps threads here.
  for (auto& t : ended_) t.detach();
  for (auto& [id, t] : threads_) t.detach();
}

// ---- StreamSet -------------------------------------------------------------------------------------

std::shared_ptr<StreamSet::Handle> StreamSet::add(std::function<void()> finish) {
  auto h = std::make_shared<Handle>();
  h->finish = std::move(finish);
  std::lock_guard lock(mu_);
  if (!closing_) open_.insert(h);
  return h;
}

void StreamSet::remove(const std::shared_ptr<Handle>& h) {
  {
    std::lock_guard hl(h->mu);
    h->finish = nullptr;
  }
  std::lock_guard lock(mu_);
  open_.erase(h);
}

void StreamSet::finishAll() {
  std::set<std::shared_ptr<Handle>> open;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    open.swap(open_);
  }
  for (const auto& h : open) {
    std::lock_guard hl(h->mu);
    if (auto f = std::exchange(h->finish, nullptr)) f();
  }
}

// ---- tfplugin6.Provider ----------------------------------------------------------------------------

namespace {

// One call: counted from its start until gRPC is done with it (reply sent or call cancelled).
class CallReactor final : public grpc::ServerUnaryReactor {
 public:
  CallReactor(std::shared_ptr<CallRegistry> calls, base::CancelFunc cancel)
      : calls_(std::move(calls)), cancel_(std::move(cancel)) {
    calls_->workStarted();
  }
  void OnCancel() override { cancel_(); }
  void OnDone() override {
    cancel_();
    calls_->workEnded();
    delete this;
  }

 private:
  std::shared_ptr<CallRegistry> calls_;
  base::CancelFunc cancel_;
};

std::optional<base::Clock::time_point> callDeadline(const grpc::CallbackServerContext* sctx) {
  auto dl = sctx->deadline();
  if (dl == std::chrono::system_clock::time_point::max()) return std::nullopt;
  auto left = dl - std::chrono::system_clock::now();
  // Far-away deadlines are as good as none.
  if (left > std::chrono::hours(24 * 365)) return std::nullopt;
  return base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(left);
}

// Runs the backend's handler for one call on a thread of its own and finishes the call with its
// result. The call's context is cancelled when the host cancels the call or stops the provider.
template <class Req, class Resp>
grpc::ServerUnaryReactor* dispatch(const std::shared_ptr<PluginBackend>& backend,
                                   const std::shared_ptr<CallRegistry>& calls, grpc::CallbackServerContext* sctx,
                                   const Req* req, Resp* resp, const char* rpc,
                                   bool (PluginBackend::*handler)(const base::Context&, const Req&, Resp*)) {
  auto [ctx, cancel] = calls->begin(callDeadline(sctx));
  auto* reactor = new CallReactor(calls, cancel);
  auto work = [backend, ctx = std::move(ctx), reactor, req, resp, rpc, handler] {
    grpc::Status status;
    try {
      if (!((*backend).*handler)(ctx, *req, resp)) {
        status = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, std::string("method ") + rpc + " not implemented");
      }
    } catch (const std::exception& e) {
      status = grpc::Status(grpc::StatusCode::INTERNAL, std::string(rpc) + " failed: " + e.what());
    } catch (...) {
      status = grpc::Status(grpc::StatusCode::INTERNAL, std::string(rpc) + " failed");
    }
    // The last touch of the call: gRPC may delete the reactor and the messages right after.
    reactor->Finish(status);
  };
  try {
    calls->spawn(std::move(work));
  } catch (const std::system_error&) {
    reactor->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "no thread for the call"));
  }
  return reactor;
}

}  // namespace

#define ZERV_DEFINE_SERVICE_RPC(Rpc, Msg)                                                                \
  grpc::ServerUnaryReactor* ProviderService::Rpc(grpc::CallbackServerContext* ctx,                       \
                                                 const tfplugin6::Msg::Request* req,                     \
                                                 tfplugin6::Msg::Response* resp) {                       \
    return dispatch(backend_, calls_, ctx, req, resp, #Rpc, &PluginBackend::Rpc);                        \
  }
ZERV_TFPLUGIN6_FORWARDED_RPCS(ZERV_DEFINE_SERVICE_RPC)
#undef ZERV_DEFINE_SERVICE_RPC

grpc::ServerUnaryReactor* ProviderService::StopProvider(grpc::CallbackServerContext* ctx,
                                                        const tfplugin6::StopProvider::Request* req,
                                                        tfplugin6::StopProvider::Response* resp) {
  // Cancel everything in flight first, then let the backend know; later calls run normally.
  calls_->stopAll();
  return dispatch(backend_, calls_, ctx, req, resp, "StopProvider", &PluginBackend::StopProvider);
}

// ---- plugin.GRPCController -------------------------------------------------------------------------

namespace {

// Asks for the stop once the reply is out and the call is over: stopping the server from inside a
// handler would wait for the handler itself, and a call still finishing holds up the server's stop.
class ShutdownReactor final : public grpc::ServerUnaryReactor {
 public:
  explicit ShutdownReactor(std::function<void()> onDone) : onDone_(std::move(onDone)) { Finish(grpc::Status::OK); }
  void OnDone() override {
    onDone_();
    delete this;
  }

 private:
  std::function<void()> onDone_;
};

}  // namespace

grpc::ServerUnaryReactor* ControllerService::Shutdown(grpc::CallbackServerContext*, const plugin::Empty*,
                                                      plugin::Empty*) {
  // The host waits for this answer without a time limit, but kills the process 2 s after it: a build
  // that checks for leaks runs its end-of-process check (and writes any report, however long) first.
  // The host sends Shutdown once its calls are over, and the process ends after it.
  leakCheckAtShutdown();
  return new ShutdownReactor(onShutdown_);
}

// ---- plugin.GRPCStdio ------------------------------------------------------------------------------

namespace {

class IdleWriter final : public grpc::ServerWriteReactor<plugin::StdioData> {
 public:
  explicit IdleWriter(std::shared_ptr<StreamSet> streams) : streams_(std::move(streams)) {
    handle_ = streams_->add([this] { Finish(grpc::Status::OK); });
    // Opened while the server is stopping: end it at once.
    if (streams_->closing()) finishOnce();
  }
  void OnCancel() override { finishOnce(); }
  void OnDone() override {
    streams_->remove(handle_);
    delete this;
  }

 private:
  void finishOnce() {
    std::lock_guard hl(handle_->mu);
    if (auto f = std::exchange(handle_->finish, nullptr)) f();
  }
  std::shared_ptr<StreamSet> streams_;
  std::shared_ptr<StreamSet::Handle> handle_;
};

class IgnoringBidi final : public grpc::ServerBidiReactor<plugin::ConnInfo, plugin::ConnInfo> {
 public:
  explicit IgnoringBidi(std::shared_ptr<StreamSet> streams) : streams_(std::move(streams)) {
    handle_ = streams_->add([this] { Finish(grpc::Status::OK); });
    if (streams_->closing()) {
      finishOnce();
    } else {
      readNext();
    }
  }
  void OnReadDone(bool ok) override {
    if (ok) {
      readNext();
    } else {
      finishOnce();
    }
  }
  void OnCancel() override { finishOnce(); }
  void OnDone() override {
    streams_->remove(handle_);
    delete this;
  }

 private:
  void finishOnce() {
    std::lock_guard hl(handle_->mu);
    if (auto f = std::exchange(handle_->finish, nullptr)) f();
  }
  std::shared_ptr<StreamSet> streams_;
  std::shared_ptr<StreamSet::Handle> handle_;
  // Reads only while the stream is not finished (no read may start after Finish).
  void readNext() {
    std::lock_guard hl(handle_->mu);
    if (handle_->finish) StartRead(&in_);
  }
  plugin::ConnInfo in_;
};

}  // namespace

grpc::ServerWriteReactor<plugin::StdioData>* StdioService::StreamStdio(grpc::CallbackServerContext*,
                                                                       const plugin::Empty*) {
  return new IdleWriter(streams_);
}

grpc::ServerBidiReactor<plugin::ConnInfo, plugin::ConnInfo>* BrokerService::StartStream(
    grpc::CallbackServerContext*) {
  return new IgnoringBidi(streams_);
}

// ---- client certificate check ----------------------------------------------------------------------

grpc::Status ExactClientCertificate::Process(const InputMetadata&, grpc::AuthContext* context, OutputMetadata*,
                                             OutputMetadata*) {
  auto pems = context->FindPropertyValues("x509_pem_cert");
  if (pems.empty()) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "client certificate required");
  std::string pem(pems.front().data(), pems.front().size());
  {
    std::lock_guard lock(mu_);
    if (!lastAcceptedPem_.empty() && pem == lastAcceptedPem_) return grpc::Status::OK;
  }
  auto der = tls::pemToDer(pem);
  if (!der || *der != expectedDer_) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "client certificate not accepted");
  }
  std::lock_guard lock(mu_);
  lastAcceptedPem_ = std::move(pem);
  return grpc::Status::OK;
}

}  // namespace framework::detail
