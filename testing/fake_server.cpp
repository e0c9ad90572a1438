#include "testing/fake_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <strings.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zervtest {
namespace {

struct Route {
  std::string method;
  std::string pattern;
  std::shared_ptr<const Handler> handler;  // shared: taken out of the lock without copying its state
};

struct OneShot {
  std::string method;
  std::string pattern;
  Reply reply;
};

struct Drop {
  std::string method;
  std::string pattern;
};

// Counts the connections the server accepts: the server hands every accepted socket to its task
// queue exactly once.
class CountingQueue final : public httplib::TaskQueue {
 public:
  CountingQueue(std::size_t threads, std::atomic<std::size_t>& count) : pool_(threads), count_(count) {}
  void enqueue(std::function<void()> fn) override {
    count_.fetch_add(1);
    pool_.enqueue([fn = std::move(fn)] {
      // An answer written to a connection the server dropped must not end the test process: SIGPIPE
      // is blocked on the server's threads only.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<std::size_t>& count_;
};

std::vector<std::string_view> splitPath(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (true) {
    auto slash = p.find('/');
    out.push_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

// A throw-away key and self-signed certificate for 127.0.0.1 and localhost.
struct Credentials {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Credentials() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

void makeCredentials(Credentials& c) {
  c.key = EVP_EC_gen("P-256");
  if (c.key == nullptr) throw std::runtime_error("fake server: cannot generate a key");
  c.cert = X509_new();
  X509_set_version(c.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.cert), static_cast<long>(::getpid()) ^ std::time(nullptr));
  X509_gmtime_adj(X509_getm_notBefore(c.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.cert), 24L * 3600);
  X509_set_pubkey(c.cert, c.key);
  X509_NAME* name = X509_get_subject_name(c.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                             -1, 0);
  X509_set_issuer_name(c.cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, c.cert, c.cert, nullptr, nullptr, 0);
  const std::pair<int, const char*> exts[] = {
      {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyCertSign"},
      {NID_ext_key_usage, "serverAuth"},
  };
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (ext == nullptr) throw std::runtime_error("fake server: cannot build a certificate extension");
    X509_add_ext(c.cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(c.cert, c.key, EVP_sha256()) == 0) throw std::runtime_error("fake server: cannot sign");
}

}  // namespace

// What the server does next with a chunked body.
struct ChunkedBody::State {
  struct Step {
    enum Kind { Piece, End, Cut } kind = Piece;
    std::string piece;
    base::Duration delay{};
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Step> steps;
  bool aborted = false;  // the server is stopping

  void push(Step s) {
    {
      std::lock_guard lock(mu);
      steps.push_back(std::move(s));
    }
    cv.notify_all();
  }
  void abort() {
    {
      std::lock_guard lock(mu);
      aborted = true;
    }
    cv.notify_all();
  }

  // Writes the next step to the sink (called by httplib until the body is done); false closes the
  // connection without the last chunk.
  bool next(httplib::DataSink& sink) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return aborted || !steps.empty(); });
    if (aborted) return false;
    Step step = std::move(steps.front());
    steps.pop_front();
    if (step.delay.count() > 0 && cv.wait_for(lock, step.delay, [&] { return aborted; })) return false;
    lock.unlock();
    switch (step.kind) {
      case Step::Piece:
        return sink.write(step.piece.data(), step.piece.size());
      case Step::End:
        sink.done();
        return true;
      case Step::Cut:
        break;
    }
    return false;
  }
};

ChunkedBody::ChunkedBody() : state_(std::make_shared<State>()) {}

std::shared_ptr<ChunkedBody> ChunkedBody::of(std::vector<std::string> pieces, bool cut) {
  auto body = std::make_shared<ChunkedBody>();
  for (auto& p : pieces) body->write(std::move(p));
  if (cut) {
    body->cut();
  } else {
    body->end();
  }
  return body;
}

void ChunkedBody::write(std::string piece, base::Duration delay) {
  if (piece.empty()) return;
  state_->push({State::Step::Piece, std::move(piece), delay});
}

void ChunkedBody::end() { state_->push({State::Step::End, {}, {}}); }

void ChunkedBody::cut() { state_->push({State::Step::Cut, {}, {}}); }

bool matchPath(std::string_view pattern, std::string_view path) {
  if (pattern == path) return true;
  auto pat = splitPath(pattern);
  auto got = splitPath(path);
  bool rest = !pat.empty() && pat.back() == "**";
  if (rest) pat.pop_back();
  if (rest ? got.size() < pat.size() : got.size() != pat.size()) return false;
  for (std::size_t i = 0; i < pat.size(); ++i) {
    if (pat[i] == "*") {
      if (got[i].empty()) return false;
    } else if (pat[i] != got[i]) {
      return false;
    }
  }
  return true;
}

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

Reply Reply::chunked(int status, std::string contentType, std::shared_ptr<ChunkedBody> chunks) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(contentType));
  r.chunks = std::move(chunks);
  return r;
}

struct FakeServer::Impl {
  bool tls = false;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::filesystem::path dir;
  std::string caFile;
  std::atomic<std::size_t> accepted{0};
  std::atomic<bool> listenEnded{false};

  mutable std::mutex mu;
  std::condition_variable stopping;  // ends pending reply delays at shutdown
  bool stopped = false;              // guarded by mu
  std::vector<RecordedRequest> recorded;
  std::vector<Route> routes;
  std::deque<OneShot> queued;
  std::deque<Drop> drops;
  std::shared_ptr<const Handler> fallback;
  std::vector<std::weak_ptr<ChunkedBody::State>> streams;  // chunked bodies being sent

  Reply answer(const RecordedRequest& rec) {
    std::shared_ptr<const Handler> h;
    {
      std::lock_guard lock(mu);
      recorded.push_back(rec);
      for (auto it = queued.begin(); it != queued.end(); ++it) {
        if (it->method == rec.method && matchPath(it->pattern, rec.path)) {
          Reply r = std::move(it->reply);
          queued.erase(it);
          return r;
        }
      }
      // The latest registration of a route wins, so a test can replace a standing answer.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->method == rec.method && matchPath(it->pattern, rec.path)) {
          h = it->handler;
          break;
        }
      }
      if (!h) h = fallback;
    }
    if (!h || !*h) return Reply::json(404, R"({"message":"no route"})");
    return (*h)(rec);
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    auto q = rec.target.find('?');
    rec.path = rec.target.substr(0, q);
    if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these bookkeeping entries itself; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.header.add(k, v);
    }
    rec.body = req.body;

    Reply reply = answer(rec);
    if (takeDrop(rec)) {
      shutdownAccepted(req.remote_port);
      return;
    }
    // Answers go out exactly as scripted: httplib would otherwise cut a 200 body to a Range asked for,
    // and a test could never play a server that ignores Range and sends the whole body.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mu);
      stopping.wait_for(lock, reply.delay, [&] { return stopped; });
    }
    res.status = reply.status;
    if (reply.chunks) {
      std::string contentType;
      for (const auto& [k, v] : reply.headers) {
        if (strcasecmp(k.c_str(), "Content-Type") == 0) {
          contentType = v;  // httplib writes it from the provider's type
        } else {
          res.headers.emplace(k, v);
        }
      }
      auto state = reply.chunks->state();
      {
        std::lock_guard lock(mu);
        if (stopped) state->abort();
        streams.push_back(state);
      }
      res.set_chunked_content_provider(
          contentType, [state](std::size_t, httplib::DataSink& sink) { return state->next(sink); });
      return;
    }
    for (const auto& [k, v] : reply.headers) res.headers.emplace(k, v);
    res.body = std::move(reply.body);
  }

  bool takeDrop(const RecordedRequest& rec) {
    std::lock_guard lock(mu);
    for (auto it = drops.begin(); it != drops.end(); ++it) {
      if (it->method == rec.method && matchPath(it->pattern, rec.path)) {
        drops.erase(it);
        return true;
      }
    }
    return false;
  }

  void start() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    const std::string all = "[\\s\\S]*";
    server->Get(all, handler);
    server->Post(all, handler);
    server->Put(all, handler);
    server->Patch(all, handler);
    server->Delete(all, handler);
    server->Options(all, handler);
    server->set_tcp_nodelay(true);  // accepted sockets inherit it; without it answers wait on delayed ACKs
    server->set_keep_alive_max_count(100000);
    server->set_keep_alive_timeout(30);  // idle connections are shut down by stop(), not by waiting
    server->set_read_timeout(10);
    server->set_write_timeout(10);
    server->new_task_queue = [this] { return new CountingQueue(16, accepted); };
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
    thread = std::thread([this] {
      server->listen_after_bind();
      listenEnded.store(true);
    });
    // The socket already listens, so connections would queue up; but httplib's stop() only works once
    // the accept loop runs, so wait for that (or for the loop's end, should it fail at once).
    while (!server->is_running() && !listenEnded.load()) std::this_thread::yield();
  }

  // Shuts down the accepted sockets of our port (found among the process's descriptors): the one whose
  // peer has port `peerPort`, or every one for 0.
  void shutdownAccepted(int peerPort) const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      int fd = -1;
      try {
        fd = std::stoi(entry.path().filename().string());
      } catch (...) {
        continue;
      }
      sockaddr_in local{};
      socklen_t len = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
      if (ntohs(local.sin_port) != port) continue;
      int listening = 0;
      socklen_t optLen = sizeof listening;
      if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || listening != 0) continue;
      if (peerPort != 0) {
        sockaddr_in peer{};
        len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || ntohs(peer.sin_port) != peerPort) {
          continue;
        }
      }
      ::shutdown(fd, SHUT_RDWR);
    }
  }

  void stop() {
    {
      std::lock_guard lock(mu);
      stopped = true;
      for (auto& weak : streams) {
        if (auto st = weak.lock()) st->abort();
      }
    }
    stopping.notify_all();
    if (server) server->stop();
    // The server only notices the end between requests, after an idle connection's keep-alive wait;
    // shutting the accepted sockets down ends those waits at once, so a server goes away quickly while
    // a client still holds connections to it.
    shutdownAccepted(0);
    if (thread.joinable()) thread.join();
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
};

FakeServer::FakeServer() : FakeServer(false) {}

FakeServer::FakeServer(bool useTls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = useTls;
  if (!useTls) {
    impl_->server = std::make_unique<httplib::Server>();
  } else {
    Credentials creds;
    makeCredentials(creds);
    std::string tmpl = (std::filesystem::temp_directory_path() / "zerv-fake-tls-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("fake server: cannot create a directory");
    impl_->dir = tmpl;
    impl_->caFile = (impl_->dir / "ca.pem").string();
    FILE* f = std::fopen(impl_->caFile.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("fake server: cannot write the certificate");
    PEM_write_X509(f, creds.cert);
    std::fclose(f);
    impl_->server = std::make_unique<httplib::SSLServer>(creds.cert, creds.key);
    if (!impl_->server->is_valid()) throw std::runtime_error("fake server: TLS set-up failed");
  }
  impl_->start();
}

FakeServer::~FakeServer() { impl_->stop(); }

std::unique_ptr<FakeServer> FakeServer::tls() { return std::unique_ptr<FakeServer>(new FakeServer(true)); }

std::string FakeServer::url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

int FakeServer::port() const { return impl_->port; }

std::string FakeServer::caFile() const { return impl_->caFile; }

void FakeServer::on(std::string method, std::string pathPattern, Handler h) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(
      {std::move(method), std::move(pathPattern), std::make_shared<const Handler>(std::move(h))});
}

void FakeServer::on(std::string method, std::string pathPattern, Reply r) {
  on(std::move(method), std::move(pathPattern), [r = std::move(r)](const RecordedRequest&) { return r; });
}

void FakeServer::once(std::string method, std::string pathPattern, Reply r) {
  std::lock_guard lock(impl_->mu);
  impl_->queued.push_back({std::move(method), std::move(pathPattern), std::move(r)});
}

void FakeServer::fallback(Handler h) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::make_shared<const Handler>(std::move(h));
}

void FakeServer::dropAfter(std::string method, std::string pathPattern) {
  std::lock_guard lock(impl_->mu);
  impl_->drops.push_back({std::move(method), std::move(pathPattern)});
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::size_t FakeServer::connectionsAccepted() const { return impl_->accepted.load(); }

void FakeServer::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->recorded.clear();
  impl_->routes.clear();
  impl_->queued.clear();
  impl_->drops.clear();
  impl_->fallback = nullptr;
}

}  // namespace zervtest
