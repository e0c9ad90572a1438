// The rows every lookup by reference shares, for the table of each lookup family: records given by an
// ID and a name, a reference, and what the reference must resolve to. A family maps the two onto its own
// keys (a role's key and name, a member's ID and e-mail address, ...) and adds rows of its own keys.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv::lookuptest {

struct Record {
  std::string id, name;
};

struct Row {
  std::string what;
  std::vector<Record> records;
  std::string ref;
  std::string want;                  // the ID of the record named; "" when none is
  std::vector<std::string> several;  // the IDs an ambiguous reference reports; none for a record found or
                                     // a reference that names nothing
  bool foldedOnly = false;           // the reference names something only without regard to case
};

inline std::vector<Row> sharedRows() {
  return {
      {"exact after folded", {{"i1", "Ops"}, {"i2", "ops"}}, "ops", "i2", {}, false},
      {"exact before folded", {{"i1", "ops"}, {"i2", "Ops"}}, "ops", "i1", {}, false},
      {"one folded", {{"i1", "Ops"}, {"i2", "Dev"}}, "OPS", "i1", {}, true},
      {"several folded", {{"i1", "Ops"}, {"i2", "Dev"}, {"i3", "OPS"}}, "ops", "", {"i1", "i3"}, true},
      {"ID before name", {{"i1", "i2"}, {"i2", "Dev"}}, "i2", "i2", {}, false},
      {"none", {{"i1", "Ops"}, {"i2", "Dev"}}, "Test", "", {}, false},
  };
}

// What a family's lookup gave: the ID of the record found, or the error.
struct Outcome {
  std::string id;
  base::Error err;
};

template <class T, class ID>
Outcome outcomeOf(const base::Result<T>& r, ID id) {
  if (r) return Outcome{std::string(std::invoke(id, *r)), {}};
  return Outcome{"", r.error()};
}

// How a family's lookup differs from the common one.
struct Family {
  bool folds = true;            // false: it compares exactly only, so the rows that match only without
                                // regard to case name nothing
  bool namesCandidates = true;  // false: its error for several records gives their number only
};

// Whether the error says that nothing was found: a NotFoundError, or an API error of status 404.
inline bool notFoundError(const base::Error& err) { return base::as<NotFoundError>(err) != nullptr || IsNotFound(err); }

// Runs the rows through a family's lookup.
inline void checkRows(const std::vector<Row>& rows,
                      const std::function<Outcome(const std::vector<Record>&, const std::string&)>& lookup,
                      Family family = {}) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what + ": " + row.ref);
    const bool none = !family.folds && row.foldedOnly;
    const Outcome got = lookup(row.records, row.ref);
    if (!row.want.empty() && !none) {
      EXPECT_FALSE(got.err) << got.err.message();
      EXPECT_EQ(got.id, row.want);
    } else if (!row.several.empty() && !none) {
      ASSERT_TRUE(got.err) << "found " << got.id;
      EXPECT_FALSE(notFoundError(got.err)) << got.err.message();
      if (!family.namesCandidates) continue;
      for (const auto& id : row.several) {
        EXPECT_NE(got.err.message().find("(" + id + ")"), std::string::npos) << got.err.message();
      }
    } else {
      ASSERT_TRUE(got.err) << "found " << got.id;
      EXPECT_TRUE(notFoundError(got.err)) << got.err.message();
    }
  }
}

}  // namespace zerv::lookuptest
