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

bool sameHostName(std::string_view a, std::string_view b) {
  auto bare = [](std::string_view h) { return !h.empty() && h.back() == '.' ? h.substr(0, h.size() - 1) : h; };
  return sameFold(bare(a), bare(b));
}

}  // namespace provider
