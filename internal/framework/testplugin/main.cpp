// A tiny plugin for the plugin server's tests: serves a stub backend through the real server, started
// by the tests exactly as Terraform starts a provider.
//
// The stub answers GetProviderSchema with an empty provider schema and a warning that counts the calls
// whose context was cancelled, the StopProvider calls and the calls waiting now; ReadResource with type name "wait" blocks until its call is
// cancelled, "barrier:N" until N such calls run at once, "stuck" ignores its cancellation; "leak" loses a block of memory (for
// the leak check at exit of checking builds); everything else is left unimplemented.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/framework/plugin_backend.hpp"
#include "internal/framework/plugin_server.hpp"

namespace {

class StubBackend final : public framework::PluginBackend {
 public:
  bool GetProviderSchema(const base::Context&, const tfplugin6::GetProviderSchema::Request&,
                         tfplugin6::GetProviderSchema::Response* resp) override {
    resp->mutable_provider()->mutable_block();
    resp->mutable_server_capabilities()->set_plan_destroy(true);
    auto* d = resp->add_diagnostics();
    d->set_severity(tfplugin6::Diagnostic::WARNING);
    d->set_summary("cancelled calls: " + std::to_string(cancelled_.load()) + "; stops: " +
                   std::to_string(stops_.load()) + "; waiting: " + std::to_string(waiting_.load()));
    return true;
  }

  bool ReadResource(const base::Context& ctx, const tfplugin6::ReadResource::Request& req,
                    tfplugin6::ReadResource::Response* resp) override {
    std::string_view type = req.type_name();
    if (type == "wait") {
      ++waiting_;
      while (!ctx.done()) ctx.waitFor(std::chrono::hours(1));
      ++cancelled_;
      --waiting_;
      addError(resp, "call ended: " + ctx.err().message());
      return true;
    }
    if (type == "stuck") {
      // Ignores its context: the server must not wait for it for ever.
      ++waiting_;
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(60), [] { return false; });
      return true;
    }
    if (type == "leak") {
      // The only pointer to the block is overwritten: nothing refers to it any more.
      lost_ = new char[64]();
      lost_ = nullptr;
      return true;
    }
    if (type.starts_with("barrier:")) {
      int want = std::stoi(std::string(type.substr(8)));
      std::unique_lock lock(mu_);
      ++inBarrier_;
      cv_.notify_all();
      bool met = cv_.wait_for(lock, std::chrono::seconds(20), [&] { return inBarrier_ >= want || ctx.done(); });
      addError(resp, met && !ctx.done() ? "met" : "not met");
      return true;
    }
    resp->mutable_new_state()->set_msgpack(std::string("\xc0", 1));
    return true;
  }

  bool StopProvider(const base::Context&, const tfplugin6::StopProvider::Request&,
                    tfplugin6::StopProvider::Response*) override {
    ++stops_;
    return true;
  }

 private:
  static void addError(tfplugin6::ReadResource::Response* resp, std::string summary) {
    auto* d = resp->add_diagnostics();
    d->set_severity(tfplugin6::Diagnostic::ERROR);
    d->set_summary(std::move(summary));
  }

  std::atomic<int> cancelled_{0};
  std::atomic<int> stops_{0};
  std::atomic<int> waiting_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int inBarrier_ = 0;
  char* volatile lost_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  framework::ServeOptions opts;
  opts.address = "registry.terraform.io/ostrel/zervtest";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-debug" || a == "--debug") opts.debug = true;
    if (a.starts_with("-stop-grace-ms=")) opts.stopGrace = std::chrono::milliseconds(std::stoi(std::string(a.substr(15))));
  }
  if (auto err = framework::ServeBackend(opts, std::make_shared<StubBackend>())) {
    std::fputs(framework::serveErrorLine(err, std::time(nullptr)).c_str(), stderr);
    return 1;
  }
  return 0;
}
