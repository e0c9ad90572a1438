/*
 * Sends a project's sources to the service and reads them back, either as named files or as one
 * code text. A save turns its arguments into a JSON body, then goes through save, which checks the
 * project ID, posts the body and unwraps the new version. A read makes the same ID check, sends
 * the GET built by sourcesRequest and decodes the answer. The check has to come before the request
 * is built, because the ID is joined into the path as it stands.
 */
#include "cli/pkg/zerv/code.hpp"

#include <optional>

namespace zerv {
namespace {

// An empty message is left out of the body, so saving with "" sends the files member alone.
struct saveFilesBody {
  std::vector<File> files;
  std::string message;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("files", &saveFilesBody::files),
                      field("message", &saveFilesBody::message, base::json::kOmitEmpty)};
  }
};

struct saveCodeBody {
  std::string code;
  std::string message;
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("code", &saveCodeBody::code),
                      field("message", &saveCodeBody::message, base::json::kOmitEmpty)};
  }
};

// The answer of a save: the new version, not wrapped in data.
struct saveAnswer {
  Version version;
  static constexpr std::string_view jsonName = "save answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("version", &saveAnswer::version)}; }
};

// files stays raw JSON so that an answer holding [] or null gets through this step and is left to
// decodeFileMap, which reads it as no files.
struct filesAnswer {
  Json files;
  bool is_default = false;
  static constexpr std::string_view jsonName = "files answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("files", &filesAnswer::files), field("is_default", &filesAnswer::is_default)};
  }
};

struct codeAnswer {
  std::string code;
  bool is_default = false;
  static constexpr std::string_view jsonName = "code answer";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("code", &codeAnswer::code), field("is_default", &codeAnswer::is_default)};
  }
};

// what is the last path segment, "files" or "code": for project p1 the latter posts to
// /projects/p1/code. A refused ID returns before anything is sent.
base::Result<Version> save(const Client& c, const base::Context& ctx, std::string_view projectID,
                           std::string_view what, base::json::Json body) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  request req{.Method = "POST", .Path = "/projects/" + std::string(projectID) + "/" + std::string(what)};
  req.Body = std::move(body);
  saveAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  // The explicit move is needed: a member of a local is not moved by a plain return but copied.
  return std::move(answer.version);
}

// Does not check projectID, so callers run checkPathID first. versionID needs no such check, as it
// travels in the query, where "v 1" is encoded as version_id=v+1.
request sourcesRequest(std::string_view projectID, std::string_view what, std::string_view versionID) {
  request req{.Method = "GET", .Path = "/projects/" + std::string(projectID) + "/" + std::string(what)};
  // An empty versionID leaves the parameter out, which asks for the latest version.
  if (!versionID.empty()) req.Query.set("version_id", std::string(versionID));
  return req;
}

}  // namespace

base::Result<Version> SaveFiles(const Client& c, const base::Context& ctx, std::string_view projectID,
                                const std::vector<File>& files, std::string_view message) {
  return save(c, ctx, projectID, "files", jsonBody(saveFilesBody{files, std::string(message)}));
}

base::Result<Version> SaveCode(const Client& c, const base::Context& ctx, std::string_view projectID,
                               std::string_view code, std::string_view message) {
  return save(c, ctx, projectID, "code", jsonBody(saveCodeBody{std::string(code), std::string(message)}));
}

base::Result<FilesResult> GetFiles(const Client& c, const base::Context& ctx, std::string_view projectID,
                                   std::string_view versionID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  filesAnswer answer;
  if (auto err = c.do_(ctx, sourcesRequest(projectID, "files", versionID), answer)) return base::fail(err);
  // A second point of failure after a successful request: {"a.js":7} arrives well but is no map of
  // texts.
  auto files = decodeFileMap(answer.files);
  if (!files) return base::fail(files.error());
  return FilesResult{std::move(*files), answer.is_default};
}

base::Result<CodeResult> GetCode(const Client& c, const base::Context& ctx, std::string_view projectID,
                                 std::string_view versionID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  codeAnswer answer;
  if (auto err = c.do_(ctx, sourcesRequest(projectID, "code", versionID), answer)) return base::fail(err);
  return CodeResult{std::move(answer.code), answer.is_default};
}

base::Result<std::map<std::string, std::string>> decodeFileMap(const base::json::Json& raw) {
  std::map<std::string, std::string> files;
  if (!raw.is_object()) return files;
  // One bad member fails the whole value; the entries already read are dropped with the local map.
  if (auto err = base::json::decodeInto(raw, files)) return base::fail(base::wrap(err, "decode files"));
  return files;
}

}  // namespace zerv
