// The client's own WebSocket client (RFC 6455, client side, the subset the interactive sessions
// use): session URLs, the opening handshake over ws or wss, unfragmented masked frames out, frames
// and fragmented messages in, pings answered, close.
//
// Departures from the RFC: the answer to the handshake is accepted on status 101 with an Upgrade of
// "websocket" in any letter case and an exact Sec-WebSocket-Accept (Connection is not examined);
// incoming frames are not validated beyond their length (RSV bits ignored, masked server frames
// accepted, control frames not checked); frames and messages are limited to 16 MiB each; text is not
// checked as UTF-8; nothing is fragmented and no ping is sent; closing sends status 1000 and closes at
// once without waiting for the peer's close frame.
//
// Use: dialWebSocket; then readText in a loop on one thread while any threads call writeText; close
// at the end (by the owner, by the connection's watcher when the dial context ends, or by readText on
// the peer's close frame).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/io.hpp"
#include "cli/pkg/base/net_bufio.hpp"
#include "cli/pkg/base/net_conn.hpp"
#include "cli/pkg/zerv/client.hpp"

namespace zerv {

// A frame or message may announce or gather at most this many bytes; exactly this many pass.
inline constexpr std::uint64_t kMaxWebSocketBytes = 16u << 20;  // 16 MiB

// The URL to dial for what the API returned for a session: a text that begins with "ws://" or
// "wss://" unchanged; any other text is a path (with query) on the API's host, at its root (the
// base URL's "/api" is not kept), with ws for an http API and wss otherwise.
std::string webSocketURL(const Client& c, std::string_view text);
// Everything from the first "?" on replaced by "?[redacted]" (session tokens travel in the query).
std::string redactQuery(std::string_view url);
// The Sec-WebSocket-Accept value expected for a key.
std::string WebSocketAccept(std::string_view key);

class wsConn;
struct WatchState;

// Opens a connection: parses the URL (ws or wss), connects (30 s for connect and TLS handshake,
// 30 s keep-alive, bound to ctx), sends the handshake with the user agent and origin when not empty,
// and checks the answer, all under one deadline of 30 s (or ctx's earlier deadline). A watcher closes
// the connection when ctx ends. Failures (the connection closed first):
//   "invalid WebSocket URL: ..." (the problem only: the URL's query holds the session token),
//   "invalid WebSocket URL <url>: scheme must be ws or wss" (query redacted),
//   NetworkError{"GET", redacted URL, cause} for connect, TLS, write and read failures,
//   "the server did not accept the WebSocket handshake" for a 101 with a wrong Upgrade or accept,
//   the APIError of parseAPIError for any other status (at most 4096 bytes of the body read).
base::Result<std::shared_ptr<wsConn>> dialWebSocket(const base::Context& ctx, std::string_view url,
                                                    std::string_view userAgent, std::string_view origin);

class wsConn {
 public:
  struct Frame {
    bool fin = false;
    std::uint8_t opcode = 0;
    std::string payload;
  };

  ~wsConn();  // closes the connection and waits for its watcher
  wsConn(const wsConn&) = delete;
  wsConn& operator=(const wsConn&) = delete;

  // One masked frame with FIN set, built whole and sent with one write; frames of different threads
  // never interleave. base::net::ErrClosed after close; else the random source's or the network's
  // error. Safe from any thread.
  base::Error writeFrame(std::uint8_t opcode, std::string_view payload);
  // writeFrame(1, payload): one text message.
  base::Error writeText(std::string_view payload);

  // One frame. base::io::ErrEOF when the stream ends before it, base::io::ErrUnexpectedEOF inside
  // it. A frame announcing more than kMaxWebSocketBytes fails with "WebSocket frame of N bytes
  // exceeds the limit", and every later read of the connection fails with the same error (its
  // payload was never read, so the stream cannot be followed any further). One reader at a time.
  base::Result<Frame> readFrame();
  // One whole data message (text or binary), pings answered and pongs skipped on the way.
  // base::io::ErrEOF when the peer closed (close frame, end of stream, also inside a frame) or the
  // connection was closed here; "WebSocket message started inside another message", "WebSocket
  // continuation frame without a message", "WebSocket message exceeds the limit", "unknown WebSocket
  // opcode N" (the connection stays open); the network's error otherwise. One reader at a time.
  base::Result<std::string> readText();

  // Closes at once, from any thread, any number of times (later calls return success and send
  // nothing). A close frame with status 1000 goes out first unless another frame is being written
  // (frames never interleave) or the send buffer is full: close never waits for the network. A
  // blocked reader then ends with end of stream and a blocked writer fails.
  base::Error close();

  // Opens the wsConn over a connection whose handshake is done; `r` holds the bytes read past the
  // answer. Starts the watcher for ctx. Used by dialWebSocket.
  static std::shared_ptr<wsConn> make(const base::Context& ctx, std::shared_ptr<base::net::Conn> conn,
                                      std::unique_ptr<base::net::BufferedReader> r);

 private:
  wsConn(std::shared_ptr<base::net::Conn> conn, std::unique_ptr<base::net::BufferedReader> r);
  void watch(base::Context ctx);

  std::shared_ptr<base::net::Conn> conn_;
  std::unique_ptr<base::net::BufferedReader> r_;  // read only by the one reader
  base::Error readErr_;                           // latched by an unreadable frame; reader only

  std::mutex wmu_;  // serialises frame writes
  std::mutex smu_;  // guards closed_, writing_ and the watcher's wake-up
  bool closed_ = false;
  bool writing_ = false;  // a frame is being written
  std::shared_ptr<WatchState> watch_;  // wakes the watcher when the connection is closed first
  std::thread watcher_;
};

namespace detail {
// Watchers of open connections still running (tests check none is left behind).
int liveWebSocketWatchers();
}  // namespace detail

}  // namespace zerv
