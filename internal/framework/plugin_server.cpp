#include "internal/framework/plugin_server.hpp"

#include <absl/synchronization/mutex.h>
#include <grpcpp/ext/health_check_service_server_builder_option.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "internal/framework/leak_check.hpp"
#include "internal/framework/plugin_backend.hpp"
#include "internal/framework/plugin_services.hpp"
#include "internal/framework/tls.hpp"

// gRPC sizes its thread pools (completion queue pollers for the callback API, event engine workers,
// executors) by the machine's core count. A plugin serves one host over one connection, a handful of
// calls at once, each handler on a thread of its own: two cores' worth of gRPC threads is plenty, and
// every thread made up front costs start time and memory. Plugin executables link with
// -Wl,--wrap=gpr_cpu_num_cores,--wrap=gpr_cpu_current_cpu so that gRPC asks here. Both answers must
// agree: gRPC indexes per-core tables, sized by the count, with the current core.
namespace {
constexpr unsigned kGrpcCores = 2;
unsigned grpcCores() {
  static const unsigned n = [] {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1u : online > static_cast<long>(kGrpcCores) ? kGrpcCores : static_cast<unsigned>(online);
  }();
  return n;
}
}  // namespace

extern "C" unsigned __wrap_gpr_cpu_num_cores(void) { return grpcCores(); }

extern "C" unsigned __wrap_gpr_cpu_current_cpu(void) {
  int cpu = ::sched_getcpu();
  return cpu < 0 ? 0u : static_cast<unsigned>(cpu) % grpcCores();
}

namespace framework {
namespace {

constexpr int kCoreProtocolVersion = 1;
constexpr int kAppProtocolVersion = 6;
// gRPC refuses unix socket paths longer than this (sun_path holds 108 bytes with the terminator).
constexpr size_t kMaxSocketPath = 107;
constexpr int kMaxMessageBytes = 256 << 20;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

base::Error errnoError(std::string what, int err) {
  return base::newError(std::move(what) + ": " + std::strerror(err));
}

// Writes all of `text` to a file descriptor (stdout for the handshake: unbuffered, so nothing waits in
// a C library buffer).
base::Error writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The private directory holding the socket, removed with everything in it on the way out.
class SocketDir {
 public:
  ~SocketDir() { remove(); }

  base::Error create() {
    std::string base = env("PLUGIN_UNIX_SOCKET_DIR");
    bool fromHost = !base.empty();
    if (base.empty()) base = env("TMPDIR");
    if (base.empty()) base = "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // "<base>/plugin-XXXXXX/plugin.sock"
    auto fits = [](const std::string& b) { return b.size() + std::strlen("/plugin-XXXXXX/plugin.sock") <= kMaxSocketPath; };
    if (!fits(base)) {
      if (fromHost) {
        return base::newError("unix socket directory " + base + " is too long for a socket path");
      }
      base = "/tmp";
    }
    std::string tmpl = base + "/plugin-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return errnoError("create socket directory in " + base, errno);
    dir_ = buf.data();
    socket_ = dir_ + "/plugin.sock";
    return {};
  }

  const std::string& socketPath() const { return socket_; }

  void remove() {
    std::lock_guard lock(mu_);
    if (dir_.empty()) return;
    ::unlink(socket_.c_str());
    ::rmdir(dir_.c_str());
    dir_.clear();
  }

 private:
  std::mutex mu_;
  std::string dir_;
  std::string socket_;
};

// Why serving ends.
enum class StopReason { None, Shutdown, Signal, HostGone };

// Waits for the end of serving: a Shutdown call, a stop signal, or (when Terraform started us) the host
// process going away. Signals are taken through a signalfd, so they are blocked in every thread the
// server starts.
class StopWaiter {
 public:
  explicit StopWaiter(bool debug) : debug_(debug) {}
  ~StopWaiter() { restore(); }

  base::Error install() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    // A host that went away must not kill us through a broken pipe.
    ::sigaction(SIGPIPE, &ign, &oldPipe_);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    // A closed terminal ends serving as a stop does, so the socket directory is removed.
    sigaddset(&set, SIGHUP);
    if (debug_) {
      // The developer ends a debug session with Ctrl-C.
      sigaddset(&set, SIGINT);
    } else {
      // Ctrl-C in the terminal reaches the plugin too; Terraform stops work through StopProvider.
      ::sigaction(SIGINT, &ign, &oldInt_);
      restoreInt_ = true;
    }
    if (::pthread_sigmask(SIG_BLOCK, &set, &oldMask_) != 0) return base::newError("block signals");
    restoreMask_ = true;
    sigFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigFd_ < 0) return errnoError("signalfd", errno);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return errnoError("eventfd", errno);
    parent_ = ::getppid();
    return {};
  }

  // Safe from any thread.
  void requestShutdown() {
    {
      std::lock_guard lock(mu_);
      if (reason_ == StopReason::None) reason_ = StopReason::Shutdown;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  }

  StopReason wait() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (reason_ != StopReason::None) return reason_;
      }
      pollfd fds[2] = {{sigFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      // Wake once a second to notice a host that died without a word (we were re-parented).
      int n = ::poll(fds, 2, 1000);
      if (n < 0 && errno != EINTR) return StopReason::Signal;
      if (n > 0 && (fds[0].revents & POLLIN)) {
        signalfd_siginfo info;
        while (::read(sigFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          std::lock_guard lock(mu_);
          if (reason_ == StopReason::None) reason_ = StopReason::Signal;
        }
      }
      if (!debug_ && parent_ > 1 && ::getppid() != parent_) {
        std::lock_guard lock(mu_);
        if (reason_ == StopReason::None) reason_ = StopReason::HostGone;
      }
    }
  }

 private:
  void restore() {
    if (sigFd_ >= 0) ::close(sigFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    sigFd_ = wakeFd_ = -1;
    if (restoreMask_) ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    if (restoreInt_) ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
    restoreMask_ = restoreInt_ = false;
  }

  bool debug_;
  int sigFd_ = -1;
  int wakeFd_ = -1;
  pid_t parent_ = 0;
  sigset_t oldMask_{};
  bool restoreMask_ = false;
  struct sigaction oldInt_ {};
  struct sigaction oldPipe_ {};
  bool restoreInt_ = false;
  std::mutex mu_;
  StopReason reason_ = StopReason::None;
};

// The end of the process after a clean stop: the socket is gone, the calls are over and the server has
// closed its connections. What is left is process-wide machinery (gRPC's timer, executor and poller
// threads, static objects) that the exit takes down at once; winding it down piece by piece would take
// longer than the rest of the stop, and Terraform waits for the exit of every plugin process it starts.
// _exit skips the exit handlers, so a build that checks for leaks at exit runs that check here first
// (or, after a Shutdown call, which ran it already, exits with its outcome).
[[noreturn]] void endProcess() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(leakCheckBeforeExit());
}

// Single quotes for a POSIX shell.
std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string reattachText(const ServeOptions& opts, const std::string& socketPath) {
  nlohmann::json attach = {
      {"Protocol", "grpc"},
      {"ProtocolVersion", kAppProtocolVersion},
      {"Pid", static_cast<long long>(::getpid())},
      {"Test", true},
      {"Addr", {{"Network", "unix"}, {"String", socketPath}}},
  };
  nlohmann::json all = nlohmann::json::object();
  all[opts.address] = std::move(attach);
  std::string json = all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with the "
         "following:\n\n\tTF_REATTACH_PROVIDERS=" +
         shellQuote(json) + "\n\n";
}

}  // namespace

base::Error ServeBackend(const ServeOptions& opts, std::shared_ptr<PluginBackend> backend) {
  // Before the first thread: one malloc arena per thread (up to eight per core) costs a fresh 64 MiB
  // heap mapping and its page faults for each; two are enough for a handful of calls.
  ::mallopt(M_ARENA_MAX, 2);
  // Abseil as packaged checks every mutex acquisition of gRPC for lock-order cycles (a debugging aid
  // that keeps a graph of all locks); it costs on every lock, the first ones included.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  if (!backend) return base::newError("plugin server: no provider");
  if (opts.debug && opts.address.empty()) return base::newError("plugin server: debug mode needs the provider address");

  if (!opts.debug && env(kMagicCookieKey) != kMagicCookieValue) {
    std::fputs(
        "This binary is a plugin. These are not meant to be executed directly.\n"
        "Please execute the program that consumes these plugins, which will\n"
        "load any plugins automatically\n",
        stderr);
    std::fflush(stderr);
    std::exit(1);
  }
  // Protocol 6 is the only version this plugin speaks. go-plugin picks the highest version in the host's
  // PLUGIN_PROTOCOL_VERSIONS that it serves and falls back to its own when there is none, so that the
  // host reports the mismatch; for a single version both cases give 6.
  const int protocol = kAppProtocolVersion;

  // Shared with the controller service, which may outlive this function (see the end).
  auto stop = std::make_shared<StopWaiter>(opts.debug);
  if (auto err = stop->install()) return base::wrap(err, "plugin server");

  SocketDir dir;
  if (auto err = dir.create()) return base::wrap(err, "plugin server");

  // Mutual TLS exactly when the host passed its certificate (never in debug mode: Terraform reattaches
  // without TLS).
  std::string clientCertPem = opts.debug ? std::string() : env("PLUGIN_CLIENT_CERT");
  std::shared_ptr<grpc::ServerCredentials> creds;
  std::string certField;
  if (!clientCertPem.empty()) {
    auto clientDer = tls::pemToDer(clientCertPem);
    if (!clientDer) return base::wrap(clientDer.error(), "plugin server: PLUGIN_CLIENT_CERT");
    auto cert = tls::generateCertificate();
    if (!cert) return base::wrap(cert.error(), "plugin server: server certificate");
    grpc::SslServerCredentialsOptions sslOpts(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    sslOpts.pem_root_certs = clientCertPem;
    sslOpts.pem_key_cert_pairs.push_back({cert->keyPem, cert->certPem});
    creds = grpc::SslServerCredentials(sslOpts);
    creds->SetAuthMetadataProcessor(std::make_shared<detail::ExactClientCertificate>(*clientDer));
    certField = tls::base64Unpadded(cert->certDer);
  } else {
    creds = grpc::InsecureServerCredentials();
  }

  auto calls = std::make_shared<detail::CallRegistry>();
  auto streams = std::make_shared<detail::StreamSet>();
  struct Services {
    Services(std::shared_ptr<PluginBackend> b, std::shared_ptr<detail::CallRegistry> c,
             std::shared_ptr<detail::StreamSet> s, std::function<void()> onShutdown)
        : provider(std::move(b), std::move(c)), controller(std::move(onShutdown)), stdio(s), broker(s) {}
    detail::ProviderService provider;
    detail::ControllerService controller;
    detail::StdioService stdio;
    detail::BrokerService broker;
  };
  auto services = std::make_unique<Services>(backend, calls, streams, [stop] { stop->requestShutdown(); });

  grpc::EnableDefaultHealthCheckService(true);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + dir.socketPath(), creds);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  builder.RegisterService(&services->provider);
  builder.RegisterService(&services->controller);
  builder.RegisterService(&services->stdio);
  builder.RegisterService(&services->broker);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return base::newError("plugin server: listen on unix socket " + dir.socketPath() + " failed");
  if (auto* health = server->GetHealthCheckService()) health->SetServingStatus("plugin", true);

  base::Error result;
  std::string out;
  if (opts.debug) {
    out = reattachText(opts, dir.socketPath());
  } else {
    out = std::to_string(kCoreProtocolVersion) + "|" + std::to_string(protocol) + "|unix|" + dir.socketPath() +
          "|grpc|" + certField;
    // Only a host that announces broker multiplexing expects a seventh field; ours does not multiplex.
    if (!env("PLUGIN_MULTIPLEX_GRPC").empty()) out += "|false";
    out += "\n";
  }
  std::fflush(stdout);
  if (auto err = writeAll(STDOUT_FILENO, out)) {
    result = base::wrap(err, "plugin server: handshake");
  } else {
    stop->wait();
  }

  // New connections end here; calls in flight are cancelled and get a short while to return. Then the
  // server stops at once: it would otherwise wait for the host to close its connections.
  dir.remove();
  if (auto* health = server->GetHealthCheckService()) health->SetServingStatus("plugin", false);
  calls->stopAll();
  streams->finishAll();
  if (!calls->waitIdle(opts.stopGrace)) {
    // A call ignores its cancellation. Stopping the server would wait for it for ever: leave the server
    // and its services to the end of the process instead.
    std::fputs("[WARN] plugin server: a call did not end after its cancellation; exiting without waiting\n", stderr);
    if (!result) endProcess();
    (void)server.release();
    (void)services.release();
    return result;
  }
  server->Shutdown(std::chrono::system_clock::now());
  if (!result) endProcess();
  server.reset();
  calls->joinAll();
  return result;
}

std::string serveErrorLine(const base::Error& err, std::time_t now) {
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(stamp) + " " + err.message() + "\n";
}

}  // namespace framework
