// Text rules shared by the lookups of the API areas: white-space trimming, Unicode case folding and
// case mapping, as users type references in any case.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/text.hpp"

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

// A lookup by reference: the steps a reference (already trimmed) is tried against, in order. A record
// matches a step when one of the step's keys equals the reference, exactly (`exact`) or without regard
// to case (`folded`); an empty key matches nothing. The first step that some record matches decides:
// one record is the one named; several are reported and none is guessed. Every lookup of the package
// builds on it, so one rule holds for all: the ID, then the exact name (and the family's other exact
// keys), then the one name equal without regard to case. A reference never resolves to another record
// than the one it names because of where the records stand in the list.
template <class T>
struct NameMatch {
  const T* found = nullptr;       // the record named, or nullptr
  std::vector<const T*> several;  // when several records match the deciding step: those, in list order;
                                  // found is then nullptr
  bool folded = false;            // whether that step compares without regard to case
  bool ambiguous() const { return !several.empty(); }
};

template <class T>
class Lookup {
 public:
  using Key = std::function<std::string_view(const T&)>;

  Lookup& exact(std::initializer_list<Key> keys) { return step(keys, false); }
  Lookup& folded(std::initializer_list<Key> keys) { return step(keys, true); }

  NameMatch<T> in(const std::vector<T>& list, std::string_view ref) const {
    NameMatch<T> m;
    if (ref.empty()) return m;
    for (const auto& s : steps_) {
      std::vector<const T*> hits;
      for (const auto& r : list) {
        for (const auto& key : s.keys) {
          std::string_view k = key(r);
          if (!k.empty() && (s.folded ? equalFold(k, ref) : k == ref)) {
            hits.push_back(&r);
            break;
          }
        }
      }
      if (hits.empty()) continue;
      if (hits.size() == 1) {
        m.found = hits.front();
      } else {
        m.several = std::move(hits);
        m.folded = s.folded;
      }
      return m;
    }
    return m;
  }

 private:
  struct Step {
    std::vector<Key> keys;
    bool folded = false;
  };
  Lookup& step(std::initializer_list<Key> keys, bool folded) {
    steps_.push_back(Step{std::vector<Key>(keys), folded});
    return *this;
  }
  std::vector<Step> steps_;
};

// The rule of records with an `ID` and a `Name`: the ID, then the exact name, then the one name equal
// without regard to case.
template <class T>
NameMatch<T> matchIDOrName(const std::vector<T>& list, std::string_view ref) {
  return Lookup<T>().exact({&T::ID}).exact({&T::Name}).folded({&T::Name}).in(list, ref);
}

// The candidates of an ambiguous reference as "label (id)", joined by ", ".
template <class T, class Label, class ID>
std::string candidatesOf(const std::vector<const T*>& candidates, Label label, ID id) {
  std::vector<std::string> parts;
  parts.reserve(candidates.size());
  for (const T* r : candidates) parts.push_back(std::string(std::invoke(label, *r)) + " (" + std::string(std::invoke(id, *r)) + ")");
  return joinStrings(parts, ", ");
}

// The candidates of an ambiguous reference as "name (ID)", joined by ", ".
template <class T>
std::string nameAndIDs(const std::vector<const T*>& candidates) {
  return candidatesOf(candidates, [](const T& r) -> std::string_view { return r.Name; },
                      [](const T& r) -> std::string_view { return r.ID; });
}

// The message of a reference that names several records: `what` "ref" is ambiguous: it matches several
// `plural` [without regard to case] (candidates); `how`.
template <class T>
std::string ambiguousReference(std::string_view what, std::string_view plural, std::string_view ref,
                               const NameMatch<T>& m, std::string_view candidates, std::string_view how) {
  return std::string(what) + " " + base::quote(ref) + " is ambiguous: it matches several " + std::string(plural) +
         (m.folded ? " without regard to case" : "") + " (" + std::string(candidates) + "); " + std::string(how);
}

}  // namespace zerv
