/*
 * Lists a project's versions, picks one of them, reads a version's files and waits for a build to
 * end. ListVersions does the fetching for the rest: GetVersion and FindVersion load the whole list
 * and choose from it, and WaitVersion polls through GetVersion until the status is final or its
 * wait scope ends. Errors come back as values, and a wait also hands back the last record it saw.
 */
#include "cli/pkg/zerv/versions.hpp"

#include <charconv>

#include "cli/pkg/zerv/code.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

struct versionList {
  std::vector<Version> data;
  static constexpr std::string_view jsonName = "version list";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("data", &versionList::data)}; }
};

// The files stay raw JSON here because decodeFileMap turns them into the name-to-content map
// afterwards.
struct versionFilesAnswer {
  Json files;
  static constexpr std::string_view jsonName = "version files";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("files", &versionFilesAnswer::files)}; }
};

// A decimal integer with an optional sign, and nothing else.
bool parseDecimal(std::string_view s, long long& out) {
  // std::from_chars takes a minus sign but no plus, so the plus is removed by hand. A second sign
  // is then refused, or "+-5" would read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return false;
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be consumed, so "12a" fails, and a number too large for long long fails
  // through `ec`.
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::string BuildError::message() const {
  const std::string& reason = Version.BuildError.empty() ? Version.BuildStatus : Version.BuildError;
  return "build of " + Version.Label + " failed: " + reason;
}

base::Result<std::vector<Version>> ListVersions(const Client& c, const base::Context& ctx, std::string_view projectID) {
  // The ID goes into the path unescaped, so this check has to come before the path is built.
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  versionList list;
  request req{.Method = "GET", .Path = "/projects/" + std::string(projectID) + "/versions"};
  if (auto err = c.do_(ctx, std::move(req), list)) return base::fail(err);
  return std::move(list.data);
}

base::Result<Version> GetVersion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                 std::string_view versionID) {
  auto list = ListVersions(c, ctx, projectID);
  if (!list) return base::fail(list.error());
  for (auto& v : *list) {
    // The comparison is exact: "V1" does not find "v1".
    if (v.ID == versionID) return std::move(v);
  }
  return base::fail(notFound("version", std::string(versionID)));
}

base::Result<Version> FindVersion(const Client& c, const base::Context& ctx, std::string_view projectID,
                                  std::string_view ref) {
  auto list = ListVersions(c, ctx, projectID);
  if (!list) return base::fail(list.error());
  return PickVersion(*list, ref);
}

base::Result<Version> PickVersion(const std::vector<Version>& versions, std::string_view ref) {
  std::string r = trimSpace(ref);
  if (r.empty() || equalFold(r, "latest")) {
    const Version* best = nullptr;
    for (const auto& v : versions) {
      // The strict comparison keeps the first of several versions that share the highest number.
      if (!best || v.Number > best->Number) best = &v;
    }
    if (!best) return base::fail(notFound("version", "latest"));
    return *best;
  }
  // Lowering makes "V2" work like "v2". `digits` is a view into this string, which must therefore
  // stay alive and unchanged while it is used.
  std::string lowered = toLower(r);
  std::string_view digits = lowered;
  if (!digits.empty() && digits.front() == 'v') digits.remove_prefix(1);
  long long n = 0;
  // A number that no version has is not an error yet: "7" can still match an ID or a label below.
  if (parseDecimal(digits, n)) {
    for (const auto& v : versions) {
      if (v.Number == n) return v;
    }
  }
  // An ID match comes before a label match, and both use the trimmed reference with its case kept.
  const auto named = Lookup<Version>().exact({&Version::ID}).exact({&Version::Label}).in(versions, r);
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference(
        "version", "versions", r, named,
        candidatesOf(named.several, [](const Version& v) { return "v" + std::to_string(v.Number); }, &Version::ID),
        "use the number or the ID")));
  }
  return base::fail(notFound("version", r));
}

base::Result<std::map<std::string, std::string>> VersionFiles(const Client& c, const base::Context& ctx,
                                                              std::string_view projectID, std::string_view versionID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  if (auto err = checkPathID("version ID", versionID)) return base::fail(err);
  versionFilesAnswer answer;
  request req{.Method = "GET",
              .Path = "/projects/" + std::string(projectID) + "/versions/" + std::string(versionID) + "/files"};
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return decodeFileMap(answer.files);
}

VersionWait WaitVersion(const Client& c, const base::Context& ctx, std::string_view projectID, Version version,
                        const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  detail::waitScope scope(c, ctx, opts.Timeout);
  detail::progressReporter progress(opts);
  VersionWait out{std::move(version), {}};
  // Captures by reference, so the message names the label and status known when the wait stops,
  // not when it began.
  auto stopped = [&] { return scope.stopped("the build of " + out.version.Label, progress.last()); };
  for (;;) {
    const std::string& status = out.version.BuildStatus;
    // An empty status counts as finished, so such a version returns without a poll.
    if (status.empty() || status == "ready") return out;
    if (status == "failed" || status == "pruned") {
      out.err = base::Error::make<BuildError>(out.version);
      return out;
    }
    // Reporting comes before the pause, so the starting status is told too and a time-out message
    // can name it.
    progress.report(status);
    if (!scope.pause(opts.Interval)) {
      out.err = stopped();
      return out;
    }
    // Polls under the scope's context, not the caller's, so that the scope can end a request in
    // progress.
    auto next = GetVersion(c, scope.ctx(), projectID, out.version.ID);
    if (!next) {
      // A poll that fails once the scope has ended is reported as a time-out or cancellation;
      // before that, its own error is returned. Either way out.version stays the last record
      // received.
      out.err = scope.ended() ? stopped() : next.error();
      return out;
    }
    out.version = std::move(*next);
  }
}

}  // namespace zerv
