/*
 * Builds and sends the HTTP requests for a sandbox's background processes and turns the answers
 * into records or errors. Each exported call first builds its path, which also checks the IDs, so
 * a bad ID fails before anything is sent. The one-shot calls read a whole body through Client::do_
 * and then decode it, while a follow takes events from Client::streamSSE as they arrive. No state
 * outlives a call.
 */
#include "cli/pkg/zerv/sandbox_process.hpp"

#include <fmt/format.h>

#include "cli/pkg/zerv/sandbox_stream.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {
namespace {

base::Result<std::string> processesPath(std::string_view id) { return detail::sandboxPath(id, "/processes"); }
// The process ID is checked like the sandbox ID.
base::Result<std::string> processPath(std::string_view id, std::string_view process, std::string_view suffix = {}) {
  // The process ID is checked first, so its error wins when both IDs are bad.
  if (auto err = checkSegmentID("process ID", process)) return base::fail(err);
  auto path = processesPath(id);
  if (!path) return path;
  // seg escapes the ID into one path segment: process "p/1" in sandbox "s" with suffix "/logs"
  // gives "/sandboxes/s/processes/p%2F1/logs". The suffix is added as it stands, so callers pass
  // it with its own slash.
  return *path + "/" + seg(process) + std::string(suffix);
}

// An error of the exchange is passed on unwrapped, so callers can still find the APIError in it;
// only a decoding error gets the "decode ..." prefix, and `what` serves that text alone.
template <class T>
base::Result<T> inData(const Client& c, const base::Context& ctx, request req, std::string_view what) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  T v;
  if (auto err = decodeData(body, v)) return base::fail(base::wrap(err, fmt::format("decode {}", what)));
  return v;
}

}  // namespace

std::string SandboxProcessLogs::StdoutBytes() const { return textOrBase64(Stdout, StdoutBase64); }
std::string SandboxProcessLogs::StderrBytes() const { return textOrBase64(Stderr, StderrBase64); }

base::Result<SandboxProcess> StartSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                                 base::json::Json cmd, std::map<std::string, std::string> env,
                                                 std::string cwd) {
  auto path = processesPath(id);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path};
  req.Body = jsonBody(StartProcessInput{.Cmd = std::move(cmd), .Env = std::move(env), .Cwd = std::move(cwd)});
  return inData<SandboxProcess>(c, ctx, std::move(req), "the process");
}

base::Result<std::vector<SandboxProcess>> ListSandboxProcesses(const Client& c, const base::Context& ctx,
                                                               std::string_view id) {
  auto path = processesPath(id);
  if (!path) return base::fail(path.error());
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, body)) return base::fail(err);
  // Stays empty when the answer has a blank body, which counts as success and not as an error.
  std::vector<SandboxProcess> items;
  if (auto err = decodeList(body, items)) return base::fail(base::wrap(err, "decode the processes"));
  return items;
}

base::Result<SandboxProcess> GetSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                               std::string_view process) {
  auto path = processPath(id, process);
  if (!path) return base::fail(path.error());
  return inData<SandboxProcess>(c, ctx, request{.Method = "GET", .Path = *path}, "the process");
}

base::Result<SandboxProcess> KillSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                                std::string_view process, std::string_view signal) {
  auto path = processPath(id, process);
  if (!path) return base::fail(path.error());
  request req{.Method = "DELETE", .Path = *path};
  if (!signal.empty()) req.Query.set("signal", std::string(signal));
  return inData<SandboxProcess>(c, ctx, std::move(req), "the process");
}

base::Result<SandboxProcessLogs> SandboxProcessOutput(const Client& c, const base::Context& ctx, std::string_view id,
                                                      std::string_view process, int tailBytes) {
  auto path = processPath(id, process, "/logs");
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path};
  // Zero and negative values are not sent: 512 gives tail_bytes=512, while 0 and -1 leave the
  // query empty.
  if (tailBytes > 0) req.Query.set("tail_bytes", std::to_string(tailBytes));
  return inData<SandboxProcessLogs>(c, ctx, std::move(req), "the process output");
}

SandboxProcessFollow FollowSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                          std::string_view process, SandboxWriter out, SandboxWriter errOut) {
  SandboxProcessFollow follow;
  auto path = processPath(id, process, "/logs");
  if (!path) {
    follow.err = path.error();
    return follow;
  }
  bool exited = false;
  request req{.Method = "GET", .Path = *path};
  req.Query.set("follow", "1");
  // An error returned from here ends the stream and becomes follow.err. The captured locals are
  // used only while streamSSE runs, so the references stay valid.
  auto handle = [&](const SSEEvent& ev) -> base::Error {
    if (ev.Event == "stdout" || ev.Event == "stderr") return detail::writeOutputEvent(ev, out, errOut);
    if (ev.Event == "exit") {
      // Into the record as it stands: members a later exit event sends replace those of an earlier one.
      auto j = base::json::parse(ev.Data);
      if (!j) return base::wrap(j.error(), "decode exit event");
      if (auto err = base::json::decodeInto(*j, follow.end)) return base::wrap(err, "decode exit event");
      exited = true;  // read on to the end of the stream
      return {};
    }
    if (ev.Event == "error") return sseError("GET", req.Path, ev.Data);
    // Other event names, such as "message" for unnamed data, are skipped, so an unknown kind of
    // event doesn't end a follow.
    return {};
  };
  // An error after the exit event still lands in err, with the end record already filled, so
  // callers have to look at both.
  if (auto err = c.streamSSE(ctx, req, handle)) {
    follow.err = err;
  } else if (!exited) {
    follow.err =
        base::newError(fmt::format("GET {}: the event stream ended before the process exited", req.Path));
  }
  return follow;
}

}  // namespace zerv
