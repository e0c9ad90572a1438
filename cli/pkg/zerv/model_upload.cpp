/*
 * Sends local files to the platform over HTTP in a way that lets a partly sent upload be picked up
 * later. UploadModel sets the order: open or look up an upload, wait until it is ready, work out a
 * start offset per file, send the bytes through uploadRun, complete. Chunk size and offsets come
 * from the latest server record, so they are computed after the wait. localFile supplies the bytes
 * for the chunks and for fileSHA256, whose digests tie an upload to the content it was opened
 * with.
 */
#include "cli/pkg/zerv/model_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "cli/pkg/zerv/errors.hpp"

// Upload files are stat'ed and read at 64-bit offsets: a 32-bit off_t (a 32-bit target built without
// _FILE_OFFSET_BITS=64) would fail on files past 2 GiB or read them at a wrapped offset.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are required (_FILE_OFFSET_BITS=64)");

namespace zerv {
namespace {

constexpr std::int64_t kDefaultChunk = 8 << 20;  // 8 MiB

// The caller passes errno as a number so that it is read before the string building here, whose
// allocations could change it.
base::Error osError(std::string_view op, const std::string& path, int errnum) {
  return base::newError(std::string(op) + " " + path + ": " + std::strerror(errnum));
}

base::Result<std::string> uploadsPath(std::string_view model) {
  if (auto err = checkSegmentID("model", model)) return base::fail(err);
  return "/models/" + seg(model) + "/uploads";
}

base::Result<std::string> uploadPath(std::string_view model, std::string_view uploadID) {
  // The variable base does not get in the way of base::fail below: a name before :: is looked up
  // among namespaces and types, not variables.
  auto base = uploadsPath(model);
  if (!base) return base;
  if (auto err = checkSegmentID("upload ID", uploadID)) return base::fail(err);
  return *base + "/" + seg(uploadID);
}

struct startBody {
  std::string knative_region_id;
  std::vector<LocalModelFile> files;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("knative_region_id", &startBody::knative_region_id), field("files", &startBody::files)};
  }
};

struct chunkAnswer {
  std::string path;
  std::int64_t uploaded_bytes = 0;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("path", &chunkAnswer::path), field("uploaded_bytes", &chunkAnswer::uploaded_bytes)};
  }
};

struct completeAnswer {
  std::optional<ModelUpload> upload;
  std::optional<ModelSnapshot> snapshot;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("upload", &completeAnswer::upload), field("snapshot", &completeAnswer::snapshot)};
  }
};

}  // namespace

namespace detail {

base::Result<localFile> localFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(osError("open", path, errno));
  // The temporary is moved into the result, and the move sets its descriptor to -1; without that
  // its destructor would close the file the caller is about to read.
  return localFile(fd, path);
}

localFile::~localFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::int64_t> localFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return base::fail(osError("stat", path_, errno));
  return static_cast<std::int64_t>(st.st_size);
}

// Loops because pread may return fewer bytes than asked, so a result below n means the file ended.
// A failure part way returns the error without the count gathered so far. The file position stays
// untouched, so calls do not affect one another.
base::Result<std::size_t> localFile::readAt(char* buf, std::size_t n, std::int64_t offset) const {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, buf + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::fail(osError("read", path_, errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace detail

const ModelUploadFile* ModelUpload::File(std::string_view path) const {
  for (const auto& f : Files) {
    if (f.Path == path) return &f;
  }
  return nullptr;
}

// An empty error means the size is accepted. The limit itself passes, and so do zero and negative
// sizes, which UploadModel replaces with kDefaultChunk beforehand.
base::Error checkChunkSize(std::string_view what, std::int64_t chunkSize) {
  if (chunkSize <= kMaxChunkBytes) return {};
  return base::newError(std::string(what) + ": the server's chunk size " + std::to_string(chunkSize) +
                        " exceeds the limit of " + std::to_string(kMaxChunkBytes) + " bytes");
}

// Feeds the digest in 64 KiB pieces, so memory use does not grow with the file. The loop ends on a
// read of zero bytes; an empty file ends it at once and gives the digest of no bytes.
base::Result<std::string> fileSHA256(const std::string& path) {
  auto file = detail::localFile::open(path);
  if (!file) return base::fail(file.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return base::fail(base::newError("sha256: cannot start the digest"));
  }
  std::vector<char> buf(1 << 16);
  std::int64_t offset = 0;
  for (;;) {
    auto n = file->readAt(buf.data(), buf.size(), offset);
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), *n);
    offset += static_cast<std::int64_t>(*n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // High half first: a byte of 0xba gives index 11 for 'b', then index 10 for 'a'.
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

base::Result<ModelUpload> StartUpload(const Client& c, const base::Context& ctx, std::string_view model,
                                      std::string_view regionID, const std::vector<LocalModelFile>& files) {
  auto path = uploadsPath(model);
  if (!path) return base::fail(path.error());
  request req{.Method = "POST", .Path = *path};
  req.Body = jsonBody(startBody{std::string(regionID), files});
  ModelUpload out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out;
}

base::Result<ModelUpload> GetUpload(const Client& c, const base::Context& ctx, std::string_view model,
                                    std::string_view uploadID) {
  auto path = uploadPath(model, uploadID);
  if (!path) return base::fail(path.error());
  ModelUpload out;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = *path}, out)) return base::fail(err);
  return out;
}

base::Result<std::int64_t> UploadChunk(const Client& c, const base::Context& ctx, std::string_view model,
                                       std::string_view uploadID, std::string_view filePath, std::int64_t offset,
                                       std::string_view bytes) {
  auto path = uploadPath(model, uploadID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PUT", .Path = *path + "/chunk"};
  req.Query.set("path", std::string(filePath));
  req.Query.set("offset", std::to_string(offset));
  req.RawBody = std::string(bytes);
  req.ContentType = "application/octet-stream";
  // The request names its own offset, so a repeat carries the same bytes for the same place and
  // does not depend on what was sent before.
  req.Retry = true;
  chunkAnswer out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out.uploaded_bytes;
}

ModelUploadResult CompleteUpload(const Client& c, const base::Context& ctx, std::string_view model,
                                 std::string_view uploadID) {
  auto path = uploadPath(model, uploadID);
  if (!path) return {.upload = {}, .snapshot = {}, .err = path.error()};
  completeAnswer out;
  if (auto err = c.do_(ctx, request{.Method = "POST", .Path = *path + "/complete"}, out)) {
    return {.upload = {}, .snapshot = {}, .err = err};
  }
  return {.upload = std::move(out.upload), .snapshot = std::move(out.snapshot), .err = {}};
}

base::Error AbortUpload(const Client& c, const base::Context& ctx, std::string_view model, std::string_view uploadID) {
  auto path = uploadPath(model, uploadID);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

ModelUploadResult WaitUploadReady(const Client& c, const base::Context& ctx, std::string_view model,
                                  std::string_view uploadID, const WaitOptions& options) {
  WaitOptions opts = options;
  if (opts.Timeout <= base::Duration::zero()) opts.Timeout = std::chrono::minutes(10);
  if (opts.Interval <= base::Duration::zero()) opts.Interval = std::chrono::seconds(2);
  // One scope covers the whole loop, so the timeout bounds the wait in total, requests included,
  // and not a single poll.
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  const std::string what = "upload " + std::string(uploadID);
  ModelUploadResult out;
  for (;;) {
    auto u = GetUpload(c, scope.ctx(), model, uploadID);
    if (!u) {
      // Drops the record of an earlier poll, so a failed request returns none. If the scope has
      // ended by then, the error reports that with the last status seen, in place of the request's
      // own error.
      out.upload.reset();
      out.err = scope.ended() ? scope.stopped(what, progress.last()) : u.error();
      return out;
    }
    progress.report(u->Status);
    out.upload = std::move(*u);
    const ModelUpload& cur = *out.upload;
    if (cur.Status == "ready") return out;
    // From these statuses the wait cannot lead to an upload that takes chunks, which is why even
    // completed is an error here. Others, such as pending or staging, are polled again.
    if (cur.Status == "failed" || cur.Status == "aborted" || cur.Status == "completed" ||
        cur.Status == "completing") {
      out.err = failed("upload", std::string(uploadID), cur.Status, cur.Message);
      return out;
    }
    if (!scope.pause(opts.Interval)) {
      out.err = scope.stopped(what, progress.last());
      return out;
    }
  }
}

namespace {

// The state of one pass over the files. It holds references, so the upload, options and buffer
// must outlive it. done starts with the bytes that resumed files skip and grows after a chunk is
// accepted.
struct uploadRun {
  const Client& c;
  const base::Context& ctx;
  const ModelUpload& upload;
  const UploadOptions& opts;
  std::vector<char>& buf;
  std::int64_t done = 0;
  std::int64_t total = 0;
  int filesDone = 0;
  int files = 0;

  // Sends f from offset up to its listed size. With size 10 and a buffer of 4 it sends 4 bytes at
  // 0, 4 at 4 and 2 at 8. An error ends the pass at once.
  base::Error file(const LocalModelFile& f, std::int64_t offset) {
    auto local = detail::localFile::open(f.Abs);
    if (!local) return local.error();
    while (offset < f.Size) {
      if (ctx.done()) return ctx.err();
      // Never read past the listed size: the server holds exactly that many bytes of the file.
      auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), f.Size - offset));
      auto n = local->readAt(buf.data(), want, offset);
      if (!n) return base::withCause("read " + f.Path + ": " + n.error().message(), n.error());
      // readAt falls short only at the end of the file, so a shrunken file first has its remaining
      // bytes sent and then lands here. Without this check offset would stop growing and the loop
      // would not end.
      if (*n == 0) {
        return base::newError("read " + f.Path + ": the file is shorter than " + std::to_string(f.Size) + " bytes");
      }
      // The model ID comes from the server's record, not from the name the caller used for the
      // other requests.
      auto sent = UploadChunk(c, ctx, upload.AIModelID, upload.ID, f.Path, offset, std::string_view(buf.data(), *n));
      if (!sent) {
        // The cause is kept so that callers can still test the HTTP status behind the message.
        return base::withCause("upload " + f.Path + " at offset " + std::to_string(offset) + ": " +
                                   sent.error().message(),
                               sent.error());
      }
      done += static_cast<std::int64_t>(*n);
      offset += static_cast<std::int64_t>(*n);
      if (opts.Progress) {
        opts.Progress(UploadProgress{.File = f.Path, .FileBytes = offset, .FileSize = f.Size, .Done = done,
                                     .Total = total, .FilesDone = filesDone, .Files = files});
      }
    }
    return {};
  }
};

}  // namespace

ModelUploadResult UploadModel(const Client& c, const base::Context& ctx, std::string_view model,
                              std::string_view regionID, const std::vector<LocalModelFile>& files,
                              const UploadOptions& opts) {
  ModelUploadResult out;
  if (files.empty()) {
    out.err = base::newError("no files to upload");
    return out;
  }
  ModelUpload upload;
  if (!opts.ResumeID.empty()) {
    auto u = GetUpload(c, ctx, model, opts.ResumeID);
    if (!u) {
      out.err = u.error();
      return out;
    }
    upload = std::move(*u);
    if (upload.Status == "failed" || upload.Status == "aborted" || upload.Status == "completing" ||
        upload.Status == "completed") {
      out.upload = upload;
      out.err = base::newError("upload " + upload.ID + " is " + upload.Status + ": start a new upload");
      return out;
    }
    for (const auto& f : files) {
      const ModelUploadFile* held = upload.File(f.Path);
      if (held == nullptr || held->Size != f.Size) {
        out.upload = upload;
        out.err = base::newError("upload " + upload.ID + " does not hold " + f.Path + " with " +
                                 std::to_string(f.Size) + " bytes: start a new upload");
        return out;
      }
      // When the upload keeps the file's digest, the bytes the server holds must be the start of this
      // very file, not of another of its size. An upload that keeps none resumes by path and size: the
      // platform checks each whole file against the digest it was started with when the upload completes.
      if (held->SHA256.empty()) continue;
      std::string digest = f.SHA256;
      // A digest given by the caller is taken as it is, without reading the file. With neither a
      // digest nor a local path it stays empty, and the comparison below refuses the file.
      if (digest.empty() && !f.Abs.empty()) {
        auto d = fileSHA256(f.Abs);
        if (!d) {
          out.upload = upload;
          out.err = d.error();
          return out;
        }
        digest = std::move(*d);
      }
      if (held->SHA256 != digest) {
        out.upload = upload;
        out.err = base::newError("upload " + upload.ID + " does not hold " + f.Path +
                                 " with the same content: start a new upload");
        return out;
      }
    }
    // The loop found the local files in the upload, so for distinct paths a different count means
    // the upload has files the directory lacks. Coming last, it lets a missing or changed file be
    // named first.
    if (upload.Files.size() != files.size()) {
      out.upload = upload;
      out.err = base::newError("upload " + upload.ID + " holds " + std::to_string(upload.Files.size()) +
                               " files, the directory " + std::to_string(files.size()) + ": start a new upload");
      return out;
    }
  } else {
    // Every file goes out with its digest, computed here when the caller has none: the platform checks
    // each whole file against it when the upload completes, and a later resume of this upload compares
    // the local files with the digests it keeps.
    std::vector<LocalModelFile> listed = files;
    // Hashing comes before StartUpload, so an unreadable file fails with no upload opened on the
    // server.
    for (auto& f : listed) {
      if (!f.SHA256.empty() || f.Abs.empty()) continue;
      auto d = fileSHA256(f.Abs);
      if (!d) {
        out.err = d.error();
        return out;
      }
      f.SHA256 = std::move(*d);
    }
    auto u = StartUpload(c, ctx, model, regionID, listed);
    if (!u) {
      out.err = u.error();
      return out;
    }
    upload = std::move(*u);
  }
  // Called before the wait, so the caller learns the ID even if the wait or a chunk fails later.
  if (opts.Started) opts.Started(upload);

  if (upload.Status != "ready") {
    auto ready = WaitUploadReady(c, ctx, model, upload.ID, opts.Ready);
    if (ready.err) {
      out.upload = upload;
      out.err = ready.err;
      return out;
    }
    // An empty error from WaitUploadReady implies a record. It has to replace the first one, since
    // chunk size, held bytes and model ID may have been filled in or changed meanwhile.
    upload = std::move(*ready.upload);
  }

  const std::int64_t chunk = upload.ChunkSize > 0 ? upload.ChunkSize : kDefaultChunk;
  if (auto err = checkChunkSize("upload " + upload.ID, chunk)) {
    out.upload = upload;
    out.err = err;
    return out;
  }
  std::vector<std::int64_t> starts;
  starts.reserve(files.size());
  std::int64_t total = 0;
  std::int64_t done = 0;
  for (const auto& f : files) {
    total += f.Size;
    std::int64_t start = 0;
    if (const ModelUploadFile* held = upload.File(f.Path); held != nullptr && held->UploadedBytes > 0) {
      // A partly held file restarts at a chunk boundary: 20 bytes held with chunks of 8 gives 20 /
      // 8 * 8 = 16, so 4 bytes go again. A complete file is handled apart, as rounding 6 of 6
      // bytes down would give 0 and resend it.
      start = held->UploadedBytes >= f.Size ? f.Size : held->UploadedBytes / chunk * chunk;
    }
    starts.push_back(start);
    done += start;
  }

  // One buffer serves every chunk; it need not be larger than the largest file.
  std::int64_t largest = 0;
  for (const auto& f : files) largest = std::max(largest, f.Size);
  // One byte is the minimum, for files that are all empty. A buffer smaller than chunk means the
  // largest file fits in it, so chunks still start at multiples of chunk.
  std::vector<char> buf(static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(chunk, largest))));
  uploadRun run{.c = c, .ctx = ctx, .upload = upload, .opts = opts, .buf = buf, .done = done, .total = total,
                .filesDone = 0, .files = static_cast<int>(files.size())};
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (starts[i] < files[i].Size) {
      if (auto err = run.file(files[i], starts[i])) {
        out.upload = upload;
        out.err = err;
        return out;
      }
    }
    ++run.filesDone;
  }

  auto completed = CompleteUpload(c, ctx, model, upload.ID);
  if (completed.err) {
    out.upload = upload;
    out.err = completed.err;
    return out;
  }
  // When the completion answer has no upload, the record from before completion is returned, with
  // its old status.
  out.upload = completed.upload ? std::move(*completed.upload) : upload;
  out.snapshot = std::move(completed.snapshot);
  return out;
}

}  // namespace zerv
