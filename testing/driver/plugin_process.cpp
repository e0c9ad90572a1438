// Starting and closing a plugin process the way Terraform (go-plugin's client) does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <grpcpp/grpcpp.h>

#include <nlohmann/json.hpp>

#include "internal/framework/leak_check.hpp"
#include "internal/framework/tls.hpp"
#include "testing/driver/plugin_driver.hpp"

// Runs a plugin binary as a child process and opens a gRPC channel to it. start() builds the
// environment, forks, reads the first stdout lines until the handshake or the reattach setting is
// complete, checks it with the parsers above it, and then connects. Two reader threads share the
// text buffers with the getters under mu_, and close() is the one place that joins them. Once the
// child runs, each failure in start() goes through close(), which keeps its first result, so the
// destructor may call it again.
extern char** environ;

namespace zervtest {

namespace {

// In normal mode start() removes an inherited value of this variable first and sets it again just
// when setMagicCookie is on; an entry in opt.env still overrides both.
constexpr const char* kCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
constexpr const char* kCookieValue = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

// How long close() waits for the plugin to exit after Shutdown before it kills it: 2 s as Terraform.
// A build that checks for leaks at exit gives the plugin's check (slow under load) time to write its
// report, which a killed process never does.
constexpr std::chrono::milliseconds kExitGrace{framework::kLeakCheckAtExit ? 60000 : 2000};

std::string trim(std::string_view s) {
  // The b < e guard in both loops makes text of nothing but spaces end as an empty string. The
  // cast to unsigned char is needed because std::isspace is undefined for negative values.
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final field is flushed too. Empty
  // fields are kept: "a||b" gives "a", "" and "b", and empty input gives one empty field.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Go's base64.RawStdEncoding: standard alphabet, no padding; padding characters are an error.
base::Result<std::string> decodeRawStdBase64(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  // Collects 6 bits per character and emits a byte whenever 8 are there. For "TQ", T is 19 and Q
  // is 16, so acc is 1232 with 12 bits; 1232 >> 4 is 77, the letter M, and the last 4 bits are
  // dropped. Old bits shifted out of the top of acc have already been emitted.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int v = val(s[i]);
    if (v < 0) return base::fail(base::newError("illegal base64 data at input byte " + std::to_string(i)));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // One character left over after groups of four carries just 6 bits, which cannot form a byte.
  // Two or three left over are valid and give one or two bytes.
  if (s.size() % 4 == 1) return base::fail(base::newError("illegal base64 data at input byte " + std::to_string(s.size())));
  return out;
}

// Calls the kernel by number, so it does not depend on a C library wrapper. A result of -1, from
// the kernel or from headers without the call, makes waitExit() fall back to short sleeps.
int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

// Expects core|app|network|address|protocol|certificate, where the last two may be missing.
// "1|6|unix|/tmp/p|grpc|" splits into six fields with an empty certificate. The result is either
// fully checked or an error; no half-filled Handshake is returned.
base::Result<Handshake> parseHandshakeLine(std::string_view raw) {
  std::string line = trim(raw);
  auto parts = split(line, '|');
  if (parts.size() < 4) {
    return base::fail(base::newError("Unrecognized remote plugin message: " + line +
                                     "\nThis usually means\n  the plugin was not compiled for this architecture,\n"
                                     "  the plugin is missing dynamic-link libraries necessary to run,\n"
                                     "  the plugin is not executable by this process due to file permissions, or\n"
                                     "  the plugin failed to negotiate the initial go-plugin protocol handshake"));
  }
  Handshake h;
  try {
    // std::stoi throws both for text that is not a number and for one that does not fit an int, so
    // one catch-all turns either case into the same parse error.
    h.coreVersion = std::stoi(parts[0]);
  } catch (...) {
    return base::fail(base::newError("Error parsing core protocol version: " + parts[0]));
  }
  if (h.coreVersion != 1) {
    return base::fail(base::newError("Incompatible core API version with plugin. Plugin version: " + parts[0] +
                                     ", Core version: 1"));
  }
  try {
    h.appVersion = std::stoi(parts[1]);
  } catch (...) {
    return base::fail(base::newError("Error parsing protocol version: " + parts[1]));
  }
  // Version 5 passes here because the line itself is well formed; start() refuses it afterwards
  // with a message of its own.
  if (h.appVersion != 5 && h.appVersion != 6) {
    return base::fail(base::newError("Incompatible API version with plugin. Plugin version: " + parts[1] +
                                     ", Client versions: [5 6]"));
  }
  h.network = parts[2];
  h.address = parts[3];
  if (h.network != "unix" && h.network != "tcp") return base::fail(base::newError("Unknown address type: " + h.address));
  // go-plugin treats a missing or empty protocol field as netrpc. Filling in that default first
  // means such a line is refused by the check below with the protocol named in the message.
  h.protocol = parts.size() >= 5 ? parts[4] : "netrpc";
  if (h.protocol.empty()) h.protocol = "netrpc";
  if (h.protocol != "grpc") {
    return base::fail(base::newError("Unsupported plugin protocol \"" + h.protocol + "\". Supported: [grpc]"));
  }
  // A field of 50 characters or fewer is not decoded and leaves serverCertDer empty. start()
  // reports that as a missing certificate when TLS was asked for, and ignores it otherwise.
  if (parts.size() >= 6 && parts[5].size() > 50) {
    auto der = decodeRawStdBase64(parts[5]);
    if (!der) return base::fail(base::newError("error parsing server cert: " + der.error().message()));
    h.serverCertDer = std::move(*der);
  }
  return h;
}

base::Result<ReattachConfig> parseReattachProviders(std::string_view text) {
  // The third argument turns exceptions off, so malformed text comes back as a discarded value and
  // is reported like any other wrong format.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::fail(base::newError("Invalid format for TF_REATTACH_PROVIDERS: not a JSON object"));
  if (j.size() != 1) return base::fail(base::newError("TF_REATTACH_PROVIDERS must name exactly one provider here"));
  ReattachConfig rc;
  rc.providerAddress = j.begin().key();
  const auto& v = j.begin().value();
  if (!v.is_object()) return base::fail(base::newError("Invalid format for TF_REATTACH_PROVIDERS"));
  // The defaults for absent fields are values that the checks further down refuse: an empty
  // protocol, version 0 and an empty network. An absent Pid becomes 0, which start() finds
  // different from the child's process id.
  rc.protocol = v.value("Protocol", "");
  rc.protocolVersion = v.value("ProtocolVersion", 0);
  rc.pid = v.value("Pid", 0L);
  rc.test = v.value("Test", false);
  if (v.contains("Addr") && v["Addr"].is_object()) {
    rc.network = v["Addr"].value("Network", "");
    rc.address = v["Addr"].value("String", "");
  }
  if (rc.protocol != "grpc") return base::fail(base::newError("unsupported plugin protocol " + rc.protocol));
  if (rc.protocolVersion != 6) {
    return base::fail(base::newError("ProtocolVersion " + std::to_string(rc.protocolVersion) + ": Terraform would speak protocol 5"));
  }
  if (rc.network != "unix" && rc.network != "tcp") return base::fail(base::newError("Unknown address type: " + rc.network));
  if (rc.address.empty()) return base::fail(base::newError("reattach address is empty"));
  return rc;
}

base::Result<std::unique_ptr<PluginProcess>> PluginProcess::start(const PluginOptions& opt) {
  std::unique_ptr<PluginProcess> p(new PluginProcess());
  p->debug_ = opt.debugMode;

  // Declared outside the branch because it is used twice: the certificate goes into the child's
  // environment, and certificate and key go into the channel credentials at the end. The private
  // key stays in this process.
  framework::tls::Certificate clientCert;
  if (opt.autoMTLS && !opt.debugMode) {
    auto cert = framework::tls::generateCertificate();
    if (!cert) return base::fail(base::wrap(cert.error(), "client certificate"));
    clientCert = std::move(*cert);
  }

  // Terraform's environment plus go-plugin's variables.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  // Both variables may be inherited when this program itself runs under such a client. Left in
  // place, the cookie would defeat setMagicCookie = false, and the certificate would ask a
  // go-plugin server for TLS when autoMTLS is off.
  env.erase(kCookieKey);
  env.erase("PLUGIN_CLIENT_CERT");
  if (!opt.debugMode) {
    if (opt.setMagicCookie) env[kCookieKey] = kCookieValue;
    env["PLUGIN_PROTOCOL_VERSIONS"] = opt.protocolVersions;
    env["PLUGIN_MIN_PORT"] = "10000";
    env["PLUGIN_MAX_PORT"] = "25000";
    if (opt.autoMTLS) env["PLUGIN_CLIENT_CERT"] = clientCert.certPem;
  }
  // Applied last, so the caller's entries win over the inherited environment and over the
  // go-plugin variables set above.
  for (const auto& [k, v] : opt.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken after envStrings has its final size. Adding a string later could move the
  // others and leave envp pointing at released memory. execve needs the closing null pointer.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the original descriptors out of the executed program. The copies that dup2
  // makes as 1 and 2 do not carry the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    return base::fail(base::newError(std::string("pipe: ") + std::strerror(errno)));
  }
  std::string binary = opt.binary;
  std::vector<std::string> argStrings{binary};
  for (const auto& a : opt.args) argStrings.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return base::fail(base::newError(std::string("fork: ") + std::strerror(errno)));
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execve(binary.c_str(), argv.data(), envp.data());
    // execve returns just on failure. The message lands in the stderr pipe, so stderrText() shows
    // it, and _exit leaves without running the exit handlers copied from the parent.
    std::fprintf(stderr, "exec %s: %s\n", binary.c_str(), std::strerror(errno));
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent has given up its write ends by now. Had it kept them, the readers would not see end
  // of file after the child's exit, and close() would wait forever in join.
  p->pid_ = pid;
  p->stdoutFd_ = outPipe[0];
  p->stderrFd_ = errPipe[0];
  // Started before the handshake is read, so that a plugin with much to log cannot fill the pipe
  // and block before it prints its line. The raw pointer stays valid because the destructor joins
  // the thread through close().
  p->stderrThread_ = std::thread([raw = p.get()] { raw->drain(raw->stderrFd_, &raw->stderr_); });

  // The first stdout line (in debug mode: the line with the reattach setting), within the start timeout.
  std::string first;
  auto deadline = std::chrono::steady_clock::now() + opt.startTimeout;
  bool closed = false;
  // Normal mode needs one full line. Debug mode may print other text first, so the newline must
  // come after the setting; otherwise a value cut off by a short read would be parsed.
  auto complete = [&] {
    if (!opt.debugMode) return first.find('\n') != std::string::npos;
    auto at = first.find("TF_REATTACH_PROVIDERS=");
    return at != std::string::npos && first.find('\n', at) != std::string::npos;
  };
  while (!complete()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      p->close();
      return base::fail(base::newError("timeout while waiting for plugin to start"));
    }
    pollfd pfd{p->stdoutFd_, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    // Signals, timeouts and poll errors go back to the top, where the remaining time is computed
    // again. The deadline therefore holds however often the wait is interrupted.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = read(p->stdoutFd_, buf, sizeof buf);
    // End of file or a read error ends the wait but not the start: what has arrived is still
    // parsed, so an incomplete message shows up in the error text.
    if (n <= 0) {
      closed = true;
      break;
    }
    first.append(buf, static_cast<std::size_t>(n));
  }
  if (opt.debugMode) {
    auto at = first.find("TF_REATTACH_PROVIDERS=");
    if (at == std::string::npos) {
      p->close();
      return base::fail(base::newError("the plugin printed no TF_REATTACH_PROVIDERS setting: " + first));
    }
    // 22 is the length of "TF_REATTACH_PROVIDERS=". If the output ended without a newline, find
    // returns npos, the computed length is huge, and substr takes the rest of the text.
    std::string value = first.substr(at + 22, first.find('\n', at) - at - 22);
    // Shell quoting: '...' with ' written as '\''.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      value = value.substr(1, value.size() - 2);
      // Each four-character sequence '\'' stands for one quote, so it's after the outer quotes are
      // gone reads it'\''s and becomes it's.
      for (std::size_t pos; (pos = value.find("'\\''")) != std::string::npos;) value.replace(pos, 4, "'");
    }
    auto rc = parseReattachProviders(value);
    if (!rc) {
      p->close();
      return base::fail(rc.error());
    }
    // signal(), waitExit() and close() act on the forked process, so the process that serves the
    // socket has to be the same one.
    if (rc->pid != pid) {
      p->close();
      return base::fail(base::newError("reattach Pid " + std::to_string(rc->pid) + " is not the plugin's process " + std::to_string(pid)));
    }
    p->reattach_ = *rc;
    // Rewrites the setting as a handshake line so that both modes share the checks below. Version
    // 6 is certain here because parseReattachProviders accepts no other, and the trailing bar
    // gives an empty certificate field.
    first = "1|6|" + rc->network + "|" + rc->address + "|grpc|";
    p->stdoutThread_ = std::thread([raw = p.get()] { raw->drain(raw->stdoutFd_, &raw->stdout_); });
  }
  std::string rest;
  if (opt.debugMode) {
  } else if (auto nl = first.find('\n'); nl != std::string::npos) {
    // One read can return more than the first line. The surplus goes to the front of stdout_, and
    // the reader thread for normal mode starts after that, so the output keeps its order.
    rest = first.substr(nl + 1);
    first.resize(nl);
  }
  {
    std::lock_guard lock(p->mu_);
    p->stdout_ = rest;
  }
  if (!opt.debugMode) p->stdoutThread_ = std::thread([raw = p.get()] { raw->drain(raw->stdoutFd_, &raw->stdout_); });
  if (closed && first.empty()) {
    // Gives a plugin that has closed its output without a word up to two seconds to end by itself,
    // so that its exit status is recorded before close() runs.
    auto status = p->waitExit(std::chrono::milliseconds(2000));
    p->close();
    (void)status;
    return base::fail(base::newError("plugin exited before we could connect"));
  }
  auto hs = parseHandshakeLine(first);
  if (!hs) {
    p->close();
    if (closed) return base::fail(base::withCause(hs.error().message() + "\nFailed to read any lines from plugin's stdout", hs.error()));
    return base::fail(hs.error());
  }
  if (hs->appVersion != 6) {
    p->close();
    return base::fail(base::newError("the plugin chose protocol " + std::to_string(hs->appVersion) + ", not 6"));
  }
  p->handshake_ = *hs;

  grpc::ChannelArguments args;
  // 256 << 20 is 268435456 bytes, or 256 MiB. gRPC's default limit for received messages is 4 MiB,
  // which large schemas or states can exceed.
  args.SetMaxReceiveMessageSize(256 << 20);
  args.SetMaxSendMessageSize(256 << 20);
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (opt.autoMTLS && !opt.debugMode) {
    if (hs->serverCertDer.empty()) {
      p->close();
      return base::fail(base::newError("the plugin printed no server certificate although TLS was asked for"));
    }
    auto serverPem = framework::tls::derToPem(hs->serverCertDer);
    if (!serverPem) {
      p->close();
      return base::fail(base::newError("error parsing server cert: " + serverPem.error().message()));
    }
    grpc::SslCredentialsOptions ssl;
    // The certificate from the handshake line is the single trusted root, so the channel accepts
    // that plugin and not any server with a publicly signed certificate. The client's own pair is
    // sent for the other direction of mutual TLS.
    ssl.pem_root_certs = *serverPem;
    ssl.pem_private_key = clientCert.keyPem;
    ssl.pem_cert_chain = clientCert.certPem;
    creds = grpc::SslCredentials(ssl);
    // A socket path has no host name to compare with the certificate, so the name check uses
    // localhost instead.
    args.SetSslTargetNameOverride("localhost");
  } else {
    creds = grpc::InsecureChannelCredentials();
  }
  std::string target = hs->network == "unix" ? "unix:" + hs->address : hs->address;
  p->channel_ = grpc::CreateCustomChannel(target, creds, args);
  // gRPC channels connect lazily. Waiting here makes an unreachable address fail in start()
  // instead of in the first call of a test.
  if (!p->channel_->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
    p->close();
    return base::fail(base::newError("failed to connect to the plugin at " + target));
  }
  p->provider_ = tfplugin6::Provider::NewStub(p->channel_);
  p->controller_ = plugin::GRPCController::NewStub(p->channel_);
  return p;
}

// Runs on a reader thread until end of file or a read error. The lock is taken after each read
// returns, so a getter is not held up while the plugin is silent.
void PluginProcess::drain(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    into->append(buf, static_cast<std::size_t>(n));
  }
}

std::string PluginProcess::stderrText() const {
  std::lock_guard lock(mu_);
  return stderr_;
}

// Returns a copy, since the reader thread may append at any moment. In normal mode the handshake
// line is not part of it.
std::string PluginProcess::laterStdout() const {
  std::lock_guard lock(mu_);
  return stdout_;
}

void PluginProcess::signal(int sig) {
  // After the child has been reaped its process id may belong to another process, hence the status
  // check. The pid_ > 0 test matters because kill treats 0 and negative ids as groups.
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

// Returns the exit code, 128 plus the signal number for a killed process (SIGKILL is 9, so 137),
// or nullopt if it still runs at the deadline. The status is cached because waitpid can reap a
// child just once. A zero timeout still checks one time.
std::optional<int> PluginProcess::waitExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int pfd = pidfdOpen(pid_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pfd >= 0) {
      // A pidfd becomes readable when its process ends, so this sleeps for the remaining time at
      // most and wakes as soon as there is something to reap.
      pollfd p{pfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    } else {
      // No pidfd: watch in short steps.
      pollfd none{-1, 0, 0};
      poll(&none, 0, static_cast<int>(std::min<long>(left.count(), 5)));
    }
  }
  if (pfd >= 0) ::close(pfd);
  return status_;
}

// The order matters: ask the plugin to stop, drop the connection, wait, kill if needed, then join
// the readers and close their descriptors. The stored result makes later calls return at once.
PluginProcess::Exit PluginProcess::close() {
  if (exit_) return *exit_;
  Exit ex;
  auto begin = std::chrono::steady_clock::now();
  if (debug_ && pid_ > 0 && !status_) {
    // Terraform leaves a debug-mode plugin running; the developer interrupts it.
    kill(pid_, SIGINT);
  } else if (controller_ && !status_) {
    grpc::ClientContext ctx;
    // The answer is ignored because a plugin may exit before it replies. The deadline keeps a
    // hanging plugin from blocking the wait that follows.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    plugin::Empty req, resp;
    (void)controller_->Shutdown(&ctx, req, &resp);
  }
  provider_.reset();
  controller_.reset();
  channel_.reset();
  if (pid_ > 0) {
    auto st = waitExit(kExitGrace);
    if (st) {
      ex.exited = true;
      ex.status = *st;
    } else {
      kill(pid_, SIGKILL);
      ex.killed = true;
      // Reaps the killed child so that it does not stay behind as a zombie. ex.exited stays false,
      // which tells a kill apart from an exit in time.
      waitExit(std::chrono::milliseconds(5000));
    }
  }
  // The readers end at end of file, which the child's exit brings about. They are joined before
  // the descriptors are closed, because a closed number could be reused while a thread still reads
  // from it.
  if (stdoutThread_.joinable()) stdoutThread_.join();
  if (stderrThread_.joinable()) stderrThread_.join();
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  if (stderrFd_ >= 0) ::close(stderrFd_);
  stdoutFd_ = stderrFd_ = -1;
  ex.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  exit_ = ex;
  return ex;
}

PluginProcess::~PluginProcess() { close(); }

}  // namespace zervtest
