// Connect-only libcurl connections. curl opens the connection (c-ares name resolution, connect limit,
// keep-alive, TLS with the HTTP transport's setup) through a multi handle of the connection's own, so
// that the caller's context can wake the attempt at once. The easy handle stays in that multi handle
// for the connection's life: removing a connect-only handle from its multi handle closes the
// connection. Bytes then move with curl_easy_send and curl_easy_recv on the non-blocking socket.
#include "cli/pkg/base/net_conn.hpp"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "cli/pkg/base/curl_cancel.hpp"
#include "cli/pkg/base/tls_setup.hpp"
#include "cli/pkg/base/text.hpp"


namespace base::net {

const Error& ErrClosed = immortal(sentinel("use of closed network connection"));
const Error& ErrTimeout = immortal(sentinel("i/o timeout"));

namespace {

void globalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

std::string trimmed(const char* s) {
  std::string_view v(s);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
  return std::string(v);
}

// curl's text for a failed call, with the detail of its error buffer and the system's reason.
std::string curlFailure(CURLcode code, const char* errbuf, long osErrno) {
  std::string text = curl_easy_strerror(code);
  std::string detail = errbuf != nullptr ? trimmed(errbuf) : std::string();
  if (!detail.empty()) text = detail.ends_with(text) ? detail : text + ": " + detail;
  if (osErrno != 0) {
    std::string reason = asciiLower(std::strerror(static_cast<int>(osErrno)));
    if (asciiLower(text).find(reason) == std::string::npos) text = reason + ": " + text;
  }
  return text;
}

}  // namespace

struct Conn::Impl {
  std::mutex mu;  // held around every curl call on `easy`; guards users and released
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_socket_t fd = CURL_SOCKET_BAD;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::atomic<bool> closed{false};
  std::atomic<Clock::rep> deadline{0};  // time_since_epoch of the deadline; 0: none
  int users = 0;                        // threads inside read or write
  bool released = false;

  ~Impl() { release(); }

  void release() {
    if (released) return;
    released = true;
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }

  // Marks a thread as inside a read or write; ErrClosed when the connection is closed.
  Error enter() {
    std::lock_guard lock(mu);
    if (closed.load()) return ErrClosed;
    ++users;
    return {};
  }
  void leave() {
    std::lock_guard lock(mu);
    if (--users == 0 && closed.load()) release();
  }

  // Waits until the socket is ready for `events`, the deadline passes or the connection is closed.
  Error wait(short events) {
    while (true) {
      if (closed.load()) return ErrClosed;
      int timeoutMs = -1;
      if (auto d = deadline.load(); d != 0) {
        auto left = Clock::time_point(Clock::duration(d)) - Clock::now();
        if (left <= Clock::duration::zero()) return ErrTimeout;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeoutMs = static_cast<int>(std::min<long long>(ms, 1 << 30));
      }
      pollfd p{fd, events, 0};
      int rc = ::poll(&p, 1, timeoutMs);
      if (rc < 0 && errno == EINTR) continue;
      if (closed.load()) return ErrClosed;
      if (rc < 0) return newError(std::string("poll: ") + std::strerror(errno));
      if (rc == 0) continue;  // the deadline is checked at the top
      return {};              // readable, writable, or an error condition the next call reports
    }
  }

  Error failure(std::string_view what, CURLcode code) {
    if (closed.load()) return ErrClosed;
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    return newError(std::string(what) + ": " + curlFailure(code, errbuf, osErrno));
  }
};

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Conn::~Conn() = default;

Result<std::shared_ptr<Conn>> Conn::dial(const Context& ctx, std::string_view host, std::string_view port,
                                         const DialOptions& options) {
  globalInit();
  if (Error e = ctx.err()) return fail(e);
  auto impl = std::make_unique<Impl>();
  impl->easy = curl_easy_init();
  impl->multi = curl_multi_init();
  if (impl->easy == nullptr || impl->multi == nullptr) return fail(newError("cannot create a curl handle"));
  CURL* h = impl->easy;

  std::string url = options.tls ? "https://" : "http://";
  if (host.find(':') != std::string_view::npos) {
    url += "[" + std::string(host) + "]";
  } else {
    url += host;
  }
  url += ":" + std::string(port) + "/";

  Duration limit = options.connectTimeout;
  bool ctxBinds = false;
  if (auto left = ctx.remaining(); left && *left <= limit) {
    limit = *left;
    ctxBinds = true;
  }
  if (limit <= Duration::zero()) return fail(ctx.err() ? ctx.err() : ErrDeadlineExceeded);
  const auto limitMs = std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(limit).count());
  const auto keepAlive = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(options.keepAlive).count());

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->errbuf);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // sockets never go through a proxy, whatever the environment says
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limitMs));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(keepAlive));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(keepAlive));
  if (options.tls) http::applyTLS(h, "");  // the HTTP transport's trust and verification

  const http::CancelWaker canceller(ctx, impl->multi);

  if (curl_multi_add_handle(impl->multi, h) != CURLM_OK) return fail(newError("cannot start the connection"));
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(impl->multi, &running);
    if (mc != CURLM_OK) return fail(newError(std::string("connect: ") + curl_multi_strerror(mc)));
    if (running == 0) {
      finished = true;
      break;
    }
    if (canceller.fired()) break;
    curl_multi_poll(impl->multi, nullptr, 0, 1000, nullptr);
  }
  if (finished) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(impl->multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
  }
  if (!finished || (result != CURLE_OK && (canceller.fired() || ctx.done()))) {
    Error why = ctx.err() ? ctx.err() : ErrCanceled;
    return fail(withCause(why.message(), why));
  }
  if (result == CURLE_OPERATION_TIMEDOUT && ctxBinds) return fail(withCause(ErrDeadlineExceeded.message(), ErrDeadlineExceeded));
  if (result != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    return fail(newError(curlFailure(result, impl->errbuf, osErrno)));
  }
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) {
    return fail(newError("connect: no socket after the connection was made"));
  }
  impl->fd = fd;
  impl->errbuf[0] = '\0';
  return std::make_shared<Conn>(std::move(impl));
}

Result<std::size_t> Conn::read(char* buf, std::size_t n) {
  Impl& c = *impl_;
  if (n == 0) return std::size_t{0};
  if (Error e = c.enter()) return fail(e);
  struct Leave {
    Impl& c;
    ~Leave() { c.leave(); }
  } leave{c};
  while (true) {
    std::size_t got = 0;
    CURLcode rc;
    {
      std::lock_guard lock(c.mu);
      if (c.closed.load()) return fail(ErrClosed);
      rc = curl_easy_recv(c.easy, buf, n, &got);
    }
    if (rc == CURLE_OK) {
      if (got == 0) return fail(c.closed.load() ? ErrClosed : io::ErrEOF);
      return got;
    }
    if (rc == CURLE_AGAIN) {
      if (Error e = c.wait(POLLIN)) return fail(e);
      continue;
    }
    return fail(c.failure("read", rc));
  }
}

Error Conn::write(std::string_view data) {
  Impl& c = *impl_;
  if (Error e = c.enter()) return e;
  struct Leave {
    Impl& c;
    ~Leave() { c.leave(); }
  } leave{c};
  while (!data.empty()) {
    std::size_t sent = 0;
    CURLcode rc;
    {
      std::lock_guard lock(c.mu);
      if (c.closed.load()) return ErrClosed;
      rc = curl_easy_send(c.easy, data.data(), data.size(), &sent);
    }
    if (rc == CURLE_OK) {
      data.remove_prefix(std::min(sent, data.size()));
      if (sent > 0) continue;
    } else if (rc != CURLE_AGAIN) {
      return c.failure("write", rc);
    }
    if (Error e = c.wait(POLLOUT)) return e;
  }
  return {};
}

Result<std::size_t> Conn::tryWrite(std::string_view data) {
  Impl& c = *impl_;
  if (Error e = c.enter()) return fail(e);
  struct Leave {
    Impl& c;
    ~Leave() { c.leave(); }
  } leave{c};
  std::size_t sent = 0;
  CURLcode rc;
  {
    std::lock_guard lock(c.mu);
    if (c.closed.load()) return fail(ErrClosed);
    rc = curl_easy_send(c.easy, data.data(), data.size(), &sent);
  }
  if (rc == CURLE_OK) return sent;
  if (rc == CURLE_AGAIN) return std::size_t{0};
  return fail(c.failure("write", rc));
}

void Conn::setDeadline(std::optional<Clock::time_point> deadline) {
  impl_->deadline.store(deadline ? std::max<Clock::rep>(1, deadline->time_since_epoch().count()) : 0);
}

Error Conn::close() {
  Impl& c = *impl_;
  std::lock_guard lock(c.mu);
  if (c.closed.exchange(true)) return {};
  // Wakes a reader or writer waiting in poll; the descriptor itself stays ours until no thread uses it.
  if (c.fd != CURL_SOCKET_BAD) ::shutdown(c.fd, SHUT_RDWR);
  if (c.users == 0) c.release();
  return {};
}

bool Conn::isClosed() const { return impl_->closed.load(); }

}  // namespace base::net
