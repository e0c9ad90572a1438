// Background processes of a sandbox: start one detached from the request, list and read them, signal
// or kill one, read its captured output, and follow its output live until it exits.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/sandbox_ops.hpp"

namespace zerv {

// The body of a start.
struct StartProcessInput {
  base::json::Json Cmd{};  // the command as the caller gives it; always written
  std::map<std::string, std::string> Env{};
  std::string Cwd{};
  static constexpr std::string_view jsonName = "StartProcessInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = StartProcessInput;
    return std::tuple{field("cmd", &C::Cmd), field("env", &C::Env, kOmitEmpty), field("cwd", &C::Cwd, kOmitEmpty)};
  }
};

// One background process. Statuses are the API's names, passed through.
struct SandboxProcess {
  std::string ID{};
  std::string SandboxID{};
  std::optional<int> PID{};
  std::string Command{};
  std::string Cwd{};
  std::string Status{};
  std::optional<int> ExitCode{};  // once the process has ended
  std::string StartedAt{};
  std::string EndedAt{};
  static constexpr std::string_view jsonName = "SandboxProcess";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxProcess;
    return std::tuple{field("id", &C::ID),
                      field("sandbox_id", &C::SandboxID),
                      field("pid", &C::PID, kOmitEmpty),
                      field("command", &C::Command),
                      field("cwd", &C::Cwd, kOmitEmpty),
                      field("status", &C::Status),
                      field("exit_code", &C::ExitCode, kOmitEmpty),
                      field("started_at", &C::StartedAt, kOmitEmpty),
                      field("ended_at", &C::EndedAt, kOmitEmpty)};
  }
};

// The captured output of a process.
struct SandboxProcessLogs {
  std::string Stdout{};
  std::string StdoutBase64{};  // the exact bytes, when the API sends them
  std::string Stderr{};
  std::string StderrBase64{};
  bool Truncated = false;  // only the tail of the output came back

  // The base64 member's bytes when it decodes, else the text member's.
  std::string StdoutBytes() const;
  std::string StderrBytes() const;

  static constexpr std::string_view jsonName = "SandboxProcessLogs";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxProcessLogs;
    return std::tuple{field("stdout", &C::Stdout), field("stdout_base64", &C::StdoutBase64, kOmitEmpty),
                      field("stderr", &C::Stderr), field("stderr_base64", &C::StderrBase64, kOmitEmpty),
                      field("truncated", &C::Truncated)};
  }
};

// How a followed process ended, from the stream's "exit" event.
struct SandboxProcessEnd {
  std::optional<int> ExitCode{};  // written as null when absent
  std::string Status{};
  static constexpr std::string_view jsonName = "SandboxProcessEnd";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("exit_code", &SandboxProcessEnd::ExitCode), field("status", &SandboxProcessEnd::Status)};
  }
};

// What following a process filled in before it stopped, with the error that stopped it, if any.
struct SandboxProcessFollow {
  SandboxProcessEnd end;
  base::Error err;
};

// POST /sandboxes/{sandbox}/processes with the command (any JSON value), its environment and working
// directory (each left out when empty).
base::Result<SandboxProcess> StartSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                                 base::json::Json cmd, std::map<std::string, std::string> env,
                                                 std::string cwd);
// GET /sandboxes/{sandbox}/processes; an empty list when the answer holds none.
base::Result<std::vector<SandboxProcess>> ListSandboxProcesses(const Client& c, const base::Context& ctx,
                                                               std::string_view id);
// GET /sandboxes/{sandbox}/processes/{process}.
base::Result<SandboxProcess> GetSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                               std::string_view process);
// DELETE /sandboxes/{sandbox}/processes/{process}[?signal=...]; the signal name is passed through.
base::Result<SandboxProcess> KillSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                                std::string_view process, std::string_view signal);
// GET /sandboxes/{sandbox}/processes/{process}/logs[?tail_bytes=N] (N only when above 0).
base::Result<SandboxProcessLogs> SandboxProcessOutput(const Client& c, const base::Context& ctx, std::string_view id,
                                                      std::string_view process, int tailBytes);
// GET /sandboxes/{sandbox}/processes/{process}/logs?follow=1 as an event stream, until it ends: output
// goes to `out` and `errOut` (either may be empty: its events are dropped), "exit" fills the record,
// "error" ends the follow with its APIError. Sent once, bound only by the context. A stream that ends
// without "exit" gives "GET PATH: the event stream ended before the process exited". Writers are
// called on the calling thread only, so one writer may serve both.
SandboxProcessFollow FollowSandboxProcess(const Client& c, const base::Context& ctx, std::string_view id,
                                          std::string_view process, SandboxWriter out, SandboxWriter errOut);

}  // namespace zerv
