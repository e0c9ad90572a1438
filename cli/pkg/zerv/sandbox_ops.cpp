#include "cli/pkg/zerv/sandbox_ops.hpp"

#include <array>
#include <optional>

#include "cli/pkg/zerv/answer.hpp"

namespace zerv {
namespace {

std::string sandboxPath(std::string_view id) { return "/sandboxes/" + seg(id); }

// Standard base64 (RFC 4648 section 4) with padding; CR and LF are skipped and bits left over after the
// last full byte need not be zero.
std::optional<std::string> decodeStdBase64(std::string_view in) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  std::string s;
  s.reserve(in.size());
  for (char ch : in) {
    if (ch != '\r' && ch != '\n') s.push_back(ch);
  }
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char ch = s[i + k];
      if (ch == '=') {
        // Padding only in the last quantum, in its last one or two places, and nothing after it.
        if (i + 4 != s.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[k] = table[static_cast<unsigned char>(ch)];
      if (v[k] < 0) return std::nullopt;
    }
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

template <class T>
base::Result<T> inData(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<T> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<Download> download(const Client& c, const base::Context& ctx, std::string_view id,
                                std::string_view route, std::string_view path, SandboxWriter w) {
  request req{.Method = "GET", .Path = sandboxPath(id) + std::string(route)};
  req.Query.set("path", std::string(path));
  Download d;
  d.W = std::move(w);
  if (auto err = c.long_().do_(ctx, std::move(req), d)) return base::fail(err);
  return d;
}

base::Result<SandboxWriteResult> upload(const Client& c, const base::Context& ctx, std::string_view id,
                                        std::string_view route, std::string_view path, std::string_view mode,
                                        std::string body, std::string contentType) {
  request req{.Method = "PUT", .Path = sandboxPath(id) + std::string(route)};
  req.Query.set("path", std::string(path));
  if (!mode.empty()) req.Query.set("mode", std::string(mode));
  req.RawBody = std::move(body);
  req.ContentType = std::move(contentType);
  req.Retry = true;
  return inData<SandboxWriteResult>(c.long_(), ctx, std::move(req));
}

}  // namespace

std::string textOrBase64(std::string_view text, std::string_view encoded) {
  if (!encoded.empty()) {
    if (auto bytes = decodeStdBase64(encoded)) return std::move(*bytes);
  }
  return std::string(text);
}

std::string SandboxExecResult::StdoutBytes() const { return textOrBase64(Stdout, StdoutBase64); }
std::string SandboxExecResult::StderrBytes() const { return textOrBase64(Stderr, StderrBase64); }

base::Result<SandboxExecResult> ExecSandbox(const Client& c, const base::Context& ctx, std::string_view id,
                                            SandboxExecInput in) {
  in.Stream = false;
  request req{.Method = "POST", .Path = sandboxPath(id) + "/exec"};
  req.Body = jsonBody(in);
  return inData<SandboxExecResult>(c.long_(), ctx, std::move(req));
}

base::Result<SandboxExecResult> RunSandboxCode(const Client& c, const base::Context& ctx, std::string_view id,
                                               SandboxRunInput in) {
  in.Stream = false;
  request req{.Method = "POST", .Path = sandboxPath(id) + "/run"};
  req.Body = jsonBody(in);
  return inData<SandboxExecResult>(c.long_(), ctx, std::move(req));
}

base::Result<SandboxListing> SandboxFiles(const Client& c, const base::Context& ctx, std::string_view id,
                                          std::string_view path) {
  request req{.Method = "GET", .Path = sandboxPath(id) + "/files"};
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

base::Result<SandboxWriteResult> UploadSandboxArchive(const Client& c, const base::Context& ctx, std::string_view id,
                                                      std::string_view path, std::string archive) {
  return upload(c, ctx, id, "/files/archive", path, "", std::move(archive), "application/x-tar");
}

base::Result<SandboxPathResult> RemoveSandboxPath(const Client& c, const base::Context& ctx, std::string_view id,
                                                  std::string_view path, bool recursive) {
  request req{.Method = "DELETE", .Path = sandboxPath(id) + "/files"};
  req.Query.set("path", std::string(path));
  if (recursive) req.Query.set("recursive", "1");
  return inData<SandboxPathResult>(c, ctx, std::move(req));
}

base::Result<SandboxPathResult> MakeSandboxDir(const Client& c, const base::Context& ctx, std::string_view id,
                                               std::string_view path) {
  base::json::Json body = base::json::Json::object();
  body["path"] = std::string(path);
  request req{.Method = "POST", .Path = sandboxPath(id) + "/files/mkdir"};
  req.Body = std::move(body);
  return inData<SandboxPathResult>(c, ctx, std::move(req));
}

}  // namespace zerv
