#include "internal/provider/configured_form.hpp"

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

}  // namespace provider

namespace provider {

framework::planmodifier::Ptr requiresReplaceUnlessDefault(std::string platformDefault, std::string description) {
  return framework::stringplanmodifier::RequiresReplaceIf(
      [platformDefault](const framework::planmodifier::StringRequest& req,
                        framework::planmodifier::RequiresReplaceIfFuncResponse& r) {
        // A value not known yet may be another one.
        if (req.stateValue.isUnknown() || req.planValue.isUnknown()) {
          r.requiresReplace = true;
          return;
        }
        auto text = [&](const types::String& v) { return v.isNull() ? platformDefault : v.valueString(); };
        r.requiresReplace = text(req.stateValue) != text(req.planValue);
      },
      description, description);
}

}  // namespace provider

namespace provider {

namespace {

std::string_view trimmedText(std::string_view s, std::string& buffer) {
  buffer.clear();
  buffer.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    buffer += s[i];
  }
  std::string_view out = buffer;
  const char* space = " \t\n\r\f\v";
  const auto first = out.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return out.substr(first, out.find_last_not_of(space) - first + 1);
}

}  // namespace

bool sameTrimmedText(std::string_view a, std::string_view b) {
  std::string x, y;
  return a == b || trimmedText(a, x) == trimmedText(b, y);
}

}  // namespace provider
