// The runtime catalog and registry: catalog runtimes with their versions and lifecycle, registered
// runtimes with their manifest and files, the manifest record itself, patched runtime images, and the
// calls under /runtimes (catalog, registration, validation, templates, image builds, trial deploys).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// ---------------------------------------------------------------------------------------------------
// Catalog records

// The lifecycle of a runtime as a whole.
struct RuntimeLifecycle {
  std::string State;  // "deprecated", "sunset", "orphaned", ...
  std::string DeprecatedAt, SunsetAt;
  std::string OrphanedAt;   // when the runtime left its source
  std::string Replacement;  // the runtime suggested instead
  std::string Notice;       // why it is deprecated or sunset
  static constexpr std::string_view jsonName = "RuntimeLifecycle";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimeLifecycle;
    return std::tuple{field("state", &C::State),
                      field("deprecated_at", &C::DeprecatedAt, kOmitEmpty),
                      field("sunset_at", &C::SunsetAt, kOmitEmpty),
                      field("orphaned_at", &C::OrphanedAt, kOmitEmpty),
                      field("replacement", &C::Replacement, kOmitEmpty),
                      field("notice", &C::Notice, kOmitEmpty)};
  }
};

struct RuntimeHandler {
  std::string File, Function, Filename, Pattern;
  static constexpr std::string_view jsonName = "RuntimeHandler";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RuntimeHandler;
    return std::tuple{field("file", &C::File), field("function", &C::Function), field("filename", &C::Filename),
                      field("pattern", &C::Pattern, base::json::kOmitEmpty)};
  }
};

// One version of a catalog runtime.
struct RuntimeVersion {
  std::string Version;  // the version reference, compared exactly
  bool IsDefault = false;
  std::string EOLAt, DeprecatedAt, SunsetAt, EndsAt;
  std::string Lifecycle;  // the version's own state: "deprecated", "sunset", "eol", ...
  bool GPURequired = false;
  std::string Image;  // empty for versions built per region
  bool Built = false;
  static constexpr std::string_view jsonName = "RuntimeVersion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimeVersion;
    return std::tuple{field("version", &C::Version),
                      field("is_default", &C::IsDefault),
                      field("eol_at", &C::EOLAt, kOmitEmpty),
                      field("deprecated_at", &C::DeprecatedAt, kOmitEmpty),
                      field("sunset_at", &C::SunsetAt, kOmitEmpty),
                      field("ends_at", &C::EndsAt, kOmitEmpty),
                      field("lifecycle", &C::Lifecycle, kOmitEmpty),
                      field("gpu_required", &C::GPURequired, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty),
                      field("built", &C::Built)};
  }
};

// One runtime of the catalog: built-in, a plugin from a runtime source, or WebAssembly.
struct CatalogRuntime {
  std::string ID;  // what projects name as their runtime; for a registered runtime the manifest's id
  std::string Name;
  std::string Description;
  std::string Language;
  std::vector<std::string> Extensions;  // file extensions of handler files
  std::string Category;
  std::string Source;   // "platform" or "custom" for plugin runtimes
  std::string RunMode;  // "http", "exec" or "persistent"
  bool Compiled = false;
  std::vector<std::string> Triggers;
  std::vector<std::string> Sandbox;
  std::string RuntimeClass;
  std::string Wasm;
  std::optional<RuntimeHandler> Handler;
  std::string DependencyFile;
  std::vector<RuntimeVersion> Versions;  // in the API's order
  std::vector<std::string> Regions;      // empty: every region
  bool IsEnabled = false;
  std::string SourceID, SourceName, SourcePath;
  bool Managed = false;
  std::optional<RuntimeLifecycle> Lifecycle;
  std::string TenantID;
  FlexID CreatedBy;
  int ProjectsCount = 0;
  std::string UpdatedAt;

  // "wasm", "plugin" or "built-in".
  std::string Kind() const;
  // The lifecycle state of a version of this runtime (or of the runtime alone); may be empty.
  std::string State(const std::optional<RuntimeVersion>& version) const;
  // The first version marked default, else the last one; none for no versions.
  std::optional<RuntimeVersion> DefaultVersion() const;
  // The default version for an empty reference, else the first whose Version equals ref exactly.
  std::optional<RuntimeVersion> FindVersion(std::string_view ref) const;

  static constexpr std::string_view jsonName = "CatalogRuntime";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = CatalogRuntime;
    return std::tuple{field("id", &C::ID),
                      field("name", &C::Name),
                      field("description", &C::Description, kOmitEmpty),
                      field("language", &C::Language, kOmitEmpty),
                      field("extensions", &C::Extensions, kOmitEmpty),
                      field("category", &C::Category, kOmitEmpty),
                      field("source", &C::Source, kOmitEmpty),
                      field("run_mode", &C::RunMode, kOmitEmpty),
                      field("compiled", &C::Compiled),
                      field("triggers", &C::Triggers, kOmitEmpty),
                      field("sandbox", &C::Sandbox, kOmitEmpty),
                      field("runtime_class", &C::RuntimeClass, kOmitEmpty),
                      field("wasm", &C::Wasm, kOmitEmpty),
                      field("handler", &C::Handler, kOmitEmpty),
                      field("dependency_file", &C::DependencyFile, kOmitEmpty),
                      field("versions", &C::Versions),
                      field("regions", &C::Regions, kOmitEmpty),
                      field("is_enabled", &C::IsEnabled),
                      field("source_id", &C::SourceID, kOmitEmpty),
                      field("source_name", &C::SourceName, kOmitEmpty),
                      field("source_path", &C::SourcePath, kOmitEmpty),
                      field("managed", &C::Managed, kOmitEmpty),
                      field("lifecycle", &C::Lifecycle, kOmitEmpty),
                      field("tenant_id", &C::TenantID, kOmitEmpty),
                      field("created_by", &C::CreatedBy, kOmitEmpty),
                      field("projects_count", &C::ProjectsCount),
                      field("updated_at", &C::UpdatedAt, kOmitEmpty)};
  }
};

// ---------------------------------------------------------------------------------------------------
// The runtime manifest (its JSON form, with the manifest's own camel-case keys)

struct ManifestGit {
  std::string URL, Ref, Path, Dockerfile;
  static constexpr std::string_view jsonName = "ManifestGit";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ManifestGit;
    return std::tuple{field("url", &C::URL), field("ref", &C::Ref, kOmitEmpty), field("path", &C::Path, kOmitEmpty),
                      field("dockerfile", &C::Dockerfile, kOmitEmpty)};
  }
};

struct ManifestVersion {
  std::string Version;
  std::string Image;
  std::string Dockerfile;
  std::optional<ManifestGit> Git;
  EnvMap BuildArgs;
  bool Default = false;
  std::string EOL;
  bool GPU = false;
  static constexpr std::string_view jsonName = "ManifestVersion";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ManifestVersion;
    return std::tuple{field("version", &C::Version),          field("image", &C::Image, kOmitEmpty),
                      field("dockerfile", &C::Dockerfile, kOmitEmpty), field("git", &C::Git, kOmitEmpty),
                      field("buildArgs", &C::BuildArgs, kOmitEmpty), field("default", &C::Default),
                      field("eol", &C::EOL, kOmitEmpty),      field("gpu", &C::GPU, kOmitEmpty)};
  }
};

struct ManifestHandler {
  std::string File, Function, Pattern;
  static constexpr std::string_view jsonName = "ManifestHandler";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = ManifestHandler;
    return std::tuple{field("file", &C::File), field("function", &C::Function),
                      field("pattern", &C::Pattern, base::json::kOmitEmpty)};
  }
};

struct ManifestTemplate {
  EnvMap Files;  // file name to content
  static constexpr std::string_view jsonName = "ManifestTemplate";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("files", &ManifestTemplate::Files)}; }
};

struct ManifestCopy {
  std::string From, To;
  static constexpr std::string_view jsonName = "ManifestCopy";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("from", &ManifestCopy::From), field("to", &ManifestCopy::To)};
  }
};

struct ManifestDeps {
  std::string File, Template, Image, Install;
  std::vector<ManifestCopy> Copy;
  EnvMap Env;
  static constexpr std::string_view jsonName = "ManifestDeps";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ManifestDeps;
    return std::tuple{field("file", &C::File),       field("template", &C::Template, kOmitEmpty),
                      field("image", &C::Image, kOmitEmpty), field("install", &C::Install),
                      field("copy", &C::Copy, kOmitEmpty), field("env", &C::Env, kOmitEmpty)};
  }
};

// A build file: one content for every trigger mode, or one for http and one for schedule. Its JSON
// form is a text, or an object {"http", "schedule"}.
struct ManifestBuildFile {
  std::string Content;
  std::string HTTP;
  std::string Schedule;
  bool PerMode = false;
  // The content for a trigger mode.
  const std::string& For(std::string_view mode) const;
};

struct ManifestBuild {
  std::string Image;
  std::string Command;
  std::string RunImage;
  std::optional<bool> Source;  // absent differs from false
  std::map<std::string, ManifestBuildFile> Files;
  // Whether the build copies the project's source: true unless Source says false.
  bool CopiesSource() const { return !Source || *Source; }
  static constexpr std::string_view jsonName = "ManifestBuild";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ManifestBuild;
    return std::tuple{field("image", &C::Image, kOmitEmpty), field("command", &C::Command),
                      field("runImage", &C::RunImage, kOmitEmpty), field("source", &C::Source, kOmitEmpty),
                      field("files", &C::Files, kOmitEmpty)};
  }
};

struct ManifestRun {
  std::string Mode;
  std::vector<std::string> Command;
  std::string Schedule;
  std::string Input;
  int Workers = 0;
  EnvMap Env;
  static constexpr std::string_view jsonName = "ManifestRun";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = ManifestRun;
    return std::tuple{field("mode", &C::Mode),          field("command", &C::Command, kOmitEmpty),
                      field("schedule", &C::Schedule, kOmitEmpty), field("input", &C::Input, kOmitEmpty),
                      field("workers", &C::Workers, kOmitEmpty), field("env", &C::Env, kOmitEmpty)};
  }
};

struct RuntimeManifest {
  std::string APIVersion, Kind, ID, Name;
  std::string Description, Language;
  std::vector<std::string> Extensions;
  std::string Category;
  std::vector<ManifestVersion> Versions;
  ManifestHandler Handler;
  ManifestTemplate Template;
  std::optional<ManifestDeps> Dependencies;
  std::optional<ManifestBuild> Build;
  ManifestRun Run;
  std::vector<std::string> Triggers;
  std::vector<std::string> Sandbox;
  Json Resources;  // passed through unchanged; null when absent
  std::string RuntimeClass;

  // The first extension, or "".
  std::string Extension() const;
  // The handler file ("main" when empty), a dot and the first extension.
  std::string DefaultFilename() const;
  // The handler function, or "handler".
  std::string HandlerFunction() const;
  // For an empty reference the first version marked default, else the last; otherwise the first whose
  // Version equals ref exactly. None when nothing matches.
  std::optional<ManifestVersion> Version(std::string_view ref) const;
  // Whether a trigger kind runs through the runtime's wrapper.
  bool NeedsWrapper(std::string_view trigger) const;
  // Whether any of the runtime's trigger kinds (http, schedule and queue when none are listed) does.
  bool UsesWrapper() const;

  static constexpr std::string_view jsonName = "RuntimeManifest";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimeManifest;
    return std::tuple{field("apiVersion", &C::APIVersion),
                      field("kind", &C::Kind),
                      field("id", &C::ID),
                      field("name", &C::Name),
                      field("description", &C::Description, kOmitEmpty),
                      field("language", &C::Language, kOmitEmpty),
                      field("extensions", &C::Extensions),
                      field("category", &C::Category, kOmitEmpty),
                      field("versions", &C::Versions, kOmitEmpty),
                      field("handler", &C::Handler),
                      field("template", &C::Template),
                      field("dependencies", &C::Dependencies, kOmitEmpty),
                      field("build", &C::Build, kOmitEmpty),
                      field("run", &C::Run),
                      field("triggers", &C::Triggers, kOmitEmpty),
                      field("sandbox", &C::Sandbox, kOmitEmpty),
                      field("resources", &C::Resources, kOmitEmpty),
                      field("runtimeClass", &C::RuntimeClass, kOmitEmpty)};
  }
};

// A registered runtime: the catalog runtime's members at the top level of the object, then its
// manifest (only when given as an object), the manifest text as registered and the registered files
// (absent when there are none; always written, {} when absent).
struct RuntimeDetail : CatalogRuntime {
  std::optional<RuntimeManifest> Manifest;
  std::string ManifestSource;
  std::optional<std::map<std::string, std::string>> Files;
};

// One patched image of a runtime version.
struct RuntimePatch {
  std::string ID;
  std::string Runtime;  // runtime id
  std::string Version;
  std::string Tag;
  std::string Image;
  std::string Digest;
  std::string Level;
  std::string Reason;
  std::map<std::string, std::string> Reasons;
  std::vector<std::string> CVEs;
  std::string URL;
  std::string Upstream;
  std::string PublishedAt;
  std::string DeadlineAt;
  bool DeadlineExtended = false;
  bool InFeed = false;
  static constexpr std::string_view jsonName = "RuntimePatch";
  static constexpr auto jsonFields() {
    using base::json::field;
    using base::json::kOmitEmpty;
    using C = RuntimePatch;
    return std::tuple{field("id", &C::ID),
                      field("runtime", &C::Runtime),
                      field("version", &C::Version),
                      field("tag", &C::Tag),
                      field("image", &C::Image, kOmitEmpty),
                      field("digest", &C::Digest, kOmitEmpty),
                      field("level", &C::Level),
                      field("reason", &C::Reason, kOmitEmpty),
                      field("reasons", &C::Reasons, kOmitEmpty),
                      field("cves", &C::CVEs, kOmitEmpty),
                      field("url", &C::URL, kOmitEmpty),
                      field("upstream", &C::Upstream, kOmitEmpty),
                      field("published_at", &C::PublishedAt, kOmitEmpty),
                      field("deadline_at", &C::DeadlineAt, kOmitEmpty),
                      field("deadline_extended", &C::DeadlineExtended, kOmitEmpty),
                      field("in_feed", &C::InFeed)};
  }
};

// ---------------------------------------------------------------------------------------------------
// Registry records

struct RuntimeAbilities {
  bool Manage = false;
  bool UseCustom = false;
  static constexpr std::string_view jsonName = "RuntimeAbilities";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("manage", &RuntimeAbilities::Manage), field("use_custom", &RuntimeAbilities::UseCustom)};
  }
};

// The catalog list answer.
struct RuntimeCatalog {
  std::vector<CatalogRuntime> Data;
  RuntimeAbilities Abilities;
  bool CustomEnabled = false;
  static constexpr std::string_view jsonName = "RuntimeCatalog";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RuntimeCatalog;
    return std::tuple{field("data", &C::Data), field("abilities", &C::Abilities),
                      field("custom_enabled", &C::CustomEnabled)};
  }
};

// What a registration or change sends; unset members are not sent.
struct RuntimeInput {
  std::optional<std::string> Manifest;                        // sent when set, also when empty
  std::optional<std::map<std::string, std::string>> Files;    // an empty map is sent as {}
  std::optional<std::vector<std::string>> Regions;            // an empty list is sent as []
  bool AllRegions = false;                                    // "regions": null (every region); wins over Regions
  std::optional<bool> IsEnabled;

  // The request body.
  Json body() const;
};

struct RuntimeValidation {
  bool Valid = false;
  std::optional<RuntimeManifest> Manifest;  // as the API parsed it
  static constexpr std::string_view jsonName = "RuntimeValidation";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("valid", &RuntimeValidation::Valid),
                      field("manifest", &RuntimeValidation::Manifest, base::json::kOmitEmpty)};
  }
};

// One problem of a refused manifest: a JSON pointer into the manifest (or the refused field's name)
// and its message.
struct ManifestProblem {
  std::string Path;
  std::string Message;
  friend bool operator==(const ManifestProblem&, const ManifestProblem&) = default;
  static constexpr std::string_view jsonName = "ManifestProblem";
  static constexpr auto jsonFields() {
    using base::json::field;
    return std::tuple{field("path", &ManifestProblem::Path), field("message", &ManifestProblem::Message)};
  }
};

// One image build of a runtime version in one region.
struct RuntimeBuild {
  std::string Version, RegionID, RegionName;
  std::string Status;  // "pending", "building", "failed", or a finished state
  std::string Image, Error, UpdatedAt;
  static constexpr std::string_view jsonName = "RuntimeBuild";
  static constexpr auto jsonFields() {
    using base::json::field;
    using C = RuntimeBuild;
    return std::tuple{field("version", &C::Version),    field("knative_region_id", &C::RegionID),
                      field("region_name", &C::RegionName), field("status", &C::Status),
                      field("image", &C::Image),        field("error", &C::Error),
                      field("updated_at", &C::UpdatedAt)};
  }
};

// The builds a build wait ended with, and its error, if any.
struct RuntimeBuildsWait {
  std::vector<RuntimeBuild> builds;
  base::Error err;
};

// ---------------------------------------------------------------------------------------------------
// Registry calls. Runtime ids go into paths escaped as one segment.

// GET /runtimes[?all=1][&region=...]. A 404 is ErrNotSupported.
base::Result<RuntimeCatalog> RuntimeCatalogFiltered(const Client& c, const base::Context& ctx, bool all,
                                                    std::string_view regionID);
// The runtimes of the unfiltered catalog.
base::Result<std::vector<CatalogRuntime>> ListRuntimes(const Client& c, const base::Context& ctx);
// GET /runtimes/{runtime}. A 404 is NotFoundError "runtime".
base::Result<RuntimeDetail> GetRuntime(const Client& c, const base::Context& ctx, std::string_view runtimeID);
// GET /runtimes/{runtime}/template with service_type, handler and version when not empty.
base::Result<std::map<std::string, std::string>> RuntimeVersionTemplate(const Client& c, const base::Context& ctx,
                                                                        std::string_view runtimeID,
                                                                        std::string_view version,
                                                                        std::string_view serviceType,
                                                                        std::string_view handler);
base::Result<std::map<std::string, std::string>> RuntimeTemplate(const Client& c, const base::Context& ctx,
                                                                 std::string_view runtimeID,
                                                                 std::string_view serviceType,
                                                                 std::string_view handler);
// POST /runtimes/validate with the manifest text and, when given, the files.
base::Result<RuntimeValidation> ValidateRuntime(const Client& c, const base::Context& ctx, std::string_view manifest,
                                                const std::optional<std::map<std::string, std::string>>& files);
// POST /runtimes. A refused manifest is an APIError of status 422 (see ManifestProblems).
base::Result<RuntimeDetail> RegisterRuntime(const Client& c, const base::Context& ctx, const RuntimeInput& in);
// PUT /runtimes/{runtime}. A 404 is NotFoundError "runtime".
base::Result<RuntimeDetail> UpdateRuntime(const Client& c, const base::Context& ctx, std::string_view runtimeID,
                                          const RuntimeInput& in);
// DELETE /runtimes/{runtime}. A 404 is NotFoundError "runtime".
base::Error DeleteRuntime(const Client& c, const base::Context& ctx, std::string_view runtimeID);
// GET /runtimes/{runtime}/builds. A 404 is NotFoundError "runtime".
base::Result<std::vector<RuntimeBuild>> RuntimeBuilds(const Client& c, const base::Context& ctx,
                                                      std::string_view runtimeID);
// POST /runtimes/{runtime}/builds: starts the image build of a version (all versions when empty) in a
// region. A 404 is NotFoundError "runtime".
base::Result<std::vector<RuntimeBuild>> BuildRuntime(const Client& c, const base::Context& ctx,
                                                     std::string_view runtimeID, std::string_view regionID,
                                                     std::string_view version);
// Polls the builds of a runtime (only those of the region and version when given) until none is
// pending or building. Defaults: 2 s between polls, 15 minutes in all. A failed build ends the wait
// with a FailedError, the limit with a TimeoutError, a failed poll with its error.
RuntimeBuildsWait WaitRuntimeBuilds(const Client& c, const base::Context& ctx, std::string_view runtimeID,
                                    std::string_view regionID, std::string_view version, const WaitOptions& opts);
// POST /runtimes/{runtime}/test-deploy: the project of a trial deployment. A 404 is NotFoundError
// "runtime".
base::Result<Project> TestDeployRuntime(const Client& c, const base::Context& ctx, std::string_view runtimeID,
                                        std::string_view regionID, std::string_view version);

// The problems of a refused manifest (an APIError of status 422 anywhere in the chain), in the order
// of their field names; empty for any other error.
std::vector<ManifestProblem> ManifestProblems(const base::Error& err);

}  // namespace zerv

namespace base::json {
template <>
struct Codec<zerv::ManifestBuildFile> {
  static Error decode(const Json& j, zerv::ManifestBuildFile& out);
  static void encode(Json& out, const zerv::ManifestBuildFile& v);
};
template <>
struct Codec<zerv::ManifestBuild> : RecordCodec<zerv::ManifestBuild> {
  static Error decode(const Json& j, zerv::ManifestBuild& out);
};
template <>
struct Codec<zerv::RuntimeDetail> {
  static Error decode(const Json& j, zerv::RuntimeDetail& out);
  static void encode(Json& out, const zerv::RuntimeDetail& v);
};
}  // namespace base::json
