/*
 * Manages runtime sources and the catalog of built-in runtimes over the HTTP API. Create, update
 * and test share the body that RuntimeSourceInput builds from its set members. Most answers are
 * read as text and unwrapped by decodeData, while the source list is decoded directly. A 404 has
 * two meanings here: for a call on one source, sourceGone reports that source as not found, and
 * for the other calls unsupported handles it.
 */
#include "cli/pkg/zerv/runtime_sources.hpp"

#include <algorithm>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

constexpr std::string_view kSourceKind = "runtime source";

std::string sourcePath(std::string_view sourceID) { return "/runtime-sources/" + seg(sourceID); }

base::Error checkSourceID(std::string_view sourceID) { return checkSegmentID("runtime source ID", sourceID); }

// A 404 of a call on one source: the source is not there.
base::Error sourceGone(base::Error err, std::string_view sourceID) {
  if (IsNotFound(err)) return notFound(std::string(kSourceKind), std::string(sourceID));
  // An empty error comes out this way too. DeleteRuntimeSource passes in the outcome of its
  // request untested, so success has to come back as success.
  return err;
}

base::Result<RuntimeSource> decodeRuntimeSource(std::string_view body) {
  RuntimeSource s;
  if (auto err = decodeData(body, s)) return base::fail(err);
  return s;
}

// Tells three cases apart: an absent value leaves the key out, an empty text becomes null if
// clearWhenEmpty is set, and other text is sent as it stands. An empty Ref thus gives "ref":null,
// while an empty Name gives "name":"".
void putText(Json& body, const char* key, const std::optional<std::string>& v, bool clearWhenEmpty) {
  if (!v) return;
  if (clearWhenEmpty && v->empty()) {
    body[key] = nullptr;
  } else {
    body[key] = *v;
  }
}

}  // namespace

Json RuntimeSourceInput::body() const {
  // Starting from an object makes an input with nothing set come out as {} and not as null.
  Json b = Json::object();
  putText(b, "name", Name, false);
  putText(b, "kind", Kind, false);
  putText(b, "url", URL, false);
  putText(b, "ref", Ref, true);
  putText(b, "path", Path, true);
  putText(b, "public_key", PublicKey, true);
  putText(b, "patch_feed", PatchFeed, true);
  putText(b, "registry_host", RegistryHost, true);
  // Presence is tested and not the value, so 0 minutes and a false flag are sent as well.
  if (IntervalMinutes) b["interval_minutes"] = *IntervalMinutes;
  if (IsEnabled) b["is_enabled"] = *IsEnabled;
  putText(b, "git_token", GitToken, true);
  putText(b, "git_username", GitUsername, true);
  putText(b, "ssh_private_key", SSHPrivateKey, true);
  putText(b, "ssh_known_hosts", SSHKnownHosts, true);
  putText(b, "registry_username", RegistryUsername, true);
  putText(b, "registry_password", RegistryPassword, true);
  return b;
}

// Asking the built body means a member added there counts here too. An input with cleared
// credentials is not empty, since its body holds nulls.
bool RuntimeSourceInput::Empty() const { return body().empty(); }

// The texts are set to empty and not reset: an empty text is sent as null, while a reset one would
// drop out of the body and clear nothing.
void RuntimeSourceInput::ClearGitCredentials() {
  GitToken = "";
  GitUsername = "";
  SSHPrivateKey = "";
  SSHKnownHosts = "";
}

void RuntimeSourceInput::ClearRegistryCredentials() {
  RegistryUsername = "";
  RegistryPassword = "";
}

base::Result<RuntimeSourceList> ListRuntimeSources(const Client& c, const base::Context& ctx) {
  RuntimeSourceList list;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/runtime-sources"}, list)) {
    return base::fail(unsupported(err));
  }
  return list;
}

// Each lookup fetches the list. A caller that already holds one can use PickRuntimeSource and save
// the request.
base::Result<RuntimeSource> FindRuntimeSource(const Client& c, const base::Context& ctx, std::string_view ref) {
  auto list = ListRuntimeSources(c, ctx);
  if (!list) return base::fail(list.error());
  return PickRuntimeSource(list->Sources, ref);
}

base::Result<RuntimeSource> PickRuntimeSource(const std::vector<RuntimeSource>& sources, std::string_view ref) {
  const std::string want = trimSpace(ref);
  const auto named = matchIDOrName(sources, want);
  if (named.found != nullptr) return *named.found;
  // No single hit has two causes. Either nothing matches, which is reported as not found, or
  // several sources share the name, and then the error lists their ids.
  if (!named.ambiguous()) return base::fail(notFound(std::string(kSourceKind), want));
  std::vector<std::string> ids;
  for (const auto* s : named.several) ids.push_back(s->ID);
  // Sorting keeps the message independent of the list's order: the ids b and a end it with "use
  // the id (a, b)".
  std::sort(ids.begin(), ids.end());
  return base::fail(base::newError(std::to_string(named.several.size()) + " runtime sources are named " +
                                   base::quote(want) + ": use the id (" + joinStrings(ids, ", ") + ")"));
}

base::Result<RuntimeSourceDetail> GetRuntimeSource(const Client& c, const base::Context& ctx,
                                                   std::string_view sourceID) {
  if (auto err = checkSourceID(sourceID)) return base::fail(err);
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = sourcePath(sourceID)}, body)) {
    return base::fail(sourceGone(err, sourceID));
  }
  RuntimeSourceDetail d;
  if (auto err = decodeData(std::string_view(body), d)) return base::fail(err);
  return d;
}

base::Result<RuntimeSource> CreateRuntimeSource(const Client& c, const base::Context& ctx,
                                                const RuntimeSourceInput& in) {
  request req{.Method = "POST", .Path = "/runtime-sources"};
  req.Body = in.body();
  std::string body;
  // The path names no source, so a 404 cannot mean a missing one and goes to unsupported.
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(unsupported(err));
  return decodeRuntimeSource(body);
}

base::Result<RuntimeSource> UpdateRuntimeSource(const Client& c, const base::Context& ctx, std::string_view sourceID,
                                                const RuntimeSourceInput& in) {
  if (auto err = checkSourceID(sourceID)) return base::fail(err);
  request req{.Method = "PUT", .Path = sourcePath(sourceID)};
  // Although this is a PUT, the body holds just the members that are set.
  req.Body = in.body();
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(sourceGone(err, sourceID));
  return decodeRuntimeSource(body);
}

base::Error DeleteRuntimeSource(const Client& c, const base::Context& ctx, std::string_view sourceID) {
  if (auto err = checkSourceID(sourceID)) return err;
  return sourceGone(c.do_(ctx, request{.Method = "DELETE", .Path = sourcePath(sourceID)}), sourceID);
}

RuntimeSourceSync SyncRuntimeSource(const Client& c, const base::Context& ctx, std::string_view sourceID) {
  if (auto err = checkSourceID(sourceID)) return {std::nullopt, err};
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "POST", .Path = sourcePath(sourceID) + "/sync"}, body)) {
    // A read the server tried and failed: the source, with the outcome, rides in the error's data.
    const auto* api = base::as<APIError>(err);
    // All three tests are needed. A gateway in front of the API can answer 502 as well, and its
    // page is not a JSON object with a source in it.
    if (api != nullptr && api->StatusCode == 502 && api->Data.starts_with("{")) {
      auto s = base::json::unmarshal<RuntimeSource>(api->Data);
      // An object that does not decode or has no id is not taken for a source, and the plain error
      // is returned below.
      if (s && !s->ID.empty()) {
        // The error has to be built before the source is moved out, because it reads the name,
        // status and error text from it.
        base::Error readErr = failed("the read of runtime source", s->Name, s->Status, s->Error);
        // Source and error are both set here, so a present source does not mean that the sync
        // succeeded.
        return {std::move(*s), std::move(readErr)};
      }
    }
    return {std::nullopt, sourceGone(err, sourceID)};
  }
  auto s = decodeRuntimeSource(body);
  if (!s) return {std::nullopt, s.error()};
  return {std::move(*s), {}};
}

base::Result<RuntimeSourceTest> TestRuntimeSource(const Client& c, const base::Context& ctx, std::string_view sourceID,
                                                  const RuntimeSourceInput& in) {
  request req{.Method = "POST", .Path = "/runtime-sources/test"};
  Json b = in.body();
  // The source goes into the body next to the input's members, and since it is not part of the
  // path, checkSourceID is not called.
  if (!sourceID.empty()) b["source"] = std::string(sourceID);
  req.Body = std::move(b);
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) {
    // With an id, a 404 is read as that source missing. Without one there is no source to miss, so
    // it goes to unsupported.
    return base::fail(sourceID.empty() ? unsupported(err) : sourceGone(err, sourceID));
  }
  RuntimeSourceTest t;
  if (auto err = decodeData(std::string_view(body), t)) return base::fail(err);
  return t;
}

base::Result<BuiltinCatalog> GetBuiltinCatalog(const Client& c, const base::Context& ctx) {
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/runtime-catalog"}, body)) {
    return base::fail(unsupported(err));
  }
  BuiltinCatalog cat;
  if (auto err = decodeData(std::string_view(body), cat)) return base::fail(err);
  return cat;
}

base::Result<BuiltinCatalog> SetBuiltinRuntimes(const Client& c, const base::Context& ctx,
                                                const std::optional<std::vector<std::string>>& runtimeIDs) {
  request req{.Method = "PUT", .Path = "/runtime-catalog"};
  Json b = Json::object();
  // The key is sent in both cases: an absent list goes out as null and an empty list as [], so the
  // two stay distinct.
  b["builtin_runtimes"] = runtimeIDs ? base::json::encode(*runtimeIDs) : Json(nullptr);
  req.Body = std::move(b);
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(unsupported(err));
  // The answer is read as a catalog, the same record that GetBuiltinCatalog returns.
  BuiltinCatalog cat;
  if (auto err = decodeData(std::string_view(body), cat)) return base::fail(err);
  return cat;
}

}  // namespace zerv
