// The plugin server, driven as Terraform drives it: the stub test plugin is started as a child process
// with Terraform's environment, its handshake line parsed, and its services called over the socket it
// names (mutual TLS when a client certificate is passed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/framework/leak_check.hpp"
#include "internal/framework/plugin_server.hpp"
#include "internal/framework/proto/grpc_broker.grpc.pb.h"
#include "internal/framework/proto/grpc_controller.grpc.pb.h"
#include "internal/framework/proto/grpc_stdio.grpc.pb.h"
#include "internal/framework/proto/tfplugin6.grpc.pb.h"
#include "internal/framework/tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A child process with captured stdout and stderr.
class Child {
 public:
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // Starts the test plugin with exactly `env` (plus PATH) and `args`.
  void start(std::map<std::string, std::string> env, std::vector<std::string> args = {}) {
    int outp[2], errp[2];
    ASSERT_EQ(::pipe2(outp, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(errp, O_CLOEXEC), 0);
    if (const char* tmp = std::getenv("TMPDIR"); tmp && !env.contains("TMPDIR")) env["TMPDIR"] = tmp;
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = ZERV_FRAMEWORK_TESTPLUGIN;
    std::vector<char*> argv{prog.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(outp[1], 1);
      ::dup2(errp[1], 2);
      ::execve(prog.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(outp[1]);
    ::close(errp[1]);
    out_ = outp[0];
    err_ = errp[0];
  }

  pid_t pid() const { return pid_; }

  // The next line of stdout (without the newline), or nullopt at end of output or after `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto p = outBuf_.find('\n'); p != std::string::npos) {
        std::string line = outBuf_.substr(0, p);
        outBuf_.erase(0, p + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{out_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      outBuf_.append(buf, static_cast<size_t>(n));
    }
  }

  // All of stdout that is left, until the child closes it.
  std::string restOfStdout() { return outBuf_ + drain(out_); }
  std::string stderrText() { return drain(err_); }

  // The exit status, or -1 when the child is still running after `limit` (or died of a signal).
  int waitExit(std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      // Polling a child's exit: there is no file descriptor to wait on.
      std::this_thread::sleep_for(2ms);
    }
    return -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }

 private:
  static std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuf_;
};

std::map<std::string, std::string> terraformEnv(const std::string& clientCertPem) {
  std::map<std::string, std::string> env{
      {framework::kMagicCookieKey, framework::kMagicCookieValue},
      {"PLUGIN_PROTOCOL_VERSIONS", "5,6"},
      {"PLUGIN_MIN_PORT", "10000"},
      {"PLUGIN_MAX_PORT", "25000"},
  };
  if (!clientCertPem.empty()) env["PLUGIN_CLIENT_CERT"] = clientCertPem;
  return env;
}

struct Handshake {
  std::vector<std::string> fields;
  std::string socket() const { return fields.at(3); }
  std::string certDer;  // empty without TLS
};

Handshake parseHandshake(const std::string& line) {
  Handshake h;
  h.fields = split(line, '|');
  if (h.fields.size() >= 6 && !h.fields[5].empty()) {
    // Decode as Go does: standard alphabet, no padding allowed.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned acc = 0;
    int bits = 0;
    for (char c : h.fields[5]) {
      auto p = alphabet.find(c);
      if (p == std::string::npos) {
        h.certDer.clear();
        ADD_FAILURE() << "not unpadded standard base64: " << c;
        return h;
      }
      acc = (acc << 6) | static_cast<unsigned>(p);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        h.certDer += static_cast<char>((acc >> bits) & 0xff);
      }
    }
  }
  return h;
}

std::shared_ptr<grpc::Channel> dial(const std::string& socket, const Handshake& h,
                                    const std::optional<framework::tls::Certificate>& client) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 200);
  if (h.certDer.empty()) {
    return grpc::CreateCustomChannel("unix:" + socket, grpc::InsecureChannelCredentials(), args);
  }
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = framework::tls::derToPem(h.certDer).value();
  if (client) {
    ssl.pem_private_key = client->keyPem;
    ssl.pem_cert_chain = client->certPem;
  }
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel("unix:" + socket, grpc::SslCredentials(ssl), args);
}

// grpc.health.v1.Health/Check for service "plugin", spoken in raw protobuf bytes: the status, or an
// error status from the call.
std::pair<grpc::Status, int> healthCheck(const std::shared_ptr<grpc::Channel>& ch) {
  grpc::GenericStub stub(ch);
  grpc::CompletionQueue cq;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  std::string reqBytes = std::string("\x0a\x06", 2) + "plugin";
  grpc::Slice slice(reqBytes);
  grpc::ByteBuffer req(&slice, 1), resp;
  auto call = stub.PrepareUnaryCall(&ctx, "/grpc.health.v1.Health/Check", req, &cq);
  call->StartCall();
  grpc::Status status;
  call->Finish(&resp, &status, reinterpret_cast<void*>(1));
  void* tag;
  bool ok;
  cq.Next(&tag, &ok);
  int serving = -1;
  if (status.ok()) {
    std::vector<grpc::Slice> slices;
    (void)resp.Dump(&slices);
    std::string bytes;
    for (auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    serving = bytes.empty() ? 0 : (bytes.size() == 2 && bytes[0] == 0x08 ? bytes[1] : -2);
  }
  return {status, serving};
}

grpc::Status shutdown(const std::shared_ptr<grpc::Channel>& ch) {
  auto stub = plugin::GRPCController::NewStub(ch);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  plugin::Empty req, resp;
  return stub->Shutdown(&ctx, req, &resp);
}

// A started plugin with TLS and its handshake.
struct Running {
  Child child;
  Handshake hs;
  framework::tls::Certificate clientCert;
  std::shared_ptr<grpc::Channel> channel;

  void start(bool tlsOn = true) {
    clientCert = framework::tls::generateCertificate().value();
    child.start(terraformEnv(tlsOn ? clientCert.certPem : ""));
    auto line = child.readLine();
    ASSERT_TRUE(line) << child.stderrText();
    hs = parseHandshake(*line);
    ASSERT_GE(hs.fields.size(), 6u) << *line;
    channel = dial(hs.socket(), hs, clientCert);
  }
};

TEST(PluginServer, HandshakeLineAsTerraformReadsIt) {
  // Several starts with fresh certificates: padding problems only show for some DER lengths.
  for (int i = 0; i < 4; ++i) {
    Running p;
    p.start();
    ASSERT_EQ(p.hs.fields.size(), 6u);
    EXPECT_EQ(p.hs.fields[0], "1");
    EXPECT_EQ(p.hs.fields[1], "6");
    EXPECT_EQ(p.hs.fields[2], "unix");
    EXPECT_EQ(p.hs.fields[4], "grpc");
    EXPECT_EQ(p.hs.fields[5].find('='), std::string::npos);
    EXPECT_GT(p.hs.fields[5].size(), 50u);
    EXPECT_LE(p.hs.socket().size(), 107u);
    // The socket lives in a directory only we can enter.
    struct stat st;
    ASSERT_EQ(::stat(dirOf(p.hs.socket()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(p.hs.socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    auto [status, serving] = healthCheck(p.channel);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(serving, 1);  // SERVING

    ASSERT_TRUE(shutdown(p.channel).ok());
    EXPECT_EQ(p.child.waitExit(), 0);
    // The handshake line was the only output.
    EXPECT_EQ(p.child.restOfStdout(), "");
    EXPECT_FALSE(exists(p.hs.socket()));
    EXPECT_FALSE(exists(dirOf(p.hs.socket())));
  }
}

TEST(PluginServer, PlainGrpcWhenTheHostDisablesTls) {
  Running p;
  p.start(/*tlsOn=*/false);
  EXPECT_EQ(p.hs.fields[5], "");
  auto [status, serving] = healthCheck(p.channel);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(serving, 1);
  ASSERT_TRUE(shutdown(p.channel).ok());
  EXPECT_EQ(p.child.waitExit(), 0);
}

TEST(PluginServer, SeventhFieldOnlyWhenTheHostAsksForMultiplexing) {
  Child c;
  auto env = terraformEnv("");
  env["PLUGIN_MULTIPLEX_GRPC"] = "true";
  c.start(env);
  auto line = c.readLine();
  ASSERT_TRUE(line);
  auto fields = split(*line, '|');
  ASSERT_EQ(fields.size(), 7u) << *line;
  EXPECT_EQ(fields[6], "false");
  c.signal(SIGTERM);
  EXPECT_EQ(c.waitExit(), 0);
}

// A stop signal and a closed terminal both end serving cleanly: exit status 0, the socket directory gone.
TEST(PluginServer, StopSignalsRemoveTheSocketDirectory) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Child c;
    c.start(terraformEnv(""));
    auto line = c.readLine();
    ASSERT_TRUE(line) << c.stderrText();
    auto socket = parseHandshake(*line).socket();
    ASSERT_TRUE(exists(socket));
    c.signal(sig);
    EXPECT_EQ(c.waitExit(), 0);
    EXPECT_FALSE(exists(dirOf(socket)));
  }
}

TEST(PluginServer, SocketDirectoryFromTheEnvironmentWithinPathLimits) {
  char tmpl[] = "/tmp/zerv-sockdir-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  std::string longDir = base + "/" + std::string(100, 'd');
  ASSERT_EQ(::mkdir(longDir.c_str(), 0700), 0);
  struct Case {
    std::string var, value, wantParent;
  };
  for (const auto& c : {Case{"PLUGIN_UNIX_SOCKET_DIR", base, base},
                        // A temporary folder too long for a socket path: the system's /tmp instead.
                        Case{"TMPDIR", longDir, "/tmp"}}) {
    Child child;
    auto env = terraformEnv("");
    env[c.var] = c.value;
    child.start(env);
    auto line = child.readLine();
    ASSERT_TRUE(line) << child.stderrText();
    auto socket = parseHandshake(*line).socket();
    EXPECT_EQ(dirOf(dirOf(socket)), c.wantParent) << socket;
    EXPECT_LE(socket.size(), 107u);
    child.signal(SIGTERM);
    EXPECT_EQ(child.waitExit(), 0);
  }
  ::rmdir(longDir.c_str());
  ::rmdir(base.c_str());
}

TEST(PluginServer, ServingErrorGoesToStderrWithDateAndTime) {
  Child c;
  auto env = terraformEnv("");
  env["PLUGIN_UNIX_SOCKET_DIR"] = "/nonexistent/zerv-plugin-test";
  c.start(env);
  EXPECT_EQ(c.waitExit(), 1);
  EXPECT_EQ(c.restOfStdout(), "");
  auto err = c.stderrText();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} plugin server: .*/nonexistent/zerv-plugin-test.*\n)")))
      << err;
}

TEST(PluginServer, RefusesToRunWithoutTheMagicCookie) {
  for (std::string cookie : {"", "wrong"}) {
    Child c;
    std::map<std::string, std::string> env{{"PLUGIN_PROTOCOL_VERSIONS", "6"}};
    if (!cookie.empty()) env[framework::kMagicCookieKey] = cookie;
    c.start(env);
    EXPECT_EQ(c.waitExit(), 1);
    EXPECT_EQ(c.restOfStdout(), "");
    EXPECT_NE(c.stderrText().find("This binary is a plugin. These are not meant to be executed directly."),
              std::string::npos);
  }
}

TEST(PluginServer, AcceptsOnlyTheHostsClientCertificate) {
  Running p;
  p.start();
  // Another certificate, and none at all: the TLS handshake fails, nothing is served.
  auto stranger = framework::tls::generateCertificate().value();
  for (auto client : std::vector<std::optional<framework::tls::Certificate>>{stranger, std::nullopt}) {
    auto ch = dial(p.hs.socket(), p.hs, client);
    auto [status, serving] = healthCheck(ch);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(serving, -1);
  }
  // A client that does not trust the printed certificate does not reach the plugin either.
  {
    Handshake other = p.hs;
    other.certDer = framework::tls::generateCertificate().value().certDer;
    auto [status, serving] = healthCheck(dial(p.hs.socket(), other, p.clientCert));
    EXPECT_FALSE(status.ok());
  }
  auto [status, serving] = healthCheck(p.channel);
  EXPECT_TRUE(status.ok()) << status.error_message();
  ASSERT_TRUE(shutdown(p.channel).ok());
  EXPECT_EQ(p.child.waitExit(), 0);
}

// A certificate for "localhost" on a new key of `curve`, issued by `issuer` (or self-signed as a CA, the
// way go-plugin makes Terraform's client certificate, when there is none).
framework::tls::Certificate makeCertificate(const framework::tls::Certificate* issuer, const char* curve) {
  framework::tls::Certificate out;
  EVP_PKEY* key = EVP_EC_gen(curve);
  EVP_PKEY* signKey = key;
  X509* caCert = nullptr;
  if (issuer) {
    BIO* kb = BIO_new_mem_buf(issuer->keyPem.data(), static_cast<int>(issuer->keyPem.size()));
    signKey = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    const auto* p = reinterpret_cast<const unsigned char*>(issuer->certDer.data());
    caCert = d2i_X509(nullptr, &p, static_cast<long>(issuer->certDer.size()));
  }
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
  X509_gmtime_adj(X509_getm_notBefore(cert), -30);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, caCert ? X509_get_subject_name(caCert) : name);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, caCert ? caCert : cert, cert, nullptr, nullptr, 0);
  std::vector<std::pair<int, const char*>> exts{{NID_ext_key_usage, "clientAuth,serverAuth"},
                                                {NID_subject_alt_name, "DNS:localhost"}};
  if (!issuer) {
    exts.push_back({NID_basic_constraints, "critical,CA:TRUE"});
    exts.push_back({NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"});
  }
  for (auto [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, signKey, issuer ? EVP_sha256() : EVP_sha512());
  BIO* ob = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(ob, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(ob, &data);
  out.keyPem.assign(data, static_cast<size_t>(n));
  BIO_free(ob);
  ob = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(ob, cert);
  n = BIO_get_mem_data(ob, &data);
  out.certPem.assign(data, static_cast<size_t>(n));
  BIO_free(ob);
  out.certDer = framework::tls::pemToDer(out.certPem).value();
  X509_free(cert);
  if (caCert) X509_free(caCert);
  if (signKey != key) EVP_PKEY_free(signKey);
  EVP_PKEY_free(key);
  return out;
}

TEST(PluginServer, AcceptsAP521ClientCertificateLikeTerraforms) {
  auto client = makeCertificate(nullptr, "P-521");
  Child c;
  c.start(terraformEnv(client.certPem));
  auto line = c.readLine();
  ASSERT_TRUE(line) << c.stderrText();
  auto hs = parseHandshake(*line);
  auto ch = dial(hs.socket(), hs, client);
  auto [status, serving] = healthCheck(ch);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(serving, 1);
  ASSERT_TRUE(shutdown(ch).ok());
  EXPECT_EQ(c.waitExit(), 0);
}

TEST(PluginServer, RefusesACertificateIssuedByTheHostsCertificate) {
  Running p;
  p.start();
  // Terraform's certificate is a CA: a certificate issued with its key passes TLS verification against
  // it, and must still be refused.
  auto leaf = makeCertificate(&p.clientCert, "P-256");
  auto ch = dial(p.hs.socket(), p.hs, leaf);
  auto stub = tfplugin6::Provider::NewStub(ch);
  grpc::ClientContext ctx;
  tfplugin6::GetProviderSchema::Response resp;
  auto st = stub->GetProviderSchema(&ctx, tfplugin6::GetProviderSchema::Request(), &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAUTHENTICATED) << st.error_message();
  EXPECT_FALSE(resp.has_provider());
  ASSERT_TRUE(shutdown(p.channel).ok());
  EXPECT_EQ(p.child.waitExit(), 0);
}

TEST(PluginServer, SigtermCleansUpAndSigintIsIgnored) {
  Running p;
  p.start();
  p.child.signal(SIGINT);
  auto [status, serving] = healthCheck(p.channel);
  ASSERT_TRUE(status.ok()) << "SIGINT must not stop the plugin: " << status.error_message();
  p.child.signal(SIGTERM);
  EXPECT_EQ(p.child.waitExit(), 0);
  EXPECT_FALSE(exists(p.hs.socket()));
  EXPECT_FALSE(exists(dirOf(p.hs.socket())));
}

TEST(PluginServer, ExitsWhenTheHostGoesAway) {
  // We adopt the plugin once its parent (a stand-in host) dies, so that we can reap it.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 && errno == EINVAL) {
    GTEST_SKIP() << "PR_SET_CHILD_SUBREAPER is not offered here (qemu-user does not emulate it)";
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pidPipe[2], linePipe[2];
  ASSERT_EQ(::pipe(pidPipe), 0);
  ASSERT_EQ(::pipe(linePipe), 0);
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    pid_t plug = ::fork();
    if (plug == 0) {
      ::dup2(linePipe[1], 1);
      std::string prog = ZERV_FRAMEWORK_TESTPLUGIN;
      std::string cookie = std::string(framework::kMagicCookieKey) + "=" + framework::kMagicCookieValue;
      char* argv[] = {prog.data(), nullptr};
      char* envp[] = {cookie.data(), nullptr};
      ::execve(prog.c_str(), argv, envp);
      ::_exit(127);
    }
    [[maybe_unused]] auto n = ::write(pidPipe[1], &plug, sizeof plug);
    // Wait for the handshake, then vanish without a word.
    char c;
    while (::read(linePipe[0], &c, 1) == 1 && c != '\n') {
    }
    ::_exit(0);
  }
  ::close(pidPipe[1]);
  ::close(linePipe[1]);
  pid_t plug = -1;
  ASSERT_EQ(::read(pidPipe[0], &plug, sizeof plug), static_cast<ssize_t>(sizeof plug));
  ASSERT_EQ(::waitpid(host, nullptr, 0), host);
  // The plugin notices within about a second and exits cleanly.
  int status = 0;
  bool exited = false;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(plug, &status, WNOHANG) == plug) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (!exited) {
    ::kill(plug, SIGKILL);
    ::waitpid(plug, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ::close(pidPipe[0]);
  ::close(linePipe[0]);
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PluginServer, DebugModePrintsTheReattachSettingAndServesUntilInterrupted) {
  Child c;
  // No cookie and a client certificate that must be ignored: Terraform reattaches without TLS.
  auto cert = framework::tls::generateCertificate().value();
  c.start({{"PLUGIN_CLIENT_CERT", cert.certPem}}, {"-debug"});
  auto first = c.readLine();
  ASSERT_TRUE(first) << c.stderrText();
  EXPECT_EQ(*first,
            "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with the "
            "following:");
  EXPECT_EQ(c.readLine().value_or("?"), "");
  auto setting = c.readLine().value_or("");
  const std::string prefix = "\tTF_REATTACH_PROVIDERS='";
  ASSERT_TRUE(setting.starts_with(prefix) && setting.ends_with("'")) << setting;
  auto json = nlohmann::json::parse(setting.substr(prefix.size(), setting.size() - prefix.size() - 1));
  ASSERT_TRUE(json.contains("registry.terraform.io/ostrel/zervtest")) << json.dump();
  auto& a = json["registry.terraform.io/ostrel/zervtest"];
  EXPECT_EQ(a["Protocol"], "grpc");
  EXPECT_EQ(a["ProtocolVersion"], 6);
  EXPECT_EQ(a["Pid"], c.pid());
  EXPECT_EQ(a["Test"], true);
  EXPECT_EQ(a["Addr"]["Network"], "unix");
  std::string socket = a["Addr"]["String"];

  Handshake plain;  // no certificate: plain gRPC
  auto [status, serving] = healthCheck(dial(socket, plain, std::nullopt));
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(serving, 1);

  c.signal(SIGINT);
  EXPECT_EQ(c.waitExit(), 0);
  EXPECT_FALSE(exists(socket));
  EXPECT_FALSE(exists(dirOf(socket)));
}

TEST(PluginServer, ProviderCallsForwardUnimplementedAndLargeMessages) {
  Running p;
  p.start();
  auto stub = tfplugin6::Provider::NewStub(p.channel);
  {
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Request req;
    tfplugin6::GetProviderSchema::Response resp;
    ASSERT_TRUE(stub->GetProviderSchema(&ctx, req, &resp).ok());
    EXPECT_TRUE(resp.has_provider());
    EXPECT_TRUE(resp.server_capabilities().plan_destroy());
  }
  {
    grpc::ClientContext ctx;
    tfplugin6::MoveResourceState::Request req;
    tfplugin6::MoveResourceState::Response resp;
    EXPECT_EQ(stub->MoveResourceState(&ctx, req, &resp).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  {
    // States beyond gRPC's default 4 MiB must reach the provider.
    grpc::ClientContext ctx;
    tfplugin6::ReadResource::Request req;
    req.set_type_name("big");
    req.mutable_current_state()->set_msgpack(std::string(8 << 20, 'x'));
    tfplugin6::ReadResource::Response resp;
    auto st = stub->ReadResource(&ctx, req, &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
  }
  ASSERT_TRUE(shutdown(p.channel).ok());
  EXPECT_EQ(p.child.waitExit(), 0);
}

// The stub's counters: "cancelled calls: C; stops: S; waiting: W".
std::string schemaSummary(tfplugin6::Provider::Stub& stub) {
  grpc::ClientContext ctx;
  tfplugin6::GetProviderSchema::Request req;
  tfplugin6::GetProviderSchema::Response resp;
  if (!stub.GetProviderSchema(&ctx, req, &resp).ok() || resp.diagnostics_size() == 0) return "?";
  return resp.diagnostics(0).summary();
}

// Asks the stub until its counters read `want` (the calls run in another process: there is nothing to
// wait on but the answers).
bool awaitSummary(tfplugin6::Provider::Stub& stub, const std::string& want) {
  for (int i = 0; i < 2000; ++i) {
    if (schemaSummary(stub) == want) return true;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "stub never reached: " << want << " (last: " << schemaSummary(stub) << ")";
  return false;
}

TEST(PluginServer, CallsRunInParallelAndEndOnCancelOrStopProvider) {
  Running p;
  p.start();
  auto stub = tfplugin6::Provider::NewStub(p.channel);

  // Three calls that only return once all three run at the same time.
  {
    std::vector<std::thread> threads;
    std::vector<std::string> results(3);
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        grpc::ClientContext ctx;
        tfplugin6::ReadResource::Request req;
        req.set_type_name("barrier:3");
        tfplugin6::ReadResource::Response resp;
        auto st = stub->ReadResource(&ctx, req, &resp);
        results[i] = st.ok() && resp.diagnostics_size() == 1 ? resp.diagnostics(0).summary() : st.error_message();
      });
    }
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_EQ(r, "met");
  }

  // A call the host cancels: its context is cancelled.
  {
    grpc::ClientContext ctx;
    tfplugin6::ReadResource::Request req;
    req.set_type_name("wait");
    tfplugin6::ReadResource::Response resp;
    std::thread canceller([&] {
      // Cancel once the plugin is working on the call.
      awaitSummary(*stub, "cancelled calls: 0; stops: 0; waiting: 1");
      ctx.TryCancel();
    });
    auto st = stub->ReadResource(&ctx, req, &resp);
    canceller.join();
    EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);
  }
  // The call's work saw its context cancelled and ended.
  awaitSummary(*stub, "cancelled calls: 1; stops: 0; waiting: 0");

  // Two calls in flight end when StopProvider arrives; the provider hears of it too.
  {
    std::vector<std::thread> threads;
    std::vector<std::string> results(2);
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        grpc::ClientContext ctx;
        tfplugin6::ReadResource::Request req;
        req.set_type_name("wait");
        tfplugin6::ReadResource::Response resp;
        auto st = stub->ReadResource(&ctx, req, &resp);
        results[i] = st.ok() && resp.diagnostics_size() == 1 ? resp.diagnostics(0).summary() : st.error_message();
      });
    }
    awaitSummary(*stub, "cancelled calls: 1; stops: 0; waiting: 2");
    {
      grpc::ClientContext ctx;
      tfplugin6::StopProvider::Request req;
      tfplugin6::StopProvider::Response resp;
      ASSERT_TRUE(stub->StopProvider(&ctx, req, &resp).ok());
      EXPECT_EQ(resp.error(), "");
    }
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_EQ(r, "call ended: context canceled");
    awaitSummary(*stub, "cancelled calls: 3; stops: 1; waiting: 0");
  }
  // Calls after StopProvider run normally.
  {
    grpc::ClientContext ctx;
    tfplugin6::ReadResource::Request req;
    req.set_type_name("plain");
    tfplugin6::ReadResource::Response resp;
    ASSERT_TRUE(stub->ReadResource(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.diagnostics_size(), 0);
  }

  // Shutdown with a call still in flight and the stdio and broker streams open: the plugin still
  // exits promptly and cleans up.
  auto stdio = plugin::GRPCStdio::NewStub(p.channel);
  grpc::ClientContext stdioCtx;
  plugin::Empty empty;
  auto reader = stdio->StreamStdio(&stdioCtx, empty);
  auto broker = plugin::GRPCBroker::NewStub(p.channel);
  grpc::ClientContext brokerCtx;
  auto bidi = broker->StartStream(&brokerCtx);
  plugin::ConnInfo info;
  info.set_service_id(1);
  EXPECT_TRUE(bidi->Write(info));
  grpc::ClientContext waitCtx;
  tfplugin6::ReadResource::Request waitReq;
  waitReq.set_type_name("wait");
  tfplugin6::ReadResource::Response waitResp;
  grpc::Status waitStatus;
  std::thread waiting([&] { waitStatus = stub->ReadResource(&waitCtx, waitReq, &waitResp); });

  awaitSummary(*stub, "cancelled calls: 3; stops: 1; waiting: 1");
  ASSERT_TRUE(shutdown(p.channel).ok());
  EXPECT_EQ(p.child.waitExit(5s), 0);
  waiting.join();
  plugin::StdioData data;
  EXPECT_FALSE(reader->Read(&data));  // nothing was ever sent on stdio
  reader->Finish().ok();
  bidi->WritesDone();
  bidi->Finish().ok();
  EXPECT_FALSE(exists(dirOf(p.hs.socket())));
}

TEST(PluginServer, ACallIgnoringItsCancellationDoesNotHoldUpTheExit) {
  Child c;
  auto client = framework::tls::generateCertificate().value();
  c.start(terraformEnv(client.certPem), {"-stop-grace-ms=100"});
  auto line = c.readLine();
  ASSERT_TRUE(line) << c.stderrText();
  auto hs = parseHandshake(*line);
  auto stub = tfplugin6::Provider::NewStub(dial(hs.socket(), hs, client));
  grpc::ClientContext ctx;
  tfplugin6::ReadResource::Request req;
  req.set_type_name("stuck");
  tfplugin6::ReadResource::Response resp;
  grpc::Status st;
  std::thread call([&] { st = stub->ReadResource(&ctx, req, &resp); });
  // The call must be under way before the stop.
  awaitSummary(*stub, "cancelled calls: 0; stops: 0; waiting: 1");
  c.signal(SIGTERM);
  EXPECT_EQ(c.waitExit(5s), 0);
  call.join();
  EXPECT_FALSE(st.ok());
  EXPECT_NE(c.stderrText().find("a call did not end after its cancellation"), std::string::npos);
  EXPECT_FALSE(exists(dirOf(hs.socket())));
}

// The process ends through _exit after a stop, which skips the exit handlers; a build that checks for
// leaks at exit must still check a plugin process, on the clean path and when a call is stuck. On a
// Shutdown the report is complete before the answer: the host kills the process 2 s after it, which
// would cut a long report short (the case below kills it at once).
TEST(PluginServer, LeakCheckRunsBeforeTheExitInCheckingBuilds) {
  if (!framework::kLeakCheckAtExit) GTEST_SKIP() << "this build has no leak check at exit";
  enum class Stop { Shutdown, ShutdownThenKill, SignalWithStuckCall };
  struct Case {
    const char* name;
    Stop stop;
  };
  for (const Case& tc : {Case{"clean stop", Stop::Shutdown}, Case{"killed right after the Shutdown answer", Stop::ShutdownThenKill},
                         Case{"a call ignores its cancellation", Stop::SignalWithStuckCall}}) {
    SCOPED_TRACE(tc.name);
    Child c;
    auto client = framework::tls::generateCertificate().value();
    auto env = terraformEnv(client.certPem);
    env["ASAN_OPTIONS"] = "detect_leaks=1";
    c.start(env, {"-stop-grace-ms=100"});
    auto line = c.readLine();
    ASSERT_TRUE(line) << c.stderrText();
    auto hs = parseHandshake(*line);
    auto channel = dial(hs.socket(), hs, client);
    auto stub = tfplugin6::Provider::NewStub(channel);
    {
      grpc::ClientContext ctx;
      tfplugin6::ReadResource::Request req;
      req.set_type_name("leak");
      tfplugin6::ReadResource::Response resp;
      ASSERT_TRUE(stub->ReadResource(&ctx, req, &resp).ok());
    }
    grpc::ClientContext stuckCtx;
    tfplugin6::ReadResource::Request stuckReq;
    stuckReq.set_type_name("stuck");
    tfplugin6::ReadResource::Response stuckResp;
    std::thread stuck;
    if (tc.stop == Stop::SignalWithStuckCall) {
      stuck = std::thread([&] { (void)stub->ReadResource(&stuckCtx, stuckReq, &stuckResp); });
      awaitSummary(*stub, "cancelled calls: 0; stops: 0; waiting: 1");
      c.signal(SIGTERM);
    } else {
      // The answer may be an error: a process that found a leak ends with its report, as at exit.
      (void)shutdown(channel);
      if (tc.stop == Stop::ShutdownThenKill) c.signal(SIGKILL);
    }
    int status = c.waitExit();
    if (stuck.joinable()) stuck.join();
    std::string err = c.stderrText();
    EXPECT_NE(status, 0) << err;
    EXPECT_NE(err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << err;
    // The report's last line: it was written whole.
    EXPECT_NE(err.find("SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s)."), std::string::npos) << err;
    if (tc.stop != Stop::ShutdownThenKill) {
      EXPECT_FALSE(exists(dirOf(hs.socket())));
    }
  }
}

TEST(PluginServer, ServeErrorLineCarriesLocalDateAndTime) {
  std::time_t t = 1765800000;  // some moment; the stamp is local time
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char want[64];
  std::strftime(want, sizeof want, "%Y/%m/%d %H:%M:%S listen failed\n", &tm);
  EXPECT_EQ(framework::serveErrorLine(base::newError("listen failed"), t), want);
  EXPECT_TRUE(std::regex_match(framework::serveErrorLine(base::newError("x"), t),
                               std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} x\n)")));
}

}  // namespace
