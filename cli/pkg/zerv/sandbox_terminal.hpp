// Interactive terminals into sandboxes and shells into running deployments: a REST call asks for a
// session, then the session's socket is dialled with the client's WebSocket client and speaks JSON
// text messages (keystrokes and window sizes up, terminal output and status down). Both kinds share
// the session record, the dial and the messages; they differ only in the call that opens them
// (OpenSandboxTerminal here, OpenDeploymentShell in shell.hpp).
//
//   auto s = OpenSandboxTerminal(c, ctx, "sb-1", 80, 24);
//   auto t = DialSandboxTerminal(c, ctx, *s);      // ctx bounds the connection
//   while (auto f = t->Next()) ... f->Output ...    // one thread reads; base::io::ErrEOF at the end
//   t->SendInput("ls\n");                          // from any thread
//   t->Close();
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/websocket.hpp"

namespace zerv {

// The answer that opens a terminal or shell session.
struct SandboxTerminalSession {
  std::string SessionID;     // also the session token of the socket's query
  std::string URL;           // the socket's path on the API host (with query), or a full ws/wss URL
  std::string WebSocketURL;  // the URL to dial; the open calls always set it from URL
  static constexpr std::string_view jsonName = "SandboxTerminalSession";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxTerminalSession;
    return std::tuple{field("session_id", &C::SessionID), field("url", &C::URL), field("websocket_url", &C::WebSocketURL)};
  }
};

// One message of the server.
struct TerminalFrame {
  std::string Output;  // terminal output (decoded from base64); empty when the message had none
  std::string Status;
  bool Connected = false;
  std::string Pod;
  std::string Error;
};

// An open session; owns its connection.
class SandboxTerminal {
 public:
  explicit SandboxTerminal(std::shared_ptr<wsConn> ws) : ws(std::move(ws)) {}

  // One input message with the bytes typed. base::net::ErrClosed after Close.
  base::Error SendInput(std::string_view bytes);
  // One resize message, the numbers as given.
  base::Error Resize(int cols, int rows);
  // The next frame; messages that are no frame are skipped. base::io::ErrEOF once the session ended
  // (Close, the dial context's end, the server's close). "terminal output is not base64: ..." leaves
  // the session open. One thread at a time.
  base::Result<TerminalFrame> Next();
  base::Error Close();

  std::shared_ptr<wsConn> ws;
};

// POST /sandboxes/{sandbox}/terminal with the size (each number only when above 0). The answer may
// be wrapped in "data". Errors: those of do_, "decode the terminal session: ...".
base::Result<SandboxTerminalSession> OpenSandboxTerminal(const Client& c, const base::Context& ctx, std::string_view sandboxID,
                                                         int cols, int rows);
// Dials a terminal or shell session (its WebSocketURL, else the URL derived from its URL). The
// context bounds the connection. Errors: those of dialWebSocket.
base::Result<SandboxTerminal> DialSandboxTerminal(const Client& c, const base::Context& ctx, const SandboxTerminalSession& session);

namespace detail {
// The body of the open calls: cols and rows, each only when above 0.
base::json::Json terminalSizeBody(int cols, int rows);
// Fills in the socket URL of an opened terminal or shell session.
void completeTerminalSession(const Client& c, SandboxTerminalSession& s);
}  // namespace detail

}  // namespace zerv
