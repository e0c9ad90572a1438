// start_driver: measures what a plugin process costs the host each time Terraform starts one, for one
// or more plugin binaries in the same run (runs interleaved, so that both see the same machine):
//
//   start    process start (spawn) to the handshake line on stdout
//   stop     GRPCController/Shutdown sent (the host closes its connection right after the answer, as
//            go-plugin's client does) to the process's exit, seen by the host
//   memory   VmRSS and VmHWM, and the thread count, right after GetProviderSchema was answered
//
// Every run starts the plugin as Terraform does (magic cookie, PLUGIN_PROTOCOL_VERSIONS=5,6, AutoMTLS with
// a client certificate), connects over mutual TLS, calls GetProviderSchema once and shuts it down.
//
//   start_driver [-n RUNS] [-warmup N] [-no-tls] [-smaps DIR] NAME=PATH [NAME=PATH ...]
//
// Prints a table of medians (and the 10th/90th percentiles) per plugin. With -smaps, the memory map of
// each plugin's last run (after GetProviderSchema) is saved as DIR/NAME.smaps.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/framework/plugin_server.hpp"
#include "internal/framework/proto/grpc_controller.grpc.pb.h"
#include "internal/framework/proto/tfplugin6.grpc.pb.h"
#include "internal/framework/tls.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Target {
  std::string name;
  std::string path;
};

struct Sample {
  double startMs = 0;
  double stopMs = 0;       // Shutdown sent to exit
  double replyToExitMs = 0;  // Shutdown answered (or failed) to exit
  long rssKiB = 0;
  long hwmKiB = 0;
  long threads = 0;
  double cpuMs = 0;  // user + system time of the whole process life
};

std::map<std::string, long> procStatus(pid_t pid) {
  std::map<std::string, long> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:" || key == "VmHWM:" || key == "Threads:") {
      long v = 0;
      in >> v;
      out[key] = v;
    }
    in.ignore(4096, '\n');
  }
  return out;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  size_t s = 0;
  for (;;) {
    size_t e = line.find('|', s);
    f.push_back(line.substr(s, e == std::string::npos ? std::string::npos : e - s));
    if (e == std::string::npos) return f;
    s = e + 1;
  }
}

std::string b64decode(const std::string& s) {
  static const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    auto v = a.find(c);
    if (v == std::string::npos) break;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Waits for the child's end, at most `limit`; fills the CPU time. False on timeout (the child is killed).
bool waitExit(pid_t pid, int pidfd, std::chrono::milliseconds limit, Sample& s) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return false;
    }
  }
  rusage ru{};
  int status = 0;
  ::wait4(pid, &status, 0, &ru);
  s.cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  return true;
}

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

bool runOnce(const Target& t, bool useTls, const framework::tls::Certificate& client, const std::string& smapsTo,
             Sample& s, std::string& err) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    err = "pipe";
    return false;
  }
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    if (v.starts_with("PLUGIN_") || v.starts_with("TF_PLUGIN_MAGIC_COOKIE=")) continue;
    envs.emplace_back(v);
  }
  envs.push_back(std::string(framework::kMagicCookieKey) + "=" + framework::kMagicCookieValue);
  envs.push_back("PLUGIN_PROTOCOL_VERSIONS=5,6");
  envs.push_back("PLUGIN_MIN_PORT=10000");
  envs.push_back("PLUGIN_MAX_PORT=25000");
  if (useTls) envs.push_back("PLUGIN_CLIENT_CERT=" + client.certPem);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = t.path;
  char* argv[] = {prog.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  pid_t pid = -1;
  auto t0 = Clock::now();
  int rc = ::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    err = "spawn " + prog + ": " + std::strerror(rc);
    return false;
  }
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
    if (line.find('\n') != std::string::npos) break;
  }
  auto t1 = Clock::now();
  s.startMs = ms(t1 - t0);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto fail = [&](std::string why) {
    err = std::move(why);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (pidfd >= 0) ::close(pidfd);
    ::close(out[0]);
    return false;
  };
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  auto f = split(line);
  if (f.size() < 5 || f[4] != "grpc") return fail("bad handshake line: " + line);
  std::string target = (f[2] == "unix" ? "unix:" : "") + f[3];

  {
    std::shared_ptr<grpc::ChannelCredentials> creds;
    grpc::ChannelArguments args;
    if (useTls) {
      if (f.size() < 6 || f[5].empty()) return fail("no server certificate on the handshake line");
      auto pem = framework::tls::derToPem(b64decode(f[5]));
      if (!pem) return fail("server certificate: " + pem.error().message());
      grpc::SslCredentialsOptions ssl;
      ssl.pem_root_certs = *pem;
      ssl.pem_private_key = client.keyPem;
      ssl.pem_cert_chain = client.certPem;
      creds = grpc::SslCredentials(ssl);
      args.SetSslTargetNameOverride("localhost");
    } else {
      creds = grpc::InsecureChannelCredentials();
    }
    args.SetMaxReceiveMessageSize(256 << 20);
    auto channel = grpc::CreateCustomChannel(target, creds, args);
    auto provider = tfplugin6::Provider::NewStub(channel);
    {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
      tfplugin6::GetProviderSchema::Response resp;
      auto st = provider->GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &resp);
      if (!st.ok()) return fail("GetProviderSchema: " + st.error_message());
    }
    auto status = procStatus(pid);
    s.rssKiB = status["VmRSS:"];
    s.hwmKiB = status["VmHWM:"];
    s.threads = status["Threads:"];
    if (!smapsTo.empty()) copyFile("/proc/" + std::to_string(pid) + "/smaps", smapsTo);

    auto controller = plugin::GRPCController::NewStub(channel);
    auto t2 = Clock::now();
    {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
      plugin::Empty resp;
      // A server may close the connection before its answer is out; the host ignores the status too.
      (void)controller->Shutdown(&ctx, plugin::Empty(), &resp);
    }
    auto t3 = Clock::now();
    // The host closes its connection (channel and stubs go out of scope here).
    controller.reset();
    provider.reset();
    channel.reset();
    if (!waitExit(pid, pidfd, std::chrono::seconds(5), s)) {
      if (pidfd >= 0) ::close(pidfd);
      ::close(out[0]);
      err = "no exit within 5 s of Shutdown";
      return false;
    }
    auto t4 = Clock::now();
    s.stopMs = ms(t4 - t2);
    s.replyToExitMs = ms(t4 - t3);
  }
  if (pidfd >= 0) ::close(pidfd);
  ::close(out[0]);
  return true;
}

template <class F>
std::string quantiles(const std::vector<Sample>& v, F get, const char* fmt) {
  std::vector<double> xs;
  for (const auto& s : v) xs.push_back(static_cast<double>(get(s)));
  std::sort(xs.begin(), xs.end());
  auto q = [&](double p) {
    if (xs.empty()) return 0.0;
    double pos = p * static_cast<double>(xs.size() - 1);
    auto lo = static_cast<size_t>(pos);
    size_t hi = std::min(lo + 1, xs.size() - 1);
    return xs[lo] + (xs[hi] - xs[lo]) * (pos - static_cast<double>(lo));
  };
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, q(0.5), q(0.1), q(0.9));
  return buf;
}

void usage() {
  std::fputs("usage: start_driver [-n RUNS] [-warmup N] [-no-tls] [-smaps DIR] NAME=PATH [NAME=PATH ...]\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50;
  int warmup = 3;
  bool useTls = true;
  std::string smapsDir;
  std::vector<Target> targets;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-n" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "-warmup" && i + 1 < argc) {
      warmup = std::atoi(argv[++i]);
    } else if (a == "-smaps" && i + 1 < argc) {
      smapsDir = argv[++i];
    } else if (a == "-no-tls") {
      useTls = false;
    } else if (auto eq = a.find('='); eq != std::string::npos && eq > 0) {
      targets.push_back({a.substr(0, eq), a.substr(eq + 1)});
    } else {
      usage();
      return 2;
    }
  }
  if (targets.empty() || runs <= 0) {
    usage();
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  auto client = framework::tls::generateCertificate();
  if (!client) {
    std::fprintf(stderr, "client certificate: %s\n", client.error().message().c_str());
    return 1;
  }

  std::map<std::string, std::vector<Sample>> samples;
  for (int r = 0; r < warmup + runs; ++r) {
    for (const auto& t : targets) {
      Sample s;
      std::string err;
      bool last = r == warmup + runs - 1;
      std::string smapsTo = last && !smapsDir.empty() ? smapsDir + "/" + t.name + ".smaps" : std::string();
      if (!runOnce(t, useTls, *client, smapsTo, s, err)) {
        std::fprintf(stderr, "%s: run %d: %s\n", t.name.c_str(), r, err.c_str());
        return 1;
      }
      if (r >= warmup) samples[t.name].push_back(s);
    }
  }

  std::printf("%d runs per plugin after %d warm-up runs, %s; median [p10, p90]\n\n", runs, warmup,
              useTls ? "AutoMTLS" : "plain gRPC");
  std::printf("%-8s %-26s %-26s %-26s %-22s %-22s %-8s %-10s\n", "plugin", "start to handshake (ms)",
              "Shutdown to exit (ms)", "answer to exit (ms)", "VmRSS (KiB)", "VmHWM (KiB)", "threads", "CPU (ms)");
  for (const auto& t : targets) {
    const auto& v = samples[t.name];
    std::printf("%-8s %-26s %-26s %-26s %-22s %-22s %-8s %-10s\n", t.name.c_str(),
                quantiles(v, [](const Sample& s) { return s.startMs; }, "%.2f [%.2f, %.2f]").c_str(),
                quantiles(v, [](const Sample& s) { return s.stopMs; }, "%.2f [%.2f, %.2f]").c_str(),
                quantiles(v, [](const Sample& s) { return s.replyToExitMs; }, "%.2f [%.2f, %.2f]").c_str(),
                quantiles(v, [](const Sample& s) { return s.rssKiB; }, "%.0f [%.0f, %.0f]").c_str(),
                quantiles(v, [](const Sample& s) { return s.hwmKiB; }, "%.0f [%.0f, %.0f]").c_str(),
                quantiles(v, [](const Sample& s) { return s.threads; }, "%.0f").c_str(),
                quantiles(v, [](const Sample& s) { return s.cpuMs; }, "%.1f").c_str());
  }
  if (targets.size() >= 2) {
    auto median = [](const std::vector<Sample>& v) {
      std::vector<double> xs;
      for (const auto& s : v) xs.push_back(s.startMs);
      std::sort(xs.begin(), xs.end());
      size_t n = xs.size();
      return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
    };
    std::printf("\nstart to handshake, %s / %s: %.2f\n", targets[0].name.c_str(), targets[1].name.c_str(),
                median(samples[targets[0].name]) / median(samples[targets[1].name]));
  }
  return 0;
}
