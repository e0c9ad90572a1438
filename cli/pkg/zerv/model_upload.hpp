// Resumable upload of local model files into a region, where the platform turns them into a snapshot
// of a library model: open (or resume) an upload, wait until it takes bytes, send every file in
// chunks, complete it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/models_admin.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// One local file to upload.
struct LocalModelFile {
  std::string Path;    // inside the model, as the platform stores it
  std::int64_t Size = 0;
  std::string SHA256;  // lower-case hex, when known
  std::string Abs;     // where it lies on the local disk; never sent
  static constexpr std::string_view jsonName = "LocalModelFile";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = LocalModelFile;
    return std::tuple{field("path", &C::Path), field("size", &C::Size),
                      field("sha256", &C::SHA256, base::json::kOmitEmpty)};
  }
};

struct ModelUploadFile {
  std::string Path;
  std::int64_t Size = 0;
  std::int64_t UploadedBytes = 0;  // how much the server holds, from the file's start
  std::string SHA256;              // the digest the upload was started with, when the server lists one
  static constexpr std::string_view jsonName = "ModelUploadFile";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ModelUploadFile;
    return std::tuple{field("path", &C::Path), field("size", &C::Size), field("uploaded_bytes", &C::UploadedBytes),
                      field("sha256", &C::SHA256, base::json::kOmitEmpty)};
  }
};

// The server's record of one upload.
struct ModelUpload {
  std::string ID;
  std::string AIModelID;
  std::string RegionID;
  std::string Status;  // "ready" while chunks are accepted
  std::int64_t ChunkSize = 0;
  std::vector<ModelUploadFile> Files;
  std::string SnapshotID;
  std::string Message;
  std::string ExpiresAt;

  // The entry whose path equals path exactly, or nullptr.
  const ModelUploadFile* File(std::string_view path) const;

  static constexpr std::string_view jsonName = "ModelUpload";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ModelUpload;
    return std::tuple{field("id", &C::ID),
                      field("ai_model_id", &C::AIModelID),
                      field("knative_region_id", &C::RegionID),
                      field("status", &C::Status),
                      field("chunk_size", &C::ChunkSize),
                      field("files", &C::Files),
                      field("snapshot_id", &C::SnapshotID, kOmitEmpty),
                      field("message", &C::Message, kOmitEmpty),
                      field("expires_at", &C::ExpiresAt, kOmitEmpty)};
  }
};

// The state after each chunk.
struct UploadProgress {
  std::string File;
  std::int64_t FileBytes = 0;  // offset reached in the file
  std::int64_t FileSize = 0;
  std::int64_t Done = 0;       // bytes of all files the server holds, resumed parts included
  std::int64_t Total = 0;
  int FilesDone = 0;           // files finished before this one
  int Files = 0;
};

struct UploadOptions {
  std::string ResumeID;  // an earlier upload to resume; empty starts a new one
  WaitOptions Ready;     // the wait for "ready"
  std::function<void(const UploadProgress&)> Progress;
  std::function<void(const ModelUpload&)> Started;  // once the upload is opened or found
};

// An upload (none when there was none yet) with the call's error.
struct ModelUploadResult {
  std::optional<ModelUpload> upload;
  std::optional<ModelSnapshot> snapshot;
  base::Error err;
};

// POST /models/{model}/uploads.
base::Result<ModelUpload> StartUpload(const Client& c, const base::Context& ctx, std::string_view model,
                                      std::string_view regionID, const std::vector<LocalModelFile>& files);
// GET /models/{model}/uploads/{upload}.
base::Result<ModelUpload> GetUpload(const Client& c, const base::Context& ctx, std::string_view model,
                                    std::string_view uploadID);
// PUT .../chunk?path=&offset= with the bytes (retried like a GET); the server's uploaded_bytes.
base::Result<std::int64_t> UploadChunk(const Client& c, const base::Context& ctx, std::string_view model,
                                       std::string_view uploadID, std::string_view path, std::int64_t offset,
                                       std::string_view bytes);
// POST .../complete: the upload and the snapshot made from it.
ModelUploadResult CompleteUpload(const Client& c, const base::Context& ctx, std::string_view model,
                                 std::string_view uploadID);
// DELETE the upload.
base::Error AbortUpload(const Client& c, const base::Context& ctx, std::string_view model, std::string_view uploadID);
// Polls until the upload is "ready": FailedError "upload" for failed, aborted, completing or completed;
// TimeoutError "upload " + ID at the limit (10 minutes by default).
ModelUploadResult WaitUploadReady(const Client& c, const base::Context& ctx, std::string_view model,
                                  std::string_view uploadID, const WaitOptions& opts);
// The whole exchange: open (every file with its digest, computed when the caller gave none) or resume
// (the files checked against what the upload holds), wait, send each file chunk by chunk (resumed files
// from their last whole chunk), complete. Every failure after the upload exists returns the upload with it.
ModelUploadResult UploadModel(const Client& c, const base::Context& ctx, std::string_view model,
                              std::string_view regionID, const std::vector<LocalModelFile>& files,
                              const UploadOptions& opts);

namespace detail {

// A local file open for positional reads; closed when the value goes.
class localFile {
 public:
  static base::Result<localFile> open(const std::string& path);
  localFile(localFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  localFile& operator=(localFile&&) = delete;
  localFile(const localFile&) = delete;
  ~localFile();
  // The size the file system reports.
  base::Result<std::int64_t> size() const;
  // Up to n bytes at offset into buf; 0 at the end of the file.
  base::Result<std::size_t> readAt(char* buf, std::size_t n, std::int64_t offset) const;

 private:
  localFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace detail

// The SHA-256 of a local file as 64 lower-case hex digits, streamed.
base::Result<std::string> fileSHA256(const std::string& path);

// The largest chunk a resumable upload sends in one request (and holds in memory).
inline constexpr std::int64_t kMaxChunkBytes = std::int64_t{64} << 20;  // 64 MiB
// Refuses a server-given chunk size above kMaxChunkBytes: "<what>: the server's chunk size N exceeds
// the limit of 67108864 bytes".
base::Error checkChunkSize(std::string_view what, std::int64_t chunkSize);

}  // namespace zerv
