// The plugin server's own costs, measured on the stub test plugin started as Terraform starts it:
// process start to handshake line (with and without AutoMTLS), a warm RPC round trip over mutual TLS,
// and the resident memory after serving the schema. ZERV_BENCH_PLUGIN names another plugin binary to
// measure the same way (the provider itself, say).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "internal/framework/plugin_server.hpp"
#include "internal/framework/proto/grpc_controller.grpc.pb.h"
#include "internal/framework/proto/tfplugin6.grpc.pb.h"
#include "internal/framework/tls.hpp"

namespace {

// Measures a plugin process from outside: start time, round trips over mutual TLS, and resident
// memory. A Plugin owns the child and the read end of its stdout, and its destructor ends and
// reaps the child, so leaving a benchmark early leaves no process behind. The handshake line read
// by start() is split by fields(), and dialTls takes the socket path and server certificate from
// it. The client certificate given to start() must be the one given to dialTls.
struct Plugin {
  pid_t pid = -1;
  int out = -1;
  std::string line;

  // Starts the plugin and reads its handshake line.
  bool start(const std::string& clientCertPem) {
    int p[2];
    // Close-on-exec drops both pipe ends in the plugin; the copy made by dup2 lacks that flag, so
    // stdout stays open.
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    const char* other = std::getenv("ZERV_BENCH_PLUGIN");
    std::string prog = other && *other ? other : ZERV_FRAMEWORK_TESTPLUGIN;
    std::vector<std::string> envs{std::string(framework::kMagicCookieKey) + "=" + framework::kMagicCookieValue,
                                  "PLUGIN_PROTOCOL_VERSIONS=5,6"};
    if (!clientCertPem.empty()) envs.push_back("PLUGIN_CLIENT_CERT=" + clientCertPem);
    std::vector<char*> envp;
    // These pointers refer into the strings of envs, which must not change before execve.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {prog.data(), nullptr};
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 1);
      ::execve(prog.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(p[1]);
    out = p[0];
    // Reading byte by byte stops exactly at the newline. If the child exits first, the read sees
    // end of file, because the parent's write end is already closed.
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    return !line.empty();
  }

  // Empty fields are kept, so positions stay fixed: "a||b" gives "a", "" and "b".
  std::vector<std::string> fields() const {
    std::vector<std::string> f;
    size_t s = 0;
    for (;;) {
      size_t e = line.find('|', s);
      f.push_back(line.substr(s, e - s));
      if (e == std::string::npos) return f;
      s = e + 1;
    }
  }

  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    // Resetting both makes the destructor's second call do nothing.
    pid = -1;
    out = -1;
  }
  ~Plugin() { stop(); }
};

// Takes unpadded input and drops leftover bits: "TWE" carries 18 bits, giving "Ma" and two unused
// bits.
std::string b64decode(const std::string& s) {
  static const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    acc = (acc << 6) | static_cast<unsigned>(a.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

std::shared_ptr<grpc::Channel> dialTls(const Plugin& p, const framework::tls::Certificate& client) {
  auto f = p.fields();
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = framework::tls::derToPem(b64decode(f.at(5))).value();
  ssl.pem_private_key = client.keyPem;
  ssl.pem_cert_chain = client.certPem;
  grpc::ChannelArguments args;
  // A unix socket path has no host name to verify, so the certificate is checked against this
  // name.
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel("unix:" + f.at(3), grpc::SslCredentials(ssl), args);
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    // Skips the rest of the line, so the next token read is again a key.
    in.ignore(4096, '\n');
  }
  // Reached when the status file cannot be read or has no such entry.
  return -1;
}

void BM_StartToHandshakeLine(benchmark::State& state) {
  bool tlsOn = state.range(0) != 0;
  auto client = framework::tls::generateCertificate().value();
  for (auto _ : state) {
    Plugin p;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = p.start(tlsOn ? client.certPem : "");
    auto t1 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("no handshake line");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // Stopping comes after the time is recorded, so shutdown is not counted.
    p.stop();
  }
}
BENCHMARK(BM_StartToHandshakeLine)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_WarmRoundTripTls(benchmark::State& state) {
  auto client = framework::tls::generateCertificate().value();
  Plugin p;
  if (!p.start(client.certPem)) {
    state.SkipWithError("no handshake line");
    return;
  }
  // gRPC connects lazily, so the untimed first call also absorbs the connection and TLS handshake.
  auto stub = tfplugin6::Provider::NewStub(dialTls(p, client));
  {
    // Terraform's first call of a process; the memory figure that matters is taken right after it.
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Response resp;
    if (!stub->GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &resp).ok()) {
      state.SkipWithError("GetProviderSchema failed");
      return;
    }
  }
  state.counters["rss_kib_after_schema"] = static_cast<double>(rssKiB(p.pid));
  for (auto _ : state) {
    // A ClientContext serves a single call, so each iteration needs a new one.
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Request req;
    tfplugin6::GetProviderSchema::Response resp;
    auto st = stub->GetProviderSchema(&ctx, req, &resp);
    if (!st.ok()) {
      state.SkipWithError(st.error_message().c_str());
      break;
    }
  }
  state.counters["rss_kib_after_loop"] = static_cast<double>(rssKiB(p.pid));
}
BENCHMARK(BM_WarmRoundTripTls)->Unit(benchmark::kMicrosecond);

}  // namespace
