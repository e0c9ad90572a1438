// A project's code: save named source files or one code text (each save makes a new version), and
// read the sources of the latest or of a named version.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// One source file to save.
struct File {
  std::string Name;
  std::string Content;
  static constexpr std::string_view jsonName = "File";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("name", &File::Name), field("content", &File::Content)};
  }
};

// The sources of a version, and whether they are the runtime's default sources.
struct FilesResult {
  std::map<std::string, std::string> Files;
  bool IsDefault = false;
};

// The code text of a version, and whether it is the runtime's default code.
struct CodeResult {
  std::string Code;
  bool IsDefault = false;
};

// POST /projects/{project}/files: saves the files as a new version.
base::Result<Version> SaveFiles(const Client& c, const base::Context& ctx, std::string_view projectID,
                                const std::vector<File>& files, std::string_view message);
// POST /projects/{project}/code: saves the code as a new version.
base::Result<Version> SaveCode(const Client& c, const base::Context& ctx, std::string_view projectID,
                               std::string_view code, std::string_view message);
// GET /projects/{project}/files[?version_id=...]: the sources of the latest or the given version.
base::Result<FilesResult> GetFiles(const Client& c, const base::Context& ctx, std::string_view projectID,
                                   std::string_view versionID);
// GET /projects/{project}/code[?version_id=...].
base::Result<CodeResult> GetCode(const Client& c, const base::Context& ctx, std::string_view projectID,
                                 std::string_view versionID);

// Reads a files value (file name to content): anything but an object gives no files; an object whose
// members are not all texts fails with "decode files: ...".
base::Result<std::map<std::string, std::string>> decodeFileMap(const base::json::Json& raw);

}  // namespace zerv
