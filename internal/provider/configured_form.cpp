#include "internal/provider/configured_form.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace provider {

namespace {

std::string normalPath(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (char c : p) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class keepStateWhenSameModifier final : public framework::planmodifier::String {
 public:
  keepStateWhenSameModifier(SameText same, std::string description)
      : same_(std::move(same)), description_(std::move(description)) {}
  std::string description() const override { return description_; }
  void planModify(const framework::planmodifier::StringRequest& req,
                  framework::planmodifier::StringResponse& resp) const override {
    if (!req.hasPriorState() || req.plan.raw.isNull()) return;
    if (!known(req.configValue) || !known(req.stateValue) || !known(resp.planValue)) return;
    if (resp.planValue == req.stateValue) return;
    if (same_(req.configValue.valueString(), req.stateValue.valueString())) resp.planValue = req.stateValue;
  }

 private:
  SameText same_;
  std::string description_;
};

}  // namespace

bool sameURLPath(std::string_view a, std::string_view b) { return a == b || normalPath(a) == normalPath(b); }

bool sameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  return true;
}

framework::planmodifier::Ptr keepStateWhenSame(SameText same, std::string description) {
  return std::make_shared<keepStateWhenSameModifier>(std::move(same), std::move(description));
}

namespace {

std::string_view trimBlanks(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::optional<std::int64_t> millis(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 15) return std::nullopt;
  std::int64_t n = 0;
  for (std::size_t i = 0; i < digits; ++i) n = n * 10 + (text[i] - '0');
  const std::string_view unit = text.substr(digits);
  if (unit == "ms") return n;
  if (unit == "s") return n * 1000;
  if (unit == "min") return n * 60000;
  return std::nullopt;
}

class keepMapStateWhenSameModifier final : public framework::planmodifier::Map {
 public:
  keepMapStateWhenSameModifier(SameText same, std::string description)
      : same_(std::move(same)), description_(std::move(description)) {}
  std::string description() const override { return description_; }
  void planModify(const framework::planmodifier::MapRequest& req,
                  framework::planmodifier::MapResponse& resp) const override {
    if (!req.hasPriorState() || req.plan.raw.isNull()) return;
    if (!known(req.configValue) || !known(req.stateValue) || !known(resp.planValue)) return;
    if (resp.planValue == req.stateValue) return;
    const auto& configured = req.configValue.elements();
    const auto& held = req.stateValue.elements();
    if (configured.size() != held.size()) return;
    for (const auto& [key, value] : configured) {
      auto it = held.find(key);
      if (it == held.end() || !value.isKnown() || value.isNull() || !it->second.isKnown() || it->second.isNull())
        return;
      if (!same_(value.asString(), it->second.asString())) return;
    }
    resp.planValue = req.stateValue;
  }

 private:
  SameText same_;
  std::string description_;
};

}  // namespace

bool sameTrimmed(std::string_view a, std::string_view b) { return trimBlanks(a) == trimBlanks(b); }

bool sameMillis(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto x = millis(a), y = millis(b);
  return x && y && *x == *y;
}

framework::planmodifier::Ptr keepMapStateWhenSame(SameText same, std::string description) {
  return std::make_shared<keepMapStateWhenSameModifier>(std::move(same), std::move(description));
}

}  // namespace provider
