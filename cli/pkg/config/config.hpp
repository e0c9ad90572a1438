// The command-line tool's configuration file: named contexts (an API URL with a token) and which one
// is current, kept as YAML at $ZERV_CONFIG or <user config dir>/zerv/config.yaml.
//
// The provider only reads it (Load, then Resolve); the changing operations serve the command-line tool
// and change memory only until Save.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/time.hpp"

namespace config {

// One named connection.
struct Context {
  std::string APIURL{};                       // api_url, always written
  std::string Token{};                        // token; left out when empty
  std::string TokenID{};                      // token_id: the API token a log-in created
  std::optional<base::Time> TokenExpiresAt{}; // token_expires_at (YAML timestamp)
  std::string User{};                         // user

  // True when the context has an expiry time and `now` is not before it (expiring now counts).
  bool TokenExpired(const base::Time& now) const;
  // True when `apiURL` is this context's own server: the same text, or the same URL once both are
  // normalised as the API client normalises them. The context's token is sent nowhere else.
  bool Serves(std::string_view apiURL) const;
};

// The outcome of File::Resolve.
struct Resolved {
  std::string Name;     // the chosen context name, possibly empty
  std::string APIURL;
  std::string Token;
  bool FromEnv = false;  // ZERV_API_URL or ZERV_TOKEN supplied a value
  std::optional<config::Context> Context;  // the stored context that was found

  // The stored context whose saved log-in token is the one in use: only when a context was found,
  // it has a token ID, and neither the token nor the URL was replaced with a different value.
  const config::Context* LoginToken() const;
};

// The whole file.
class File {
 public:
  std::string CurrentContext;                       // current_context
  std::map<std::string, config::Context> Contexts;  // contexts (sorted by name)
  bool UpdateCheck = false;                         // update_check, kept for the command-line tool

  // Where the file was read from and will be written to.
  const std::string& FilePath() const { return path_; }
  // The context names in byte order.
  std::vector<std::string> Names() const;

  // Stores the context under the name (replacing one) and makes it current.
  void Set(const std::string& name, config::Context ctx);
  // Deletes a context; when it was current, the first remaining name (sorted) becomes current.
  // Fails with `context "x" does not exist`.
  base::Error Remove(const std::string& name);
  // Makes an existing context current; fails with `context "x" does not exist (known: a, b)`.
  base::Error Use(const std::string& name);
  // Picks the connection: the given name, else $ZERV_CONTEXT, else current_context; then
  // $ZERV_API_URL and $ZERV_TOKEN replace what the context gave. A $ZERV_API_URL that the context does
  // not serve leaves the context's token behind: the token is then $ZERV_TOKEN's or none.
  base::Result<Resolved> Resolve(std::string_view name) const;
  // Writes the file atomically: a fresh temporary file (mode 0600, created exclusively in the target
  // directory), then a rename over the old file. Creates missing directories with mode 0700.
  base::Error Save();

 private:
  std::string path_;
  friend base::Result<File> LoadFrom(std::string path);
};

// $ZERV_CONFIG when set, else <user config dir>/zerv/config.yaml.
base::Result<std::string> Path();
// Path, then LoadFrom.
base::Result<File> Load();
// Reads the file at path; a missing file gives an empty File (with that path) and no error.
base::Result<File> LoadFrom(std::string path);

}  // namespace config
