// Commands attached to a WebSocket: the socket layer (open a session through the REST API, dial it,
// one operation per message kind) and StreamSandboxExecWS, which runs one command over such a socket
// from start to exit: output to the caller's sinks, standard input and terminal sizes pumped on tasks
// of their own, and a kill when the caller's context ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/io.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/sandbox_ops.hpp"
#include "cli/pkg/zerv/sandbox_stream.hpp"
#include "cli/pkg/zerv/websocket.hpp"

namespace zerv {

// How long a cancelled run waits for the command's exit after asking for the kill before it closes
// the socket. A package-level setting (tests shorten it).
extern std::atomic<base::Duration> execKillGracePeriod;  // 3 s

// Test seams of a run, empty unless a test sets them; a run takes a copy as it starts.
struct execRunHooks {
  // On the caller's thread once the run's tasks have been told that it finished, before its socket
  // closes.
  std::function<void()> finished;
  // On the resize pump once it took a size, and on the kill task as it starts: before each looks
  // whether the run has finished.
  std::function<void()> beforeFinishedCheck;
};
extern execRunHooks execTestHooks;

// The answer that opens an execution socket.
struct SandboxExecSession {
  std::string Token;         // the session token; it goes into the socket's query
  std::string URL;           // the socket's path on the API host (with query), or a full ws/wss URL
  std::string ExecID;
  int ExpiresIn = 0;         // as the API states it; not used
  bool TTY = false;          // the command runs on a terminal
  std::string WebSocketURL;  // the URL to dial; the open call always sets it from URL
  static constexpr std::string_view jsonName = "SandboxExecSession";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxExecSession;
    return std::tuple{field("token", &C::Token),           field("url", &C::URL),  field("exec_id", &C::ExecID),
                      field("expires_in", &C::ExpiresIn),  field("tty", &C::TTY),  field("websocket_url", &C::WebSocketURL)};
  }
};

// One message of the server.
struct SandboxExecFrame {
  std::string Type;  // "start", "stdout", "stderr", "exit", "error", or another kind the server sends
  std::string ExecID;
  bool TTY = false;
  std::string Data;  // stdout and stderr only: the output chunk (decoded from base64)
  int ExitCode = 0;
  bool TimedOut = false;
  std::int64_t DurationMS = 0;
  bool Killed = false;
  std::string Message;
};

// An open execution socket; owns its connection. Writes may come from any thread, Next from one.
class SandboxExecSocket {
 public:
  explicit SandboxExecSocket(std::shared_ptr<wsConn> ws) : ws(std::move(ws)) {}

  base::Error SendStdin(std::string_view bytes);  // {"type":"stdin","data":base64}
  base::Error CloseStdin();                       // {"type":"stdin_close"}
  base::Error Kill();                             // {"type":"kill"}
  base::Error Resize(int cols, int rows);         // {"type":"resize","cols":..,"rows":..}
  // The next message; messages that do not decode or have no type are skipped. base::io::ErrEOF at
  // the end; "stdout frame is not base64: ..." (or stderr).
  base::Result<SandboxExecFrame> Next();
  base::Error Close();

  std::shared_ptr<wsConn> ws;

 private:
  base::Error send(const base::json::Json& message);
};

// POST /sandboxes/{sandbox}/exec/ws with the input (stream left out). The answer may be wrapped in
// "data". Errors: those of do_, "decode the exec session: ...", "the API answered no exec WebSocket
// session" (neither url nor token).
base::Result<SandboxExecSession> OpenSandboxExecSocket(const Client& c, const base::Context& ctx, std::string_view sandboxID,
                                                       SandboxExecInput in);
// Dials an execution socket; the context bounds the connection. Errors: those of dialWebSocket.
base::Result<SandboxExecSocket> DialSandboxExec(const Client& c, const base::Context& ctx, const SandboxExecSession& session);

// Runs a command over a socket. `stdinReader` (may be null) is read on a task of its own, which may
// outlive the call while a read blocks; it therefore shares ownership of the reader, as the resize
// pump does of stream.Resize. The sinks and OnStart are called on the caller's thread only, and
// nothing of the caller's is touched after the call returns.
// Without a result: the open's and the dial's errors. With the result: none on "exit"; the caller's
// context error when it ended (after "exit", or when the socket is closed execKillGracePeriod after
// the kill); an APIError 502 GET /ws/sandbox-exec for an "error" message; "/sandboxes/ID/exec/ws: the
// WebSocket closed before the command exited"; a NetworkError (GET, redacted socket URL) for other
// read failures; a sink's error.
SandboxStreamOutcome StreamSandboxExecWS(const Client& c, const base::Context& ctx, std::string_view sandboxID,
                                         const SandboxExecInput& in, const SandboxStream& stream,
                                         std::shared_ptr<base::io::Reader> stdinReader);

}  // namespace zerv
