/*
 * Decides whether a request goes through a proxy and through which one. proxyFor picks the setting
 * by scheme, cuts host and port out of the URL, lets loopback and the NO_PROXY list turn the
 * answer into a direct connection, and finally completes the proxy's scheme. Addresses are
 * compared as 16 bytes, so different spellings of one address match. The environment is read in
 * fromEnvironment alone; the choice depends on its arguments. A URL that cannot be split gives a
 * direct connection, not an error.
 */
#include "cli/pkg/base/proxy_env.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "cli/pkg/base/text.hpp"

namespace base::http {
namespace {

// The result is a view into the argument and lives no longer than it does; a text of blanks gives
// an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A variable that is set but empty counts as unset, so the lower-case name gets its turn. The
// value is copied, since getenv's text may change when the environment does.
std::string firstSet(const char* upper, const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  }
  return "";
}

// An IP address; an IPv4 address written in IPv6 form (::ffff:a.b.c.d) counts as the IPv4 address.
struct IP {
  std::array<unsigned char, 16> bytes{};  // IPv4 in the last four
  bool v4 = false;

  bool operator==(const IP&) const = default;
  bool loopback() const {
    if (v4) return bytes[12] == 127;
    static constexpr std::array<unsigned char, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == one;
  }
};

std::optional<IP> parseIP(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string s(text);
  IP ip;
  unsigned char buf[16];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) {
    ip.v4 = true;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::copy(buf, buf + 4, ip.bytes.begin() + 12);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), buf) == 1) {
    std::copy(buf, buf + 16, ip.bytes.begin());
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip.v4 = std::equal(mapped, mapped + 12, ip.bytes.begin());
    return ip;
  }
  return std::nullopt;
}

// A range of addresses: the first `bits` bits of the 16-byte form (IPv4 ranges count from bit 96).
struct Range {
  IP net;
  int bits = 0;
  bool contains(const IP& ip) const {
    // Without this an IPv6 range with a short prefix, such as ::/0, would also take in IPv4
    // addresses.
    if (ip.v4 != net.v4) return false;
    for (int i = 0; i < bits; ++i) {
      // Bits count from the top of byte 0: bit 100 is in byte 12 under mask 0x08.
      const int byte = i / 8, mask = 0x80 >> (i % 8);
      if ((ip.bytes[byte] & mask) != (net.bytes[byte] & mask)) return false;
    }
    return true;
  }
};

// nullopt means "not a range", and the caller then tries the entry as a host.
std::optional<Range> parseRange(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = parseIP(text.substr(0, slash));
  std::string_view len = text.substr(slash + 1);
  // At most three digits keep n at 999 or below, so the sum cannot overflow before the range
  // check.
  if (!ip || len.empty() || len.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  const bool writtenV4 = text.substr(0, slash).find(':') == std::string_view::npos;
  if (n > (writtenV4 ? 32 : 128)) return std::nullopt;
  int bits = writtenV4 ? 96 + n : n;
  if (ip->v4 && !writtenV4) bits = std::max(bits, 96);  // an IPv6-written IPv4 range
  return Range{*ip, bits};
}

// Host and port of a "host:port" or "[v6]:port" text; no port when there is none.
struct HostPort {
  std::string host, port;
};

// Fails for a bracket that is not closed or is followed by something other than a colon. Brackets
// are dropped from the host, and the port is not checked to be a number.
std::optional<HostPort> splitHostPort(std::string_view s) {
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    HostPort hp{std::string(s.substr(1, close - 1)), ""};
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      hp.port = std::string(rest.substr(1));
    }
    return hp;
  }
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return HostPort{std::string(s), ""};
  if (s.find(':', colon + 1) != std::string_view::npos) return HostPort{std::string(s), ""};  // a bare IPv6
  return HostPort{std::string(s.substr(0, colon)), std::string(s.substr(colon + 1))};
}

// Whether the NO_PROXY list sends a request to host:port (host in lower case) directly.
bool bypassed(std::string_view list, const std::string& host, const std::string& port, const std::optional<IP>& ip) {
  // After the last entry start becomes list.size() + 1, which ends the loop; an empty list gives
  // one empty entry, which is skipped.
  for (std::size_t start = 0; start <= list.size();) {
    auto comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string entry = asciiLower(trim(list.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto range = parseRange(entry)) {
      if (ip && range->contains(*ip)) return true;
      // A range that does not match is done with; it must not be tried as a domain name.
      continue;
    }
    auto hp = splitHostPort(entry);
    if (!hp || hp->host.empty()) continue;
    const bool portMatches = hp->port.empty() || hp->port == port;
    if (auto entryIP = parseIP(hp->host)) {
      if (ip && *entryIP == *ip && portMatches) return true;
      continue;
    }
    std::string domain = hp->host;
    // "*.example.com" becomes ".example.com", so both spellings take the same path from here.
    if (domain.starts_with("*.")) domain.erase(0, 1);
    const bool matchesItself = domain.front() != '.';
    // The dot ties the match to a label boundary: api.example.com ends with ".example.com",
    // notexample.com does not. The name itself is then compared without the dot.
    if (matchesItself) domain.insert(0, ".");
    const bool matches = host.ends_with(domain) || (matchesItself && host == std::string_view(domain).substr(1));
    if (matches && portMatches) return true;
  }
  return false;
}

}  // namespace

ProxyEnv ProxyEnv::fromEnvironment() {
  return ProxyEnv{firstSet("HTTP_PROXY", "http_proxy"), firstSet("HTTPS_PROXY", "https_proxy"),
                  firstSet("NO_PROXY", "no_proxy")};
}

std::string proxyFor(const ProxyEnv& env, std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  const std::string scheme = asciiLower(url.substr(0, sep));
  std::string proxy;
  std::string defaultPort;
  if (scheme == "https") {
    proxy = std::string(trim(env.httpsProxy));
    defaultPort = "443";
  } else if (scheme == "http") {
    proxy = std::string(trim(env.httpProxy));
    defaultPort = "80";
  }
  // Also the way out for schemes other than http and https, which leave proxy empty.
  if (proxy.empty()) return "";

  std::string_view authority = url.substr(sep + 3);
  // The path is cut off before the "@" is looked for, since a path or query may hold one too.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  auto hp = splitHostPort(authority);
  if (!hp) return "";
  const std::string host = asciiLower(hp->host);
  // The default port lets an entry such as example.com:443 match a URL that names no port.
  const std::string port = hp->port.empty() ? defaultPort : hp->port;
  const auto ip = parseIP(host);
  // Checked ahead of the NO_PROXY list, so loopback goes direct whatever the list says.
  if (host == "localhost" || (ip && ip->loopback())) return "";
  if (bypassed(env.noProxy, host, port, ip)) return "";

  // A proxy written as host[:port] (or with a scheme that is none of a proxy's) is an http proxy.
  if (auto s = proxy.find("://"); s != std::string::npos) {
    // Lower case serves the comparison alone; the proxy is returned as it was written, apart from
    // the trimmed blanks.
    const std::string given = asciiLower(std::string_view(proxy).substr(0, s));
    if (given == "http" || given == "https" || given == "socks5" || given == "socks5h") return proxy;
  }
  return "http://" + proxy;
}

}  // namespace base::http
