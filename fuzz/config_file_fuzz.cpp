// The command-line tool's configuration file: any file loads or fails cleanly; a loaded file that saves
// loads again as the same contexts.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/pkg/config/config.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

// One scratch folder per process, removed when the process exits.
struct Scratch {
  std::string dir = (std::filesystem::temp_directory_path() / "zerv-fuzz-config-XXXXXX").string();
  std::string file;
  Scratch() {
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    file = dir + "/config.yaml";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::string& scratchFile() {
  static const Scratch scratch;
  return scratch.file;
}

bool sameContext(const config::Context& a, const config::Context& b) {
  return a.APIURL == b.APIURL && a.Token == b.Token && a.TokenID == b.TokenID && a.User == b.User &&
         a.TokenExpiresAt == b.TokenExpiresAt;
}

}  // namespace

ZERV_FUZZ_TARGET(config_file) {
  const std::string& path = scratchFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  auto f = config::LoadFrom(path);
  if (!f) return;
  if (f->Save()) return;  // refused: nothing written that would read back differently
  auto again = config::LoadFrom(path);
  ZERV_FUZZ_CHECK(again, "a saved file does not load: " + again.error().message());
  ZERV_FUZZ_CHECK(again->CurrentContext == f->CurrentContext, "current_context changed");
  ZERV_FUZZ_CHECK(again->UpdateCheck == f->UpdateCheck, "update_check changed");
  ZERV_FUZZ_CHECK(again->Contexts.size() == f->Contexts.size(), "the number of contexts changed");
  for (const auto& [name, c] : f->Contexts) {
    auto it = again->Contexts.find(name);
    ZERV_FUZZ_CHECK(it != again->Contexts.end() && sameContext(it->second, c), "context changed: " + name);
  }
}
