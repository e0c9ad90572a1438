#include "cli/pkg/base/tls_setup.hpp"

#include <gtest/gtest.h>

#include "testing/fake_server.hpp"

namespace base::http {
namespace {

using zervtest::FakeServer;
using zervtest::Reply;

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One GET through a fresh handle set up by applyTLS.
CURLcode fetch(const std::string& url, const trust::Locations& system, const std::string& extra) {
  CURL* h = curl_easy_init();
  applyTLS(h, system, extra);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  return rc;
}

// The extra bundle adds to the system's trust and never replaces it; without either, a self-signed
// server is refused.
TEST(ApplyTLSTest, TheExtraBundleAddsToTheSystemTrust) {
  auto systemServer = FakeServer::tls();
  auto extraServer = FakeServer::tls();
  systemServer->on("GET", "/", Reply::json(200, "{}"));
  extraServer->on("GET", "/", Reply::json(200, "{}"));
  const trust::Locations sys{systemServer->caFile(), ""};
  const std::string a = systemServer->url() + "/";
  const std::string b = extraServer->url() + "/";

  const struct {
    const char* name;
    trust::Locations system;
    std::string extra;
    bool trustsA, trustsB;
  } cases[] = {
      {"system and extra", sys, extraServer->caFile(), true, true},
      {"system only", sys, "", true, false},
      {"extra only", {}, extraServer->caFile(), false, true},
      {"neither", {}, "", false, false},
      // Without a file the folder of hashed certificates is still consulted (and here holds none).
      {"empty folder", {"", "/nonexistent-cert-dir"}, "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetch(a, c.system, c.extra) == CURLE_OK, c.trustsA) << c.name;
    EXPECT_EQ(fetch(b, c.system, c.extra) == CURLE_OK, c.trustsB) << c.name;
  }
}

TEST(ApplyTLSTest, AnUnreadableExtraBundleFailsTheConnection) {
  auto server = FakeServer::tls();
  server->on("GET", "/", Reply::json(200, "{}"));
  const CURLcode rc = fetch(server->url() + "/", {server->caFile(), ""}, "/nonexistent/extra.pem");
  EXPECT_NE(rc, CURLE_OK);
  EXPECT_TRUE(server->requests().empty());
}

// One handle set up again with other trust, on a new connection, trusts what it was given last, not
// what an earlier connection of the same handle was given. (TLS sessions are not resumed here: a
// resumed session is not verified again, which is why a handle keeps to one set of trust.)
TEST(ApplyTLSTest, AHandleSetUpAgainTakesTheNewTrust) {
  auto server = FakeServer::tls();
  server->on("GET", "/", Reply::json(200, "{}"));
  const std::string url = server->url() + "/";
  CURL* h = curl_easy_init();
  auto perform = [&](const trust::Locations& system) {
    curl_easy_reset(h);
    applyTLS(h, system, "");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    return curl_easy_perform(h);
  };
  EXPECT_EQ(perform({server->caFile(), ""}), CURLE_OK);
  EXPECT_NE(perform({}), CURLE_OK);
  EXPECT_EQ(perform({server->caFile(), ""}), CURLE_OK);
  curl_easy_cleanup(h);
}

}  // namespace
}  // namespace base::http
