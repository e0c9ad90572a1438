// The proxy of a request, chosen from the environment as Go's http.ProxyFromEnvironment chooses it:
// HTTPS_PROXY (or https_proxy) for https URLs, HTTP_PROXY (or http_proxy) for http URLs, the upper-case
// spelling first; NO_PROXY (or no_proxy) names the hosts reached directly; localhost and loopback
// addresses are never proxied. No other variable (ALL_PROXY among them) is read.
#pragma once

#include <string>
#include <string_view>

namespace base::http {

struct ProxyEnv {
  std::string httpProxy{};   // HTTP_PROXY, else http_proxy
  std::string httpsProxy{};  // HTTPS_PROXY, else https_proxy
  std::string noProxy{};     // NO_PROXY, else no_proxy

  // The variables of this process (the first non-empty spelling of each).
  static ProxyEnv fromEnvironment();
};

// The proxy URL for a request to `url`, or "" for a direct connection. A proxy given as host[:port]
// gets the scheme http. NO_PROXY is a comma-separated list of entries, each an IP address, an address
// range in CIDR notation, a domain name (which matches that name and its subdomains; with a leading
// "." or "*." only its subdomains) or "*" (every host); an IP address or domain name may carry a port
// (1.2.3.4:80, [::1]:80, example.com:8080) and then matches that port only.
std::string proxyFor(const ProxyEnv& env, std::string_view url);

}  // namespace base::http
