/*
 * Holds the rules for reading runtime catalog and manifest records, the JSON codecs for members
 * whose shape varies, and the calls on the runtime registry. Calls on one runtime check its id
 * before they build a request, then send it through the client and decode the answer. Members that
 * may be missing or of another type are first read as raw JSON and decoded further only when their
 * type fits. Waiting for image builds is done by polling the builds call until no matching build
 * is in progress.
 */
#include "cli/pkg/zerv/runtimes.hpp"

#include <chrono>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/code.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {

// ---------------------------------------------------------------------------------------------------
// Catalog rules

std::string CatalogRuntime::Kind() const {
  // Wasm is tested first, so a runtime with a Wasm value is "wasm" even when its source is
  // "platform" or "custom".
  if (!Wasm.empty()) return "wasm";
  if (Source == "platform" || Source == "custom") return "plugin";
  return "built-in";
}

// Merges the runtime's state with that of one version, the more serious one winning: "orphaned" on
// the runtime, then "eol" or "sunset" on the version, "sunset" on the runtime, and "deprecated" on
// either. For example, a "deprecated" version of a "sunset" runtime gives "sunset", while an "eol"
// version of a "deprecated" runtime gives "eol". The order of the tests is the ranking, so moving
// one changes the result.
std::string CatalogRuntime::State(const std::optional<RuntimeVersion>& version) const {
  // A missing lifecycle or version becomes an empty text, which matches none of the tests below.
  // With both missing the result is empty.
  const std::string runtime = Lifecycle ? Lifecycle->State : std::string();
  const std::string own = version ? version->Lifecycle : std::string();
  if (runtime == "orphaned") return runtime;
  if (own == "eol" || own == "sunset") return own;
  if (runtime == "sunset") return runtime;
  if (own == "deprecated" || runtime == "deprecated") return "deprecated";
  if (!own.empty()) return own;
  return runtime;
}

// The first version flagged as default wins. Without a flag the last one listed is taken, so the
// result then depends on the order of the list; an empty list gives nullopt.
std::optional<RuntimeVersion> CatalogRuntime::DefaultVersion() const {
  for (const auto& v : Versions) {
    if (v.IsDefault) return v;
  }
  if (Versions.empty()) return std::nullopt;
  return Versions.back();
}

// An empty reference means the default version. Any other must equal a version exactly, and an
// unknown one gives nullopt rather than falling back to the default.
std::optional<RuntimeVersion> CatalogRuntime::FindVersion(std::string_view ref) const {
  if (ref.empty()) return DefaultVersion();
  for (const auto& v : Versions) {
    if (v.Version == ref) return v;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------
// Manifest rules

const std::string& ManifestBuildFile::For(std::string_view mode) const {
  if (!PerMode) return Content;
  // Any mode other than "schedule" gets the HTTP text, an empty mode included. The result refers
  // to a member, so it must not outlive this object.
  return mode == "schedule" ? Schedule : HTTP;
}

// The first extension listed is the main one; with none the result is empty.
std::string RuntimeManifest::Extension() const { return Extensions.empty() ? std::string() : Extensions.front(); }

// Adds the dot itself, so extensions are expected without one: no handler file and the extensions
// "js" and "mjs" give "main.js".
std::string RuntimeManifest::DefaultFilename() const {
  return (Handler.File.empty() ? std::string("main") : Handler.File) + "." + Extension();
}

std::string RuntimeManifest::HandlerFunction() const {
  return Handler.Function.empty() ? std::string("handler") : Handler.Function;
}

// Follows the same rules as the catalog's FindVersion and DefaultVersion, applied to the versions
// of the manifest: flagged default, else the last one, else nullopt for an empty reference, and an
// exact match otherwise.
std::optional<ManifestVersion> RuntimeManifest::Version(std::string_view ref) const {
  if (ref.empty()) {
    for (const auto& v : Versions) {
      if (v.Default) return v;
    }
    if (Versions.empty()) return std::nullopt;
    return Versions.back();
  }
  for (const auto& v : Versions) {
    if (v.Version == ref) return v;
  }
  return std::nullopt;
}

// The "exec" and "persistent" modes need the wrapper whatever the trigger. In other modes only the
// "schedule" trigger can need it, and only when the manifest's schedule setting is "invoke".
bool RuntimeManifest::NeedsWrapper(std::string_view trigger) const {
  if (Run.Mode == "exec" || Run.Mode == "persistent") return true;
  return trigger == "schedule" && Run.Schedule == "invoke";
}

// True when at least one trigger needs the wrapper. A manifest that lists no triggers is treated
// as having all three defaults, so with the schedule setting "invoke" it uses the wrapper, while
// one that lists only "http" in a mode other than "exec" or "persistent" does not.
bool RuntimeManifest::UsesWrapper() const {
  static const std::vector<std::string> defaults = {"http", "schedule", "queue"};
  for (const auto& t : Triggers.empty() ? defaults : Triggers) {
    if (NeedsWrapper(t)) return true;
  }
  return false;
}

namespace {

// The raw members of a registered runtime beyond its catalog record.
struct detailExtras {
  // Kept as raw JSON so that the decoder can tell an object from null or a missing member before
  // it reads a manifest.
  Json manifest;
  std::string manifest_source;
  EnvMap files;
  static constexpr std::string_view jsonName = "RuntimeDetail";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = detailExtras;
    return std::tuple{field("manifest", &C::manifest), field("manifest_source", &C::manifest_source),
                      field("files", &C::files)};
  }
};

struct buildFields {
  std::string image, command, runImage;
  // Optional, so that an absent "source" stays distinct from an explicit false.
  std::optional<bool> source;
  // Kept raw because the decoder reads it only when it is an object.
  Json files;
  static constexpr std::string_view jsonName = "ManifestBuild";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = buildFields;
    return std::tuple{field("image", &C::image), field("command", &C::command), field("runImage", &C::runImage),
                      field("source", &C::source), field("files", &C::files)};
  }
};

// The object form of a build file, with one text for each mode; the codec below also accepts a
// plain string.
struct perModeFile {
  std::string http, schedule;
  static constexpr std::string_view jsonName = "ManifestBuildFile";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("http", &perModeFile::http), field("schedule", &perModeFile::schedule)};
  }
};

}  // namespace
}  // namespace zerv

namespace base::json {

// A build file comes either as one string for all modes or as an object with "http" and
// "schedule". PerMode records which form was read, and both For() and the encoder depend on it.
// The output is replaced as a whole, and only after decoding succeeded.
Error Codec<zerv::ManifestBuildFile>::decode(const Json& j, zerv::ManifestBuildFile& out) {
  if (j.is_string()) {
    out = zerv::ManifestBuildFile{.Content = j.get<std::string>(), .HTTP = {}, .Schedule = {}, .PerMode = false};
    return {};
  }
  zerv::perModeFile f;
  if (auto err = decodeInto(j, f)) return err;
  out = zerv::ManifestBuildFile{.Content = {}, .HTTP = std::move(f.http), .Schedule = std::move(f.schedule),
                                .PerMode = true};
  return {};
}

// Writes back the form that PerMode names, so a value that was read as a string is written as a
// string. The object form has both members even when one is empty.
void Codec<zerv::ManifestBuildFile>::encode(Json& out, const zerv::ManifestBuildFile& v) {
  if (v.PerMode) {
    out = Json::object();
    out["http"] = v.HTTP;
    out["schedule"] = v.Schedule;
    return;
  }
  out = v.Content;
}

Error Codec<zerv::ManifestBuild>::decode(const Json& j, zerv::ManifestBuild& out) {
  zerv::buildFields f;
  if (auto err = decodeInto(j, f)) return err;
  out.Image = std::move(f.image);
  out.Command = std::move(f.command);
  out.RunImage = std::move(f.runImage);
  out.Source = f.source;
  // Cleared first so that files from an earlier use of the output do not survive. If "files" is
  // not an object the map stays empty; if it is one that cannot be read, the error is returned
  // with the other fields already replaced.
  out.Files.clear();
  if (f.files.is_object()) {
    if (auto err = decodeInto(f.files, out.Files)) return err;
  }
  return {};
}

// Reads the same JSON twice, once for the catalog part and once for the members that only the
// detail has. The cast to the base type selects the catalog record's own decoding; without it this
// codec would call itself.
Error Codec<zerv::RuntimeDetail>::decode(const Json& j, zerv::RuntimeDetail& out) {
  if (auto err = decodeInto(j, static_cast<zerv::CatalogRuntime&>(out))) return err;
  zerv::detailExtras extras;
  if (auto err = decodeInto(j, extras)) return err;
  out.ManifestSource = std::move(extras.manifest_source);
  // Reset before the test, so an empty or absent file map leaves no value instead of an empty map
  // or an old one.
  out.Files.reset();
  if (!extras.files.empty()) out.Files = std::map<std::string, std::string>(extras.files.begin(), extras.files.end());
  out.Manifest.reset();
  // A manifest that is null or not an object counts as absent. One that is an object but cannot be
  // read fails the whole decode, which is stricter than ValidateRuntime.
  if (extras.manifest.is_object()) {
    zerv::RuntimeManifest m;
    if (auto err = decodeInto(extras.manifest, m)) return err;
    out.Manifest = std::move(m);
  }
  return {};
}

void Codec<zerv::RuntimeDetail>::encode(Json& out, const zerv::RuntimeDetail& v) {
  // Written through a sorted map: the members come out in key order.
  std::map<std::string, Json> members;
  // The cast again picks the encoding of the catalog part, which keeps this codec from calling
  // itself.
  Json runtime = base::json::encode(static_cast<const zerv::CatalogRuntime&>(v));
  for (auto& [key, value] : runtime.items()) members[key] = value;
  if (v.Manifest) members["manifest"] = base::json::encode(*v.Manifest);
  // Written only when not empty, whereas "files" below is written in every case, as {} when there
  // is no value. Reading that {} back gives no value again.
  if (!v.ManifestSource.empty()) members["manifest_source"] = v.ManifestSource;
  members["files"] = v.Files ? base::json::encode(*v.Files) : Json::object();
  out = base::json::encode(members);
}

}  // namespace base::json

namespace zerv {

// ---------------------------------------------------------------------------------------------------
// Registry calls

namespace {

constexpr std::string_view kRuntimeKind = "runtime";

base::Error checkRuntimeID(std::string_view runtimeID) { return checkSegmentID("runtime ID", runtimeID); }

std::string runtimePath(std::string_view runtimeID) { return "/runtimes/" + seg(runtimeID); }

// A 404 of a call on one runtime: the runtime is not there.
base::Error runtimeGone(base::Error err, std::string_view runtimeID) {
  // Other errors pass through, and so does an empty one: DeleteRuntime hands over its result
  // without testing it first.
  if (IsNotFound(err)) return notFound(std::string(kRuntimeKind), std::string(runtimeID));
  return err;
}

// The list and the abilities stay raw here, so an answer with null or another type in their place
// can still be used.
struct catalogAnswer {
  Json data;
  Json abilities;
  bool custom_enabled = false;
  static constexpr std::string_view jsonName = "RuntimeCatalog";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = catalogAnswer;
    return std::tuple{field("data", &C::data), field("abilities", &C::abilities),
                      field("custom_enabled", &C::custom_enabled)};
  }
};

// The manifest is kept raw so that the verdict in "valid" survives a manifest that cannot be read.
struct validationAnswer {
  bool valid = false;
  Json manifest;
  static constexpr std::string_view jsonName = "RuntimeValidation";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("valid", &validationAnswer::valid), field("manifest", &validationAnswer::manifest)};
  }
};

struct templateAnswer {
  Json files;
  static constexpr std::string_view jsonName = "template";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("files", &templateAnswer::files)}; }
};

// A body with the region and, when given, the version of a build or trial deploy.
Json regionVersionBody(std::string_view regionID, std::string_view version) {
  // The region is sent even when empty, but an empty version is left out of the body.
  Json body = Json::object();
  body["knative_region_id"] = std::string(regionID);
  if (!version.empty()) body["version"] = std::string(version);
  return body;
}

// Shared by the calls that answer with one runtime. It returns send and decoding errors as they
// are; callers that name a runtime pass them on through runtimeGone, and RegisterRuntime has no id
// to name.
base::Result<RuntimeDetail> sendForDetail(const Client& c, const base::Context& ctx, request req) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  RuntimeDetail d;
  if (auto err = decodeData(std::string_view(body), d)) return base::fail(err);
  return d;
}

}  // namespace

// Builds the body from the fields that are set, so an update leaves the others out. A set but
// false IsEnabled is still sent.
Json RuntimeInput::body() const {
  Json b = Json::object();
  if (Manifest) b["manifest"] = *Manifest;
  if (Files) b["files"] = base::json::encode(*Files);
  // AllRegions takes precedence over Regions and is sent as null. With neither set the member is
  // missing, which is a different request from null or from an empty list.
  if (AllRegions) {
    b["regions"] = nullptr;
  } else if (Regions) {
    b["regions"] = base::json::encode(*Regions);
  }
  if (IsEnabled) b["is_enabled"] = *IsEnabled;
  return b;
}

base::Result<RuntimeCatalog> RuntimeCatalogFiltered(const Client& c, const base::Context& ctx, bool all,
                                                    std::string_view regionID) {
  request req{.Method = "GET", .Path = "/runtimes"};
  if (all) req.Query.set("all", "1");
  if (!regionID.empty()) req.Query.set("region", std::string(regionID));
  catalogAnswer answer;
  // No single runtime is asked for, so the error goes through unsupported and not through
  // runtimeGone.
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(unsupported(err));
  RuntimeCatalog catalog;
  catalog.CustomEnabled = answer.custom_enabled;
  // Anything but an array leaves the catalog empty without an error, while an array with an entry
  // that cannot be decoded fails the call.
  if (answer.data.is_array()) {
    if (auto err = base::json::decodeInto(answer.data, catalog.Data)) return base::fail(err);
  }
  if (answer.abilities.is_object()) {
    RuntimeAbilities abilities;
    // decodeInto returns an error, so the negation means success. A local object is filled first,
    // which keeps half-read abilities out of the catalog.
    if (!base::json::decodeInto(answer.abilities, abilities)) catalog.Abilities = abilities;  // malformed: ignored
  }
  return catalog;
}

// The catalog without the "all" and region filters, reduced to its runtimes; the abilities and the
// custom flag are dropped.
base::Result<std::vector<CatalogRuntime>> ListRuntimes(const Client& c, const base::Context& ctx) {
  auto catalog = RuntimeCatalogFiltered(c, ctx, false, "");
  if (!catalog) return base::fail(catalog.error());
  return std::move(catalog->Data);
}

base::Result<RuntimeDetail> GetRuntime(const Client& c, const base::Context& ctx, std::string_view runtimeID) {
  if (auto err = checkRuntimeID(runtimeID)) return base::fail(err);
  auto d = sendForDetail(c, ctx, request{.Method = "GET", .Path = runtimePath(runtimeID)});
  if (!d) return base::fail(runtimeGone(d.error(), runtimeID));
  return d;
}

// Empty arguments are left out of the query instead of being sent as empty values. Errors of the
// request come back as the client gave them, without the runtime-specific error for a 404 that
// GetRuntime gives.
base::Result<std::map<std::string, std::string>> RuntimeVersionTemplate(const Client& c, const base::Context& ctx,
                                                                        std::string_view runtimeID,
                                                                        std::string_view version,
                                                                        std::string_view serviceType,
                                                                        std::string_view handler) {
  if (auto err = checkRuntimeID(runtimeID)) return base::fail(err);
  request req{.Method = "GET", .Path = runtimePath(runtimeID) + "/template"};
  if (!serviceType.empty()) req.Query.set("service_type", std::string(serviceType));
  if (!handler.empty()) req.Query.set("handler", std::string(handler));
  if (!version.empty()) req.Query.set("version", std::string(version));
  templateAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return decodeFileMap(answer.files);
}

base::Result<std::map<std::string, std::string>> RuntimeTemplate(const Client& c, const base::Context& ctx,
                                                                 std::string_view runtimeID,
                                                                 std::string_view serviceType,
                                                                 std::string_view handler) {
  return RuntimeVersionTemplate(c, ctx, runtimeID, "", serviceType, handler);
}

base::Result<RuntimeValidation> ValidateRuntime(const Client& c, const base::Context& ctx, std::string_view manifest,
                                                const std::optional<std::map<std::string, std::string>>& files) {
  Json body = Json::object();
  body["manifest"] = std::string(manifest);
  // Without a value the member is left out; an empty map is still sent.
  if (files) body["files"] = base::json::encode(*files);
  request req{.Method = "POST", .Path = "/runtimes/validate"};
  req.Body = std::move(body);
  validationAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  RuntimeValidation v;
  v.Valid = answer.valid;
  if (answer.manifest.is_object()) {
    RuntimeManifest m;
    // Here too the negation means success. A manifest that fails to decode does not change the
    // verdict already stored in Valid.
    if (!base::json::decodeInto(answer.manifest, m)) v.Manifest = std::move(m);  // unreadable: left absent
  }
  return v;
}

// There is no id to check, because the path holds none and the manifest travels in the body.
base::Result<RuntimeDetail> RegisterRuntime(const Client& c, const base::Context& ctx, const RuntimeInput& in) {
  request req{.Method = "POST", .Path = "/runtimes"};
  req.Body = in.body();
  return sendForDetail(c, ctx, std::move(req));
}

base::Result<RuntimeDetail> UpdateRuntime(const Client& c, const base::Context& ctx, std::string_view runtimeID,
                                          const RuntimeInput& in) {
  if (auto err = checkRuntimeID(runtimeID)) return base::fail(err);
  request req{.Method = "PUT", .Path = runtimePath(runtimeID)};
  req.Body = in.body();
  auto d = sendForDetail(c, ctx, std::move(req));
  if (!d) return base::fail(runtimeGone(d.error(), runtimeID));
  return d;
}

base::Error DeleteRuntime(const Client& c, const base::Context& ctx, std::string_view runtimeID) {
  if (auto err = checkRuntimeID(runtimeID)) return err;
  return runtimeGone(c.do_(ctx, request{.Method = "DELETE", .Path = runtimePath(runtimeID)}), runtimeID);
}

namespace {
// Shared by listing and starting builds, which both answer with a list of builds. The runtime id
// serves only to name the runtime when the answer is a 404.
base::Result<std::vector<RuntimeBuild>> sendForBuilds(const Client& c, const base::Context& ctx, request req,
                                                      std::string_view runtimeID) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(runtimeGone(err, runtimeID));
  std::vector<RuntimeBuild> builds;
  if (auto err = decodeList(body, builds)) return base::fail(err);
  return builds;
}
}  // namespace

base::Result<std::vector<RuntimeBuild>> RuntimeBuilds(const Client& c, const base::Context& ctx,
                                                      std::string_view runtimeID) {
  if (auto err = checkRuntimeID(runtimeID)) return base::fail(err);
  return sendForBuilds(c, ctx, request{.Method = "GET", .Path = runtimePath(runtimeID) + "/builds"}, runtimeID);
}

base::Result<std::vector<RuntimeBuild>> BuildRuntime(const Client& c, const base::Context& ctx,
                                                     std::string_view runtimeID, std::string_view regionID,
                                                     std::string_view version) {
  if (auto err = checkRuntimeID(runtimeID)) return base::fail(err);
  request req{.Method = "POST", .Path = runtimePath(runtimeID) + "/builds"};
  req.Body = regionVersionBody(regionID, version);
  return sendForBuilds(c, ctx, std::move(req), runtimeID);
}

// Polls the builds of a runtime until none that matches the region and version is pending or
// building. Each outcome after a successful poll returns the matching builds of the latest one,
// also on failure, timeout or cancellation, so the caller can still show them. An error of the
// list call ends the wait at once, without a retry and without builds.
RuntimeBuildsWait WaitRuntimeBuilds(const Client& c, const base::Context& ctx, std::string_view runtimeID,
                                    std::string_view regionID, std::string_view version, const WaitOptions& opts) {
  using namespace std::chrono_literals;
  // Zero and negative values select the defaults of 2 seconds between polls and 15 minutes in all.
  const base::Duration interval = opts.Interval > base::Duration::zero() ? opts.Interval : base::Duration(2s);
  const base::Duration limit = opts.Timeout > base::Duration::zero() ? opts.Timeout : base::Duration(15min);
  const auto deadline = detail::waitNow(c) + limit;
  // Describes the last busy build seen, such as "20 building"; it feeds the progress callback and
  // the timeout and cancellation errors.
  std::string last;
  for (;;) {
    auto all = RuntimeBuilds(c, ctx, runtimeID);
    if (!all) return RuntimeBuildsWait{{}, all.error()};
    std::vector<RuntimeBuild> kept;
    bool busy = false;
    for (auto& b : *all) {
      // An empty region or version filters nothing. Builds that do not match are skipped before
      // the busy test, so they cannot prolong the wait.
      if (!regionID.empty() && b.RegionID != regionID) continue;
      if (!version.empty() && b.Version != version) continue;
      if (b.Status == "pending" || b.Status == "building") {
        busy = true;
        last = b.Version + " " + b.Status;
      }
      // The build is moved from here, so its status and version must be read before this line.
      kept.push_back(std::move(b));
    }
    // Failures are looked at only once nothing is in progress, so one failed build does not end
    // the wait while others still run. If no build matches at all, the wait ends here with an
    // empty list and no error.
    if (!busy) {
      for (const auto& b : kept) {
        if (b.Status != "failed") continue;
        std::string ref = std::string(runtimeID) + " " + b.Version;
        if (!b.RegionName.empty()) ref += " in " + b.RegionName;
        // Only the first failed build in list order is named; the others are found in the returned
        // list. The error is put together before the list is moved, because it reads from an
        // element of that list.
        base::Error err = failed("runtime image build", std::move(ref), b.Status, b.Error);
        return RuntimeBuildsWait{std::move(kept), std::move(err)};
      }
      return RuntimeBuildsWait{std::move(kept), {}};
    }
    if (opts.Progress) opts.Progress(last);
    // Tested after a poll, so at least one poll is made however short the limit. The wait can also
    // run past the limit by a pause and a request: with the defaults, a poll at 14:59 is followed
    // by another at about 15:01 before the timeout is reported.
    if (detail::waitNow(c) > deadline) {
      return RuntimeBuildsWait{std::move(kept),
                               timedOut("the runtime image build of " + std::string(runtimeID), limit, last)};
    }
    // A true result means that the pause was cut short, and the wait then ends with the
    // cancellation error.
    if (detail::waitPause(c, ctx, interval)) {
      return RuntimeBuildsWait{std::move(kept),
                               waitCanceled(ctx, "the runtime image build of " + std::string(runtimeID), last)};
    }
  }
}

// Answers with the project of the trial deploy, not with a runtime. The body is the same as for a
// build, so an empty version is left out here too.
base::Result<Project> TestDeployRuntime(const Client& c, const base::Context& ctx, std::string_view runtimeID,
                                        std::string_view regionID, std::string_view version) {
  if (auto err = checkRuntimeID(runtimeID)) return base::fail(err);
  request req{.Method = "POST", .Path = runtimePath(runtimeID) + "/test-deploy"};
  req.Body = regionVersionBody(regionID, version);
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(runtimeGone(err, runtimeID));
  Project p;
  if (auto err = decodeData(std::string_view(body), p)) return base::fail(err);
  return p;
}

// Turns a rejected manifest's error into path and message pairs. Errors that are not API errors,
// or have a status other than 422, give an empty list, so the caller must then show the error
// itself.
std::vector<ManifestProblem> ManifestProblems(const base::Error& err) {
  std::vector<ManifestProblem> problems;
  const auto* api = base::as<APIError>(err);
  if (api == nullptr || api->StatusCode != 422) return problems;
  for (const auto& [key, messages] : api->Errors) {  // a std::map: keys in ascending order
    for (const auto& msg : messages) {
      if (key == "manifest") {
        // Messages under "manifest" may carry their own path in front: "/run/mode: not known"
        // becomes the path "/run/mode" and the message "not known". The split is at the first ":
        // ", so later ones stay in the message. Text that does not start with a slash is kept
        // whole, with the key as its path.
        auto cut = msg.find(": ");
        if (cut != std::string::npos && cut > 0 && msg.front() == '/') {
          problems.push_back({msg.substr(0, cut), msg.substr(cut + 2)});
          continue;
        }
      }
      problems.push_back({key, msg});
    }
  }
  // With no message for a single field, the general message is reported against the root path, so
  // a 422 with any text gives at least one problem.
  if (problems.empty() && !api->Message.empty()) problems.push_back({"/", api->Message});
  return problems;
}

}  // namespace zerv
