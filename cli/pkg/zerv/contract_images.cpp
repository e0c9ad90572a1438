// Endpoint catalogue: the image and image upload routes.
#include "cli/pkg/zerv/contract.hpp"

#include <iterator>

namespace zerv::contract {
namespace {

// The 11 keys of one upload, without a parent because the shape differs by route: the list uses
// "data[].", while create, show and complete use "data.". So "status" is recorded as
// "data[].status" in one place and "data.status" in the others. The chunk route doesn't use this
// list; it answers with just uploaded_bytes and size_bytes at the top level.
constexpr std::string_view imageUploadFields[] = {"id", "name", "knative_region_id", "filename", "format",
    "size_bytes", "sha256", "uploaded_bytes", "chunk_size", "status", "message"};

}  // namespace

// Appends the records for stored images and for the upload routes that take a file from creation
// through chunks to completion. Existing entries of out stay in place, and calling this twice on
// one vector would duplicate the records. Every record sets Optional and a Permission: reading
// images needs images.view, deleting one needs images.delete, and all upload routes, reads
// included, need images.upload.
void addImagesEndpoints(std::vector<Endpoint>& out) {
    // Several details differ between similar records. The list keeps note and security apart as
    // Capabilities, while the single image record has them as ordinary response keys. Creating an
    // upload sends "size" but reads back "size_bytes". The chunk record sets RawBody and has no
    // Request keys, so its position travels in the offset query. Deleting an image expects 200 and
    // deleting an upload 204, and neither lists response keys. "/images/uploads" also has the
    // shape of "/images/{image}"; just the literal segment tells them apart.
    Endpoint records[] = {
        {.Method = "GET", .Path = "/images",
         .Query = keys({"knative_region_id", "kind"}),
         .Response = concat(prefix("data[].", keys({"id", "name", "repository", "tag", "knative_region_id",
                                                  "region_name", "image_ref", "tag_ref", "digest",
                                                  "media_type", "kind", "source_format", "size_bytes",
                                                  "platforms", "source_filename", "created_at"})),
                            prefix("quota.", keys({"limit_bytes", "used_bytes", "images"}))),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/Images/UploadedImageResource", "app/Services/Images/ImageQuota",
                        "app/Http/Controllers/Api/Images/ImageController"}),
         .Capabilities = keys({"data[].note", "data[].security"}),
         .Optional = true,
         .Permission = "images.view"},
        {.Method = "GET", .Path = "/images/{image}",
         .Response = prefix("data.", keys({"id", "name", "repository", "tag", "knative_region_id",
                                         "region_name", "image_ref", "tag_ref", "digest", "media_type",
                                         "config_media_type", "kind", "source_format", "size_bytes",
                                         "archive_bytes", "archive_sha256", "platforms", "layers",
                                         "source_filename", "uploaded_by", "note", "security", "created_at",
                                         "updated_at"})),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/Images/UploadedImageResource"}),
         .Optional = true,
         .Permission = "images.view"},
        {.Method = "DELETE", .Path = "/images/{image}",
         .Status = 200,
         .Sources = keys({"app/Http/Controllers/Api/Images/ImageController"}),
         .Optional = true,
         .Permission = "images.delete"},
        {.Method = "GET", .Path = "/images/uploads",
         .Response = prefix("data[].", imageUploadFields),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/Images/ImageUploadResource"}),
         .Optional = true,
         .Permission = "images.upload"},
        {.Method = "POST", .Path = "/images/uploads",
         .Request = keys({"knative_region_id", "filename", "size", "sha256", "name", "format"}),
         .Response = prefix("data.", imageUploadFields),
         .Status = 201,
         .Sources = keys({"app/Http/Resources/Images/ImageUploadResource"}),
         .Optional = true,
         .Permission = "images.upload"},
        {.Method = "GET", .Path = "/images/uploads/{upload}",
         .Response = prefix("data.", imageUploadFields),
         .Status = 200,
         .Sources = keys({"app/Http/Resources/Images/ImageUploadResource"}),
         .Capabilities = keys({"data.image"}),
         .Optional = true,
         .Permission = "images.upload"},
        {.Method = "PUT", .Path = "/images/uploads/{upload}/chunk",
         .Query = keys({"offset"}),
         .Response = keys({"uploaded_bytes", "size_bytes"}),
         .Status = 200,
         .Sources = keys({"app/Services/Images/ImageUploadService"}),
         .Optional = true,
         .Permission = "images.upload",
         .RawBody = true},
        {.Method = "POST", .Path = "/images/uploads/{upload}/complete",
         .Response = prefix("data.", imageUploadFields),
         .Status = 202,
         .Sources = keys({"app/Http/Resources/Images/ImageUploadResource"}),
         .Optional = true,
         .Permission = "images.upload"},
        {.Method = "DELETE", .Path = "/images/uploads/{upload}",
         .Status = 204,
         .Optional = true,
         .Permission = "images.upload"},
    };
    // Moving spares a copy of the key lists each record holds. It works because the array is
    // non-const; making it const would still compile but turn every move into a copy.
    out.insert(out.end(), std::make_move_iterator(std::begin(records)),
               std::make_move_iterator(std::end(records)));
}

}  // namespace zerv::contract
