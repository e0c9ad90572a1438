// A scriptable fake of the platform API for tests: an in-process HTTP(S) server on 127.0.0.1 that
// records every request and answers what the test scripts.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/http.hpp"

namespace zervtest {

struct RecordedRequest {
  std::string method;
  std::string target;   // the request target exactly as sent (path and query)
  std::string path;     // target before '?', still escaped as sent
  std::string query;    // raw query after '?', "" when none
  base::http::Header header;
  std::string body;
};

// A body that the server sends with chunked transfer encoding, piece by piece as the test hands the
// pieces over, so that a test can hold a stream open, release it step by step and end it properly or
// break it off. Shared between the test and the server; every call is safe from any thread. Pieces
// handed over before the request arrives go out as soon as it is answered.
class ChunkedBody {
 public:
  ChunkedBody();
  // A body whose pieces are all given at once: ended properly, or broken off after them.
  static std::shared_ptr<ChunkedBody> of(std::vector<std::string> pieces, bool cut = false);

  // Queues a piece (an empty one is skipped: on the wire it would end the body). The server waits
  // `delay` before writing it (cut short when the server stops).
  void write(std::string piece, base::Duration delay = {});
  // After the queued pieces: the last chunk, a complete body.
  void end();
  // After the queued pieces: the connection closes without the last chunk, a truncated body.
  void cut();

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  base::Duration delay{};      // wait before answering (cut short when the server stops)
  std::shared_ptr<ChunkedBody> chunks{};  // when set, the body is sent from it (chunked); `body` unused
  static Reply json(int status, std::string body);   // with Content-Type: application/json
  // A chunked answer of that status and Content-Type.
  static Reply chunked(int status, std::string contentType, std::shared_ptr<ChunkedBody> chunks);
};

// Handlers run on the server's threads, several at once when requests overlap.
using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeServer {
 public:
  FakeServer();                        // plain HTTP on 127.0.0.1, a free port; serving when constructed
  static std::unique_ptr<FakeServer> tls();   // HTTPS with a throw-away self-signed cert for 127.0.0.1
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string url() const;             // "http://127.0.0.1:PORT" (https for tls())
  int port() const;
  std::string caFile() const;          // PEM of the TLS server's certificate ("" for plain)

  // Scripting. Routes match METHOD and the escaped path exactly, or a pattern with '*' for one segment
  // and a trailing "/**" for any rest. Queued one-shot replies win over standing handlers; unmatched
  // requests get 404 {"message":"no route"}.
  void on(std::string method, std::string pathPattern, Handler h);
  void on(std::string method, std::string pathPattern, Reply r);
  void once(std::string method, std::string pathPattern, Reply r);
  void fallback(Handler h);            // called for any unmatched request
  // The next request that matches is handled as usual (its handler runs, a queued reply is used up,
  // it is recorded), but gets no answer: once it has been read, its connection is closed.
  void dropAfter(std::string method, std::string pathPattern);
  std::vector<RecordedRequest> requests() const;
  std::size_t connectionsAccepted() const;   // TCP connections accepted so far (TLS: handshakes)
  // Forgets recorded requests, routes, queued replies, pending drops and the fallback.
  void clear();

  struct Impl;

 private:
  explicit FakeServer(bool useTls);
  std::unique_ptr<Impl> impl_;
};

// True when `path` matches `pattern` ('*' = one segment, trailing "/**" = any rest).
bool matchPath(std::string_view pattern, std::string_view path);

}  // namespace zervtest
