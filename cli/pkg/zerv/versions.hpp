// A project's built versions: list and pick them, read a version's files, and wait for a build.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "cli/pkg/zerv/wait.hpp"

namespace zerv {

// The build of a version failed or was pruned.
class BuildError : public base::ErrorValue {
 public:
  explicit BuildError(zerv::Version v) : Version(std::move(v)) {}
  zerv::Version Version;  // as last seen

  // "build of LABEL failed: BUILD_ERROR" (the build status when there is no build error).
  std::string message() const override;
};

// A version result that may come with an error (the last record seen by a wait).
struct VersionWait {
  Version version;
  base::Error err;
};

// GET /projects/{project}/versions.
base::Result<std::vector<Version>> ListVersions(const Client& c, const base::Context& ctx, std::string_view projectID);
// The listed version whose ID is versionID; NotFoundError "version" otherwise.
base::Result<Version> GetVersion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                 std::string_view versionID);
// PickVersion of the listed versions.
base::Result<Version> FindVersion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                  std::string_view ref);
// Picks by "latest" (or nothing): the highest number; by number (optionally "v"-prefixed); by ID or label.
base::Result<Version> PickVersion(const std::vector<Version>& versions, std::string_view ref);
// GET /projects/{project}/versions/{version}/files: file name to content.
base::Result<std::map<std::string, std::string>> VersionFiles(const Client& c, const base::Context& ctx,
                                                              std::string_view projectID, std::string_view versionID);
// Waits for the build of `version`; the last record seen comes back with the error, if any
// (BuildError, TimeoutError or the error of a poll).
VersionWait WaitVersion(const Client& c, const base::Context& ctx, std::string_view projectID, Version version,
                        const WaitOptions& opts);

}  // namespace zerv
