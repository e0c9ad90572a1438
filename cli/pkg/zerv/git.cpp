/*
 * Turns git operations on a project into HTTP requests and decodes the answers. Public calls build
 * their path through projectPath or previewPath, which reject a bad ID before anything is sent,
 * and then hand a request to the client directly or through a small helper that unwraps the
 * answer. References typed by a user are resolved on a fetched preview list, without a server
 * lookup by name. The two wait functions build on the listing calls: they poll, find their object
 * again by ID and return its last known state together with an error.
 */
#include "cli/pkg/zerv/git.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

// The URL is read from the top level of the answer, unlike the objects below that arrive wrapped
// in detail::dataOf.
struct urlAnswer {
  std::string url;
  static constexpr std::string_view jsonName = "git URL answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("url", &urlAnswer::url)}; }
};

struct providerBody {
  std::string provider_id;  // sent even when empty
  static constexpr auto jsonFields() { return std::tuple{base::json::field("provider_id", &providerBody::provider_id)}; }
};

// The ID becomes a path segment as it stands, so it is checked before being joined. Callers append
// their own suffix to the result, as in "/projects/p1" plus "/git".
base::Result<std::string> projectPath(std::string_view projectID) {
  if (auto err = checkPathID("project ID", projectID)) return base::fail(err);
  return "/projects/" + std::string(projectID);
}

// The project ID is checked first, so when both IDs are bad the error is about the project.
base::Result<std::string> previewPath(std::string_view projectID, std::string_view previewID) {
  auto p = projectPath(projectID);
  if (!p) return p;
  if (auto err = checkPathID("preview ID", previewID)) return base::fail(err);
  return *p + "/previews/" + std::string(previewID);
}

// The credentials' keys with the body's own members beside them.
Json credentialsBody(const GitCredentials& creds) { return jsonBody(creds); }

// Shared by the calls that answer with the whole git view: reading, updating, connecting and
// disconnecting.
base::Result<GitInfo> gitInfo(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<GitInfo> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<GitPreview> preview(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<GitPreview> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

// Shared by the GitHub and GitLab calls, which differ only in the path they pass.
base::Result<std::string> gitURL(const Client& c, const base::Context& ctx, std::string path,
                                 std::string_view providerID) {
  request req{.Method = "POST", .Path = std::move(path)};
  req.Body = jsonBody(providerBody{std::string(providerID)});
  urlAnswer answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.url);
}

// Takes the raw body as text because decodeList fills two targets from it: the items and, when
// page is not null, the paging data. Callers that pass no page get the items alone.
template <class T>
base::Result<std::vector<T>> listOf(const Client& c, const base::Context& ctx, request req, Page* page = nullptr) {
  std::string body;
  if (auto err = c.do_(ctx, std::move(req), body)) return base::fail(err);
  std::vector<T> out;
  if (auto err = decodeList(body, out, page)) return base::fail(err);
  return out;
}

// Go's strconv.Atoi: an optional sign and decimal digits.
bool parseDecimal(std::string_view s, long long& out) {
  // std::from_chars does not accept a leading plus, so one is dropped here; a second plus is
  // refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  // The whole text must be consumed: "12" gives 12, while "12-fix" stops at the dash and gives
  // false. A number too large for long long also gives false, so PickPreview then treats the
  // reference as a branch.
  return ec == std::errc() && ptr == s.data() + s.size();
}

// A status outside this set counts as still running, so WaitGitDeploy keeps polling on one it does
// not know.
bool deployFinal(const std::string& s) {
  return s == "active" || s == "failed" || s == "skipped" || s == "imported" || s == "unchanged";
}

}  // namespace

// Tests whether each optional holds a value, not what the value is: AutoDeploy set to false, or
// PreviewEnv set to an empty map, makes this false. A field added to the struct must be added here
// too.
bool GitSettingsInput::Empty() const {
  return !DeployBranch && !RootDir && !AutoDeploy && !AllowForcePush && !PreviewsEnabled && !PreviewLimit &&
         !PreviewTTLHours && !PreviewEnv && !ForkPreviews && !ForkSecrets;
}

bool GitProviderRef::HasMode(std::string_view mode) const {
  for (const auto& m : ConnectModes) {
    if (m == mode) return true;
  }
  return false;
}

bool GitDeploy::Final() const { return deployFinal(Status); }
// Both statuses are also in deployFinal, which WaitGitDeploy relies on: it asks Failed only once
// its loop has ended on a final status.
bool GitDeploy::Failed() const { return Status == "failed" || Status == "skipped"; }

std::string GitDeploy::Ref() const {
  if (!ShortSHA.empty()) return ShortSHA;
  // substr stops at the end of the text, so a SHA shorter than 7 characters is returned whole;
  // "3f2a9c81d0" gives "3f2a9c8".
  if (!SHA.empty()) return SHA.substr(0, 7);
  return ID;
}

base::Result<GitInfo> GetGit(const Client& c, const base::Context& ctx, std::string_view projectID) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  return gitInfo(c, ctx, request{.Method = "GET", .Path = *p + "/git"});
}

base::Result<GitInfo> UpdateGit(const Client& c, const base::Context& ctx, std::string_view projectID,
                                const GitSettingsInput& in) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  request req{.Method = "PUT", .Path = *p + "/git"};
  // Empty() is not consulted here, so a change with nothing set is still sent; a caller that wants
  // to avoid that request has to ask first.
  req.Body = jsonBody(in);
  return gitInfo(c, ctx, std::move(req));
}

base::Result<GitDeployList> GitDeploys(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view kind, int perPage) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  request req{.Method = "GET", .Path = *p + "/git/deploys"};
  if (!kind.empty()) req.Query.set("kind", std::string(kind));
  if (perPage > 0) req.Query.set("per_page", std::to_string(perPage));
  GitDeployList out;
  // The paging data is written straight into out.Page while the items come back as the result, so
  // both parts are filled by one request. On an error out is dropped.
  auto list = listOf<GitDeploy>(c, ctx, std::move(req), &out.Page);
  if (!list) return base::fail(list.error());
  out.Deploys = std::move(*list);
  return out;
}

base::Result<GitDeploy> RedeployGit(const Client& c, const base::Context& ctx, std::string_view projectID) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  // The answer is a GitDeploy with its own ID and status, which can be passed to WaitGitDeploy as
  // the starting point.
  detail::dataOf<GitDeploy> answer;
  if (auto err = c.do_(ctx, request{.Method = "POST", .Path = *p + "/git/redeploy"}, answer)) return base::fail(err);
  return std::move(answer.data);
}

base::Result<std::vector<GitRepository>> GitRepositories(const Client& c, const base::Context& ctx,
                                                         std::string_view projectID, const GitCredentials& creds,
                                                         std::string_view search) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  Json body = credentialsBody(creds);
  if (!search.empty()) body["search"] = std::string(search);
  request req{.Method = "POST", .Path = *p + "/git/repos"};
  req.Body = std::move(body);
  return listOf<GitRepository>(c, ctx, std::move(req));
}

base::Result<GitInfo> ConnectGit(const Client& c, const base::Context& ctx, std::string_view projectID,
                                 const GitCredentials& creds, std::string_view repository) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  Json body = credentialsBody(creds);
  // Set even when repository is empty, unlike "search" in GitRepositories, which is left out then.
  body["repository"] = std::string(repository);
  request req{.Method = "POST", .Path = *p + "/git/connect"};
  req.Body = std::move(body);
  return gitInfo(c, ctx, std::move(req));
}

base::Result<GitInfo> DisconnectGit(const Client& c, const base::Context& ctx, std::string_view projectID) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  // Same path as ConnectGit; only the method tells the two apart.
  return gitInfo(c, ctx, request{.Method = "DELETE", .Path = *p + "/git/connect"});
}

base::Result<std::vector<GitInstallation>> GitInstallations(const Client& c, const base::Context& ctx,
                                                            std::string_view projectID, std::string_view providerID) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  request req{.Method = "GET", .Path = *p + "/git/installations"};
  // An empty provider ID is left out of the query here, whereas gitURL sends it as an empty string
  // in the body.
  if (!providerID.empty()) req.Query.set("provider_id", std::string(providerID));
  return listOf<GitInstallation>(c, ctx, std::move(req));
}

base::Result<std::string> GitHubInstallURL(const Client& c, const base::Context& ctx, std::string_view projectID,
                                           std::string_view providerID) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  return gitURL(c, ctx, *p + "/git/github/install", providerID);
}

base::Result<std::string> GitLabAuthorizeURL(const Client& c, const base::Context& ctx, std::string_view projectID,
                                             std::string_view providerID) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  return gitURL(c, ctx, *p + "/git/gitlab/authorize", providerID);
}

base::Result<std::vector<GitPreview>> ListPreviews(const Client& c, const base::Context& ctx,
                                                   std::string_view projectID, bool all) {
  auto p = projectPath(projectID);
  if (!p) return base::fail(p.error());
  request req{.Method = "GET", .Path = *p + "/previews"};
  if (all) req.Query.set("all", "1");
  return listOf<GitPreview>(c, ctx, std::move(req));
}

base::Result<GitPreview> FindPreview(const Client& c, const base::Context& ctx, std::string_view projectID,
                                     std::string_view ref) {
  // Asks for all previews so that a closed one can still be named; PickPreview prefers an open one
  // where several match.
  auto list = ListPreviews(c, ctx, projectID, true);
  if (!list) return base::fail(list.error());
  return PickPreview(*list, ref);
}

base::Result<GitPreview> RedeployPreview(const Client& c, const base::Context& ctx, std::string_view projectID,
                                         std::string_view previewID) {
  auto p = previewPath(projectID, previewID);
  if (!p) return base::fail(p.error());
  return preview(c, ctx, request{.Method = "POST", .Path = *p + "/redeploy"});
}

base::Result<GitPreview> DeletePreview(const Client& c, const base::Context& ctx, std::string_view projectID,
                                       std::string_view previewID) {
  auto p = previewPath(projectID, previewID);
  if (!p) return base::fail(p.error());
  return preview(c, ctx, request{.Method = "DELETE", .Path = *p});
}

base::Result<GitPreview> PickPreview(const std::vector<GitPreview>& previews, std::string_view ref) {
  // A full pass over the IDs comes first, so an exact ID wins over a number or branch match that
  // stands earlier in the list.
  for (const auto& p : previews) {
    if (p.ID == ref) return p;
  }
  // Only this copy is lowercased and stripped; the branch comparison below uses ref unchanged.
  // "#PR-12" becomes "#pr-12", "pr-12", then "12". The order matters, since "pr-" is at the front
  // only once "#" is gone. "pr-fix" leaves "fix", which is no number, so the branch "pr-fix" is
  // looked for.
  std::string key = toLower(ref);
  if (key.starts_with("#")) key.erase(0, 1);
  if (key.starts_with("pr-")) key.erase(0, 3);
  long long number = 0;
  // A reference that parses is matched by number only, so a branch named "12" cannot be reached by
  // its name; the preview's ID or pull-request number has to be used.
  const bool byNumber = parseDecimal(key, number);
  // A preview that is being deleted is as closed as a deleted one.
  const auto closed = [](const GitPreview& p) { return p.Status == "deleted" || p.Status == "deleting"; };
  const GitPreview* kept = nullptr;
  // Holds pointers into previews, so that vector must outlive it. It stays empty for a lookup by
  // number, which therefore never ends in the ambiguity error.
  NameMatch<GitPreview> live;  // the branch's previews that are not closed
  for (const auto& p : previews) {
    const bool match = byNumber ? p.Number == number : p.Branch == ref;
    if (!match) continue;
    if (!byNumber && !closed(p)) live.several.push_back(&p);
    // Keeps the first match and replaces it only when it is closed and the new one is open. With
    // statuses "deleted", "ready", "failed" in list order, the second is taken and the third does
    // not displace it.
    if (kept == nullptr || (closed(*kept) && !closed(p))) kept = &p;
  }
  // A branch may have several pull requests open at once; which of their previews is meant is not
  // guessed.
  if (live.several.size() > 1) {
    const auto label = [](const GitPreview& p) { return "#" + std::to_string(p.Number); };
    return base::fail(base::newError(ambiguousReference("preview", "previews", ref, live,
                                                        candidatesOf(live.several, label, &GitPreview::ID),
                                                        "use the pull request's number or the preview's ID")));
  }
  if (kept == nullptr) return base::fail(notFound("preview", std::string(ref)));
  return *kept;
}

GitDeployWait WaitGitDeploy(const Client& c, const base::Context& ctx, std::string_view projectID, GitDeploy deploy,
                            const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  // The deadline and the later checks both read the time through waitNow, so they compare on one
  // clock.
  const auto deadline = detail::waitNow(c) + opts.Timeout;
  detail::progressReporter progress(opts);
  GitDeployWait out{std::move(deploy), {}};
  // The status is tested before the deadline, so a deploy found final by the last poll succeeds
  // even if time has run out. One that is final when passed in returns without any request.
  while (!out.deploy.Final()) {
    // Reported before the checks below, so the timeout and cancel errors have a current status
    // from progress.last().
    progress.report(out.deploy.Status);
    // The pause is not shortened to fit the deadline. With a timeout of 10 and an interval of 3,
    // ignoring request time, the checks fall at 0, 3, 6, 9 and 12, and the one at 12 gives up.
    if (detail::waitNow(c) > deadline) {
      out.err = timedOut("git deploy " + out.deploy.Ref(), opts.Timeout, progress.last());
      return out;
    }
    if (detail::waitPause(c, ctx, opts.Interval)) {
      out.err = waitCanceled(ctx, "git deploy " + out.deploy.Ref(), progress.last());
      return out;
    }
    // No kind is given, so the deploy is looked for whatever its kind. A single page is read, and
    // a failed listing ends the wait without a retry.
    auto list = GitDeploys(c, ctx, projectID, "", 100);
    if (!list) {
      out.err = list.error();
      return out;
    }
    bool found = false;
    for (auto& d : list->Deploys) {
      if (d.ID == out.deploy.ID) {
        // d is moved from here, so the loop must leave without looking at it again.
        out.deploy = std::move(d);
        found = true;
        break;
      }
    }
    if (!found) {
      out.err = notFound("git deploy", out.deploy.ID);
      return out;
    }
  }
  // The deploy stays in out beside the error, so the caller can still show its status and message.
  if (out.deploy.Failed()) {
    out.err = failed("git deploy", out.deploy.Ref(), out.deploy.Status, out.deploy.StatusMessage);
  }
  return out;
}

GitPreviewWait WaitPreview(const Client& c, const base::Context& ctx, std::string_view projectID, GitPreview preview,
                           const WaitOptions& options) {
  const WaitOptions opts = options.withDefaults();
  const auto deadline = detail::waitNow(c) + opts.Timeout;
  detail::progressReporter progress(opts);
  GitPreviewWait out{std::move(preview), {}};
  // "deleting" already ends the wait, matching what PickPreview calls closed. A status that is
  // neither listed here nor "ready" keeps the loop going.
  auto failure = [](const std::string& s) {
    return s == "failed" || s == "deleted" || s == "skipped" || s == "deleting";
  };
  for (;;) {
    // Refers to out.preview itself: the one passed in on the first round, afterwards the one
    // stored at the end of the previous round.
    const GitPreview& p = out.preview;
    if (p.Status == "ready") return out;
    if (failure(p.Status)) {
      out.err = failed("preview", "#" + std::to_string(p.Number), p.Status, p.StatusMessage);
      return out;
    }
    progress.report(p.Status);
    if (detail::waitNow(c) > deadline) {
      out.err = timedOut("preview #" + std::to_string(p.Number), opts.Timeout, progress.last());
      return out;
    }
    if (detail::waitPause(c, ctx, opts.Interval)) {
      out.err = waitCanceled(ctx, "preview #" + std::to_string(p.Number), progress.last());
      return out;
    }
    // Asks for all previews, as FindPreview does, so the wait does not depend on the narrower
    // default listing.
    auto list = ListPreviews(c, ctx, projectID, true);
    if (!list) {
      out.err = list.error();
      return out;
    }
    // Matched by ID rather than by pull-request number, so another preview with the same number is
    // not taken for this one.
    auto it = std::find_if(list->begin(), list->end(), [&](const GitPreview& q) { return q.ID == out.preview.ID; });
    if (it == list->end()) {
      out.err = notFound("preview", out.preview.ID);
      return out;
    }
    out.preview = std::move(*it);
  }
}

}  // namespace zerv
