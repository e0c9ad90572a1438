// Where the system keeps its trusted CA certificates. The executable runs on any Linux distribution,
// so the places are looked up at run time rather than fixed when it is built.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace base::trust {

// A CA bundle file (PEM) and a folder of hashed certificates; either may be empty (none found).
struct Locations {
  std::string file;
  std::string dir;
  bool operator==(const Locations&) const = default;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
using PathCheck = std::function<bool(const std::string& path)>;

// SSL_CERT_FILE and SSL_CERT_DIR when set (not empty) are taken as they stand (the folder may be a
// list separated by ':'); otherwise the first bundle file and the first folder that exist among the
// usual ones of Debian/Ubuntu, Fedora/RHEL/CentOS, openSUSE/SLES and Alpine.
Locations discover(const EnvLookup& env, const PathCheck& isFile, const PathCheck& isDir);

// discover() on this process's environment and file system, worked out once.
const Locations& system();

}  // namespace base::trust
