/*
 * Talks to the image store's API and builds a complete push of a local file on those calls. The
 * single calls check any ID they are given, send one request and hand back the decoded answer or
 * the client's error. PushImage chains them: it hashes the file, resumes or starts an upload,
 * polls until the server is ready, sends chunks, completes the upload and polls again until the
 * stored image appears. The server's upload record carries the state between steps, so each poll
 * replaces the local copy and its Status decides what happens next.
 */
#include "cli/pkg/zerv/images.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "cli/pkg/zerv/model_upload.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {
namespace {

constexpr std::int64_t kDefaultChunk = 8 << 20;  // 8 MiB

// A run of archive suffixes at the end of a name, and a run of characters that are no name characters.
const re2::RE2& archiveSuffixPattern() {
  // The repeat strips stacked suffixes in one go: "app.wasm.gz" becomes "app". It matches lower
  // case only, so the input must be lowered first.
  static const re2::RE2 pattern{R"((\.tar\.gz|\.tgz|\.tar|\.oci|\.wasm|\.gz)+$)"};
  return pattern;
}
const re2::RE2& nonNameCharsPattern() {
  static const re2::RE2 pattern{"[^a-z0-9]+"};
  return pattern;
}
// Built when the package initialises, so that no push pays for it.
[[maybe_unused]] const bool patternsReady = (archiveSuffixPattern(), nonNameCharsPattern(), true);

// Checks the ID before it goes unescaped into the path, so the calls on a single upload should
// build their paths through here.
base::Result<std::string> uploadPath(std::string_view uploadID) {
  if (auto err = checkPathID("image upload ID", uploadID)) return base::fail(err);
  return "/images/uploads/" + std::string(uploadID);
}

// For answers that wrap their payload in a "data" member; an answer with other members beside it
// needs its own struct, as in ListImages.
template <class T>
base::Result<T> dataCall(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<T> out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return std::move(out.data);
}

// The base name of a path (trailing slashes ignored; "." for an empty path).
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  // Reached for "///" too, since the loop above keeps the last slash.
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Changes A to Z only and leaves other bytes alone, which is enough for comparing a file suffix.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Lowering must come before both patterns, and the suffix must go before dots turn into dashes.
// "C:\img\My App.tar.gz" gives "my app.tar.gz", then "my app", then "my-app".
std::string NameFromFilename(std::string_view name) {
  std::string path(name);
  // Lets a Windows path split at its separators on every platform.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string s = toLower(baseName(path));
  re2::RE2::Replace(&s, archiveSuffixPattern(), "");
  re2::RE2::GlobalReplace(&s, nonNameCharsPattern(), "-");
  auto first = s.find_first_not_of('-');
  // Nothing but dashes, or nothing at all, is left; ".tar" ends here.
  if (first == std::string::npos) return "image";
  s = s.substr(first, s.find_last_not_of('-') - first + 1);
  if (s.size() > 128) s.resize(128);
  return s;
}

base::Error uploadError(const ImageUpload& u) {
  std::string reason = u.Message.empty() ? "the upload is " + u.Status : u.Message;
  return base::newError("upload of " + u.Name + ": " + reason);
}

base::Result<ImageList> ListImages(const Client& c, const base::Context& ctx, std::string_view regionID,
                                   std::string_view kind) {
  request req{.Method = "GET", .Path = "/images"};
  if (!regionID.empty()) req.Query.set("knative_region_id", std::string(regionID));
  if (!kind.empty()) req.Query.set("kind", std::string(kind));
  // The quota sits beside "data", so dataCall would lose it.
  struct answer {
    std::vector<UploadedImage> data;
    std::optional<ImageQuota> quota;
    static constexpr auto jsonFields() {
      using base::json::field;
      return std::tuple{field("data", &answer::data), field("quota", &answer::quota)};
    }
  } out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return ImageList{std::move(out.data), std::move(out.quota)};
}

base::Result<UploadedImage> GetImage(const Client& c, const base::Context& ctx, std::string_view ref) {
  if (auto err = checkSegmentID("image", ref)) return base::fail(err);
  auto img = dataCall<UploadedImage>(c, ctx, request{.Method = "GET", .Path = "/images/" + seg(ref)});
  // Only a 404 is reworded to name the reference; other failures pass through unchanged.
  if (!img && IsNotFound(img.error())) return base::fail(notFound("image", std::string(ref)));
  return img;
}

base::Error DeleteImage(const Client& c, const base::Context& ctx, std::string_view imageID) {
  if (auto err = checkPathID("image ID", imageID)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = "/images/" + std::string(imageID)});
}

base::Result<std::vector<ImageUpload>> ListImageUploads(const Client& c, const base::Context& ctx) {
  return dataCall<std::vector<ImageUpload>>(c, ctx, request{.Method = "GET", .Path = "/images/uploads"});
}

// The returned upload may still be "preparing"; chunks have to wait until its status is "ready",
// as PushImage does.
base::Result<ImageUpload> StartImageUpload(const Client& c, const base::Context& ctx, const StartImageUploadInput& in) {
  request req{.Method = "POST", .Path = "/images/uploads"};
  req.Body = jsonBody(in);
  return dataCall<ImageUpload>(c, ctx, std::move(req));
}

base::Result<ImageUpload> GetImageUpload(const Client& c, const base::Context& ctx, std::string_view uploadID) {
  auto path = uploadPath(uploadID);
  if (!path) return base::fail(path.error());
  return dataCall<ImageUpload>(c, ctx, request{.Method = "GET", .Path = *path});
}

base::Result<std::int64_t> UploadImageChunk(const Client& c, const base::Context& ctx, std::string_view uploadID,
                                            std::int64_t offset, std::string_view bytes) {
  auto path = uploadPath(uploadID);
  if (!path) return base::fail(path.error());
  request req{.Method = "PUT", .Path = *path + "/chunk"};
  req.Query.set("offset", std::to_string(offset));
  // Copies the bytes, so the caller may reuse its buffer for the next chunk.
  req.RawBody = std::string(bytes);
  req.ContentType = "application/octet-stream";
  // The offset travels with the bytes, so a repeated request names the same place in the file.
  req.Retry = true;
  // The count stands at the top level of this answer, not under "data".
  struct answer {
    std::int64_t uploaded_bytes = 0;
    static constexpr auto jsonFields() { return std::tuple{base::json::field("uploaded_bytes", &answer::uploaded_bytes)}; }
  } out;
  if (auto err = c.do_(ctx, std::move(req), out)) return base::fail(err);
  return out.uploaded_bytes;
}

base::Result<ImageUpload> CompleteImageUpload(const Client& c, const base::Context& ctx, std::string_view uploadID) {
  auto path = uploadPath(uploadID);
  if (!path) return base::fail(path.error());
  return dataCall<ImageUpload>(c, ctx, request{.Method = "POST", .Path = *path + "/complete"});
}

// PushImage does not call this when it fails, so the upload it leaves behind can be found and
// resumed by a later push.
base::Error AbortImageUpload(const Client& c, const base::Context& ctx, std::string_view uploadID) {
  auto path = uploadPath(uploadID);
  if (!path) return path.error();
  return c.do_(ctx, request{.Method = "DELETE", .Path = *path});
}

base::Result<UploadedImage> PushImage(const Client& c, const base::Context& ctx, const std::string& path,
                                      const PushOptions& opts) {
  auto file = detail::localFile::open(path);
  if (!file) return base::fail(file.error());
  auto sizeOr = file->size();
  if (!sizeOr) return base::fail(sizeOr.error());
  const std::int64_t size = *sizeOr;
  // Refused before any hashing or request.
  if (size == 0) return base::fail(base::newError(path + " is empty"));
  // Needed before the first request, because both the search for an upload to resume and the start
  // of a new one use it.
  auto digest = fileSHA256(path);
  if (!digest) return base::fail(digest.error());

  auto report = [&](const std::string& phase, std::int64_t done) {
    if (opts.Progress) opts.Progress(phase, done, size);
  };
  const std::string fileName = baseName(path);
  std::string name = trimSpace(opts.Name);
  if (name.empty()) {
    name = NameFromFilename(fileName) + ":latest";
  } else {
    // Looks for a tag only after the last slash, so a registry port is not mistaken for one:
    // "localhost:5000/app" gains ":latest", while "team/app:v2" stays as it is.
    auto slash = name.rfind('/');
    std::string_view last = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    if (last.find(':') == std::string_view::npos) name += ":latest";
  }
  std::string format = opts.Format;
  if (format.empty()) format = asciiLower(path).ends_with(".wasm") ? "wasm" : "auto";
  const base::Duration interval = opts.PollInterval > base::Duration::zero() ? opts.PollInterval
                                                                            : base::Duration(std::chrono::seconds(2));

  std::optional<ImageUpload> upload;
  // A failed listing is not an error here; the push goes on with a new upload. The name must
  // already have its tag at this point, because it is compared with the server's full name.
  if (auto listed = ListImageUploads(c, ctx)) {
    for (auto& u : *listed) {
      // Only an upload still taking bytes, started for this very file (same digest), is resumed.
      const bool taking = u.Status == "preparing" || u.Status == "ready";
      if (taking && u.Name == name && u.RegionID == opts.RegionID && u.SizeBytes == size && u.SHA256 == *digest) {
        upload = std::move(u);
        report("resume", upload->UploadedBytes);
        break;
      }
    }
  }
  if (!upload) {
    auto started = StartImageUpload(c, ctx,
                                    StartImageUploadInput{.RegionID = opts.RegionID, .Filename = fileName, .Size = size,
                                                          .SHA256 = *digest, .Name = name, .Format = format});
    if (!started) return base::fail(started.error());
    upload = std::move(*started);
  }
  // Only "preparing" is waited out. A resumed upload that is already "ready" skips the loop, and
  // any other status fails just below.
  while (upload->Status == "preparing") {
    report("preparing", 0);
    if (detail::waitPause(c, ctx, interval)) return base::fail(waitCanceled(ctx, "upload of " + upload->Name, upload->Status));
    auto next = GetImageUpload(c, ctx, upload->ID);
    if (!next) return base::fail(next.error());
    upload = std::move(*next);
  }
  if (upload->Status != "ready") return base::fail(uploadError(*upload));

  const std::int64_t chunk = upload->ChunkSize > 0 ? upload->ChunkSize : kDefaultChunk;
  // Must precede the buffer, whose size comes from this value.
  if (auto err = checkChunkSize("upload of " + upload->Name, chunk)) return base::fail(err);
  // One buffer serves every chunk; it need not be larger than the file.
  std::vector<char> buf(static_cast<std::size_t>(std::min(chunk, size)));
  // A resumed upload continues from the bytes the server holds. If it holds them all, the loop is
  // skipped and the push goes straight to completion.
  std::int64_t offset = std::max<std::int64_t>(0, upload->UploadedBytes);
  report("uploading", offset);
  while (offset < size) {
    // Shortens the last chunk: a 20 MiB file in 8 MiB chunks goes out as 8, 8 and 4.
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), size - offset));
    auto n = file->readAt(buf.data(), want, offset);
    if (!n) return base::fail(n.error());
    // If the file yields nothing before the size taken at the start, the offset would never move
    // and the loop would not end.
    if (*n == 0) break;
    auto held = UploadImageChunk(c, ctx, upload->ID, offset, std::string_view(buf.data(), *n));
    if (!held) return base::fail(held.error());
    // The server's count wins when it is ahead: after a chunk at offset 8 MiB, an answer of 12 MiB
    // continues from 12. An answer at or below the offset is ignored in favour of the bytes just
    // read, so the loop keeps moving forward.
    std::int64_t next = *held > offset ? *held : offset + static_cast<std::int64_t>(*n);
    report("uploading", next);
    offset = next;
  }

  auto done = CompleteImageUpload(c, ctx, upload->ID);
  if (!done) return base::fail(done.error());
  upload = std::move(*done);
  // Reports each status before acting on it, so the caller also hears "completed" or a failure.
  // The byte count stays at the full size, since only server work remains.
  for (;;) {
    report(upload->Status, size);
    if (upload->Status == "completed") {
      if (!upload->Image) return base::fail(base::newError("the upload completed without an image"));
      return std::move(*upload->Image);
    }
    // Just these two statuses mean work in progress; another one, even "ready", ends the push with
    // uploadError.
    if (upload->Status != "pushing" && upload->Status != "verifying") return base::fail(uploadError(*upload));
    if (detail::waitPause(c, ctx, interval)) return base::fail(waitCanceled(ctx, "upload of " + upload->Name, upload->Status));
    auto next = GetImageUpload(c, ctx, upload->ID);
    if (!next) return base::fail(next.error());
    upload = std::move(*next);
  }
}

}  // namespace zerv
