/*
 * Opens terminal sessions over REST, dials their sockets and translates between raw terminal bytes
 * and JSON text messages. An open call yields a session whose socket URL is already worked out;
 * dialling it gives a SandboxTerminal, which writes one message per input or resize and, when
 * read, goes on until a message decodes. Bytes travel as base64 in both directions, since JSON
 * strings cannot carry arbitrary bytes.
 */
#include "cli/pkg/zerv/sandbox_terminal.hpp"

#include <optional>

#include "cli/pkg/base/base64.hpp"
#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/sandbox_ops.hpp"
#include "cli/pkg/zerv/sandbox_stream.hpp"
#include "cli/pkg/zerv/trace.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {
namespace {

// The messages sent are only encoded, so they need no jsonName (the name a decode error gives).
struct inputMessage {
  std::string input;  // base64
  static constexpr auto jsonFields() { return std::tuple{base::json::field("input", &inputMessage::input)}; }
};

struct resizeMessage {
  TerminalSize resize;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("resize", &resizeMessage::resize)}; }
};

struct frameMessage {
  // A message without output skips the base64 step in Next, so a plain status cannot fail there.
  std::optional<std::string> output;
  std::string status;
  bool connected = false;
  std::string pod;
  std::string error;
  static constexpr std::string_view jsonName = "terminal frame";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = frameMessage;
    return std::tuple{field("output", &C::output), field("status", &C::status), field("connected", &C::connected),
                      field("pod", &C::pod), field("error", &C::error)};
  }
};

}  // namespace

namespace detail {

// Starting from an object keeps the body {} when neither number is above 0.
base::json::Json terminalSizeBody(int cols, int rows) {
  base::json::Json body = base::json::Json::object();
  if (cols > 0) body["cols"] = cols;
  if (rows > 0) body["rows"] = rows;
  return body;
}

void completeTerminalSession(const Client& c, SandboxTerminalSession& s) {
  // A URL from the server wins over the session id, which is escaped because it lands in a query:
  // "a b" becomes token=a+b.
  if (s.URL.empty() && !s.SessionID.empty()) s.URL = "/ws/shell?token=" + base::escapeQuery(s.SessionID);
  s.WebSocketURL = webSocketURL(c, s.URL);
}

}  // namespace detail

base::Result<SandboxTerminalSession> OpenSandboxTerminal(const Client& c, const base::Context& ctx, std::string_view sandboxID,
                                                         int cols, int rows) {
  auto path = detail::sandboxPath(sandboxID, "/terminal");
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path};
  req.Body = detail::terminalSizeBody(cols, rows);
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  SandboxTerminalSession s;
  if (auto err = decodeData(body, s)) return base::fail(base::wrap(err, "decode the terminal session"));
  detail::completeTerminalSession(c, s);
  return s;
}

base::Result<SandboxTerminal> DialSandboxTerminal(const Client& c, const base::Context& ctx, const SandboxTerminalSession& session) {
  // A session built by hand may hold only URL; one from an open call already has WebSocketURL.
  const std::string url = !session.WebSocketURL.empty() ? session.WebSocketURL : webSocketURL(c, session.URL);
  // Traced before the dial, so a failed one shows too; the query can carry the session token and
  // is redacted.
  tracef(c, "> WebSocket {} (terminal session)\n", redactQuery(url));
  auto ws = dialWebSocket(ctx, url, c.userAgent(), c.ConsoleURL());
  if (!ws) return base::fail(ws.error());
  return SandboxTerminal(std::move(*ws));
}

base::Error SandboxTerminal::SendInput(std::string_view bytes) {
  // The bytes "ls\n" go out as {"input":"bHMK"}.
  return ws->writeText(base::json::marshal(inputMessage{base::base64::encode(bytes)}));
}

base::Error SandboxTerminal::Resize(int cols, int rows) {
  // Zeros are sent here, while the open call leaves them out.
  return ws->writeText(base::json::marshal(resizeMessage{TerminalSize{cols, rows}}));
}

base::Result<TerminalFrame> SandboxTerminal::Next() {
  while (true) {
    auto text = ws->readText();
    if (!text) return base::fail(text.error());
    auto m = base::json::unmarshal<frameMessage>(*text);
    if (!m) continue;  // not a frame: skipped
    TerminalFrame f{.Output = {}, .Status = std::move(m->status), .Connected = m->connected, .Pod = std::move(m->pod), .Error = std::move(m->error)};
    if (m->output) {
      auto bytes = base::base64::decode(*m->output);
      // The bad message is already consumed, so the next call goes on with the one after it.
      if (!bytes) return base::fail(base::newError("terminal output is not base64: illegal base64 data"));
      f.Output = std::move(*bytes);
    }
    return f;
  }
}

base::Error SandboxTerminal::Close() { return ws->close(); }

}  // namespace zerv
