/*
 * Decodes server-sent events from a response body and runs sandbox commands whose output arrives
 * as such events. Client::streamSSE sends the request once, feeds each body chunk to an SSEDecoder
 * and hands the finished events to a handler, whose error ends the stream. StreamSandboxExec and
 * StreamSandboxRun share one handler that forwards output to the caller's writers and gathers the
 * rest in the outcome. SSEDecoder keeps its error: after one, Feed and Flush return no events, so
 * the caller has to ask err().
 */
#include "cli/pkg/zerv/sandbox_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "cli/pkg/zerv/trace.hpp"

namespace zerv {
namespace {

// An answer that is no event stream is read only this far, for its error text.
constexpr std::size_t kMaxErrorBodyBytes = 1u << 20;  // 1 MiB

bool methodToken(std::string_view m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The data of the events of a streamed command.
struct startEvent {
  std::string ExecID;
  static constexpr std::string_view jsonName = "start event";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("exec_id", &startEvent::ExecID)}; }
};

// The data of an output event: the chunk as text and, when the API sends the exact bytes, as base64.
struct outputEvent {
  std::string Data;
  std::string DataBase64;
  static constexpr std::string_view jsonName = "output event";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &outputEvent::Data), field("data_base64", &outputEvent::DataBase64)};
  }
};

struct exitEvent {
  int ExitCode = 0;
  bool TimedOut = false;
  std::int64_t DurationMS = 0;
  bool Truncated = false;
  static constexpr std::string_view jsonName = "exit event";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = exitEvent;
    return std::tuple{field("exit_code", &C::ExitCode), field("timed_out", &C::TimedOut),
                      field("duration_ms", &C::DurationMS), field("truncated", &C::Truncated)};
  }
};

struct errorEvent {
  std::string Message;
  std::string Reason;
  int Status = 0;
  static constexpr std::string_view jsonName = "error event";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = errorEvent;
    return std::tuple{field("message", &C::Message), field("reason", &C::Reason), field("status", &C::Status)};
  }
};

base::Duration roundToMillisecond(base::Duration d) {
  using namespace std::chrono;
  return duration_cast<base::Duration>(duration_cast<milliseconds>(d + microseconds(500)));
}
const base::Error& tooLong() {
  static const base::Error& err =
      base::immortal(base::newError("event stream: a line or an event's data exceeds the 16 MiB limit"));
  return err;
}
}  // namespace

std::vector<SSEEvent> SSEDecoder::Feed(std::string_view chunk) {
  std::vector<SSEEvent> out;
  if (err_ || chunk.empty()) return out;  // an empty chunk must not lose a pending CR
  if (!started_) {
    started_ = true;
    if (chunk.size() >= 3 && chunk.substr(0, 3) == "\xEF\xBB\xBF") chunk.remove_prefix(3);
  }
  // The CR that ended the last chunk already closed its line, so this LF is the second half of a
  // CRLF. Left in, it would read as a blank line and dispatch too early: "event: a\r" and then
  // "\ndata: b" would give two events.
  if (pendingCR_ && !chunk.empty() && chunk.front() == '\n') chunk.remove_prefix(1);
  pendingCR_ = false;
  // The pending bytes before this chunk hold no line end: only the new bytes need a look, so that a
  // long line fed in many chunks costs time in proportion to its length.
  std::size_t scan = pending_.size();
  pending_.append(chunk);
  std::size_t start = 0;
  for (;;) {
    // With "dat" pending and "a: x\n\n" as the chunk, scan is 3: the first pass finds the end at 7
    // and hands on "data: x", the second finds it at 8 and hands on the empty line that
    // dispatches.
    const std::size_t end = pending_.find_first_of("\r\n", std::max(start, scan));
    if (end == std::string::npos) break;
    std::size_t next = end + 1;
    if (pending_[end] == '\r') {
      if (next < pending_.size()) {
        if (pending_[next] == '\n') ++next;
      } else {
        pendingCR_ = true;
      }
    }
    // The view points into pending_, which therefore stays unchanged until the loop is over.
    line(std::string_view(pending_).substr(start, end - start), out);
    start = next;
    if (err_) break;
  }
  pending_.erase(0, start);
  // Catches a line whose end has not come; line() checks the finished ones.
  if (!err_ && pending_.size() > kMaxSSEBytes) err_ = tooLong();
  if (err_) {
    pending_.clear();
    out.clear();
  }
  return out;
}

// Treats the end of the body as the end of the last line and of its event, so "data: x" with no
// line end still gives an event. It belongs after a complete body; streamSSE skips it when the
// body broke off.
std::vector<SSEEvent> SSEDecoder::Flush() {
  std::vector<SSEEvent> out;
  if (err_) return out;
  if (!pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    line(last, out);
  }
  if (!err_) dispatch(out);
  return out;
}

void SSEDecoder::line(std::string_view l, std::vector<SSEEvent>& out) {
  if (l.size() > kMaxSSEBytes) {
    err_ = tooLong();
    return;
  }
  if (l.empty()) {
    dispatch(out);
    return;
  }
  if (l.front() == ':') return;
  std::string_view name = l, value;
  // A line without a colon is a name with an empty value. Only one space is dropped after the
  // colon, so "data:  x" gives " x".
  if (auto colon = l.find(':'); colon != std::string_view::npos) {
    name = l.substr(0, colon);
    value = l.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    // Several data lines join with line feeds: "a" and "b" give "a\nb". hasData_ decides and not
    // data_.empty(), so an empty first line counts: "" and "b" give "\nb".
    if (hasData_) data_.push_back('\n');
    data_.append(value);
    hasData_ = true;
    if (data_.size() > kMaxSSEBytes) err_ = tooLong();
  } else if (name == "event") {
    eventType_ = std::string(value);
  } else if (name == "id") {
    lastID_ = base::SharedText(value);
  }
}

void SSEDecoder::dispatch(std::vector<SSEEvent>& out) {
  // Blank lines in a row give nothing, but a name without data does go out, with empty data.
  if (!hasData_ && eventType_.empty()) return;
  // lastID_ is not reset below: it goes with later events too, until an id line replaces it.
  out.push_back(SSEEvent{eventType_.empty() ? "message" : eventType_, std::move(data_), lastID_});
  eventType_.clear();
  data_.clear();
  hasData_ = false;
}

// ---------------------------------------------------------------------------------------------------
// The event-stream request path

base::Error Client::streamSSE(const base::Context& ctx, const request& in,
                              const std::function<base::Error(const SSEEvent&)>& handler) const {
  request req;
  req.Method = in.Method.empty() ? "GET" : in.Method;
  req.Path = in.Path;
  req.Query = in.Query;
  req.Body = in.Body;
  req.Accept = "text/event-stream, application/json";
  if (!methodToken(req.Method)) return base::newError(fmt::format("invalid method {}", base::quote(req.Method)));
  auto prep = prepare(req);
  if (!prep) return prep.error();
  const base::http::Request& hreq = prep->http;
  if (debug_) traceRequest(*this, hreq, hreq.body);

  SSEDecoder decoder;
  base::http::Response head;
  bool gotHead = false, eventStream = false;
  std::string errorBody;  // of an answer that is no event stream
  base::Error stop;       // the handler's or the decoder's error, which ended the stream
  static const base::Error& enough = base::immortal(base::sentinel("error body read to its limit"));
  const auto start = std::chrono::steady_clock::now();

  auto deliver = [&](const std::vector<SSEEvent>& events) -> base::Error {
    for (const auto& ev : events) {
      tracef(*this, "< event: {} ({} bytes)\n", ev.Event, ev.Data.size());
      if (auto err = handler(ev)) return err;
    }
    return {};
  };

  base::http::ResponseSink sink;
  // Must run before the first onBody, which goes by eventStream; without the headers every chunk
  // would count as error text.
  sink.onHeaders = [&](const base::http::Response& h) -> base::Error {
    head.status = h.status;
    head.header = h.header;
    gotHead = true;
    eventStream = h.status >= 200 && h.status <= 299 && h.header.get("Content-Type").starts_with("text/event-stream");
    // A stream is traced at its headers, since it may run for long; other answers wait until their
    // body is known.
    if (eventStream && debug_) {
      traceResponse(*this, head, prep->url, "(event stream)", std::chrono::steady_clock::now() - start);
    }
    return {};
  };
  sink.onBody = [&](std::string_view chunk) -> base::Error {
    if (!eventStream) {
      // Takes only what still fits: with 10 bytes left, a chunk of 4096 adds 10, and `enough` then
      // ends the reading.
      errorBody.append(chunk.substr(0, kMaxErrorBodyBytes - errorBody.size()));
      return errorBody.size() < kMaxErrorBodyBytes ? base::Error() : enough;
    }
    // Each event goes to the handler as soon as the chunk that completes it has come.
    auto events = decoder.Feed(chunk);
    if (auto err = deliver(events)) stop = err;
    if (!stop && decoder.err()) stop = decoder.err();
    return stop;
  };

  // Once, without retries, and with no time limit but the context's.
  auto res = long_().http_->roundTrip(ctx, hreq, &sink);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  // Comes before the checks of res, so that the handler's own error is returned as it is and not
  // as a NetworkError.
  if (stop) return stop;
  if (!gotHead) {
    base::Error cause = res ? base::newError("the answer ended before its headers") : res.error();
    tracef(*this, "< error after {}: {}\n", base::FormatDuration(roundToMillisecond(elapsed)), cause.message());
    return base::Error::make<NetworkError>(req.Method, prep->shownURL, cause);
  }
  if (!eventStream) {
    // What came of the body is enough for the error, even when the rest of it broke off.
    if (debug_) traceResponse(*this, head, prep->url, errorBody, elapsed);
    if (head.status < 200 || head.status > 299) return parseAPIError(head.status, req.Method, req.Path, errorBody);
    return base::newError(fmt::format("{} {}: expected an event stream, got {}", req.Method, req.Path,
                                      head.header.get("Content-Type")));
  }
  if (!res) {
    // The stream broke off: never a clean end, even when the last event was complete.
    if (ctx.done()) return ctx.err();
    return base::Error::make<NetworkError>(req.Method, prep->shownURL, res.error());
  }
  // May still give an event, which has to reach the handler before the stream counts as done: an
  // exit without its closing blank line would else be missed.
  if (auto err = deliver(decoder.Flush())) return err;
  return decoder.err();
}

// ---------------------------------------------------------------------------------------------------
// Streamed commands

base::Error sseError(std::string_view method, std::string_view path, std::string_view data) {
  errorEvent ev;
  // The record codec reads every member it can and reports a wrongly typed one only at the end; that
  // report is dropped, so {"message":"m","status":"x"} still gives the message (and status 502).
  if (auto j = base::json::parse(data)) (void)base::json::decodeInto(*j, ev);
  auto e = std::make_shared<APIError>();
  e->StatusCode = ev.Status == 0 ? 502 : ev.Status;
  e->Method = std::string(method);
  e->Path = std::string(path);
  e->Message = ev.Reason.empty() ? ev.Message : ev.Message + " (" + ev.Reason + ")";
  return base::Error(std::move(e));
}

namespace detail {

base::Error writeOutputEvent(const SSEEvent& ev, const SandboxWriter& stdoutW, const SandboxWriter& stderrW) {
  auto chunk = base::json::unmarshal<outputEvent>(ev.Data);
  if (!chunk) return base::wrap(chunk.error(), fmt::format("decode {} event", ev.Event));
  const SandboxWriter& w = ev.Event == "stdout" ? stdoutW : stderrW;
  // Checked after decoding, so a malformed event is an error even when its output is dropped.
  if (!w) return {};
  return w(textOrBase64(chunk->Data, chunk->DataBase64));
}

}  // namespace detail

namespace {

// Nothing gathered is thrown away on failure: out.result stays set beside out.err, with the ID,
// codes and result received so far. Output events go to the writers and are not kept here.
SandboxStreamOutcome streamSandbox(const Client& c, const base::Context& ctx, const std::string& path,
                                   base::json::Json body, const SandboxStream& stream) {
  SandboxStreamOutcome out;
  out.result.emplace();  // the event-stream path always returns a result
  bool exited = false;
  request req{.Method = "POST", .Path = path};
  req.Body = std::move(body);
  auto handle = [&](const SSEEvent& ev) -> base::Error {
    if (ev.Event == "error") return sseError("POST", path, ev.Data);
    if (ev.Event == "start") {
      startEvent start;
      // A start event that can't be read does not end the command; the ID then stays empty, and
      // OnStart is called all the same.
      if (auto j = base::json::parse(ev.Data)) (void)base::json::decodeInto(*j, start);
      out.result->ExecID = start.ExecID;
      if (stream.OnStart) stream.OnStart(out.result->ExecID);
      return {};
    }
    if (ev.Event == "result") {
      auto result = base::json::unmarshal<SandboxExecResult>(ev.Data);
      if (!result) return base::wrap(result.error(), "decode result event");
      out.result->Result = std::move(*result);
      return {};
    }
    if (ev.Event == "stdout" || ev.Event == "stderr") return detail::writeOutputEvent(ev, stream.Stdout, stream.Stderr);
    if (ev.Event == "exit") {
      auto exit = base::json::unmarshal<exitEvent>(ev.Data);
      if (!exit) return base::wrap(exit.error(), "decode exit event");
      // Copied member by member, because an ExecID or Result from other events has to survive.
      out.result->ExitCode = exit->ExitCode;
      out.result->TimedOut = exit->TimedOut;
      out.result->DurationMS = exit->DurationMS;
      out.result->Truncated = exit->Truncated;
      exited = true;  // read on: a "result" may still follow
      return {};
    }
    return {};
  };
  if (auto err = c.streamSSE(ctx, req, handle)) {
    out.err = err;
  } else if (!exited) {
    // A stream can end cleanly without an exit event, and taking that as success would hide that
    // the command's outcome is unknown.
    out.err = base::newError(fmt::format("POST {}: the event stream ended before the command exited", path));
  }
  return out;
}

}  // namespace

SandboxStreamOutcome StreamSandboxExec(const Client& c, const base::Context& ctx, std::string_view id,
                                       SandboxExecInput in, const SandboxStream& stream) {
  // Set on the by-value copy and before jsonBody(in), or the body would not ask for a stream.
  in.Stream = true;
  auto path = detail::sandboxPath(id, "/exec");
  // No result is set when the ID is refused, since no request was sent; streamSandbox always sets
  // one.
  if (!path) return {std::nullopt, path.error()};
  return streamSandbox(c, ctx, *path, jsonBody(in), stream);
}

SandboxStreamOutcome StreamSandboxRun(const Client& c, const base::Context& ctx, std::string_view id,
                                      SandboxRunInput in, const SandboxStream& stream) {
  in.Stream = true;
  auto path = detail::sandboxPath(id, "/run");
  if (!path) return {std::nullopt, path.error()};
  return streamSandbox(c, ctx, *path, jsonBody(in), stream);
}

}  // namespace zerv
