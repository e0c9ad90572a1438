/*
 * Implements the checks that a schema attaches to attributes and to whole configurations. The
 * factories at the end return shared pointers to const-callable validators whose classes stay
 * private to the unnamed namespace. validator::run passes one value through a list of them and
 * gathers their diagnostics, and the element validator calls run again for each element or key, so
 * validators nest. Value validators return without a finding when the value is not known. The
 * configuration validator instead looks up several root attributes in the raw configuration and
 * judges which of them are set together.
 */
#include "internal/framework/validator.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/base/unicode_case.hpp"

namespace framework {
namespace validator {

// Each validator gets a fresh Response, and its findings are appended in list order. An error does
// not stop the loop, so one value can yield a diagnostic from several validators. The sensitive
// flag travels in the request, and the validators use it to decide how the value may be shown in a
// message.
void run(const std::vector<Ptr>& validators, const Path& path, const Value& configValue, const Config& config,
         Diagnostics& diags, bool sensitive) {
  for (const auto& v : validators) {
    Response resp;
    v->validateValue(Request{path, configValue, config, sensitive}, resp);
    diags.append(resp.diagnostics);
  }
}

// The text in got goes into the message as it stands. A caller that reports an attribute's value
// must therefore pass it through shownValue first, while a mere length or count can go in
// directly. The two functions below differ from this one only in their summary.
void addInvalidValue(Diagnostics& diags, const Path& path, const std::string& description, const std::string& got) {
  diags.addAttributeError(path, "Invalid Attribute Value",
                          fmt::format("Attribute {} {}, got: {}", pathString(path), description, got));
}
void addInvalidLength(Diagnostics& diags, const Path& path, const std::string& description, const std::string& got) {
  diags.addAttributeError(path, "Invalid Attribute Value Length",
                          fmt::format("Attribute {} {}, got: {}", pathString(path), description, got));
}
void addInvalidMatch(Diagnostics& diags, const Path& path, const std::string& description, const std::string& got) {
  diags.addAttributeError(path, "Invalid Attribute Value Match",
                          fmt::format("Attribute {} {}, got: {}", pathString(path), description, got));
}

}  // namespace validator

namespace {

using validator::Ptr;

// Go's %s of a slice of framework strings: ["a" "b"].
std::string quotedList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(' ');
    out += base::quote(values[i]);
  }
  return out + "]";
}

// ----------------------------------------------------------------------------------- strings

class StringSetValidator final : public validator::String {
 public:
  // One class serves four factories: none turns the allowed list into a forbidden one, and
  // foldCase compares by Unicode case folding instead of byte equality. The description is the
  // same with and without folding.
  StringSetValidator(std::vector<std::string> values, bool none, bool foldCase)
      : values_(std::move(values)), none_(none), fold_(foldCase) {}
  std::string description() const override {
    return fmt::format("value must be {} of: {}", none_ ? "none" : "one", quotedList(values_));
  }
  void validate(const validator::StringRequest& req, validator::Response& resp) const override {
    if (!req.configValue.isKnown()) return;
    const std::string& v = req.configValue.valueString();
    bool found = false;
    for (const auto& x : values_) found = found || (fold_ ? base::unicode::equalFold(x, v) : x == v);
    // Covers both directions in one test. For OneOf, none_ is false and a value that was not found
    // fails (false == false); for NoneOf, a value that was found fails (true == true). With an
    // empty list OneOf therefore refuses every known value and NoneOf accepts every one.
    if (found == none_)
      validator::addInvalidMatch(resp.diagnostics, req.path, description(),
                                 validator::shownValue(req.sensitive, req.configValue.toString()));
  }

 private:
  std::vector<std::string> values_;
  bool none_;
  bool fold_;
};

// A negative bound means that this side is open; the one-sided factories pass -1 for it. At least
// one bound should be zero or more, since the last description branch takes max_ as given.
class LengthValidator final : public validator::String {
 public:
  LengthValidator(std::int64_t min, std::int64_t max) : min_(min), max_(max) {}
  std::string description() const override {
    if (min_ >= 0 && max_ >= 0) return fmt::format("string length must be between {} and {}", min_, max_);
    if (min_ >= 0) return fmt::format("string length must be at least {}", min_);
    return fmt::format("string length must be at most {}", max_);
  }
  void validate(const validator::StringRequest& req, validator::Response& resp) const override {
    if (!req.configValue.isKnown()) return;
    // Counts bytes, not characters: "é" in UTF-8 has length 2, so LengthAtMost(1) refuses it and
    // reports "got: 2".
    auto n = static_cast<std::int64_t>(req.configValue.valueString().size());
    if ((min_ >= 0 && n < min_) || (max_ >= 0 && n > max_))
      validator::addInvalidLength(resp.diagnostics, req.path, description(), std::to_string(n));
  }

 private:
  std::int64_t min_, max_;
};

// The pattern is compiled at its first use: a schema names many patterns, and building the schema
// (every start of the plugin serves it) should not compile those that no configuration reaches.
class RegexValidator final : public validator::String {
 public:
  // A message that is not empty replaces the default description entirely, so users then see that
  // text and not the pattern.
  RegexValidator(std::string pattern, std::string message) : pattern_(std::move(pattern)), message_(std::move(message)) {}
  std::string description() const override {
    if (!message_.empty()) return message_;
    return fmt::format("value must match regular expression '{}'", pattern_);
  }
  void validate(const validator::StringRequest& req, validator::Response& resp) const override {
    if (!req.configValue.isKnown()) return;
    const RE2& re = compiled();
    // RE2 does not throw on a bad pattern but keeps the error in the object, so ok() has to be
    // asked before matching. Because compilation is lazy, a faulty pattern shows up only when a
    // known value reaches it, as an error on that attribute.
    if (!re.ok()) {
      resp.diagnostics.addAttributeError(
          req.path, "Invalid Validator",
          fmt::format("The regular expression '{}' of this attribute does not compile: {}. This is always a problem "
                      "with the provider and should be reported to the provider developer.",
                      pattern_, re.error()));
      return;
    }
    const std::string& v = req.configValue.valueString();
    // PartialMatch looks for the pattern anywhere in the value: "a+" accepts "xaay". A pattern
    // meant to cover the whole string has to bring its own ^ and $.
    if (!RE2::PartialMatch(v, re))
      validator::addInvalidMatch(resp.diagnostics, req.path, description(), validator::shownValue(req.sensitive, v));
  }

 private:
  // Safe from concurrent calls: Terraform validates several configurations at once.
  const RE2& compiled() const {
    // The first caller compiles while concurrent ones wait; afterwards re_ is only read, so the
    // returned reference stays valid as long as the validator. RE2::Quiet keeps a failed compile
    // out of the log, since validate reports it as a diagnostic.
    std::call_once(once_, [this] { re_ = std::make_unique<RE2>(pattern_, RE2::Quiet); });
    return *re_;
  }

  std::string pattern_;
  std::string message_;
  // Mutable because validate is const and still has to fill the cache. The once_flag also makes
  // the class impossible to copy, which suits creation through make_shared.
  mutable std::once_flag once_;
  mutable std::unique_ptr<RE2> re_;
};

// ----------------------------------------------------------------------------------- numbers

class Int64RangeValidator final : public validator::Int64 {
 public:
  // The bounds are optional, not marked by -1 as for lengths, because negative limits are
  // meaningful here, as in Between(-5, 5). One of the two must be set: description dereferences
  // max_ when min_ is absent, and the factories keep to that.
  Int64RangeValidator(std::optional<std::int64_t> min, std::optional<std::int64_t> max) : min_(min), max_(max) {}
  std::string description() const override {
    if (min_ && max_) return fmt::format("value must be between {} and {}", *min_, *max_);
    if (min_) return fmt::format("value must be at least {}", *min_);
    return fmt::format("value must be at most {}", *max_);
  }
  void validate(const validator::Int64Request& req, validator::Response& resp) const override {
    if (!req.configValue.isKnown()) return;
    std::int64_t n = req.configValue.valueInt64();
    // Both limits are inclusive, so with Between(1, 10) the values 1 and 10 pass, while 0 and 11
    // fail.
    if ((min_ && n < *min_) || (max_ && n > *max_))
      validator::addInvalidValue(resp.diagnostics, req.path, description(),
                                 validator::shownValue(req.sensitive, std::to_string(n)));
  }

 private:
  std::optional<std::int64_t> min_, max_;
};

// Accepts a number only if it is in the list, so an empty list refuses every known value.
class Int64OneOfValidator final : public validator::Int64 {
 public:
  explicit Int64OneOfValidator(std::vector<std::int64_t> values) : values_(std::move(values)) {}
  std::string description() const override {
    std::string list = "[";
    // Separates by a space and not by a comma, like quotedList: the values 1 and 2 read "[1 2]".
    for (std::size_t i = 0; i < values_.size(); ++i) list += (i ? " " : "") + std::to_string(values_[i]);
    return "value must be one of: " + list + "]";
  }
  void validate(const validator::Int64Request& req, validator::Response& resp) const override {
    if (!req.configValue.isKnown()) return;
    std::int64_t n = req.configValue.valueInt64();
    if (std::find(values_.begin(), values_.end(), n) == values_.end())
      validator::addInvalidMatch(resp.diagnostics, req.path, description(),
                                 validator::shownValue(req.sensitive, std::to_string(n)));
  }

 private:
  std::vector<std::int64_t> values_;
};

// The floating-point counterpart of the integer range, with the same rules: inclusive limits, and
// at least one of them set.
class Float64RangeValidator final : public validator::Float64 {
 public:
  Float64RangeValidator(std::optional<double> min, std::optional<double> max) : min_(min), max_(max) {}
  std::string description() const override {
    // The f format prints six decimals, so a limit of 0.5 reads 0.500000. Only the text is
    // rounded; the comparison in validate uses the full double.
    if (min_ && max_) return fmt::format("value must be between {:f} and {:f}", *min_, *max_);
    if (min_) return fmt::format("value must be at least {:f}", *min_);
    return fmt::format("value must be at most {:f}", *max_);
  }
  void validate(const validator::Float64Request& req, validator::Response& resp) const override {
    if (!req.configValue.isKnown()) return;
    double n = req.configValue.valueFloat64();
    if ((min_ && n < *min_) || (max_ && n > *max_))
      validator::addInvalidValue(resp.diagnostics, req.path, description(),
                                 validator::shownValue(req.sensitive, fmt::format("{:f}", n)));
  }

 private:
  std::optional<double> min_, max_;
};

// ----------------------------------------------------------------------------------- collections

// Size checks of lists, sets and maps ("list must contain at least 1 elements").
class SizeValidator final : public validator::Validator {
 public:
  // The kind picks the noun in the description and is also the type that a value must have. As
  // with string lengths, a negative bound leaves that side open.
  SizeValidator(TypeKind kind, std::int64_t min, std::int64_t max) : kind_(kind), min_(min), max_(max) {}
  std::string description() const override {
    const char* what = kind_ == TypeKind::List ? "list" : kind_ == TypeKind::Set ? "set" : "map";
    if (min_ >= 0 && max_ >= 0)
      return fmt::format("{} must contain at least {} elements and at most {} elements", what, min_, max_);
    if (min_ >= 0) return fmt::format("{} must contain at least {} elements", what, min_);
    return fmt::format("{} must contain at most {} elements", what, max_);
  }
  void validateValue(const validator::Request& req, validator::Response& resp) const override {
    const Value& v = req.configValue;
    if (!v.isKnown()) return;
    // A mismatch means that the validator was attached to an attribute of another type, so it is
    // reported as a conversion error before length() is asked.
    if (v.type().kind() != kind_) {
      addConversionError(resp.diagnostics, req.path, "the size validator does not fit a value of type " + v.type().friendlyName());
      return;
    }
    auto n = static_cast<std::int64_t>(v.length());
    if ((min_ >= 0 && n < min_) || (max_ >= 0 && n > max_))
      validator::addInvalidValue(resp.diagnostics, req.path, description(), std::to_string(n));
  }

 private:
  TypeKind kind_;
  std::int64_t min_, max_;
};

// Compares each pair of elements, so the work grows with the square of the list's length. Unknown
// elements are left out because their final value, and so whether it repeats another, is still
// open. Null elements are not skipped.
class UniqueValuesValidator final : public validator::List {
 public:
  std::string description() const override { return "all values must be unique"; }
  void validate(const validator::ListRequest& req, validator::Response& resp) const override {
    if (!req.configValue.isKnown()) return;
    const auto& e = req.configValue.elements();
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (e[i].isUnknown()) continue;
      // Starting after i visits each pair once and never compares an element with itself. Each
      // equal pair gives its own diagnostic: "a", "a", "a" has the pairs (0,1), (0,2) and (1,2),
      // so three. They are all placed on the list's path, not on the elements.
      for (std::size_t j = i + 1; j < e.size(); ++j) {
        if (e[j].isUnknown() || !(e[j] == e[i])) continue;
        resp.diagnostics.addAttributeError(
            req.path, "Duplicate List Value",
            "This attribute contains duplicate values of: " + validator::shownValue(req.sensitive, valueString(e[j])));
      }
    }
  }
};

// Two inner validators described as A and B give "A + B", and no validators give an empty text.
std::string joinDescriptions(const std::vector<Ptr>& validators) {
  std::string out;
  for (std::size_t i = 0; i < validators.size(); ++i) {
    if (i) out += " + ";
    out += validators[i]->description();
  }
  return out;
}

// Element validators: every element (or every key) of a known collection through `inner`.
class ElementsValidator final : public validator::Validator {
 public:
  // Values sends each element to the inner validators; Keys sends each map key instead, wrapped as
  // a string value.
  enum class Mode { Values, Keys };
  // The element kind is compared only in Values mode. KeysAre has to pass one as well, but it is
  // not read.
  ElementsValidator(TypeKind collection, TypeKind element, Mode mode, std::vector<Ptr> inner)
      : collection_(collection), element_(element), mode_(mode), inner_(std::move(inner)) {}
  std::string description() const override {
    if (mode_ == Mode::Keys) return "key must satisfy all validations: " + joinDescriptions(inner_);
    return "element value must satisfy all validations: " + joinDescriptions(inner_);
  }
  void validateValue(const validator::Request& req, validator::Response& resp) const override {
    const Value& v = req.configValue;
    if (!v.isKnown()) return;
    // Has to come first, because the choice between attributes() and elements() below follows
    // collection_, not the value's own type.
    if (v.type().kind() != collection_) {
      addConversionError(resp.diagnostics, req.path, "the element validator does not fit a value of type " + v.type().friendlyName());
      return;
    }
    // Returns before the check of the element type, so keys can be validated on a map whatever its
    // values are. A finding is placed on the path of the entry, as in tags["a"].
    if (mode_ == Mode::Keys) {
      for (const auto& [k, e] : v.attributes())
        validator::run(inner_, req.path.key(k), Value::StringVal(k), req.config, resp.diagnostics);
      return;
    }
    // The inner validators expect one element type, so a mismatch is reported once for the whole
    // collection instead of once for each element. It is checked even when the collection is
    // empty.
    if (v.type().element().kind() != element_) {
      resp.diagnostics.addAttributeError(
          req.path, "Invalid Validator for Element Type",
          "While performing schema-based validation, an unexpected error occurred. The attribute declares a " +
              v.type().element().friendlyName() + " values validator, however its values do not implement that "
              "type. This is always an issue with the provider and should be reported to the provider developers.");
      return;
    }
    if (collection_ == TypeKind::Map) {
      // Map entries are addressed by key, so they need this loop of their own; the one below
      // builds paths for lists and sets.
      for (const auto& [k, e] : v.attributes())
        validator::run(inner_, req.path.key(k), e, req.config, resp.diagnostics, req.sensitive);
      return;
    }
    std::int64_t i = 0;
    for (const auto& e : v.elements()) {
      // A set has no positions, so an element is addressed by its value; a list element gets its
      // zero-based index.
      Path p = collection_ == TypeKind::Set ? req.path.setElement(e) : req.path.at(i);
      // A set element's path names its value: keep it out of a sensitive attribute's texts.
      if (req.sensitive && collection_ == TypeKind::Set) p = req.path;
      // Passing req.sensitive on lets the inner validators treat an element of a sensitive
      // attribute as sensitive too.
      validator::run(inner_, p, e, req.config, resp.diagnostics, req.sensitive);
      ++i;
    }
  }

 private:
  TypeKind collection_;
  TypeKind element_;
  Mode mode_;
  std::vector<Ptr> inner_;
};

// ----------------------------------------------------------------------------------- config validators

std::string rootList(const std::vector<std::string>& names) {
  std::string out = "[";
  // The names a and b give "[a,b]": commas without spaces and no quotes, unlike quotedList.
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + names[i];
  return out + "]";
}

// Three rules share one pass over the named root attributes, which collects those that have a
// value and notes whether one is unknown. ExactlyOne and Conflicting refuse more than one;
// ExactlyOne and AtLeastOne refuse none.
class CombinationValidator final : public ConfigValidator {
 public:
  enum class Mode { ExactlyOne, Conflicting, AtLeastOne };
  CombinationValidator(Mode mode, std::vector<std::string> names) : mode_(mode), names_(std::move(names)) {}
  std::string description() const override {
    switch (mode_) {
      case Mode::ExactlyOne: return "Exactly one of these attributes must be configured: " + rootList(names_);
      case Mode::Conflicting: return "These attributes cannot be configured together: " + rootList(names_);
      case Mode::AtLeastOne: return "At least one of these attributes must be configured: " + rootList(names_);
    }
    // Reached only if mode_ holds a value outside the enum, as each enumerator returns above.
    return {};
  }
  std::string markdownDescription() const override {
    // Only this mode sets the list in backquotes; the other two give the plain description.
    if (mode_ == Mode::ExactlyOne) return "Exactly one of these attributes must be configured: `" + rootList(names_) + "`";
    return description();
  }
  Diagnostics validate(const Config& config) const override {
    Diagnostics diags;
    std::vector<Path> configured;
    bool unknown = false;
    for (const auto& n : names_) {
      Path p = Path::Root(n);
      // A misspelt name is an error of the schema, not of the user's configuration. It is reported
      // and skipped, so the remaining names are still checked.
      if (!config.pathExists(p)) {
        diags.addError("Invalid Path Expression for Schema",
                       "The validator for the configuration names the attribute " + n +
                           ", which the schema does not have. This is always an issue with the provider and should "
                           "be reported to the provider developers.");
        continue;
      }
      auto v = valueAt(config.raw, p);
      // An attribute without a value at its path counts as not configured, just like the null
      // below.
      if (!v) continue;
      // An unknown may still turn out null or set, so it does not count as configured but is
      // remembered for the decision at the end.
      if (v->isUnknown()) {
        unknown = true;
        continue;
      }
      if (v->isNull()) continue;
      configured.push_back(p);
    }
    // This verdict is final even if something is unknown, because an unknown can only add to the
    // count. With a and c set and b unknown, ExactlyOneOf(a, b, c) fails already. The error goes
    // on the first configured attribute in the order of names_, here a.
    if (mode_ != Mode::AtLeastOne && configured.size() > 1)
      diags.addAttributeError(configured.front(), "Invalid Attribute Combination", description());
    // Conflicting is content with no attribute at all. For the other modes an unknown might still
    // supply the missing value, so nothing is reported as missing yet.
    if (mode_ == Mode::Conflicting || unknown) return diags;
    // The hasError test keeps a wrong name in the validator from also producing a message that the
    // attribute is missing, which would blame the user for a schema error.
    if (configured.empty() && !diags.hasError()) diags.addError("Missing Attribute Configuration", description());
    return diags;
  }

 private:
  Mode mode_;
  std::vector<std::string> names_;
};

}  // namespace

namespace stringvalidator {
// The two flags are none and foldCase, in that order; the four factories here cover their four
// combinations.
Ptr OneOf(std::vector<std::string> values) { return std::make_shared<StringSetValidator>(std::move(values), false, false); }
Ptr OneOfCaseInsensitive(std::vector<std::string> values) {
  return std::make_shared<StringSetValidator>(std::move(values), false, true);
}
Ptr NoneOf(std::vector<std::string> values) { return std::make_shared<StringSetValidator>(std::move(values), true, false); }
Ptr NoneOfCaseInsensitive(std::vector<std::string> values) {
  return std::make_shared<StringSetValidator>(std::move(values), true, true);
}
// The -1 marks the open side, so limits passed by callers should be zero or more: a negative one
// would count as no limit.
Ptr LengthAtLeast(std::int64_t min) { return std::make_shared<LengthValidator>(min, -1); }
Ptr LengthAtMost(std::int64_t max) { return std::make_shared<LengthValidator>(-1, max); }
Ptr LengthBetween(std::int64_t min, std::int64_t max) { return std::make_shared<LengthValidator>(min, max); }
Ptr RegexMatches(std::string pattern, std::string message) {
  return std::make_shared<RegexValidator>(std::move(pattern), std::move(message));
}
}  // namespace stringvalidator

namespace int64validator {
// The open side is std::nullopt here, so negative limits work as real limits.
Ptr AtLeast(std::int64_t min) { return std::make_shared<Int64RangeValidator>(min, std::nullopt); }
Ptr AtMost(std::int64_t max) { return std::make_shared<Int64RangeValidator>(std::nullopt, max); }
Ptr Between(std::int64_t min, std::int64_t max) { return std::make_shared<Int64RangeValidator>(min, max); }
Ptr OneOf(std::vector<std::int64_t> values) { return std::make_shared<Int64OneOfValidator>(std::move(values)); }
}  // namespace int64validator

namespace float64validator {
Ptr AtLeast(double min) { return std::make_shared<Float64RangeValidator>(min, std::nullopt); }
Ptr AtMost(double max) { return std::make_shared<Float64RangeValidator>(std::nullopt, max); }
Ptr Between(double min, double max) { return std::make_shared<Float64RangeValidator>(min, max); }
}  // namespace float64validator

namespace listvalidator {
// Uses -1 for the open side, as the length factories do; the kind ties the validator to lists, and
// the set and map versions differ only in that argument.
Ptr SizeAtLeast(std::int64_t min) { return std::make_shared<SizeValidator>(TypeKind::List, min, -1); }
Ptr SizeAtMost(std::int64_t max) { return std::make_shared<SizeValidator>(TypeKind::List, -1, max); }
Ptr SizeBetween(std::int64_t min, std::int64_t max) { return std::make_shared<SizeValidator>(TypeKind::List, min, max); }
Ptr UniqueValues() { return std::make_shared<UniqueValuesValidator>(); }
Ptr ValueStringsAre(std::vector<Ptr> v) {
  return std::make_shared<ElementsValidator>(TypeKind::List, TypeKind::String, ElementsValidator::Mode::Values, std::move(v));
}
// Integers and floats share TypeKind::Number, so this and ValueFloat64sAre build the same
// validator. What is accepted depends on the inner validators passed in.
Ptr ValueInt64sAre(std::vector<Ptr> v) {
  return std::make_shared<ElementsValidator>(TypeKind::List, TypeKind::Number, ElementsValidator::Mode::Values, std::move(v));
}
Ptr ValueFloat64sAre(std::vector<Ptr> v) {
  return std::make_shared<ElementsValidator>(TypeKind::List, TypeKind::Number, ElementsValidator::Mode::Values, std::move(v));
}
}  // namespace listvalidator

namespace setvalidator {
Ptr SizeAtLeast(std::int64_t min) { return std::make_shared<SizeValidator>(TypeKind::Set, min, -1); }
Ptr SizeAtMost(std::int64_t max) { return std::make_shared<SizeValidator>(TypeKind::Set, -1, max); }
Ptr SizeBetween(std::int64_t min, std::int64_t max) { return std::make_shared<SizeValidator>(TypeKind::Set, min, max); }
// Elements of a set are reported on a path that contains their value, unless the attribute is
// sensitive; then the set's own path is used.
Ptr ValueStringsAre(std::vector<Ptr> v) {
  return std::make_shared<ElementsValidator>(TypeKind::Set, TypeKind::String, ElementsValidator::Mode::Values, std::move(v));
}
}  // namespace setvalidator

namespace mapvalidator {
Ptr SizeAtLeast(std::int64_t min) { return std::make_shared<SizeValidator>(TypeKind::Map, min, -1); }
Ptr SizeAtMost(std::int64_t max) { return std::make_shared<SizeValidator>(TypeKind::Map, -1, max); }
Ptr SizeBetween(std::int64_t min, std::int64_t max) { return std::make_shared<SizeValidator>(TypeKind::Map, min, max); }
// The inner validators receive the keys as strings, so string validators fit here even for a map
// of numbers.
Ptr KeysAre(std::vector<Ptr> v) {
  return std::make_shared<ElementsValidator>(TypeKind::Map, TypeKind::String, ElementsValidator::Mode::Keys, std::move(v));
}
Ptr ValueStringsAre(std::vector<Ptr> v) {
  return std::make_shared<ElementsValidator>(TypeKind::Map, TypeKind::String, ElementsValidator::Mode::Values, std::move(v));
}
}  // namespace mapvalidator

namespace resourcevalidator {
// The attributes are names at the root of the schema, not nested paths, since each is looked up
// through Path::Root.
std::shared_ptr<const ConfigValidator> ExactlyOneOf(std::vector<std::string> attributes) {
  return std::make_shared<CombinationValidator>(CombinationValidator::Mode::ExactlyOne, std::move(attributes));
}
// Passes when none or one of the attributes is set, whereas ExactlyOneOf also demands that one is.
std::shared_ptr<const ConfigValidator> Conflicting(std::vector<std::string> attributes) {
  return std::make_shared<CombinationValidator>(CombinationValidator::Mode::Conflicting, std::move(attributes));
}
// Sets no upper limit: all of the attributes may be configured together.
std::shared_ptr<const ConfigValidator> AtLeastOneOf(std::vector<std::string> attributes) {
  return std::make_shared<CombinationValidator>(CombinationValidator::Mode::AtLeastOne, std::move(attributes));
}
}  // namespace resourcevalidator

}  // namespace framework
