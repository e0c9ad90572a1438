// Runs every fuzz target over its committed corpus (fuzz/corpus/<target>/): the seeds and every
// reproducer of a fault found so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "fuzz/fuzz_target.hpp"

namespace zervfuzz {

std::map<std::string, Target>& targets() {
  static std::map<std::string, Target> all;
  return all;
}

bool registerTarget(const char* name, Target target) {
  targets().emplace(name, target);
  return true;
}

namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, EveryTargetOverItsCorpus) {
  const fs::path root = ZERV_FUZZ_CORPUS_DIR;
  ASSERT_FALSE(targets().empty());
  for (const auto& [name, target] : targets()) {
    const fs::path dir = root / name;
    EXPECT_TRUE(fs::is_directory(dir)) << "no corpus for " << name << " in " << dir;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty()) << name;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      // An invariant that breaks aborts the test with the file named here.
      std::fprintf(stderr, "%s: %s\n", name.c_str(), file.filename().c_str());
      target(ss.str());
    }
  }
}

// A corpus folder whose target was renamed or dropped would silently stop being replayed.
TEST(FuzzCorpus, EveryCorpusHasItsTarget) {
  for (const auto& e : fs::directory_iterator(fs::path(ZERV_FUZZ_CORPUS_DIR))) {
    if (!e.is_directory()) continue;
    EXPECT_TRUE(targets().count(e.path().filename().string())) << "no fuzz target for corpus " << e.path();
  }
}

}  // namespace
}  // namespace zervfuzz
