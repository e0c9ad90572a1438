#include "cli/pkg/zerv/trace.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "cli/pkg/base/json.hpp"
#include "cli/pkg/base/json_reader.hpp"
#include "cli/pkg/base/text.hpp"

namespace zerv {

namespace {

constexpr std::size_t kTraceCut = 4096;

// The member names whose values the trace hides, folded as the client's decoder folds member names: a
// member the client would read as a token is hidden in whatever letter case it comes.
const std::set<std::string, std::less<>>& traceRedactKeys() {
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> folded;
    for (std::string_view k : {
      "password",       "password_confirmation", "token",          "plain_token",
      "two_factor_code", "privateKey",           "private_key",    "secret_env_vars",
      "kubeconfig",     "client_secret",         "access_key",     "secret_key",
      "credentials",    "values",                "env",            "webhook_url",
      "bot_token",      "headers",               "access_token",   "refresh_token",
      "webhook_secret", "admin_token",           "access_key_id",  "secret_access_key",
      "export_headers", "redis_password",        "registry_password", "external_password",
      "secrets",        "git_token",             "ssh_private_key", "link_token",
      "passphrase",     "setup_token",           "preview_env",
         })
      folded.insert(base::json::detail::foldName(k));
    return folded;
  }();
  return keys;
}

// Path shapes whose bodies the trace hides, as segment lists matched against the end of a path;
// "*" stands for one non-empty segment.
const std::vector<std::vector<std::string_view>>& secretPathPatterns() {
  static const std::vector<std::vector<std::string_view>> patterns = {
      {"projects", "*", "secrets", "*"},
      {"projects", "*", "secrets", "*", "value"},
      {"projects", "*", "environments", "*", "secrets", "*"},
      {"bindings", "*", "credentials"},
      {"models", "hub-token"},
      {"workflows", "app", "signing-key"},
      {"observability", "alert-channels"},
      {"observability", "alert-channels", "*"},
      {"sandboxes", "*", "terminal"},
      {"sandboxes", "*", "exec", "ws"},
      {"projects", "*", "deployments", "*", "exec"},
      {"knative-regions", "*", "kubeconfig"},
      // the answers that carry an API key's text
      {"api-consumers", "*", "keys"},
      {"api-keys", "*", "rotate"},
  };
  return patterns;
}

// Members whose values the trace hides only in the bodies of some paths, the names of an object value
// staying visible: the variables of a model service, which the platform stores encrypted, in its own
// calls and in the bindings that carry it.
struct scopedRedaction {
  std::vector<std::string_view> pattern;
  std::string_view key;
};
const std::vector<scopedRedaction>& scopedRedactions() {
  static const std::vector<scopedRedaction> list = {
      {{"model-services"}, "env_vars"},
      {{"model-services", "*"}, "env_vars"},
      {{"model-services", "*", "deploy"}, "env_vars"},
      {{"model-services", "*", "stop"}, "env_vars"},
      {{"model-services", "*", "bindings"}, "env_vars"},
      {{"projects", "*", "models"}, "env_vars"},
      {{"projects", "*", "models", "*"}, "env_vars"},
  };
  return list;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes; a malformed escape is kept as written.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::vector<std::string> splitSegments(std::string_view path, bool decodeEach) {
  std::vector<std::string> segs;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    segs.push_back(decodeEach ? unescape(part) : std::string(part));
    start = slash + 1;
  }
  // A trailing slash names the same object on most servers.
  while (!segs.empty() && segs.back().empty()) segs.pop_back();
  return segs;
}

bool matchesEnd(const std::vector<std::string>& segs, const std::vector<std::string_view>& pattern) {
  if (segs.size() < pattern.size()) return false;
  std::size_t off = segs.size() - pattern.size();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::string& s = segs[off + i];
    if (pattern[i] == "*") {
      if (s.empty()) return false;  // a segment that held an escaped "/" is still one segment
    } else if (s != pattern[i]) {
      return false;
    }
  }
  return true;
}

bool matchesAny(const std::vector<std::string>& segs) {
  for (const auto& p : secretPathPatterns()) {
    if (matchesEnd(segs, p)) return true;
  }
  return false;
}

// The path of a URL written out (between the authority and the query), still escaped.
std::string_view urlPath(std::string_view url) {
  std::size_t start = 0;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    start = url.find('/', scheme + 3);
    if (start == std::string_view::npos) return {};
  }
  std::size_t end = url.find_first_of("?#", start);
  if (end == std::string_view::npos) end = url.size();
  return url.substr(start, end - start);
}

// A URL with the password of its user information (if any) shown as "xxxxx".
std::string shownURL(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "xxxxx";
  out += url.substr(start + at);
  return out;
}

// The member names of `scoped` keep their object's names and lose its values.
void redactValue(base::json::Json& v, const std::vector<std::string_view>& scoped) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string name = base::json::detail::foldName(it.key());
      if (traceRedactKeys().contains(name)) {
        it.value() = "[redacted]";
      } else if (std::find(scoped.begin(), scoped.end(), name) != scoped.end()) {
        if (it.value().is_object()) {
          for (auto& member : it.value()) member = "[redacted]";
        } else if (!it.value().is_null()) {
          it.value() = "[redacted]";
        }
      } else {
        redactValue(it.value(), scoped);
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) redactValue(e, scoped);
  }
}

// A text as a JSON reader would take the member names in it: its escapes decoded (\u0074 as t, a lone
// surrogate as U+FFFD), its letters folded as the client folds names.
std::string namesAsRead(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[i + 1];
    if (e == 'u' && i + 5 < text.size()) {
      char32_t r = 0;
      bool hex = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int h = hexValue(text[k]);
        hex = hex && h >= 0;
        r = r * 16 + static_cast<char32_t>(h < 0 ? 0 : h);
      }
      if (hex) {
        base::utf8::append(out, r >= 0xD800 && r <= 0xDFFF ? base::utf8::kRuneError : r);
        i += 5;
        continue;
      }
    }
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    if (auto at = kFrom.find(e); at != std::string_view::npos) {
      out += kTo[at];
      ++i;
      continue;
    }
    out += text[i];
  }
  return base::json::detail::foldName(out);
}

bool nameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the folded `name` occurs in `text` as a word of its own.
bool occursAsWord(std::string_view text, std::string_view name) {
  for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at == 0 || !nameByte(text[at - 1])) && (after == text.size() || !nameByte(text[after]))) return true;
  }
  return false;
}

// Whether a body the reader refuses (cut short, malformed, a number out of range) names a member
// whose value the trace hides: such a body may still carry the value, and a more lenient reader would
// take it. The names count as words of the text as written and of the text with its escapes decoded,
// letters folded either way.
bool namesHiddenMember(std::string_view body, const std::vector<std::string_view>& scoped) {
  const std::string views[] = {base::json::detail::foldName(body), namesAsRead(body)};
  for (const auto& view : views) {
    for (const auto& key : traceRedactKeys()) {
      if (occursAsWord(view, key)) return true;
    }
    for (auto key : scoped) {
      if (occursAsWord(view, key)) return true;
    }
  }
  return false;
}

// Read as the client reads an answer (invalid UTF-8 as U+FFFD, at most 512 levels), so every member the
// client would take is seen. A body nested deeper than the client reads may still hold a hidden member
// (a reader with a higher limit would take it), and it shows only by size; so does any other body the
// client cannot read that names a hidden member. Other text shows as it is.
std::string redactJSON(std::string_view body, const std::vector<std::string_view>& scoped) {
  auto v = base::json::parse(body);
  if (!v) {
    if (v.error().message() == base::json::detail::kMaxDepthError) {
      return fmt::format("[nested too deep: {} bytes]", body.size());
    }
    if (namesHiddenMember(body, scoped)) return fmt::format("[redacted: {} bytes]", body.size());
    return truncate(body);
  }
  redactValue(*v, scoped);
  return truncate(base::json::dump(base::json::canonical(*v)));
}

base::Duration roundToMillisecond(base::Duration d) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(d + (d.count() >= 0 ? microseconds(500) : -microseconds(500)));
  return duration_cast<base::Duration>(ms);
}

void traceBody(const Client& c, char prefix, std::string_view path, std::string_view body) {
  if (body.empty()) return;
  if (!path.empty() && secretBody(path)) {
    tracef(c, "{} [redacted: {} bytes]\n", prefix, body.size());
  } else {
    tracef(c, "{} {}\n", prefix, redactJSON(body, scopedRedactKeys(path)));
  }
}

}  // namespace

bool traceRedactKey(std::string_view name) { return traceRedactKeys().contains(base::json::detail::foldName(name)); }

std::string hidePathSecrets(std::string url) {
  static constexpr std::string_view kSetup = "/registry-setup/";
  const std::size_t pathEnd = std::min(url.find_first_of("?#"), url.size());
  std::size_t at = url.find(kSetup);
  if (at == std::string::npos || at >= pathEnd) return url;
  const std::size_t start = at + kSetup.size();
  std::size_t end = url.find('/', start);
  if (end == std::string::npos || end > pathEnd) end = pathEnd;
  const std::string_view token = std::string_view(url).substr(start, end - start);
  if (token.empty() || token == "start" || token == "test-pvc" || token == "test-s3" || token == "test-external") {
    return url;
  }
  url.replace(start, end - start, "[redacted]");
  return url;
}

std::string truncate(std::string_view text) {
  if (text.size() <= kTraceCut) return std::string(text);
  return fmt::format("{}… ({} bytes)", text.substr(0, kTraceCut), text.size());
}

std::string RedactJSON(std::string_view body) { return redactJSON(body, {}); }

std::vector<std::string_view> scopedRedactKeys(std::string_view path) {
  std::vector<std::string_view> keys;
  auto add = [&](const std::vector<std::string>& segs) {
    for (const auto& r : scopedRedactions()) {
      if (matchesEnd(segs, r.pattern) && std::find(keys.begin(), keys.end(), r.key) == keys.end()) keys.push_back(r.key);
    }
  };
  add(splitSegments(path, true));
  if (path.find('%') != std::string_view::npos) add(splitSegments(unescape(path), false));
  return keys;
}

std::string redactAuth(std::string_view value) {
  std::size_t blank = value.find(' ');
  if (blank == std::string_view::npos || blank == 0) return "[redacted]";
  return fmt::format("{} [redacted]", value.substr(0, blank));
}

bool secretBody(std::string_view path) {
  // Each segment decoded by itself (an escaped "/" stays inside its segment), and the path decoded as
  // a whole (a server may route an escaped "/" as a separator).
  if (matchesAny(splitSegments(path, true))) return true;
  if (path.find('%') == std::string_view::npos) return false;
  return matchesAny(splitSegments(unescape(path), false));
}

std::string traceHeaders(std::string_view prefix, const base::http::Header& header) {
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [name, value] : header.entries()) byName[name].push_back(value);
  std::string out;
  for (const auto& [name, values] : byName) {
    std::string joined;
    for (const auto& v : values) {
      if (!joined.empty()) joined += ", ";
      joined += v;
    }
    std::string lower(name);
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "authorization") {
      joined = redactAuth(joined);
    } else if (lower == "cookie" || lower == "set-cookie") {
      joined = "[redacted]";
    }
    out += fmt::format("{} {}: {}\n", prefix, name, joined);
  }
  return out;
}

void traceRequest(const Client& c, const base::http::Request& req, std::string_view body) {
  if (!c.debug()) return;
  tracef(c, "> {} {}\n", req.method, hidePathSecrets(shownURL(req.url)));
  if (!req.header.empty()) tracef(c, "{}", traceHeaders(">", req.header));
  traceBody(c, '>', urlPath(req.url), body);
}

void traceResponse(const Client& c, const base::http::Response& resp, std::string_view requestURL,
                   std::string_view body, base::Duration elapsed) {
  if (!c.debug()) return;
  std::string_view reason = statusText(resp.status);
  std::string status = reason.empty() ? std::to_string(resp.status) : fmt::format("{} {}", resp.status, reason);
  tracef(c, "< {} ({})\n", status, base::FormatDuration(roundToMillisecond(elapsed)));
  if (!resp.header.empty()) tracef(c, "{}", traceHeaders("<", resp.header));
  traceBody(c, '<', requestURL.empty() ? std::string_view() : urlPath(requestURL), body);
}

}  // namespace zerv
