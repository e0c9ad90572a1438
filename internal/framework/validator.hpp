// Attribute validators and configuration validators, with the standard ones Terraform provider
// authors know (stringvalidator::OneOf, int64validator::Between, listvalidator::SizeAtMost, ...). Their
// diagnostics use the Go framework's standard summaries and details, e.g.
//   "Invalid Attribute Value Length" / "Attribute name string length must be between 1 and 100, got: 0".
//
// Attribute validators run on configuration values during ValidateResourceConfig (and for data sources
// and the provider); every validator of an attribute runs, in the order declared. The standard
// validators pass null and unknown values; custom validators should do the same.
//
// A custom validator derives from a typed base and implements `validate`:
//
//   class timezoneValidator final : public validator::String {
//    public:
//     std::string description() const override { return "must be an IANA time zone"; }
//     void validate(const validator::StringRequest& req, validator::Response& resp) const override {
//       if (!req.configValue.isKnown()) return;
//       if (!known(req.configValue.valueString()))
//         resp.diagnostics.addAttributeError(req.path, "Invalid time zone", "...");
//     }
//   };
//   ... .validators(std::make_shared<timezoneValidator>())
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/framework/diagnostics.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/state.hpp"
#include "internal/framework/types.hpp"
#include "internal/framework/value.hpp"

namespace framework {
namespace validator {

struct Request {
  // The attribute's path (list elements by index, map entries by key, set elements by value).
  Path path;
  // The configuration value at `path`.
  Value configValue;
  // The whole configuration, for reads of other attributes.
  const Config& config;
  // True for a sensitive attribute (or a value inside one): diagnostics must not show the value.
  bool sensitive = false;
};

// How a diagnostic shows a configured value: the value's text, or "(sensitive value)".
inline std::string shownValue(bool sensitive, std::string text) {
  return sensitive ? std::string("(sensitive value)") : std::move(text);
}

struct Response {
  Diagnostics diagnostics;
};

class Validator {
 public:
  virtual ~Validator() = default;
  virtual std::string description() const = 0;
  virtual std::string markdownDescription() const { return description(); }
  // Validates the protocol value; the typed bases below convert it first.
  virtual void validateValue(const Request& req, Response& resp) const = 0;
};

template <class T>
struct TypedRequest {
  Path path;
  T configValue;
  const Config& config;
  bool sensitive = false;
};

// Base of validators for one value type. A value of another type is a provider bug (the validator is
// on the wrong attribute) and reported as such.
template <class T>
class Typed : public Validator {
 public:
  virtual void validate(const TypedRequest<T>& req, Response& resp) const = 0;
  void validateValue(const Request& req, Response& resp) const final {
    T typed;
    if (!Convert<T>::read(req.configValue, req.path, typed, resp.diagnostics)) return;
    validate(TypedRequest<T>{req.path, std::move(typed), req.config, req.sensitive}, resp);
  }
};

using String = Typed<types::String>;
using Bool = Typed<types::Bool>;
using Int64 = Typed<types::Int64>;
using Float64 = Typed<types::Float64>;
using Number = Typed<types::Number>;
using List = Typed<types::List>;
using Set = Typed<types::Set>;
using Map = Typed<types::Map>;
using Object = Typed<types::Object>;
using StringRequest = TypedRequest<types::String>;
using BoolRequest = TypedRequest<types::Bool>;
using Int64Request = TypedRequest<types::Int64>;
using Float64Request = TypedRequest<types::Float64>;
using ListRequest = TypedRequest<types::List>;
using SetRequest = TypedRequest<types::Set>;
using MapRequest = TypedRequest<types::Map>;
using ObjectRequest = TypedRequest<types::Object>;

using Ptr = std::shared_ptr<const Validator>;

// Runs validators on a value (each one, in order), appending to `diags`.
void run(const std::vector<Ptr>& validators, const Path& path, const Value& configValue, const Config& config,
         Diagnostics& diags, bool sensitive = false);

// The Go framework's standard diagnostics of validators:
// "Attribute <path> <description>, got: <value>".
void addInvalidValue(Diagnostics& diags, const Path& path, const std::string& description, const std::string& got);
void addInvalidLength(Diagnostics& diags, const Path& path, const std::string& description, const std::string& got);
void addInvalidMatch(Diagnostics& diags, const Path& path, const std::string& description, const std::string& got);

}  // namespace validator

// Resource- and data-source-level validators of the whole configuration.
class ConfigValidator {
 public:
  virtual ~ConfigValidator() = default;
  virtual std::string description() const = 0;
  virtual std::string markdownDescription() const { return description(); }
  virtual Diagnostics validate(const Config& config) const = 0;
};

namespace stringvalidator {
// Case-sensitive.
validator::Ptr OneOf(std::vector<std::string> values);
validator::Ptr OneOfCaseInsensitive(std::vector<std::string> values);
validator::Ptr NoneOf(std::vector<std::string> values);
validator::Ptr NoneOfCaseInsensitive(std::vector<std::string> values);
// Lengths count bytes of the UTF-8 text; bounds are inclusive.
validator::Ptr LengthAtLeast(std::int64_t min);
validator::Ptr LengthAtMost(std::int64_t max);
validator::Ptr LengthBetween(std::int64_t min, std::int64_t max);
// RE2 syntax. `message` replaces the description in the diagnostic when not empty.
validator::Ptr RegexMatches(std::string pattern, std::string message);
}  // namespace stringvalidator

namespace int64validator {
validator::Ptr AtLeast(std::int64_t min);
validator::Ptr AtMost(std::int64_t max);
validator::Ptr Between(std::int64_t min, std::int64_t max);
validator::Ptr OneOf(std::vector<std::int64_t> values);
}  // namespace int64validator

namespace float64validator {
validator::Ptr AtLeast(double min);
validator::Ptr AtMost(double max);
validator::Ptr Between(double min, double max);
}  // namespace float64validator

namespace listvalidator {
validator::Ptr SizeAtLeast(std::int64_t min);
validator::Ptr SizeAtMost(std::int64_t max);
validator::Ptr SizeBetween(std::int64_t min, std::int64_t max);
validator::Ptr UniqueValues();
// Runs the validators on every element (paths name the element by index).
validator::Ptr ValueStringsAre(std::vector<validator::Ptr> validators);
validator::Ptr ValueInt64sAre(std::vector<validator::Ptr> validators);
validator::Ptr ValueFloat64sAre(std::vector<validator::Ptr> validators);
}  // namespace listvalidator

namespace setvalidator {
validator::Ptr SizeAtLeast(std::int64_t min);
validator::Ptr SizeAtMost(std::int64_t max);
validator::Ptr SizeBetween(std::int64_t min, std::int64_t max);
// Element diagnostics are reported at the set attribute (sets have no element path in the protocol).
validator::Ptr ValueStringsAre(std::vector<validator::Ptr> validators);
}  // namespace setvalidator

namespace mapvalidator {
validator::Ptr SizeAtLeast(std::int64_t min);
validator::Ptr SizeAtMost(std::int64_t max);
validator::Ptr SizeBetween(std::int64_t min, std::int64_t max);
// Runs string validators on every key (path: the entry).
validator::Ptr KeysAre(std::vector<validator::Ptr> validators);
validator::Ptr ValueStringsAre(std::vector<validator::Ptr> validators);
}  // namespace mapvalidator

// Configuration validators over root attributes. Write-only values count: they are present in the
// configuration being validated. While any of the attributes is unknown, ExactlyOneOf gives no
// "missing" verdict and neither validator counts the unknown one as set.
namespace resourcevalidator {
std::shared_ptr<const ConfigValidator> ExactlyOneOf(std::vector<std::string> attributes);
std::shared_ptr<const ConfigValidator> Conflicting(std::vector<std::string> attributes);
std::shared_ptr<const ConfigValidator> AtLeastOneOf(std::vector<std::string> attributes);
}  // namespace resourcevalidator
namespace datasourcevalidator {
using resourcevalidator::AtLeastOneOf;
using resourcevalidator::Conflicting;
using resourcevalidator::ExactlyOneOf;
}  // namespace datasourcevalidator

}  // namespace framework
