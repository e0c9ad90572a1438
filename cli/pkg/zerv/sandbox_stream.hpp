// The incremental decoder of server-sent event streams (streamed command output, followed process
// logs): bytes in any chunking in, events out. Also the records that every streamed command shares,
// over an event stream or over a WebSocket: the caller's sinks and the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/chan.hpp"
#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/base/shared_text.hpp"
#include "cli/pkg/zerv/sandbox_ops.hpp"

namespace zerv {

// A terminal's size.
struct TerminalSize {
  int Cols = 0;
  int Rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
  static constexpr std::string_view jsonName = "TerminalSize";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("cols", &TerminalSize::Cols), field("rows", &TerminalSize::Rows)};
  }
};

// The caller's side of a streamed command. Every member may be left empty. The sinks and OnStart are
// called on the caller's thread only.
struct SandboxStream {
  std::function<base::Error(std::string_view chunk)> Stdout;  // an error ends the run with it
  std::function<base::Error(std::string_view chunk)> Stderr;
  std::function<void(const std::string& execID)> OnStart;    // at every start of the command
  // Terminal sizes to pass on while the command runs on a terminal; only the WebSocket path reads it.
  std::shared_ptr<base::Channel<TerminalSize>> Resize;
};

// The outcome of a streamed command, returned together with any error once the run has begun.
struct SandboxStreamResult {
  std::string ExecID;
  int ExitCode = 0;
  bool TimedOut = false;
  std::int64_t DurationMS = 0;
  bool Truncated = false;
  bool TTY = false;
  std::optional<SandboxExecResult> Result;
  static constexpr std::string_view jsonName = "SandboxStreamResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxStreamResult;
    return std::tuple{field("exec_id", &C::ExecID, kOmitEmpty), field("exit_code", &C::ExitCode),
                      field("timed_out", &C::TimedOut),         field("duration_ms", &C::DurationMS),
                      field("truncated", &C::Truncated),        field("tty", &C::TTY, kOmitEmpty),
                      field("result", &C::Result, kOmitEmpty)};
  }
};

// A streamed run's result together with its error: the result is there once the run has begun.
struct SandboxStreamOutcome {
  std::optional<SandboxStreamResult> result;
  base::Error err;
};

struct SSEEvent {
  std::string Event;  // "message" when the block named none
  std::string Data;   // the data lines joined with "\n"
  // The stream's last event ID at dispatch. The events after one id line share its text: a long ID
  // costs its length once, not once per event.
  base::SharedText ID;
  friend bool operator==(const SSEEvent&, const SSEEvent&) = default;
};

// A line or the data of one event may be at most this long (the WebSocket client's message limit).
inline constexpr std::size_t kMaxSSEBytes = 16u << 20;  // 16 MiB

// One decoder per stream; a default-constructed one is ready. Field values are taken byte for byte.
class SSEDecoder {
 public:
  // The events that the chunk completes, in stream order. An empty chunk changes nothing.
  std::vector<SSEEvent> Feed(std::string_view chunk);
  // At the end of the stream: an unterminated last line is interpreted and a pending event dispatched.
  std::vector<SSEEvent> Flush();
  // Set once a line or an event's data passed kMaxSSEBytes; the stream must then be given up (Feed
  // and Flush return nothing more).
  const base::Error& err() const { return err_; }

 private:
  void line(std::string_view l, std::vector<SSEEvent>& out);
  void dispatch(std::vector<SSEEvent>& out);

  std::string pending_;
  std::string eventType_;
  std::string data_;  // the data lines joined so far
  bool hasData_ = false;
  base::SharedText lastID_;
  bool started_ = false;
  bool pendingCR_ = false;
  base::Error err_;
};

// The error of an event stream's "error" event, whose data carries `message`, `reason` and `status`:
// an APIError with that status (502 when it is 0 or missing), the method and path of the streamed
// request, and the message followed by " (reason)" when there is a reason. Data that does not decode
// is no failure of its own: each member that can be read counts, one of the wrong type reads as empty.
base::Error sseError(std::string_view method, std::string_view path, std::string_view data);

namespace detail {
// A "stdout" or "stderr" event (data {"data": text, "data_base64": bytes}) written to the writer of its
// stream, when that is set: textOrBase64 of the two. Data that is no such object gives
// "decode EVENT event: ...", also without a writer; a write error comes back unchanged.
base::Error writeOutputEvent(const SSEEvent& ev, const SandboxWriter& stdoutW, const SandboxWriter& stderrW);
}  // namespace detail

// POST /sandboxes/{sandbox}/exec and /run with `stream` true, the output streamed back as events:
// "stdout"/"stderr" chunks are written to the stream's sinks as they arrive, "start" calls OnStart,
// "result" and "exit" fill the result, "error" ends the run with its APIError. Sent once, bound only
// by the context. The result holds whatever came before the end, also with an error; a stream that
// ends before "exit" gives "POST PATH: the event stream ended before the command exited".
SandboxStreamOutcome StreamSandboxExec(const Client& c, const base::Context& ctx, std::string_view id,
                                       SandboxExecInput in, const SandboxStream& stream);
SandboxStreamOutcome StreamSandboxRun(const Client& c, const base::Context& ctx, std::string_view id,
                                      SandboxRunInput in, const SandboxStream& stream);

}  // namespace zerv
