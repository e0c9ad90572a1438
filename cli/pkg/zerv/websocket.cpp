/*
 * Opens WebSocket connections over ws or wss and carries messages over them. dialWebSocket parses
 * the URL, connects, exchanges the handshake and hands the connection and its buffered reader to
 * wsConn::make, which starts a watcher thread bound to the dial context. From then on readText
 * gathers messages from readFrame and answers pings through writeFrame, which sends what
 * buildFrame made. close may be called by the owner, the watcher or readText; closed_ and
 * writing_, both guarded by smu_, decide which call does the work and whether a close frame goes
 * out. Errors that quote the URL pass it through redactQuery first.
 */
#include "cli/pkg/zerv/websocket.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <condition_variable>
#include <optional>

#include "cli/pkg/base/base64.hpp"
#include "cli/pkg/base/net_http1.hpp"
#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

constexpr auto kDialLimit = std::chrono::seconds(30);
constexpr std::size_t kErrorBodyBytes = 4096;

// Raised before a watcher thread starts and lowered as that thread's last step, so once a
// destructor has joined its watcher the count no longer includes it.
std::atomic<int> liveWatchers{0};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Changes ASCII letters alone and ignores the locale, which suits URL schemes and header tokens.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A ws or wss URL taken apart.
struct wsURL {
  std::string scheme;    // lower case
  std::string host;      // as written, with port and brackets
  std::string hostname;  // without port and brackets
  std::string port;      // "" when none is written
  std::string path;      // escaped, as written
  std::string query;     // raw, without "?"
  // Tells "/s?" from "/s": query is empty for both, but the first must keep its question mark in
  // the request.
  bool hasQuery = false;
};

// Parses a URL the way the rest of the client does. The problems it names never repeat the URL's
// query, which holds the session token.
base::Result<wsURL> parseURL(std::string_view text) {
  auto bad = [](std::string why) { return base::fail(base::newError(std::move(why))); };
  for (unsigned char c : text) {
    if (isControl(c)) return bad("invalid control character in URL");
  }
  wsURL u;
  std::string_view rest = text;
  // Removed before the query is looked for, so a "?" inside the fragment is not taken for the
  // start of a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // scheme
  std::size_t colon = rest.find(':');
  std::size_t firstStop = rest.find_first_of("/?");
  // A colon ends a scheme only when it comes before the first "/" or "?". In "/a:b" it belongs to
  // the path, and the scheme stays empty.
  if (colon != std::string_view::npos && (firstStop == std::string_view::npos || colon < firstStop)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty()) return bad("missing protocol scheme");
    bool ok = std::isalpha(static_cast<unsigned char>(scheme.front())) != 0;
    for (unsigned char c : scheme) {
      if (!isAlnum(c) && c != '+' && c != '-' && c != '.') ok = false;
    }
    if (ok) {
      u.scheme = lower(scheme);
      rest = rest.substr(colon + 1);
    } else if (firstStop == std::string_view::npos || colon < firstStop) {
      return bad("first path segment in URL cannot contain colon");
    }
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    u.hasQuery = true;
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // User information up to the last "@" is dropped; it reaches neither the host nor the request.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view hostPart = authority;
    std::string_view port;
    // An IPv6 address has colons of its own, so the brackets mark where it ends. "[::1]:8080"
    // gives hostname "::1" and port "8080", while host keeps the brackets for the Host header.
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return bad("missing ']' in host");
      hostPart = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return bad(fmt::format("invalid port {} after host", base::quote(after)));
        port = after.substr(1);
      }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      hostPart = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    for (unsigned char c : port) {
      // An empty port, as in "h:", passes this loop, and dialWebSocket then takes the scheme's
      // default.
      if (c < '0' || c > '9') return bad(fmt::format("invalid port {} after host", base::quote(std::string(":") + std::string(port))));
    }
    for (unsigned char c : hostPart) {
      bool ok = isAlnum(c) || std::string_view("-._~!$&'()*+,;=:%").find(static_cast<char>(c)) != std::string_view::npos;
      if (!ok) return bad(fmt::format("invalid character {} in host name", base::quote(std::string(1, static_cast<char>(c)))));
    }
    u.host = std::string(authority);
    u.hostname = std::string(hostPart);
    u.port = std::string(port);
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') continue;
    // An escape needs two hex digits after the "%". A path ending in "%2" fails on the length
    // test, which also keeps the two reads inside the text; the message then quotes at most three
    // characters.
    if (i + 2 >= rest.size() || !isHex(static_cast<unsigned char>(rest[i + 1])) || !isHex(static_cast<unsigned char>(rest[i + 2]))) {
      return bad(fmt::format("invalid URL escape {}", base::quote(rest.substr(i, std::min<std::size_t>(3, rest.size() - i)))));
    }
  }
  u.path = std::string(rest);
  return u;
}

// Bytes a request target cannot carry as they are (blanks, controls, non-ASCII) percent-encoded.
std::string targetSafe(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

base::Error randomBytes(unsigned char* out, int n) {
  // RAND_bytes returns 1 on success and other values on failure. On failure the buffer must not be
  // used, so callers give up instead of sending a predictable key.
  if (RAND_bytes(out, n) != 1) return base::newError("crypto/rand: the secure random source failed");
  return {};
}

// A whole client frame: FIN, opcode, the shortest length form, a fresh masking key, the masked payload.
base::Result<std::string> buildFrame(std::uint8_t opcode, std::string_view payload) {
  unsigned char key[4];
  if (auto err = randomBytes(key, 4)) return base::fail(err);
  const std::uint64_t n = payload.size();
  std::string out;
  // 14 bytes is the longest header: 2 fixed, 8 of extended length and 4 of masking key. The frame
  // is therefore built without growing the string.
  out.reserve(14 + payload.size());
  out.push_back(static_cast<char>(0x80 | (opcode & 0x0f)));
  // The low seven bits of the second byte hold lengths up to 125; 126 and 127 announce a longer
  // field in network byte order. A payload of 125 gives FD, 126 gives FE 00 7E, and 65536 gives FF
  // 00 00 00 00 00 01 00 00. The high bit, set in the three cases, says that the payload is
  // masked, as the protocol requires of a client.
  if (n <= 125) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  out.append(reinterpret_cast<const char*>(key), 4);
  const std::size_t start = out.size();
  out.append(payload);
  // The payload is masked in place in the copy, with the four key bytes taken in turn; the
  // caller's text stays as it was.
  for (std::size_t i = 0; i < payload.size(); ++i) out[start + i] = static_cast<char>(out[start + i] ^ key[i % 4]);
  return out;
}

// The handshake is a GET request, hence the fixed method.
base::Error networkError(std::string_view url, base::Error cause) {
  return base::Error::make<NetworkError>("GET", redactQuery(url), std::move(cause));
}

}  // namespace

namespace detail {
int liveWebSocketWatchers() { return liveWatchers.load(); }
}  // namespace detail

std::string webSocketURL(const Client& c, std::string_view text) {
  if (text.starts_with("ws://") || text.starts_with("wss://")) return std::string(text);
  std::string scheme = "wss";
  std::string host;
  if (auto base = NormalizeAPIURL(c.BaseURL())) {
    if (base->scheme == "http") scheme = "ws";
    host = base->host;
  }
  std::string path(text);
  if (!path.starts_with("/")) path.insert(0, "/");
  return scheme + "://" + host + path;
}

std::string redactQuery(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, q)) + "?[redacted]";
}

std::string WebSocketAccept(std::string_view key) {
  std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  // The protocol hashes the key's base64 text, not the 16 bytes behind it, and encodes the raw
  // 20-byte digest, which gives 28 characters.
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base::base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

base::Result<std::shared_ptr<wsConn>> dialWebSocket(const base::Context& ctx, std::string_view url,
                                                    std::string_view userAgent, std::string_view origin) {
  auto u = parseURL(url);
  if (!u) return base::fail(base::withCause("invalid WebSocket URL: " + u.error().message(), u.error()));
  if (u->scheme != "ws" && u->scheme != "wss") {
    return base::fail(base::newError(fmt::format("invalid WebSocket URL {}: scheme must be ws or wss", redactQuery(url))));
  }
  const bool tls = u->scheme == "wss";
  const std::string port = !u->port.empty() ? u->port : tls ? "443" : "80";

  auto conn = base::net::Conn::dial(ctx, u->hostname, port, base::net::DialOptions{.tls = tls});
  if (!conn) return base::fail(networkError(url, conn.error()));
  std::shared_ptr<base::net::Conn> c = std::move(*conn);
  // Closes the connection on every return before the handshake is accepted. It points to the
  // variable c, so it has to be disarmed before c is moved into the wsConn.
  struct CloseOnFailure {
    std::shared_ptr<base::net::Conn>* c;
    ~CloseOnFailure() {
      if (c != nullptr) (void)(*c)->close();
    }
  } guard{&c};

  // The protocol asks for a fresh 16-byte nonce for each connection; in base64 it takes 24
  // characters.
  unsigned char raw[16];
  if (auto err = randomBytes(raw, sizeof raw)) return base::fail(err);
  const std::string key = base::base64::encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));

  std::string target = u->path.empty() ? "/" : u->path;
  if (u->hasQuery) target += "?" + u->query;
  base::net::http1::Fields h = {
      {"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Key", key}, {"Sec-WebSocket-Version", "13"}};
  if (!userAgent.empty()) h.emplace_back("User-Agent", std::string(userAgent));
  if (!origin.empty()) h.emplace_back("Origin", std::string(origin));

  // One deadline for the whole exchange; cancelling a context without a deadline does not cut it.
  auto deadline = base::Clock::now() + kDialLimit;
  // The earlier end wins: a context with 10 s left cuts the exchange after 10 s instead of 30. The
  // count starts once the connection stands, so the time spent connecting is not part of it.
  if (auto d = ctx.deadline(); d && *d < deadline) deadline = *d;
  c->setDeadline(deadline);

  if (auto err = base::net::http1::writeRequest(*c, "GET", targetSafe(target), u->host, h)) {
    return base::fail(networkError(url, err));
  }
  // This reader may take in more than the response head, such as a first frame sent right behind
  // it. It therefore goes on to the wsConn; a new reader there would lose those bytes.
  auto r = std::make_unique<base::net::BufferedReader>(*c, base::net::BufferedReader::kDefaultSize);
  auto head = base::net::http1::readResponseHead(*r);
  if (!head) return base::fail(networkError(url, head.error()));
  if (head->status == 101) {
    // The accept value is derived from this connection's key, so a match shows that the answer
    // belongs to this handshake and was made by a peer that speaks the protocol.
    if (lower(head->header.get("Upgrade")) != "websocket" || head->header.get("Sec-WebSocket-Accept") != WebSocketAccept(key)) {
      return base::fail(base::newError("the server did not accept the WebSocket handshake"));
    }
    // The deadline was meant for the handshake alone. Left in place, it would cut an open session
    // after at most 30 s.
    c->setDeadline(std::nullopt);
    guard.c = nullptr;
    return wsConn::make(ctx, std::move(c), std::move(r));
  }
  // If the body cannot be read, the error is built from the status and an empty body, so the
  // server's refusal is still reported. The path is passed without its query, which keeps the
  // token out.
  auto body = base::net::http1::readBody(*r, *head, kErrorBodyBytes);
  return base::fail(parseAPIError(head->status, "GET", u->path, body ? *body : std::string()));
}

// The watcher's wake-up, shared with the context's callback (which may run after the connection is
// gone).
struct WatchState {
  std::mutex mu;
  std::condition_variable cv;
  bool ctxEnded = false;
  // Set by close. It outranks ctxEnded: when both are set, the watcher has nothing left to close.
  bool stop = false;
};

wsConn::wsConn(std::shared_ptr<base::net::Conn> conn, std::unique_ptr<base::net::BufferedReader> r)
    : conn_(std::move(conn)), r_(std::move(r)) {}

std::shared_ptr<wsConn> wsConn::make(const base::Context& ctx, std::shared_ptr<base::net::Conn> conn,
                                     std::unique_ptr<base::net::BufferedReader> r) {
  // The constructor is private, which rules out std::make_shared. The watcher starts only once the
  // object is complete, since its thread uses it.
  std::shared_ptr<wsConn> ws(new wsConn(std::move(conn), std::move(r)));
  ws->watch(ctx);
  return ws;
}

void wsConn::watch(base::Context ctx) {
  watch_ = std::make_shared<WatchState>();
  ++liveWatchers;
  // The thread holds a plain pointer to the connection. A shared_ptr here would keep the
  // connection alive until its context ended, and the destructor that stops the watcher would not
  // run. The pointer stays valid because the destructor joins the thread.
  watcher_ = std::thread([this, ctx = std::move(ctx), w = watch_] {
    // Registered before w->mu is taken, so a callback that runs at once can lock it.
    auto id = ctx.onCancel([w] {
      std::lock_guard lock(w->mu);
      w->ctxEnded = true;
      w->cv.notify_all();
    });
    bool ended;
    {
      std::unique_lock lock(w->mu);
      // Both flags are tested under the mutex, so spurious wake-ups do no harm and a flag set
      // before the wait began is still seen.
      auto pred = [&] { return w->ctxEnded || w->stop; };
      if (auto d = ctx.deadline()) {
        w->cv.wait_until(lock, *d, pred);
      } else {
        w->cv.wait(lock, pred);
      }
      ended = !w->stop;  // the context ended (cancelled, or its deadline passed) before any close
    }
    ctx.removeCallback(id);
    // Must run after the lock above is released: close takes the same mutex to set stop, and
    // locking it twice on one thread would deadlock.
    if (ended) (void)close();
    --liveWatchers;
  });
}

wsConn::~wsConn() {
  (void)close();
  if (watcher_.joinable()) {
    // A thread cannot join itself, so a destructor that runs on the watcher detaches it.
    // Destroying a std::thread that is still joinable would end the program.
    if (watcher_.get_id() == std::this_thread::get_id()) {
      watcher_.detach();
    } else {
      watcher_.join();
    }
  }
}

base::Error wsConn::writeFrame(std::uint8_t opcode, std::string_view payload) {
  // Held for the whole write, so that frames go out one after another. smu_ is taken just briefly
  // inside it, which lets close proceed while a write is blocked.
  std::lock_guard write(wmu_);
  {
    std::lock_guard lock(smu_);
    if (closed_ && opcode != 8) return base::net::ErrClosed;
    writing_ = true;
  }
  // Clears the flag on the failure returns too. Being declared after the wmu_ guard it is
  // destroyed first; if wmu_ were released earlier, this could clear the flag of the next writer.
  struct Done {
    wsConn& c;
    ~Done() {
      std::lock_guard lock(c.smu_);
      c.writing_ = false;
    }
  } done{*this};
  auto frame = buildFrame(opcode, payload);
  if (!frame) return frame.error();
  return conn_->write(*frame);
}

base::Error wsConn::writeText(std::string_view payload) { return writeFrame(1, payload); }

base::Result<wsConn::Frame> wsConn::readFrame() {
  // After an oversized frame the stream stands at the start of an unread payload, and reading on
  // would take payload bytes for a header.
  if (readErr_) return base::fail(readErr_);
  // Past the first two bytes the frame has begun, so an end of stream there means that it was cut
  // short.
  auto inside = [](base::Error e) { return base::is(e, base::io::ErrEOF) ? base::io::ErrUnexpectedEOF : e; };
  unsigned char h[2];
  if (auto err = r_->readFull(reinterpret_cast<char*>(h), 2)) return base::fail(err);
  Frame f;
  f.fin = (h[0] & 0x80) != 0;
  f.opcode = h[0] & 0x0f;
  const bool masked = (h[1] & 0x80) != 0;
  std::uint64_t n = h[1] & 0x7f;
  if (n == 126 || n == 127) {
    const std::size_t k = n == 126 ? 2 : 8;
    unsigned char ext[8];
    if (auto err = r_->readFull(reinterpret_cast<char*>(ext), k)) return base::fail(inside(err));
    n = 0;
    // The length arrives with its high byte first: the bytes 01 00 give 0, then 1, then 256.
    for (std::size_t i = 0; i < k; ++i) n = (n << 8) | ext[i];
  }
  // The whole 64-bit length is checked before anything is sized by it.
  if (n > kMaxWebSocketBytes) {
    // Stored before it is returned, which makes this failure permanent.
    readErr_ = base::newError(fmt::format("WebSocket frame of {} bytes exceeds the limit", n));
    return base::fail(readErr_);
  }
  unsigned char key[4] = {};
  if (masked) {
    if (auto err = r_->readFull(reinterpret_cast<char*>(key), 4)) return base::fail(inside(err));
  }
  f.payload.resize(static_cast<std::size_t>(n));
  if (n > 0) {
    if (auto err = r_->readFull(f.payload.data(), f.payload.size())) return base::fail(inside(err));
  }
  if (masked) {
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
  }
  return f;
}

base::Result<std::string> wsConn::readText() {
  // Both variables belong to one call, so a message left unfinished by an error is dropped and the
  // next call starts with none open. Pings and pongs between fragments leave them untouched.
  bool open = false;
  std::string message;
  while (true) {
    auto f = readFrame();
    if (!f) {
      const base::Error& e = f.error();
      // A cut frame and a connection closed on this side are both reported as a plain end of
      // stream, so the caller's loop has one ending to test for.
      if (base::is(e, base::net::ErrClosed) || base::is(e, base::io::ErrUnexpectedEOF)) return base::fail(base::io::ErrEOF);
      return base::fail(e);
    }
    switch (f->opcode) {
      case 1:
      case 2:
        if (open) return base::fail(base::newError("WebSocket message started inside another message"));
        open = true;
        // The first frame shares the size check and the append with its continuations. "ab"
        // without FIN followed by a continuation "c" with FIN returns "abc"; a single frame with
        // FIN returns at once.
        [[fallthrough]];
      case 0:
        if (!open) return base::fail(base::newError("WebSocket continuation frame without a message"));
        // Limits the gathered sum, since fragments that each pass readFrame's check could together
        // grow without end. Both terms are at most 16 MiB, so the addition cannot overflow.
        if (message.size() + f->payload.size() > kMaxWebSocketBytes) {
          return base::fail(base::newError("WebSocket message exceeds the limit"));
        }
        message += f->payload;
        if (f->fin) return message;
        break;
      case 8:
        (void)close();
        return base::fail(base::io::ErrEOF);
      case 9:
        // The pong returns the ping's payload, as the protocol requires. If close came first on
        // another thread, the refused write is not an error here, and the next read decides how
        // the loop ends.
        if (auto err = writeFrame(10, f->payload); err && !base::is(err, base::net::ErrClosed)) return base::fail(err);
        break;
      case 10:
        break;
      default:
        return base::fail(base::newError(fmt::format("unknown WebSocket opcode {}", f->opcode)));
    }
  }
}

base::Error wsConn::close() {
  bool sendClose;
  {
    std::lock_guard lock(smu_);
    // The first caller sets closed_ and does the work; later ones leave here. This also ends the
    // watcher's own call when the owner closed first.
    if (closed_) return {};
    closed_ = true;
    sendClose = !writing_;
    if (sendClose) writing_ = true;  // no frame can start now: closed_ turns writers away
  }
  if (watch_) {
    // stop is set under the watcher's mutex, so the notice cannot fall between its test of the
    // flags and its sleep. smu_ is already released here, so the two locks are never held together
    // in this method.
    std::lock_guard lock(watch_->mu);
    watch_->stop = true;
    watch_->cv.notify_all();
  }
  if (sendClose) {
    // Status 1000. Whatever the send buffer takes now; close never waits for the network.
    if (auto frame = buildFrame(8, std::string_view("\x03\xe8", 2))) (void)conn_->tryWrite(*frame);
  }
  return conn_->close();
}

}  // namespace zerv
