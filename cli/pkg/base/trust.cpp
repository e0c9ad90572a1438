#include "cli/pkg/base/trust.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace base::trust {
namespace {

// In order of preference; a distribution may have several (Alpine has the first and the last).
constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Arch, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7 and later
    "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/ssl/cert.pem",                                  // Alpine, and the BSD-style layout
};

constexpr const char* kCertDirs[] = {
    "/etc/ssl/certs",                // Debian, Ubuntu, Alpine, openSUSE, SLES
    "/etc/pki/tls/certs",            // Fedora, RHEL
    "/var/lib/ca-certificates/pem",  // openSUSE (what /etc/ssl/certs points to)
};

std::string fromEnv(const EnvLookup& env, const char* name) {
  if (!env) return {};
  auto v = env(name);
  return v ? *v : std::string();
}

}  // namespace

Locations discover(const EnvLookup& env, const PathCheck& isFile, const PathCheck& isDir) {
  Locations out;
  out.file = fromEnv(env, "SSL_CERT_FILE");
  out.dir = fromEnv(env, "SSL_CERT_DIR");
  if (out.file.empty()) {
    for (const char* f : kBundleFiles) {
      if (isFile(f)) {
        out.file = f;
        break;
      }
    }
  }
  if (out.dir.empty()) {
    for (const char* d : kCertDirs) {
      if (isDir(d)) {
        out.dir = d;
        break;
      }
    }
  }
  return out;
}

const Locations& system() {
  static const Locations found = discover(
      [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      },
      [](const std::string& p) {
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec);
      },
      [](const std::string& p) {
        std::error_code ec;
        return std::filesystem::is_directory(p, ec);
      });
  return found;
}

}  // namespace base::trust
