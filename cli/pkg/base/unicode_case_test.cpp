// The compiled case tables against the Unicode Character Database they were generated from: every code
// point, so that the build's table compression can lose or invent no mapping.
#include "cli/pkg/base/unicode_case.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace base::unicode {
namespace {

// Splits at ';' and trims spaces. Empty fields in the middle are kept so that positions hold, but
// nothing is added for an empty field after the last ';'.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string f;
  std::istringstream in(line);
  while (std::getline(in, f, ';')) {
    auto b = f.find_first_not_of(' ');
    auto e = f.find_last_not_of(' ');
    out.push_back(b == std::string::npos ? "" : f.substr(b, e - b + 1));
  }
  return out;
}

char32_t hex(const std::string& s) { return static_cast<char32_t>(std::stoul(s, nullptr, 16)); }

TEST(UnicodeCase, TablesHoldEveryMappingOfTheDatabase) {
  const std::string dir = ZERV_UNICODE_DATA_DIR;
  std::unordered_map<char32_t, char32_t> upper, lower, fold;
  std::ifstream data(dir + "/UnicodeData.txt");
  ASSERT_TRUE(data) << dir;
  for (std::string line; std::getline(data, line);) {
    auto f = fields(line);
    // UnicodeData.txt has 15 fields, yet a line with an empty last one splits into 14. That is
    // still enough for index 13, the lower case mapping.
    if (f.size() < 14) continue;
    if (!f[12].empty()) upper[hex(f[0])] = hex(f[12]);
    if (!f[13].empty()) lower[hex(f[0])] = hex(f[13]);
  }
  std::ifstream folding(dir + "/CaseFolding.txt");
  ASSERT_TRUE(folding) << dir;
  std::string version;
  for (std::string line; std::getline(folding, line);) {
    // The prefix is 14 characters long, so "# CaseFolding-15.0.0.txt" gives "15.0.0".
    if (line.rfind("# CaseFolding-", 0) == 0) version = line.substr(14, line.find(".txt") - 14);
    if (line.empty() || line[0] == '#') continue;
    auto f = fields(line);
    // Statuses F (several characters) and T (Turkic) are left out, as they are not part of simple
    // folding.
    if (f.size() >= 3 && (f[1] == "C" || f[1] == "S")) fold[hex(f[0])] = hex(f[2]);
  }
  // Without these floors, a database that parsed to nearly nothing would agree with equally empty
  // tables.
  ASSERT_GT(upper.size(), 1000u);
  ASSERT_GT(fold.size(), 1000u);
  EXPECT_EQ(caseVersion(), version);

  auto want = [](const std::unordered_map<char32_t, char32_t>& m, char32_t r) {
    auto it = m.find(r);
    return it == m.end() ? r : it->second;
  };
  // Stops after ten mismatches, so that a broken table does not flood the log with failures.
  int wrong = 0;
  for (char32_t r = 0; r <= 0x10FFFF && wrong < 10; ++r) {
    if (toUpper(r) != want(upper, r) || toLower(r) != want(lower, r) || foldCase(r) != want(fold, r)) {
      ++wrong;
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(r) << ": upper "
                    << static_cast<unsigned>(toUpper(r)) << ", lower " << static_cast<unsigned>(toLower(r))
                    << ", folding " << static_cast<unsigned>(foldCase(r));
    }
  }
}

}  // namespace
}  // namespace base::unicode
