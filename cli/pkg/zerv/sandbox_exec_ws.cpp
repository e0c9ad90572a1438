/*
 * Runs a command over a WebSocket by opening a session with a POST, dialling the URL it gives and
 * reading frames on the caller's thread until an exit, an error or a failed read. Detached threads
 * write to the same socket meanwhile: one pumps standard input, one terminal sizes, and one waits
 * for the caller's context to end and then starts a kill. They share an `execRun` through shared
 * pointers, and its `finished` context tells them to stop. The caller's context does not end the
 * connection directly, which leaves time for the exit frame after a kill.
 */
#include "cli/pkg/zerv/sandbox_exec_ws.hpp"

#include <fmt/format.h>

#include <optional>
#include <thread>
#include <vector>

#include "cli/pkg/base/base64.hpp"
#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/trace.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// Atomic because the detached watcher loads it while another thread may store a new value.
std::atomic<base::Duration> execKillGracePeriod{std::chrono::seconds(3)};
execRunHooks execTestHooks;

namespace {

// The most raw bytes one stdin message carries; base64 makes a full chunk of 32768 bytes 43692
// characters long. An input of 40000 bytes goes out as 32768 and then 7232.
constexpr std::size_t kStdinChunk = 32 << 10;

// The messages sent are only encoded, so they need no jsonName (the name a decode error gives).
struct typeMessage {
  std::string type;
  static constexpr auto jsonFields() { return std::tuple{base::json::field("type", &typeMessage::type)}; }
};

// `data` holds base64 text, since raw input may be bytes that a JSON string cannot carry.
struct stdinMessage {
  std::string type = "stdin";
  std::string data;
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("type", &stdinMessage::type), base::json::field("data", &stdinMessage::data)};
  }
};

struct resizeMessage {
  std::string type = "resize";
  int cols = 0;
  int rows = 0;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("type", &resizeMessage::type), field("cols", &resizeMessage::cols), field("rows", &resizeMessage::rows)};
  }
};

// One struct takes every kind of server message. Fields a kind does not send keep their defaults,
// so `type` has to be checked before the others mean anything.
struct frameMessage {
  std::string type;
  std::string exec_id;
  bool tty = false;
  std::string data;
  int exit_code = 0;
  bool timed_out = false;
  std::int64_t duration_ms = 0;
  bool killed = false;
  std::string message;
  static constexpr std::string_view jsonName = "exec frame";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = frameMessage;
    return std::tuple{field("type", &C::type),           field("exec_id", &C::exec_id),   field("tty", &C::tty),
                      field("data", &C::data),           field("exit_code", &C::exit_code), field("timed_out", &C::timed_out),
                      field("duration_ms", &C::duration_ms), field("killed", &C::killed), field("message", &C::message)};
  }
};

// The ID is escaped into the path: "sb 1" gives /sandboxes/sb%201/exec/ws.
base::Result<std::string> execSocketPath(std::string_view sandboxID) {
  return detail::sandboxPath(sandboxID, "/exec/ws");
}

// What the run's own tasks share. They hold it, so nothing they touch goes away before they end,
// however long a standard-input read blocks.
struct execRun {
  std::shared_ptr<SandboxExecSocket> socket;
  // Ends the dial context and with it the connection, which also wakes a blocked Next.
  base::CancelFunc dialCancel;
  base::Context finished;  // done once StreamSandboxExecWS has returned
  base::CancelFunc finish;
  std::atomic<bool> cancelled{false};  // the caller's context ended and the kill was asked for
  execRunHooks hooks;
};

// Blocks until `ctx` ends or the run is finished.
void waitForEndOrFinish(const base::Context& ctx, const execRun& run) {
  // `either` ends with `ctx` as its child, or with the run through the callback. The wait below
  // has a time limit, so it is repeated until one of them has happened.
  auto either = base::withCancel(ctx);
  run.finished.onCancel(either.cancel);
  while (!either.ctx.done()) (void)either.ctx.waitFor(std::chrono::hours(24));
  either.cancel();
}

void killWatcher(std::shared_ptr<execRun> run, base::Context ctx) {
  waitForEndOrFinish(ctx, *run);
  // If the run is over there is nothing left to kill, even when the caller's context has ended
  // too.
  if (run->finished.done()) return;
  // Set before the kill goes out, so that the reading thread, on seeing the exit it causes,
  // already reports the cancellation.
  run->cancelled.store(true);
  // The kill is written on a task of its own: a writer stuck on a full send buffer holds the socket's
  // write lock, and the grace period must run out all the same.
  std::thread([run] {
    if (run->hooks.beforeFinishedCheck) run->hooks.beforeFinishedCheck();
    if (!run->finished.done()) (void)run->socket->Kill();
  }).detach();
  // Waiting on `finished` instead of sleeping lets this thread end as soon as the run does.
  // Closing the socket makes the blocked Next fail, and the run then returns the context's error.
  if (run->finished.waitFor(execKillGracePeriod.load())) run->dialCancel();  // the watcher closes the socket
}

// The pump is detached: a read that blocks may return long after the run, even while the process
// exits. Whatever it returns once the run has finished is dropped, and nothing more is sent.
void pumpStdin(std::shared_ptr<execRun> run, std::shared_ptr<base::io::Reader> reader) {
  std::vector<char> buf(kStdinChunk);
  while (true) {
    auto got = reader->read(buf.data(), buf.size());
    // Checked right after the read, before its result is looked at, because the run may have ended
    // while the read blocked.
    if (run->finished.done()) return;
    // A read of 0 bytes without an error is not the end of input; the loop just reads again.
    if (got && *got > 0) {
      if (run->socket->SendStdin(std::string_view(buf.data(), *got))) return;
    }
    // Any read error, not just the end of input, closes the command's standard input. Bytes read
    // earlier have been sent by then, so the close comes last.
    if (!got) {
      (void)run->socket->CloseStdin();
      return;
    }
  }
}

void pumpResize(std::shared_ptr<execRun> run, std::shared_ptr<base::Channel<TerminalSize>> sizes) {
  // Receiving with `finished` lets the pump end with the run even if no size ever comes.
  while (auto size = sizes->recv(run->finished)) {
    if (run->hooks.beforeFinishedCheck) run->hooks.beforeFinishedCheck();
    if (run->finished.done()) return;
    // An unusable size is skipped without ending the pump: after {80, 0} a following {120, 40} is
    // still sent.
    if (size->Cols < 1 || size->Rows < 1) continue;
    if (run->socket->Resize(size->Cols, size->Rows)) return;
  }
}

// An error message arrives inside the socket and has no HTTP status of its own, so it is given a
// fixed 502 and the socket's path. A status in the message is not read: one that carries 404 still
// becomes 502.
base::Error execAPIError(std::string message) {
  auto e = std::make_shared<APIError>();
  e->StatusCode = 502;
  e->Method = "GET";
  e->Path = "/ws/sandbox-exec";
  e->Message = std::move(message);
  return base::Error(std::move(e));
}

}  // namespace

base::Error SandboxExecSocket::send(const base::json::Json& message) { return ws->writeText(base::json::dump(message)); }

base::Error SandboxExecSocket::SendStdin(std::string_view bytes) {
  return send(base::json::encode(stdinMessage{.data = base::base64::encode(bytes)}));
}
base::Error SandboxExecSocket::CloseStdin() { return send(base::json::encode(typeMessage{"stdin_close"})); }
base::Error SandboxExecSocket::Kill() { return send(base::json::encode(typeMessage{"kill"})); }
base::Error SandboxExecSocket::Resize(int cols, int rows) {
  return send(base::json::encode(resizeMessage{.cols = cols, .rows = rows}));
}

base::Result<SandboxExecFrame> SandboxExecSocket::Next() {
  while (true) {
    auto text = ws->readText();
    // Passed on unwrapped, so the caller can tell a plain end of the stream from other failures.
    if (!text) return base::fail(text.error());
    auto m = base::json::unmarshal<frameMessage>(*text);
    if (!m || m->type.empty()) continue;
    SandboxExecFrame f{.Type = std::move(m->type), .ExecID = std::move(m->exec_id), .TTY = m->tty, .Data = {},
                       .ExitCode = m->exit_code, .TimedOut = m->timed_out, .DurationMS = m->duration_ms,
                       .Killed = m->killed, .Message = std::move(m->message)};
    // Tests `f.Type` because `m->type` has been moved from. Other kinds leave `Data` empty.
    if (f.Type == "stdout" || f.Type == "stderr") {
      auto bytes = base::base64::decode(m->data);
      // Unlike a message that does not decode, this is not skipped, as that would silently lose
      // output.
      if (!bytes) return base::fail(base::newError(fmt::format("{} frame is not base64: illegal base64 data", f.Type)));
      f.Data = std::move(*bytes);
    }
    return f;
  }
}

base::Error SandboxExecSocket::Close() { return ws->close(); }

base::Result<SandboxExecSession> OpenSandboxExecSocket(const Client& c, const base::Context& ctx, std::string_view sandboxID,
                                                       SandboxExecInput in) {
  // `in` is a copy, so clearing the flag does not touch the caller's input.
  in.Stream = false;
  auto path = execSocketPath(sandboxID);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path};
  req.Body = jsonBody(in);
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  SandboxExecSession s;
  if (auto err = decodeData(body, s)) return base::fail(base::wrap(err, "decode the exec session"));
  // A token alone is enough: "a b" gives /ws/sandbox-exec?token=a+b.
  if (s.URL.empty() && !s.Token.empty()) s.URL = "/ws/sandbox-exec?token=" + base::escapeQuery(s.Token);
  if (s.URL.empty()) return base::fail(base::newError("the API answered no exec WebSocket session"));
  // Replaces whatever websocket_url the API sent; an answer with only that field has already
  // failed above.
  s.WebSocketURL = webSocketURL(c, s.URL);
  return s;
}

base::Result<SandboxExecSocket> DialSandboxExec(const Client& c, const base::Context& ctx, const SandboxExecSession& session) {
  // The fallback serves a session that was not filled in by OpenSandboxExecSocket.
  const std::string url = !session.WebSocketURL.empty() ? session.WebSocketURL : webSocketURL(c, session.URL);
  // The query carries the session token, so it is redacted before the URL is traced.
  tracef(c, "> WebSocket {} (exec session)\n", redactQuery(url));
  auto ws = dialWebSocket(ctx, url, c.userAgent(), c.ConsoleURL());
  if (!ws) return base::fail(ws.error());
  return SandboxExecSocket(std::move(*ws));
}

SandboxStreamOutcome StreamSandboxExecWS(const Client& c, const base::Context& ctx, std::string_view sandboxID,
                                         const SandboxExecInput& in, const SandboxStream& stream,
                                         std::shared_ptr<base::io::Reader> stdinReader) {
  auto path = execSocketPath(sandboxID);
  if (!path) return {std::nullopt, path.error()};
  auto session = OpenSandboxExecSocket(c, ctx, sandboxID, in);
  if (!session) return {std::nullopt, session.error()};

  // The socket does not end with the caller's context: that reaches it only through the kill.
  auto dial = base::withCancel(base::withoutCancel(ctx));
  auto socket = DialSandboxExec(c, dial.ctx, *session);
  if (!socket) {
    // The guard that ends the dial context does not exist yet, so this path has to do it itself.
    dial.cancel();
    return {std::nullopt, socket.error()};
  }

  auto run = std::make_shared<execRun>();
  run->socket = std::make_shared<SandboxExecSocket>(std::move(*socket));
  run->dialCancel = dial.cancel;
  run->hooks = execTestHooks;
  // Made from a fresh context, not the caller's, so that a cancellation is not mistaken for the
  // end of the run.
  auto fin = base::withCancel(base::Context());
  run->finished = fin.ctx;
  run->finish = fin.cancel;
  // On every return: the run's tasks are told first, then the socket is closed, then the dial context
  // ends (and with it the connection's watcher).
  struct Finish {
    execRun& run;
    ~Finish() {
      // Must come before the close: a task that wakes because of the close then finds the run
      // finished.
      run.finish();
      if (run.hooks.finished) run.hooks.finished();
      (void)run.socket->Close();
      run.dialCancel();
    }
  } finishGuard{*run};

  SandboxStreamResult result;
  result.ExecID = session->ExecID;
  result.TTY = session->TTY;
  // Started before the first read, so a cancellation also works while no start message has come.
  std::thread(killWatcher, run, ctx).detach();

  // A repeated start updates the ID and calls OnStart again, but must not launch a second set of
  // pumps.
  bool started = false;
  while (true) {
    auto f = run->socket->Next();
    if (!f) {
      // Looked at first, because closing the socket after the grace period shows up here as a
      // failed read.
      if (run->cancelled.load()) return {result, ctx.err()};
      if (base::is(f.error(), base::io::ErrEOF)) {
        return {result, base::newError(*path + ": the WebSocket closed before the command exited")};
      }
      // Output that is not base64 also ends up here, since Next reports it as an error.
      return {result, base::Error::make<NetworkError>("GET", redactQuery(session->WebSocketURL), f.error())};
    }
    if (f->Type == "start") {
      if (!f->ExecID.empty()) result.ExecID = f->ExecID;
      if (f->TTY) result.TTY = true;
      if (stream.OnStart) stream.OnStart(result.ExecID);
      if (!started) {
        started = true;
        // Without a reader, input is closed at once, so a command that reads it sees the end
        // instead of waiting.
        if (stdinReader) {
          std::thread(pumpStdin, run, stdinReader).detach();
        } else {
          (void)run->socket->CloseStdin();
        }
        // Without a terminal the channel is left unread, and its sizes stay there for the caller.
        if (stream.Resize && result.TTY) std::thread(pumpResize, run, stream.Resize).detach();
      }
    } else if (f->Type == "stdout" || f->Type == "stderr") {
      const auto& sink = f->Type == "stdout" ? stream.Stdout : stream.Stderr;
      if (sink) {
        if (auto err = sink(f->Data)) return {result, err};
      }
    } else if (f->Type == "exit") {
      result.ExitCode = f->ExitCode;
      result.TimedOut = f->TimedOut;
      result.DurationMS = f->DurationMS;
      // After a cancellation the exit details are still returned, for example code 137 together
      // with the context's error.
      return {result, run->cancelled.load() ? ctx.err() : base::Error()};
    } else if (f->Type == "error") {
      return {result, execAPIError(f->Message)};
    }
  }
}

}  // namespace zerv
