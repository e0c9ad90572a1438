/*
 * Builds the HTTP requests for working inside a sandbox and turns the answers into typed results.
 * Each public call gets its route from detail::sandboxPath and returns that error before sending
 * if the ID is refused. JSON answers pass through inData, which unwraps their data member, while
 * downloads stream into the caller's writer. Commands, code runs and transfers go through
 * c.long_(), so the context alone bounds them; listing, removal and directory creation use the
 * client as given.
 */
#include "cli/pkg/zerv/sandbox_ops.hpp"

#include "cli/pkg/base/base64.hpp"
#include "cli/pkg/zerv/answer.hpp"

namespace zerv {
namespace {

// T appears only in the return type, so callers must name it. An answer without a data member is
// no error: the result then keeps T's defaults, such as ExitCode 0.
template <class T>
base::Result<T> inData(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<T> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

// The path parameter is sent even when empty, as "?path=". On an error the Download is dropped,
// but chunks already handed to the writer stay written, so the caller must deal with partial
// output.
base::Result<Download> download(const Client& c, const base::Context& ctx, std::string_view id,
                                std::string_view route, std::string_view path, SandboxWriter w) {
  auto p = detail::sandboxPath(id, route);
  if (!p) return base::fail(p.error());
  request req{.Method = "GET", .Path = *p};
  req.Query.set("path", std::string(path));
  Download d;
  // The writer has to be in place before do_ runs, because the body is streamed into it during
  // that call.
  d.W = std::move(w);
  if (auto err = c.long_().do_(ctx, std::move(req), d)) return base::fail(err);
  return d;
}

base::Result<SandboxWriteResult> upload(const Client& c, const base::Context& ctx, std::string_view id,
                                        std::string_view route, std::string_view path, std::string_view mode,
                                        std::string body, std::string contentType) {
  auto p = detail::sandboxPath(id, route);
  if (!p) return base::fail(p.error());
  request req{.Method = "PUT", .Path = *p};
  req.Query.set("path", std::string(path));
  // An empty mode leaves the parameter out altogether instead of sending "mode=".
  if (!mode.empty()) req.Query.set("mode", std::string(mode));
  req.RawBody = std::move(body);
  req.ContentType = std::move(contentType);
  // The request owns the whole body, so a repeated PUT can send it again from the first byte.
  req.Retry = true;
  return inData<SandboxWriteResult>(c.long_(), ctx, std::move(req));
}

}  // namespace

namespace detail {

// The suffix is appended unescaped, so pass only fixed routes. With ID "s 1" and suffix "/exec"
// the result is "/sandboxes/s%201/exec".
base::Result<std::string> sandboxPath(std::string_view id, std::string_view suffix) {
  if (auto err = checkSegmentID("sandbox ID", id)) return base::fail(err);
  return "/sandboxes/" + seg(id) + std::string(suffix);
}

}  // namespace detail

std::string textOrBase64(std::string_view text, std::string_view encoded) {
  if (!encoded.empty()) {
    // A decoding failure is not reported; control falls through to the text. "aGk=" yields "hi",
    // while "aGk" lacks its padding and yields the text.
    if (auto bytes = base::base64::decode(encoded)) return std::move(*bytes);
  }
  return std::string(text);
}

// Nothing is cached: each call decodes again and returns a new string.
std::string SandboxExecResult::StdoutBytes() const { return textOrBase64(Stdout, StdoutBase64); }
std::string SandboxExecResult::StderrBytes() const { return textOrBase64(Stderr, StderrBase64); }

// Retry stays unset, unlike in upload, since a repeated command could repeat its effects.
base::Result<SandboxExecResult> ExecSandbox(const Client& c, const base::Context& ctx, std::string_view id,
                                            SandboxExecInput in) {
  // The input is a by-value copy, so the caller's object is untouched. A false Stream is also
  // omitted from the JSON, and inData needs one whole JSON answer.
  in.Stream = false;
  auto path = detail::sandboxPath(id, "/exec");
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path};
  req.Body = jsonBody(in);
  return inData<SandboxExecResult>(c.long_(), ctx, std::move(req));
}

// Follows the same steps as ExecSandbox. Empty code is still sent, as "code":"", because that
// field is not marked kOmitEmpty.
base::Result<SandboxExecResult> RunSandboxCode(const Client& c, const base::Context& ctx, std::string_view id,
                                               SandboxRunInput in) {
  in.Stream = false;
  auto path = detail::sandboxPath(id, "/run");
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path};
  req.Body = jsonBody(in);
  return inData<SandboxExecResult>(c.long_(), ctx, std::move(req));
}

base::Result<SandboxListing> SandboxFiles(const Client& c, const base::Context& ctx, std::string_view id,
                                          std::string_view path) {
  auto p = detail::sandboxPath(id, "/files");
  if (!p) return base::fail(p.error());
  request req{.Method = "GET", .Path = *p};
  // Without a path the parameter is left out, unlike in download and upload.
  if (!path.empty()) req.Query.set("path", std::string(path));
  return inData<SandboxListing>(c, ctx, std::move(req));
}

base::Result<Download> ReadSandboxFile(const Client& c, const base::Context& ctx, std::string_view id,
                                       std::string_view path, SandboxWriter w) {
  return download(c, ctx, id, "/files/content", path, std::move(w));
}

base::Result<SandboxWriteResult> WriteSandboxFile(const Client& c, const base::Context& ctx, std::string_view id,
                                                  std::string_view path, std::string content, std::string_view mode) {
  return upload(c, ctx, id, "/files/content", path, mode, std::move(content), "application/octet-stream");
}

base::Result<Download> DownloadSandboxArchive(const Client& c, const base::Context& ctx, std::string_view id,
                                              std::string_view path, SandboxWriter w) {
  return download(c, ctx, id, "/files/archive", path, std::move(w));
}

// Archives carry no mode, hence the empty argument, which upload drops from the query.
base::Result<SandboxWriteResult> UploadSandboxArchive(const Client& c, const base::Context& ctx, std::string_view id,
                                                      std::string_view path, std::string archive) {
  return upload(c, ctx, id, "/files/archive", path, "", std::move(archive), "application/x-tar");
}

base::Result<SandboxPathResult> RemoveSandboxPath(const Client& c, const base::Context& ctx, std::string_view id,
                                                  std::string_view path, bool recursive) {
  auto p = detail::sandboxPath(id, "/files");
  if (!p) return base::fail(p.error());
  request req{.Method = "DELETE", .Path = *p};
  req.Query.set("path", std::string(path));
  // The flag is either "1" or absent; false is never spelled out.
  if (recursive) req.Query.set("recursive", "1");
  return inData<SandboxPathResult>(c, ctx, std::move(req));
}

base::Result<SandboxPathResult> MakeSandboxDir(const Client& c, const base::Context& ctx, std::string_view id,
                                               std::string_view path) {
  // The path travels in the JSON body here, not in the query.
  base::json::Json body = base::json::Json::object();
  body["path"] = std::string(path);
  auto p = detail::sandboxPath(id, "/files/mkdir");
  if (!p) return base::fail(p.error());
  request req{.Method = "POST", .Path = *p};
  req.Body = std::move(body);
  return inData<SandboxPathResult>(c, ctx, std::move(req));
}

}  // namespace zerv
