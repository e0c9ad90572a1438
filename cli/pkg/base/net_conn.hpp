// Stream connections for protocols that take a connection over after an HTTP/1.1 exchange (the
// WebSocket client): plain TCP or TLS over TCP, opened by libcurl in connect-only mode, so that name
// resolution, connect limits, keep-alive and the TLS setup (trust, verification, least version, server
// name) are the same as the HTTP transport's. No proxy is used.
//
// One thread may read while other threads write; every call into the connection's TLS state is
// serialised by a lock that is never held while waiting: waits are poll() on the socket outside the
// lock. close may be called from any thread at any time: it shuts the socket down, which wakes a
// blocked reader or writer (they then fail with ErrClosed), and the descriptor is released only once no
// thread is inside a read or write.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/io.hpp"

namespace base::net {

// "use of closed network connection": a read or write on (or woken by) a closed connection.
extern const Error& ErrClosed;
// "i/o timeout": a read or write ran past the connection's deadline.
extern const Error& ErrTimeout;

struct DialOptions {
  bool tls = false;                                  // TLS 1.2 or later over the TCP connection
  Duration connectTimeout = std::chrono::seconds(30);  // connect and TLS handshake together
  Duration keepAlive = std::chrono::seconds(30);     // TCP keep-alive idle time and probe interval
};

class Conn final : public io::Reader {
 public:
  // Connects to host:port (host: a DNS name or an IP literal, IPv6 without brackets). The attempt
  // ends early with the context (cancellation or deadline). Errors: the context's error (as the cause
  // of a dial error) when it ended the attempt, else a text naming the cause ("connection refused:
  // ...", a certificate problem, ...).
  static Result<std::shared_ptr<Conn>> dial(const Context& ctx, std::string_view host, std::string_view port,
                                            const DialOptions& options = {});

  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads up to n bytes (at least one), waiting for them. ErrEOF when the peer ended the stream;
  // ErrClosed after close; ErrTimeout past the deadline; otherwise the network's error.
  Result<std::size_t> read(char* buf, std::size_t n) override;
  // Writes all of data, waiting while the send buffer is full. ErrClosed after close; ErrTimeout past
  // the deadline; otherwise the network's error (a peer that reset the connection never raises
  // SIGPIPE).
  Error write(std::string_view data);
  // Writes what the send buffer takes now, without waiting; returns the number of bytes written.
  Result<std::size_t> tryWrite(std::string_view data);

  // One deadline for reads and writes (also those already waiting); nullopt clears it.
  void setDeadline(std::optional<Clock::time_point> deadline);

  // Shuts the connection down at once; safe from any thread, any number of times (later calls do
  // nothing and return success).
  Error close();
  bool isClosed() const;

  struct Impl;
  explicit Conn(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::net
