#include "cli/pkg/zerv/sandbox_process.hpp"

#include <fmt/format.h>

#include "cli/pkg/zerv/sandbox_stream.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {
namespace {

std::string processesPath(std::string_view id) { return "/sandboxes/" + seg(id) + "/processes"; }
std::string processPath(std::string_view id, std::string_view process) {
  return processesPath(id) + "/" + seg(process);
}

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
  request req{.Method = "POST", .Path = processesPath(id)};
  req.Body = jsonBody(StartProcessInput{.Cmd = std::move(cmd), .Env = std::move(env), .Cwd = std::move(cwd)});
  return inData<SandboxProcess>(c, ctx, std::move(req), "the process");
}

base::Result<std::vector<SandboxProcess>> ListSandboxProcesses(const Client& c, const base::Context& ctx,
                                                               std::string_view id) {
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = processesPath(id)}, body)) return base::fail(err);
  std::vector<SandboxProcess> items;
  if (auto err = decodeList(body, items)) return base::fail(base::wrap(err, "decode the processes"));
  return items;
}

base::Result<SandboxProcess> GetSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                               std::string_view process) {
  return inData<SandboxProcess>(c, ctx, request{.Method = "GET", .Path = processPath(id, process)}, "the process");
}

base::Result<SandboxProcess> KillSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                                std::string_view process, std::string_view signal) {
  request req{.Method = "DELETE", .Path = processPath(id, process)};
  if (!signal.empty()) req.Query.set("signal", std::string(signal));
  return inData<SandboxProcess>(c, ctx, std::move(req), "the process");
}

base::Result<SandboxProcessLogs> SandboxProcessOutput(const Client& c, const base::Context& ctx, std::string_view id,
                                                      std::string_view process, int tailBytes) {
  request req{.Method = "GET", .Path = processPath(id, process) + "/logs"};
  if (tailBytes > 0) req.Query.set("tail_bytes", std::to_string(tailBytes));
  return inData<SandboxProcessLogs>(c, ctx, std::move(req), "the process output");
}

SandboxProcessFollow FollowSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                          std::string_view process, SandboxWriter out, SandboxWriter errOut) {
  SandboxProcessFollow follow;
  bool exited = false;
  request req{.Method = "GET", .Path = processPath(id, process) + "/logs"};
  req.Query.set("follow", "1");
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
    return {};
  };
  if (auto err = c.streamSSE(ctx, req, handle)) {
    follow.err = err;
  } else if (!exited) {
    follow.err =
        base::newError(fmt::format("GET {}: the event stream ended before the process exited", req.Path));
  }
  return follow;
}

}  // namespace zerv
