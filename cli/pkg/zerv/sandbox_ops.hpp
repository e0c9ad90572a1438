// Running commands and code in a sandbox and moving its files: blocking exec and run, directory
// listings, single files, tar archives, removal and new directories. The command records here also
// serve the streamed forms.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"

namespace zerv {

// The body of a command.
struct SandboxExecInput {
  base::json::Json Cmd{};    // sent as set (null when unset)
  std::string StdinBase64{};   // standard input, base64 of its bytes
  int Timeout = 0;
  std::map<std::string, std::string> Env{};
  std::string Cwd{};
  bool Stream = false;       // set by each call itself
  bool TTY = false;
  int Cols = 0;
  int Rows = 0;
  static constexpr std::string_view jsonName = "SandboxExecInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxExecInput;
    return std::tuple{field("cmd", &C::Cmd),           field("stdin_base64", &C::StdinBase64, kOmitEmpty),
                      field("timeout", &C::Timeout, kOmitEmpty), field("env", &C::Env, kOmitEmpty),
                      field("cwd", &C::Cwd, kOmitEmpty),   field("stream", &C::Stream, kOmitEmpty),
                      field("tty", &C::TTY, kOmitEmpty),   field("cols", &C::Cols, kOmitEmpty),
                      field("rows", &C::Rows, kOmitEmpty)};
  }
};

// The body of a code run.
struct SandboxRunInput {
  std::string Code{};
  std::string Language{};
  int Timeout = 0;
  std::map<std::string, std::string> Env{};
  std::string Cwd{};
  bool Stream = false;  // set by each call itself
  static constexpr std::string_view jsonName = "SandboxRunInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxRunInput;
    return std::tuple{field("code", &C::Code),           field("language", &C::Language, kOmitEmpty),
                      field("timeout", &C::Timeout, kOmitEmpty), field("env", &C::Env, kOmitEmpty),
                      field("cwd", &C::Cwd, kOmitEmpty),   field("stream", &C::Stream, kOmitEmpty)};
  }
};

struct SandboxFileChange {
  std::string Path;
  std::int64_t Size = 0;
  static constexpr std::string_view jsonName = "SandboxFileChange";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("path", &SandboxFileChange::Path), field("size", &SandboxFileChange::Size)};
  }
};

struct SandboxOutput {
  std::string Path;
  std::string Mime;
  std::int64_t Size = 0;
  std::string DataBase64;
  static constexpr std::string_view jsonName = "SandboxOutput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxOutput;
    return std::tuple{field("path", &C::Path), field("mime", &C::Mime), field("size", &C::Size),
                      field("data_base64", &C::DataBase64)};
  }
};

// The outcome of a command or code run. A command that fails inside the sandbox is reported here, not
// as an error of the call.
struct SandboxExecResult {
  std::string Language{};
  int ExitCode = 0;
  std::string Stdout{}, Stderr{};
  std::string StdoutBase64{}, StderrBase64{};  // the exact bytes, when the API sends them
  bool TimedOut = false;
  std::int64_t DurationMS = 0;
  bool Truncated = false;
  std::vector<SandboxFileChange> FilesChanged{};
  std::vector<SandboxOutput> Outputs{};

  // The base64 member's bytes when it decodes, else the text member's.
  std::string StdoutBytes() const;
  std::string StderrBytes() const;

  static constexpr std::string_view jsonName = "SandboxExecResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxExecResult;
    return std::tuple{field("language", &C::Language, kOmitEmpty),
                      field("exit_code", &C::ExitCode),
                      field("stdout", &C::Stdout),
                      field("stderr", &C::Stderr),
                      field("stdout_base64", &C::StdoutBase64, kOmitEmpty),
                      field("stderr_base64", &C::StderrBase64, kOmitEmpty),
                      field("timed_out", &C::TimedOut),
                      field("duration_ms", &C::DurationMS),
                      field("truncated", &C::Truncated),
                      field("files_changed", &C::FilesChanged, kOmitEmpty),
                      field("outputs", &C::Outputs, kOmitEmpty)};
  }
};

// The bytes of `encoded` read as standard base64 with padding (CR and LF skipped, non-zero trailing
// bits accepted) when it is not empty and valid; otherwise the bytes of `text`.
std::string textOrBase64(std::string_view text, std::string_view encoded);

namespace detail {
// "/sandboxes/" + the sandbox ID escaped as one segment + suffix. An empty ID, "." and ".." are
// refused (InvalidIDError) before anything is sent: they would name the list or another route.
base::Result<std::string> sandboxPath(std::string_view id, std::string_view suffix = {});
}  // namespace detail

struct SandboxFileEntry {
  std::string Name, Path, Type;
  std::int64_t Size = 0;
  std::string Mode, ModifiedAt;
  static constexpr std::string_view jsonName = "SandboxFileEntry";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxFileEntry;
    return std::tuple{field("name", &C::Name), field("path", &C::Path),           field("type", &C::Type),
                      field("size", &C::Size), field("mode", &C::Mode, kOmitEmpty), field("modified_at", &C::ModifiedAt, kOmitEmpty)};
  }
};

struct SandboxListing {
  std::string Path;
  bool IsDir = false;
  std::vector<SandboxFileEntry> Entries;
  bool Truncated = false;
  static constexpr std::string_view jsonName = "SandboxListing";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = SandboxListing;
    return std::tuple{field("path", &C::Path), field("is_dir", &C::IsDir), field("entries", &C::Entries),
                      field("truncated", &C::Truncated)};
  }
};

struct SandboxWriteResult {
  std::string Path;
  std::int64_t Size = 0;   // of a written file
  std::int64_t Bytes = 0;  // taken from an archive
  static constexpr std::string_view jsonName = "SandboxWriteResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = SandboxWriteResult;
    return std::tuple{field("path", &C::Path), field("size", &C::Size, kOmitEmpty), field("bytes", &C::Bytes, kOmitEmpty)};
  }
};

struct SandboxPathResult {
  std::string Path;
  bool Deleted = false;
  static constexpr std::string_view jsonName = "SandboxPathResult";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("path", &SandboxPathResult::Path),
                      field("deleted", &SandboxPathResult::Deleted, base::json::kOmitEmpty)};
  }
};

// The writer a download copies into, chunk by chunk as the answer arrives.
using SandboxWriter = std::function<base::Error(std::string_view chunk)>;

// POST /sandboxes/{sandbox}/exec and /run, always as one JSON answer (the input's Stream is cleared).
// Bound only by the context.
base::Result<SandboxExecResult> ExecSandbox(const Client& c, const base::Context& ctx, std::string_view id,
                                            SandboxExecInput in);
base::Result<SandboxExecResult> RunSandboxCode(const Client& c, const base::Context& ctx, std::string_view id,
                                               SandboxRunInput in);
// GET /sandboxes/{sandbox}/files[?path=...].
base::Result<SandboxListing> SandboxFiles(const Client& c, const base::Context& ctx, std::string_view id,
                                          std::string_view path);
// GET /sandboxes/{sandbox}/files/content?path=... streamed into w.
base::Result<Download> ReadSandboxFile(const Client& c, const base::Context& ctx, std::string_view id,
                                       std::string_view path, SandboxWriter w);
// PUT /sandboxes/{sandbox}/files/content?path=...[&mode=...] with the content as the raw body.
base::Result<SandboxWriteResult> WriteSandboxFile(const Client& c, const base::Context& ctx, std::string_view id,
                                                  std::string_view path, std::string content, std::string_view mode);
// GET /sandboxes/{sandbox}/files/archive?path=... (a tar archive) streamed into w.
base::Result<Download> DownloadSandboxArchive(const Client& c, const base::Context& ctx, std::string_view id,
                                              std::string_view path, SandboxWriter w);
// PUT /sandboxes/{sandbox}/files/archive?path=... with the tar archive as the raw body.
base::Result<SandboxWriteResult> UploadSandboxArchive(const Client& c, const base::Context& ctx, std::string_view id,
                                                      std::string_view path, std::string archive);
// DELETE /sandboxes/{sandbox}/files?path=...[&recursive=1].
base::Result<SandboxPathResult> RemoveSandboxPath(const Client& c, const base::Context& ctx, std::string_view id,
                                                  std::string_view path, bool recursive);
// POST /sandboxes/{sandbox}/files/mkdir with {"path": path}.
base::Result<SandboxPathResult> MakeSandboxDir(const Client& c, const base::Context& ctx, std::string_view id,
                                               std::string_view path);

}  // namespace zerv
