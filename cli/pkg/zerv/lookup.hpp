// Text rules shared by the lookups of the API areas: white-space trimming, Unicode case folding and
// case mapping, as users type references in any case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zerv {

// Removes Unicode white space at both ends.
std::string trimSpace(std::string_view s);
// Whether two UTF-8 texts are equal under Unicode simple case folding.
bool equalFold(std::string_view a, std::string_view b);
// Unicode upper and lower case of a UTF-8 text (invalid bytes are kept as they are).
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
// The texts joined by `sep`.
std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep);

// What a reference (already trimmed) names in a list of records with an `ID` and a `Name`, by the rule
// every lookup by ID or name shares: the first record whose ID equals it, else the first whose name
// equals it exactly, else the only one whose name equals it without regard to case. A reference never
// resolves to another record than the one it names, and no record is guessed among several.
template <class T>
struct NameMatch {
  const T* found = nullptr;      // the record named, or nullptr
  std::vector<const T*> folded;  // when several names equal the reference without regard to case (and
                                 // none exactly): those records, in list order; found is then nullptr
};

template <class T>
NameMatch<T> matchIDOrName(const std::vector<T>& list, std::string_view ref) {
  NameMatch<T> m;
  for (const auto& r : list) {
    if (r.ID == ref) {
      m.found = &r;
      return m;
    }
  }
  for (const auto& r : list) {
    if (r.Name == ref) {
      m.found = &r;
      return m;
    }
  }
  for (const auto& r : list) {
    if (equalFold(r.Name, ref)) m.folded.push_back(&r);
  }
  if (m.folded.size() == 1) {
    m.found = m.folded.front();
    m.folded.clear();
  }
  return m;
}

// The candidates of an ambiguous reference as "name (ID)", joined by ", ".
template <class T>
std::string nameAndIDs(const std::vector<const T*>& candidates) {
  std::vector<std::string> parts;
  parts.reserve(candidates.size());
  for (const T* r : candidates) parts.push_back(r->Name + " (" + r->ID + ")");
  return joinStrings(parts, ", ");
}

}  // namespace zerv
