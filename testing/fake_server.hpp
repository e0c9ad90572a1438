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

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  base::Duration delay{};      // wait before answering (cut short when the server stops)
  static Reply json(int status, std::string body);   // with Content-Type: application/json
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
  std::vector<RecordedRequest> requests() const;
  std::size_t connectionsAccepted() const;   // TCP connections accepted so far (TLS: handshakes)
  // Forgets recorded requests, routes, queued replies and the fallback.
  void clear();

  struct Impl;

 private:
  explicit FakeServer(bool useTls);
  std::unique_ptr<Impl> impl_;
};

// True when `path` matches `pattern` ('*' = one segment, trailing "/**" = any rest).
bool matchPath(std::string_view pattern, std::string_view path);

}  // namespace zervtest
