/*
 * Checks the proxy choice with tables of inputs and expected results. Most of the tests hand a
 * ProxyEnv straight to proxyFor, so they do not depend on the process environment; the last one
 * sets real variables through a scoped helper and looks at what fromEnvironment picks up. An empty
 * expected text stands for a direct connection. Rows are traced by their input, so a failure names
 * the row that caused it.
 */
#include "cli/pkg/base/proxy_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "testing/scoped_proxy_env.hpp"

namespace base::http {
namespace {

TEST(ProxyFor, ChoosesByScheme) {
  // The two proxies differ, so the result shows which setting was used, and the empty NO_PROXY
  // leaves the loopback rows to the built-in rule.
  const ProxyEnv env{.httpProxy = "http://p1:3128", .httpsProxy = "https://p2:3129", .noProxy = ""};
  // The row with user information and a port shows that neither disturbs the choice. [::2] is the
  // counterpart to [::1]: an IPv6 literal as such is not exempt. ws has no setting of its own and
  // goes direct.
  struct Case {
    std::string url, want;
  } cases[] = {
      {"http://api.example/api/x", "http://p1:3128"},
      {"https://api.example/api/x", "https://p2:3129"},
      {"HTTPS://user:pw@api.example:8443/api", "https://p2:3129"},
      // Loopback never goes through a proxy.
      {"http://127.0.0.1:8080/api", ""},
      {"http://127.1.2.3/api", ""},
      {"https://localhost:8443/api", ""},
      {"http://LOCALHOST/api", ""},
      {"http://[::1]:8080/api", ""},
      {"http://[::ffff:127.0.0.1]/api", ""},
      {"http://[::2]/api", "http://p1:3128"},
      {"http://10.0.0.1/api", "http://p1:3128"},
      {"ws://api.example/", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    EXPECT_EQ(proxyFor(env, tc.url), tc.want);
  }
  // Each scheme has its own variable: an https request does not fall back to the http proxy.
  EXPECT_EQ(proxyFor(ProxyEnv{.httpProxy = "http://p1"}, "https://api.example/"), "");
  // The reverse holds too: an http request does not borrow the https proxy.
  EXPECT_EQ(proxyFor(ProxyEnv{.httpsProxy = "http://p2"}, "http://api.example/"), "");
}

TEST(ProxyFor, AProxyWithoutSchemeIsAnHTTPProxy) {
  // Blanks around the value are trimmed, and a value of nothing but blanks means no proxy. A known
  // scheme in capitals is recognized yet returned as spelled, and user information in the proxy is
  // kept.
  struct Case {
    std::string proxy, want;
  } cases[] = {
      {"proxy.corp:3128", "http://proxy.corp:3128"},
      {"10.0.0.5:3128", "http://10.0.0.5:3128"},
      {"  http://u:p@proxy.corp:3128  ", "http://u:p@proxy.corp:3128"},
      {"HTTPS://proxy.corp", "HTTPS://proxy.corp"},
      {"socks5://proxy.corp:1080", "socks5://proxy.corp:1080"},
      {"socks5h://proxy.corp:1080", "socks5h://proxy.corp:1080"},
      {"   ", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.proxy);
    EXPECT_EQ(proxyFor(ProxyEnv{.httpProxy = tc.proxy}, "http://api.example/"), tc.want);
  }
}

TEST(ProxyFor, NoProxyEntries) {
  struct Case {
    std::string noProxy, url;
    // True when the entry must keep the request away from the proxy.
    bool direct;
  } cases[] = {
      {"*", "https://api.example/", true},
      {" example.com , other.org", "https://example.com/", true},
      {"example.com", "https://api.example.com/", true},    // a name matches its subdomains
      {"example.com", "https://notexample.com/", false},
      {".example.com", "https://example.com/", false},      // a leading dot: subdomains only
      {".example.com", "https://a.b.example.com/", true},
      {"*.example.com", "https://example.com/", false},
      {"*.example.com", "https://a.example.com/", true},
      {"EXAMPLE.com", "https://Api.Example.COM/", true},    // names in any case
      {"example.com:8443", "https://example.com:8443/", true},
      {"example.com:8443", "https://example.com/", false},  // an entry's port must match
      {"example.com:443", "https://example.com/", true},    // the scheme's default port
      {"10.1.2.3", "http://10.1.2.3:9000/", true},
      {"10.1.2.3:80", "http://10.1.2.3/", true},
      {"10.1.2.3:80", "http://10.1.2.3:81/", false},
      {"10.0.0.0/8", "http://10.200.3.4/", true},
      {"10.0.0.0/8", "http://11.0.0.1/", false},
      {"10.0.0.0/8", "http://ten.example/", false},
      {"fd00::/8", "http://[fd12::1]:8080/", true},
      {"fd00::/8", "http://[fe12::1]/", false},
      {"[fd12::1]:8080", "http://[fd12::1]:8080/", true},
      {"fd12::1", "http://[FD12::1]/", true},
      {"fd12::1", "http://[fd12::2]/", false},
      {",,  ,", "http://api.example/", false},
      {"other.org", "http://api.example/", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.noProxy + " | " + tc.url);
    // Both schemes get the same proxy, so http and https rows can share one table and the entry
    // alone decides the result.
    const ProxyEnv env{.httpProxy = "http://p", .httpsProxy = "http://p", .noProxy = tc.noProxy};
    EXPECT_EQ(proxyFor(env, tc.url), tc.direct ? "" : "http://p");
  }
}

using ScopedEnv = zervtest::ScopedProxyEnv;

TEST(ProxyEnv, ReadsBothSpellingsUpperCaseFirst) {
  struct Case {
    const char* name;
    // The variables to set for the row, as name and value; a name may be present with an empty
    // value.
    std::vector<std::pair<std::string, std::string>> vars;
    // Given in the order httpProxy, httpsProxy, noProxy.
    ProxyEnv want;
  } cases[] = {
      {"upper case", {{"HTTP_PROXY", "a"}, {"HTTPS_PROXY", "b"}, {"NO_PROXY", "c"}}, {"a", "b", "c"}},
      {"lower case", {{"http_proxy", "a"}, {"https_proxy", "b"}, {"no_proxy", "c"}}, {"a", "b", "c"}},
      {"both: upper case wins", {{"HTTP_PROXY", "A"}, {"http_proxy", "a"}, {"NO_PROXY", "C"}, {"no_proxy", "c"}},
       {"A", "", "C"}},
      {"an empty upper case is unset", {{"HTTPS_PROXY", ""}, {"https_proxy", "b"}}, {"", "b", ""}},
      {"ALL_PROXY is not read", {{"ALL_PROXY", "x"}, {"all_proxy", "y"}}, {"", "", ""}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Must come before fromEnvironment and live until the checks are done. Rows expect "" for
    // settings they do not name, so values inherited by the test process would disturb them unless
    // this object hides them.
    ScopedEnv env(tc.vars);
    const ProxyEnv got = ProxyEnv::fromEnvironment();
    // Compared field by field, because ProxyEnv declares no equality operator; a failure then also
    // shows which setting is wrong.
    EXPECT_EQ(got.httpProxy, tc.want.httpProxy);
    EXPECT_EQ(got.httpsProxy, tc.want.httpsProxy);
    EXPECT_EQ(got.noProxy, tc.want.noProxy);
  }
}

}  // namespace
}  // namespace base::http
