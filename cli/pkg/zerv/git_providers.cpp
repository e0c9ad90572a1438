/*
 * Lists, creates, changes and deletes git providers over the API, and turns a user's reference
 * into one provider. Calls that take an ID check it first and then escape it into the path, so a
 * bad ID ends the call before a request is built. Create and update share one helper that sends
 * and unwraps the answer. Finding is a list request followed by a pick that needs no client, so
 * the matching rules can be run on any list.
 */
#include "cli/pkg/zerv/git_providers.hpp"

#include <fmt/format.h>

#include "cli/pkg/zerv/answer.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"

namespace zerv {
namespace {

base::Result<GitProviderInfo> sendForProvider(const Client& c, const base::Context& ctx, request req) {
  detail::dataOf<GitProviderInfo> answer;
  if (auto err = c.do_(ctx, std::move(req), answer)) return base::fail(err);
  return std::move(answer.data);
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // searched text isn't replaced again. The searched text must not be empty, as it would match at
  // every position.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

}  // namespace

base::Result<std::vector<GitProviderInfo>> ListGitProviders(const Client& c, const base::Context& ctx) {
  std::string body;
  if (auto err = c.do_(ctx, request{.Method = "GET", .Path = "/git-providers"}, body)) return base::fail(err);
  std::vector<GitProviderInfo> out;
  if (auto err = decodeList(body, out)) return base::fail(err);
  return out;
}

base::Result<GitProviderInfo> CreateGitProvider(const Client& c, const base::Context& ctx, const GitProviderInput& in) {
  request req{.Method = "POST", .Path = "/git-providers"};
  req.Body = jsonBody(in);
  return sendForProvider(c, ctx, std::move(req));
}

base::Result<GitProviderInfo> UpdateGitProvider(const Client& c, const base::Context& ctx, std::string_view id,
                                                const GitProviderInput& in) {
  if (auto err = checkSegmentID("git provider ID", id)) return base::fail(err);
  request req{.Method = "PUT", .Path = "/git-providers/" + seg(id)};
  req.Body = jsonBody(in);
  return sendForProvider(c, ctx, std::move(req));
}

base::Error DeleteGitProvider(const Client& c, const base::Context& ctx, std::string_view id) {
  if (auto err = checkSegmentID("git provider ID", id)) return err;
  return c.do_(ctx, request{.Method = "DELETE", .Path = "/git-providers/" + seg(id)});
}

base::Result<GitProviderInfo> FindGitProvider(const Client& c, const base::Context& ctx, std::string_view ref) {
  auto list = ListGitProviders(c, ctx);
  if (!list) return base::fail(list.error());
  return PickGitProviderInfo(*list, ref);
}

base::Result<GitProviderInfo> PickGitProviderInfo(const std::vector<GitProviderInfo>& providers,
                                                  std::string_view ref) {
  const std::string want = trimSpace(ref);
  // ID and names are tried before types: a provider named "gitlab" is found by that name even if
  // several providers have that type.
  const auto named = matchIDOrName(providers, want);
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(ambiguousReference("git provider", "providers", want, named,
                                                        nameAndIDs(named.several), "use the exact name or the ID")));
  }
  // "Gitea" becomes "gitea" and then "forgejo". Only the reference is lowered, so a provider's
  // Type matches only when it is in lower case itself.
  const std::string key = replaceAll(toLower(want), "gitea", "forgejo");
  std::vector<const GitProviderInfo*> matches;
  for (const auto& p : providers) {
    if (p.Type == key) matches.push_back(&p);
  }
  if (matches.size() == 1) return *matches.front();
  // Quotes the reference as the user gave it, trimmed, and not the key, which may already say
  // "forgejo" for "gitea".
  if (matches.empty()) return base::fail(notFound("git provider", want));
  std::vector<std::string> names;
  for (const auto* p : matches) names.push_back(p->Name);
  return base::fail(base::newError(fmt::format("several {} providers exist ({}): name one", key, joinStrings(names, ", "))));
}

}  // namespace zerv
