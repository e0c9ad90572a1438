// The per-region image store: list, read and delete stored images, and push a local image file (an
// image archive, tar or OCI, possibly gzip-compressed, or a WebAssembly module) over a resumable,
// chunked upload.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/duration.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/time.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

struct ImageScanReport {
  std::string Status;
  std::string ScanStatus;
  std::map<std::string, int> Counts;  // findings by severity
  static constexpr std::string_view jsonName = "ImageScanReport";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ImageScanReport;
    return std::tuple{field("status", &C::Status), field("scan_status", &C::ScanStatus), field("counts", &C::Counts)};
  }
};

// One stored image.
struct UploadedImage {
  std::string ID;
  std::string Name;
  std::string Repository;
  std::string Tag;
  std::string RegionID;
  std::string RegionName;
  std::string ImageRef;
  std::string TagRef;
  std::string Digest;
  std::string MediaType;
  std::string Kind;
  std::string SourceFormat;
  std::int64_t SizeBytes = 0;
  std::vector<std::string> Platforms;
  std::string SourceFilename;
  std::string Note;
  std::optional<ImageScanReport> Security;
  base::Time CreatedAt;
  std::string ConfigMediaType;
  std::int64_t ArchiveBytes = 0;
  std::string ArchiveSHA256;
  int Layers = 0;
  FlexID UploadedBy;
  base::Time UpdatedAt;
  static constexpr std::string_view jsonName = "UploadedImage";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = UploadedImage;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("repository", &C::Repository),
                      field("tag", &C::Tag),
                      field("knative_region_id", &C::RegionID),
                      field("region_name", &C::RegionName),
                      field("image_ref", &C::ImageRef),
                      field("tag_ref", &C::TagRef),
                      field("digest", &C::Digest),
                      field("media_type", &C::MediaType),
                      field("kind", &C::Kind),
                      field("source_format", &C::SourceFormat),
                      field("size_bytes", &C::SizeBytes),
                      field("platforms", &C::Platforms),
                      field("source_filename", &C::SourceFilename),
                      field("note", &C::Note, kOmitEmpty),
                      field("security", &C::Security, kOmitEmpty),
                      field("created_at", &C::CreatedAt, kOmitEmpty),
                      field("config_media_type", &C::ConfigMediaType, kOmitEmpty),
                      field("archive_bytes", &C::ArchiveBytes, kOmitEmpty),
                      field("archive_sha256", &C::ArchiveSHA256, kOmitEmpty),
                      field("layers", &C::Layers, kOmitEmpty),
                      field("uploaded_by", &C::UploadedBy, kOmitEmpty),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

struct ImageQuota {
  std::int64_t LimitBytes = 0;
  std::int64_t UsedBytes = 0;
  int Images = 0;
  static constexpr std::string_view jsonName = "ImageQuota";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ImageQuota;
    return std::tuple{field("limit_bytes", &C::LimitBytes), field("used_bytes", &C::UsedBytes),
                      field("images", &C::Images)};
  }
};

// The stored images of a listing and the store's quota (none when the answer has none).
struct ImageList {
  std::vector<UploadedImage> Images;
  std::optional<ImageQuota> Quota;
};

// The server's record of one push in progress.
struct ImageUpload {
  std::string ID;
  std::string Name;
  std::string RegionID;
  std::string Filename;
  std::string Format;  // wasm, auto or a format the caller named
  std::int64_t SizeBytes = 0;
  std::string SHA256;
  std::int64_t UploadedBytes = 0;
  std::int64_t ChunkSize = 0;
  std::string Status;  // preparing, ready, pushing, verifying, completed, or a failure
  std::string Message;
  std::optional<UploadedImage> Image;  // once completed
  static constexpr std::string_view jsonName = "ImageUpload";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ImageUpload;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("knative_region_id", &C::RegionID),
                      field("filename", &C::Filename),
                      field("format", &C::Format),
                      field("size_bytes", &C::SizeBytes),
                      field("sha256", &C::SHA256),
                      field("uploaded_bytes", &C::UploadedBytes),
                      field("chunk_size", &C::ChunkSize),
                      field("status", &C::Status),
                      field("message", &C::Message),
                      field("image", &C::Image, base::json::kOmitEmpty)};
  }
};

struct StartImageUploadInput {
  std::string RegionID;  // always sent
  std::string Filename;
  std::int64_t Size = 0;
  std::string SHA256;
  std::string Name;
  std::string Format;
  static constexpr std::string_view jsonName = "StartImageUploadInput";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = StartImageUploadInput;
    return std::tuple{field("knative_region_id", &C::RegionID), field("filename", &C::Filename),
                      field("size", &C::Size),         field("sha256", &C::SHA256, kOmitEmpty),
                      field("name", &C::Name, kOmitEmpty), field("format", &C::Format, kOmitEmpty)};
  }
};

struct PushOptions {
  std::string RegionID;
  std::string Name;    // image name; empty: made from the file name, tag latest
  std::string Format;  // empty: wasm for a .wasm file, else auto
  base::Duration PollInterval{};  // <= 0 gives 2 s
  // Told the phase ("resume", "preparing", "uploading", then the server's status), the bytes done and
  // the file's size.
  std::function<void(const std::string& phase, std::int64_t done, std::int64_t total)> Progress;
};

// GET /images with the region and kind when given.
base::Result<ImageList> ListImages(const Client& c, const base::Context& ctx, std::string_view regionID,
                                   std::string_view kind);
// GET /images/{image}; a 404 is NotFoundError "image" with the reference.
base::Result<UploadedImage> GetImage(const Client& c, const base::Context& ctx, std::string_view ref);
base::Error DeleteImage(const Client& c, const base::Context& ctx, std::string_view imageID);
base::Result<std::vector<ImageUpload>> ListImageUploads(const Client& c, const base::Context& ctx);
base::Result<ImageUpload> StartImageUpload(const Client& c, const base::Context& ctx, const StartImageUploadInput& in);
base::Result<ImageUpload> GetImageUpload(const Client& c, const base::Context& ctx, std::string_view uploadID);
// PUT /images/uploads/{upload}/chunk?offset= (retried like a GET); the server's uploaded_bytes.
base::Result<std::int64_t> UploadImageChunk(const Client& c, const base::Context& ctx, std::string_view uploadID,
                                            std::int64_t offset, std::string_view bytes);
base::Result<ImageUpload> CompleteImageUpload(const Client& c, const base::Context& ctx, std::string_view uploadID);
base::Error AbortImageUpload(const Client& c, const base::Context& ctx, std::string_view uploadID);
// Pushes a local file: resumes a listed upload of the same name, region, size and digest, else opens
// one; sends the rest in chunks; completes and waits for the stored image. Nothing is rolled back.
base::Result<UploadedImage> PushImage(const Client& c, const base::Context& ctx, const std::string& path,
                                      const PushOptions& opts);

// Pauses for d or until the context ends (then its error): the base package's pause.
using base::sleepCtx;
// An image name from a file name: lower-case letters, digits and inner dashes, at most 128 bytes,
// "image" when nothing is left.
std::string NameFromFilename(std::string_view name);
// "upload of NAME: MESSAGE", or "the upload is STATUS" in place of an empty message.
base::Error uploadError(const ImageUpload& u);

}  // namespace zerv
