#include "cli/pkg/zerv/lookup.hpp"

#include "cli/pkg/zerv/lookup_test_rows.hpp"

namespace zerv {
namespace {

struct Item {
  std::string ID, Name, Alias;
};

std::vector<Item> itemsOf(const std::vector<lookuptest::Record>& records) {
  std::vector<Item> items;
  for (const auto& r : records) items.push_back(Item{r.id, r.name, ""});
  return items;
}

lookuptest::Outcome outcome(const NameMatch<Item>& m, std::string_view ref) {
  if (m.found != nullptr) return {m.found->ID, {}};
  if (m.ambiguous()) {
    return {"", base::newError(ambiguousReference("item", "items", ref, m, nameAndIDs(m.several), "use the ID"))};
  }
  return {"", notFound("item", std::string(ref))};
}

TEST(Lookup, SharedRows) {
  lookuptest::checkRows(lookuptest::sharedRows(), [](const auto& records, const std::string& ref) {
    const auto items = itemsOf(records);
    return outcome(matchIDOrName(items, ref), ref);
  });
  // Exactly only: what matches only without regard to case names nothing.
  lookuptest::checkRows(
      lookuptest::sharedRows(),
      [](const auto& records, const std::string& ref) {
        const auto items = itemsOf(records);
        return outcome(Lookup<Item>().exact({&Item::ID}).exact({&Item::Name}).in(items, ref), ref);
      },
      {.folds = false});
}

TEST(Lookup, StepsDecideInOrderAndNeverGuess) {
  const std::vector<Item> items = {{"1", "Ops", ""}, {"2", "ops", "x"}, {"3", "Dev", "x"}, {"4", "dev", ""}};
  const auto lookup = Lookup<Item>().exact({&Item::ID}).exact({&Item::Alias, &Item::Name}).folded({&Item::Name});
  // Several records at an exact step are reported like several at a folded one, and no later step is
  // tried.
  auto m = lookup.in(items, "x");
  EXPECT_EQ(m.found, nullptr);
  ASSERT_EQ(m.several.size(), 2u);
  EXPECT_FALSE(m.folded);
  EXPECT_EQ(ambiguousReference("item", "items", "x", m, nameAndIDs(m.several), "use the ID"),
            R"(item "x" is ambiguous: it matches several items (ops (2), Dev (3)); use the ID)");
  m = lookup.in(items, "DEV");
  ASSERT_EQ(m.several.size(), 2u);
  EXPECT_TRUE(m.folded);
  EXPECT_EQ(ambiguousReference("item", "items", "DEV", m, nameAndIDs(m.several), "use the ID"),
            R"(item "DEV" is ambiguous: it matches several items without regard to case (Dev (3), dev (4)); use the ID)");
  // Keys of one step count alike: a name equal to the reference ties with an alias.
  EXPECT_EQ(lookup.in(items, "dev").found, &items[3]);
  // An empty key or reference matches nothing.
  EXPECT_EQ(lookup.in(items, "").found, nullptr);
  EXPECT_FALSE(lookup.in(items, "").ambiguous());
}

}  // namespace
}  // namespace zerv
