/*
 * Checks which CA bundle file and certificate folder are picked on a simulated machine, so the
 * outcome does not depend on the host that runs the tests. Each table row describes a machine and
 * the expected pair of paths. The machine's sets and map answer the lookups passed to the function
 * under test, and the resulting Locations are compared as a whole. One test covers the fallback
 * lists, the other how environment values override them.
 */
#include "cli/pkg/base/trust.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace base::trust {
namespace {

// A pretend machine. A path exists only if it is spelled exactly so in files or dirs, and the two
// sets are independent, so a path can be a folder without being a file.
struct Host {
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  std::set<std::string> dirs;

  Locations discover() const {
    // The trust:: prefix is needed, since the member's own name hides the namespace function. The
    // lambdas hold this, which stays valid because they are used only during the call.
    return trust::discover(
        [this](const char* name) -> std::optional<std::string> {
          auto it = env.find(name);
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        [this](const std::string& p) { return files.contains(p); },
        [this](const std::string& p) { return dirs.contains(p); });
  }
};

TEST(TrustTest, FindsTheBundleOfEachDistribution) {
  // Host is filled in the order env, files, dirs. The fedora and alpine rows hold two bundle files
  // each, which pins down the order of preference and not just the lookup.
  const struct {
    const char* name;
    Host host;
    Locations want;
  } cases[] = {
      {"debian",
       {{}, {"/etc/ssl/certs/ca-certificates.crt"}, {"/etc/ssl/certs"}},
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}},
      {"fedora",
       {{},
        {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
        {"/etc/pki/tls/certs"}},
       {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/certs"}},
      {"rhel without the compatibility link",
       {{}, {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"}, {}},
       {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ""}},
      {"opensuse",
       {{}, {"/etc/ssl/ca-bundle.pem"}, {"/etc/ssl/certs", "/var/lib/ca-certificates/pem"}},
       {"/etc/ssl/ca-bundle.pem", "/etc/ssl/certs"}},
      {"alpine",
       {{}, {"/etc/ssl/cert.pem", "/etc/ssl/certs/ca-certificates.crt"}, {"/etc/ssl/certs"}},
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}},
      {"alpine with only cert.pem", {{}, {"/etc/ssl/cert.pem"}, {}}, {"/etc/ssl/cert.pem", ""}},
      {"nothing installed", {{}, {}, {}}, {"", ""}},
      {"a folder is not a bundle file",
       {{}, {}, {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}},
       {"", "/etc/ssl/certs"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.host.discover(), c.want) << c.name;
}

TEST(TrustTest, TheEnvironmentWinsAndEachVariableOnlyForItsOwnPart) {
  const Host debian{{}, {"/etc/ssl/certs/ca-certificates.crt"}, {"/etc/ssl/certs"}};
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    Locations want;
  } cases[] = {
      {"file only", {{"SSL_CERT_FILE", "/opt/ca.pem"}}, {"/opt/ca.pem", "/etc/ssl/certs"}},
      {"dir only", {{"SSL_CERT_DIR", "/opt/certs"}}, {"/etc/ssl/certs/ca-certificates.crt", "/opt/certs"}},
      {"both", {{"SSL_CERT_FILE", "/opt/ca.pem"}, {"SSL_CERT_DIR", "/a:/b"}}, {"/opt/ca.pem", "/a:/b"}},
      // Taken as written even when missing: the user asked for exactly that trust.
      {"missing file", {{"SSL_CERT_FILE", "/nowhere.pem"}}, {"/nowhere.pem", "/etc/ssl/certs"}},
      {"empty values count as unset",
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}},
  };
  for (const auto& c : cases) {
    Host h = debian;
    // Only the environment is replaced. The Debian files and folder stay in place, so a part
    // without a variable still has something to fall back on.
    h.env = c.env;
    EXPECT_EQ(h.discover(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace base::trust
