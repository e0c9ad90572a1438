/*
 * Drives organisation transfers from the client side: single REST calls on a transfer, and flows
 * that string several of them together. A call that names a transfer first checks its ID and
 * builds the path, then sends the request and decodes the answer, mostly through two small
 * templates and helpers. The flows move a transfer through server-side statuses: a package is
 * uploaded chunk by chunk and completed, or fetched by the server, and then polled until it is
 * "planned". The server's record holds the progress, so an interrupted upload can be picked up
 * from the byte count it reports. Errors are returned as values, and a flow stops at the first one
 * it cannot work around.
 */
#include "cli/pkg/zerv/org_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <chrono>
#include <cstring>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/model_upload.hpp"
#include "cli/pkg/zerv/wait.hpp"

// Upload files are stat'ed and read at 64-bit offsets: a 32-bit off_t (a 32-bit target built without
// _FILE_OFFSET_BITS=64) would fail on files past 2 GiB or read them at a wrapped offset.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are required (_FILE_OFFSET_BITS=64)");

namespace zerv {

namespace {

// 8 MiB (8,388,608 bytes), used when the server names no chunk size.
constexpr std::int64_t kDefaultChunkSize = 8 * 1024 * 1024;
constexpr base::Duration kDefaultPoll = std::chrono::seconds(2);

// An ID that fails the check ends the call before any request is sent. The suffix is appended as
// given, so it must bring its own leading slash.
base::Result<std::string> transferPath(std::string_view id, std::string_view suffix = {}) {
  if (auto err = checkSegmentID("transfer ID", id)) return base::fail(err);
  return "/org-transfers/" + seg(id) + std::string(suffix);
}

// Sends req and reads the record from the answer's "data" member.
template <class T>
base::Result<T> dataCall(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<T> out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  // The explicit move matters: returning a member of a local does not move it by itself, and a
  // list of transfers would be copied.
  return std::move(out.data);
}

// Common route of the calls that act on one transfer and answer with its record. A body of nullopt
// sends none, while Json::object() sends an empty object; the two are not interchangeable.
base::Result<OrgTransfer> transferCall(const Client& c, const base::Context& ctx, std::string method,
                                       std::string_view id, std::string_view suffix, std::optional<Json> body) {
  auto path = transferPath(id, suffix);
  if (!path) return base::fail(path.error());
  return dataCall<OrgTransfer>(c, ctx, request{.Method = std::move(method), .Path = *path, .Body = std::move(body)});
}

struct HistoryMeta {
  int Total = 0;
  static constexpr std::string_view jsonName = "meta";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("total", &HistoryMeta::Total)}; }
};

// The history answer carries its total beside "data", so dataCall, which keeps only "data", would
// lose it.
struct HistoryAnswer {
  std::vector<OrgHistoryRecord> Data;
  HistoryMeta Meta;
  static constexpr std::string_view jsonName = "answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("data", &HistoryAnswer::Data), field("meta", &HistoryAnswer::Meta)};
  }
};

// Read from the top level of the answer, not from a "data" member, which is why the chunk upload
// does not go through dataCall.
struct ChunkAnswer {
  std::int64_t UploadedBytes = 0;
  static constexpr std::string_view jsonName = "answer";
  static constexpr auto jsonFields() {
    return std::tuple{base::json::field("uploaded_bytes", &ChunkAnswer::UploadedBytes)};
  }
};

// A file opened for reading, closed on every way out.
struct FileHandle {
  // A failed open leaves -1 here, and the destructor then closes nothing. Keep one owner per
  // descriptor, as a copy of this struct would close it a second time.
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// Takes the error number as an argument so that callers read errno right at the failing call,
// before another library call can change it.
base::Error osError(std::string_view op, const std::string& path, int err) {
  return base::newError(std::string(op) + " " + path + ": " + std::strerror(err));
}

// Trailing slashes are dropped first, so "/tmp/org.zst/" gives "org.zst". A name without a slash
// comes back whole, and "/" alone gives an empty string.
std::string lastElement(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The first byte of a Content-Range "bytes START-END/TOTAL"; none when the value has another form.
std::optional<std::int64_t> contentRangeStart(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    // Tests before multiplying, since signed overflow is undefined. With n at most (INT64_MAX -
    // digit) / 10, the next line cannot exceed INT64_MAX.
    if (n > (INT64_MAX - (v[i] - '0')) / 10) return std::nullopt;
    n = n * 10 + (v[i] - '0');
  }
  if (i == 0 || i >= v.size() || v[i] != '-') return std::nullopt;
  return n;
}

base::Duration orDefault(base::Duration d) { return d > base::Duration::zero() ? d : kDefaultPoll; }

// The wait for "planned" of the import flows: no limit, progress in bytes.
base::Result<OrgTransfer> waitPlannedWith(const Client& c, const base::Context& ctx, std::string_view id,
                                          const ImportPackageOptions& opts,
                                          std::function<void(const OrgTransfer&)> progress) {
  OrgWaitOptions w{.Timeout = {}, .Interval = orDefault(opts.PollInterval), .Progress = std::move(progress)};
  // Any end state reached before "planned" comes back as an error, so callers need not look at the
  // status themselves.
  auto res = WaitOrgTransfer(c, ctx, id, {"planned"}, w);
  if (res.Err) return base::fail(res.Err);
  // Without an error the wait always returns the transfer, so the dereference holds.
  return std::move(*res.Transfer);
}

base::Result<OrgTransfer> waitPlanned(const Client& c, const base::Context& ctx, std::string_view id,
                                      const ImportPackageOptions& opts) {
  // Stays empty when the caller wants no progress, and the wait then skips the call.
  std::function<void(const OrgTransfer&)> progress;
  if (opts.Progress) {
    // Capturing opts by reference works because the wait runs to its end before this function
    // returns. Do not keep the callback longer than that.
    progress = [&opts](const OrgTransfer& t) {
      if (t.Upload) {
        opts.Progress(t.Status, t.Upload->UploadedBytes, t.Upload->SizeBytes);
      } else {
        // A transfer without an upload record reports 0 of 0, so a progress callback must not
        // divide by the total.
        opts.Progress(t.Status, 0, 0);
      }
    };
  }
  return waitPlannedWith(c, ctx, id, opts, std::move(progress));
}

}  // namespace

// Every other status, including one this client does not know, counts as still running and keeps a
// wait polling.
bool OrgTransfer::Finished() const {
  return Status == "failed" || Status == "expired" || Status == "cancelled" || Status == "completed";
}

std::string PlanBlockedError::message() const {
  std::string s = "the import plan has ";
  s += Blocking > 0 ? std::to_string(Blocking) + " blocking issue(s)" : std::string("blocking issues");
  s += "; fix them (region mapping, renames, runtimes) and plan again";
  return s;
}

base::Result<std::vector<OrgTransfer>> ListOrgTransfers(const Client& c, const base::Context& ctx) {
  return dataCall<std::vector<OrgTransfer>>(c, ctx, request{.Method = "GET", .Path = "/org-transfers"});
}

base::Result<OrgTransfer> GetOrgTransfer(const Client& c, const base::Context& ctx, std::string_view id) {
  auto t = transferCall(c, ctx, "GET", id, {}, std::nullopt);
  // Only a not-found answer is reworded; a bad ID or a failed connection keeps its own error. The
  // wait loop polls through here and so reports a vanished transfer the same way.
  if (!t && IsNotFound(t.error())) return base::fail(notFound("transfer", std::string(id)));
  return t;
}

base::Result<OrgExportEstimate> EstimateOrgExport(const Client& c, const base::Context& ctx,
                                                  const OrgExportOptions& options) {
  return dataCall<OrgExportEstimate>(
      c, ctx, request{.Method = "POST", .Path = "/org-transfers/export/estimate", .Body = jsonBody(options)});
}

base::Result<OrgTransfer> StartOrgExport(const Client& c, const base::Context& ctx, const OrgExportRequest& req) {
  return dataCall<OrgTransfer>(c, ctx, request{.Method = "POST", .Path = "/org-transfers/export", .Body = jsonBody(req)});
}

base::Result<Download> DownloadOrgExport(const Client& c, const base::Context& ctx, std::string_view id,
                                         std::function<base::Error(std::string_view chunk)> w,
                                         std::int64_t offset, RestartFunc restart) {
  auto path = transferPath(id, "/download");
  if (!path) return base::fail(path.error());
  Download d;
  d.W = std::move(w);
  request req{.Method = "GET", .Path = *path};
  req.Accept = "application/zstd, application/octet-stream, application/json";
  // At offset zero or below no Range is sent and no Begin check is set, so restart is never
  // called.
  if (offset > 0) {
    req.Header["Range"] = "bytes=" + std::to_string(offset) + "-";
    // Bytes are only ever appended to what the writer holds when the answer provably continues at the
    // offset; a whole package needs the caller's restart, else nothing is written.
    d.Begin = [offset, restart = std::move(restart)](int status, const base::http::Header& h) -> base::Error {
      // A server may ignore Range and send the package from byte 0. Appending that to a partial
      // file would corrupt it, so the writer is reset first or the download is refused.
      if (status != 206) {
        if (restart) return restart();
        return base::newError("resume download at byte " + std::to_string(offset) + ": the server answered " +
                              std::to_string(status) + " with the whole package instead of 206");
      }
      const std::string range = h.get("Content-Range");
      auto start = contentRangeStart(range);
      // A 206 alone is not enough. With offset 1000, "bytes 1000-4999/5000" passes, but "bytes
      // 0-4999/5000" would repeat the first 1000 bytes and is refused.
      if (!start || *start != offset) {
        return base::newError("resume download at byte " + std::to_string(offset) +
                              ": the answer's Content-Range " + base::quote(range) + " does not start there");
      }
      return {};
    };
  }
  // An export may take longer than the client's request time-out.
  if (auto err = c.long_().do_(ctx, std::move(req), d)) return base::fail(err);
  return d;
}

// Same path as GetOrgTransfer; only the method tells cancelling from reading.
base::Error CancelOrgTransfer(const Client& c, const base::Context& ctx, std::string_view id) {
  auto path = transferPath(id);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<OrgTransfer> StartOrgImportFrom(const Client& c, const base::Context& ctx, const OrgImportSource& source,
                                             std::string_view digest) {
  Json body = Json::object();
  body["source"] = base::json::encode(source);
  if (!digest.empty()) body["sha256"] = std::string(digest);
  return dataCall<OrgTransfer>(c, ctx, request{.Method = "POST", .Path = "/org-transfers/import", .Body = std::move(body)});
}

base::Result<OrgTransfer> ResumeOrgImportFetch(const Client& c, const base::Context& ctx, std::string_view id,
                                               std::string_view accessKeyID, std::string_view secretAccessKey) {
  Json body = Json::object();
  // One key alone still sends both members, the other as an empty string. With neither, the body
  // is an empty object.
  if (!accessKeyID.empty() || !secretAccessKey.empty()) {
    body["access_key_id"] = std::string(accessKeyID);
    body["secret_access_key"] = std::string(secretAccessKey);
  }
  return transferCall(c, ctx, "POST", id, "/fetch", std::move(body));
}

base::Result<OrgHistoryPage> ListOrgImportHistory(const Client& c, const base::Context& ctx, std::string_view id,
                                                  std::string_view kind, int page, int perPage) {
  auto path = transferPath(id, "/history");
  if (!path) return base::fail(path.error());
  request req{.Method = "GET", .Path = *path};
  if (!kind.empty()) req.Query.set("kind", std::string(kind));
  // Zero or less leaves the parameter out of the query.
  if (page > 0) req.Query.set("page", std::to_string(page));
  if (perPage > 0) req.Query.set("per_page", std::to_string(perPage));
  HistoryAnswer out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  // The total comes from the server and is not the size of Records, which holds just this page.
  return OrgHistoryPage{.Records = std::move(out.Data), .Total = out.Meta.Total};
}

// Posts to the same path as StartOrgImportFrom; the body tells them apart, with a filename and
// size here and a "source" there.
base::Result<OrgTransfer> StartOrgImport(const Client& c, const base::Context& ctx, const StartOrgImportInput& in) {
  return dataCall<OrgTransfer>(c, ctx, request{.Method = "POST", .Path = "/org-transfers/import", .Body = jsonBody(in)});
}

base::Result<std::int64_t> UploadOrgImportChunk(const Client& c, const base::Context& ctx, std::string_view id,
                                                std::int64_t offset, std::string_view chunk) {
  auto path = transferPath(id, "/chunk");
  if (!path) return base::fail(path.error());
  request req{.Method = "PUT", .Path = *path};
  req.Query.set("offset", std::to_string(offset));
  // Copies the bytes, so the caller's buffer may be reused once this returns.
  req.RawBody = std::string(chunk);
  req.ContentType = "application/octet-stream";
  req.Retry = true;  // the same chunk at the same offset may be sent again
  ChunkAnswer out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out.UploadedBytes;
}

base::Result<OrgTransfer> CompleteOrgImport(const Client& c, const base::Context& ctx, std::string_view id) {
  return transferCall(c, ctx, "POST", id, "/complete", Json::object());
}

// Sends the choices and returns the server's first answer without waiting for the plan.
base::Result<OrgTransfer> PlanOrgImport(const Client& c, const base::Context& ctx, std::string_view id,
                                        const OrgImportChoices& choices) {
  return transferCall(c, ctx, "POST", id, "/plan", jsonBody(choices));
}

base::Result<OrgTransfer> ApplyOrgImport(const Client& c, const base::Context& ctx, std::string_view id,
                                         const OrgImportApply& apply) {
  auto t = transferCall(c, ctx, "POST", id, "/apply", jsonBody(apply));
  if (!t) {
    // Both the status and the code must match, so a 422 for another reason reaches the caller
    // unchanged.
    if (const auto* api = base::as<APIError>(t.error()); api && api->StatusCode == 422 && api->Code == "plan_blocked") {
      // No count is taken from the answer; zero makes the message say "blocking issues" without a
      // number.
      return base::fail(base::Error::make<PlanBlockedError>(0));
    }
  }
  return t;
}

OrgWaitResult WaitOrgTransfer(const Client& c, const base::Context& ctx, std::string_view id,
                              const std::vector<std::string>& statuses, const OrgWaitOptions& opts) {
  std::optional<base::Clock::time_point> deadline;
  // Left unset without a positive timeout, and the loop then has no time limit.
  if (opts.Timeout > base::Duration::zero()) deadline = detail::waitNow(c) + opts.Timeout;
  const base::Duration interval = orDefault(opts.Interval);
  for (;;) {
    auto t = GetOrgTransfer(c, ctx, id);
    if (!t) return {std::nullopt, t.error()};
    if (opts.Progress) opts.Progress(*t);
    // Tested before Finished, so a caller may wait for an end state such as "failed" and get it as
    // a success.
    if (std::find(statuses.begin(), statuses.end(), t->Status) != statuses.end()) return {std::move(*t), {}};
    if (t->Finished()) {
      // The error is built before the return, because moving the transfer out empties the strings
      // it reads.
      auto err = failed("organization " + t->Kind, t->ID, t->Status, t->Message);
      return {std::move(*t), err};
    }
    // The test follows a poll, so even a tiny timeout reads the transfer once. The wait can
    // overrun by about one interval: with a 5 s limit and 2 s polls, it ends near 6 s.
    if (deadline && detail::waitNow(c) > *deadline) {
      auto err = timedOut("organization " + t->Kind + " " + t->ID, opts.Timeout, t->Status);
      return {std::move(*t), err};
    }
    if (detail::waitPause(c, ctx, interval)) {
      // A cancelled wait returns no transfer, though the last status read still goes into the
      // error.
      return {std::nullopt, waitCanceled(ctx, "organization " + t->Kind + " " + t->ID, t->Status)};
    }
  }
}

// The file is opened, measured and hashed before the first request, so a local problem leaves
// nothing behind on the server. The calling order is then fixed: find or start an import, send the
// chunks, complete it, wait for "planned".
base::Result<OrgTransfer> ImportPackage(const Client& c, const base::Context& ctx, const std::string& path,
                                        const ImportPackageOptions& opts) {
  FileHandle f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return base::fail(osError("open", path, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return base::fail(osError("stat", path, errno));
  const std::int64_t size = st.st_size;
  if (size == 0) return base::fail(base::newError(path + " is empty"));
  auto digest = fileSHA256(path);
  if (!digest) return base::fail(digest.error());
  const std::string name = lastElement(path);

  std::optional<OrgTransfer> transfer;
  if (auto list = ListOrgTransfers(c, ctx)) {  // a failed list only means nothing is resumed
    for (auto& t : *list) {
      // The upload record is optional, so its presence is tested before its size is read.
      if (t.Kind != "import" || t.Status != "uploading" || !t.Upload || t.Upload->SizeBytes != size) continue;
      // Only the digest proves the server holds the start of this very file.
      if (t.Upload->SHA256 != *digest) continue;
      transfer = std::move(t);
      if (opts.Progress) opts.Progress("resume", transfer->Upload->UploadedBytes, size);
      break;
    }
  }
  if (!transfer) {
    auto started = StartOrgImport(c, ctx, StartOrgImportInput{.Filename = name, .Size = size, .SHA256 = *digest});
    if (!started) return base::fail(started.error());
    transfer = std::move(*started);
  }
  // A resumed transfer has passed these tests already; this catches a new import the server
  // answers with another status or without an upload record.
  if (transfer->Status != "uploading" || !transfer->Upload) {
    return base::fail(base::newError("import " + transfer->ID + " is " + transfer->Status + " and takes no upload"));
  }

  const std::int64_t chunkSize = transfer->Upload->ChunkSize > 0 ? transfer->Upload->ChunkSize : kDefaultChunkSize;
  // Must come before the buffer is allocated, since the size is the server's word.
  if (auto err = checkChunkSize("import " + transfer->ID, chunkSize)) return base::fail(err);
  // Zero for a fresh import. When the server already holds every byte, the loop is skipped and the
  // import is completed directly.
  std::int64_t offset = transfer->Upload->UploadedBytes;
  // Never more than the bytes still to send; the chunk size is at most 64 MiB, so it fits any size_t.
  std::string buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(size - offset, 0, chunkSize)), '\0');
  if (opts.Progress) opts.Progress("uploading", offset, size);
  while (offset < size) {
    // A 20 MiB file in 8 MiB chunks goes out as 8, 8 and 4 MiB, at offsets 0, 8 and 16 MiB.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size - offset));
    std::size_t got = 0;
    while (got < want) {
      // pread may return less than asked, so the loop fills the chunk piece by piece. It takes an
      // explicit offset, which lets the upload continue from any byte without seeking.
      ssize_t n = ::pread(f.fd, buffer.data() + got, want - got, static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
      if (n < 0) {
        // A signal interrupted the read before any data came; the same read is tried again.
        if (errno == EINTR) continue;
        return base::fail(osError("read", path, errno));
      }
      if (n == 0) break;  // end of the file: what was read counts
      got += static_cast<std::size_t>(n);
    }
    if (got == 0) break;
    auto count = UploadOrgImportChunk(c, ctx, transfer->ID, offset, std::string_view(buffer.data(), got));
    if (!count) return base::fail(count.error());
    // The server's count wins when it moves forward; otherwise go on after what was sent.
    const std::int64_t next = *count > offset ? *count : offset + static_cast<std::int64_t>(got);
    if (opts.Progress) opts.Progress("uploading", next, size);
    offset = next;
  }

  auto done = CompleteOrgImport(c, ctx, transfer->ID);
  if (!done) return base::fail(done.error());
  if (opts.Progress) opts.Progress(done->Status, size, size);
  // The server may have planned the import already, which saves the polling.
  if (done->Status == "planned") return std::move(*done);
  std::function<void(const OrgTransfer&)> progress;
  // Every byte has been sent by now, so the wait reports full size with each status, whatever the
  // upload record says.
  if (opts.Progress) progress = [&opts, size](const OrgTransfer& t) { opts.Progress(t.Status, size, size); };
  return waitPlannedWith(c, ctx, done->ID, opts, std::move(progress));
}

base::Result<OrgTransfer> ImportFromSource(const Client& c, const base::Context& ctx, const OrgImportSource& source,
                                           std::string_view digest, const ImportPackageOptions& opts) {
  auto t = StartOrgImportFrom(c, ctx, source, digest);
  if (!t) return base::fail(t.error());
  // Polls the ID from the server's answer. The bytes reported come from the transfer's upload
  // record, or are 0 of 0 without one.
  return waitPlanned(c, ctx, t->ID, opts);
}

base::Result<OrgTransfer> ResumeImportFromSource(const Client& c, const base::Context& ctx, std::string_view id,
                                                 std::string_view accessKeyID, std::string_view secretAccessKey,
                                                 const ImportPackageOptions& opts) {
  auto t = ResumeOrgImportFetch(c, ctx, id, accessKeyID, secretAccessKey);
  // If the server refuses the resume, its error is returned and no polling starts.
  if (!t) return base::fail(t.error());
  return waitPlanned(c, ctx, t->ID, opts);
}

}  // namespace zerv
