#include "internal/provider/configured_form.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "cli/pkg/base/time.hpp"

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

bool sameInstantText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto x = base::ParseRFC3339(a), y = base::ParseRFC3339(b);
  return x && y && x->equal(*y);
}

bool sameEnvironmentName(std::string_view a, std::string_view b) {
  auto own = [](std::string_view v) { return v.empty() || sameFold(v, "production"); };
  return sameFold(a, b) || (own(a) && own(b));
}

namespace {

std::string formsKey(std::string_view attribute) { return "forms_" + std::string(attribute); }

bool sameOrNamed(const SameText& same, const NameForms& forms, std::string_view a, std::string_view b) {
  return same(a, b) || (namedBy(forms, a) && namedBy(forms, b));
}

class keepStateWhenNamedModifier final : public framework::planmodifier::String {
 public:
  keepStateWhenNamedModifier(std::string attribute, SameText same, std::string description)
      : attribute_(std::move(attribute)), same_(std::move(same)), description_(std::move(description)) {}
  std::string description() const override { return description_; }
  void planModify(const framework::planmodifier::StringRequest& req,
                  framework::planmodifier::StringResponse& resp) const override {
    if (!req.hasPriorState() || req.plan.raw.isNull()) return;
    if (!known(req.configValue) || !known(req.stateValue) || !known(resp.planValue)) return;
    if (resp.planValue == req.stateValue) return;
    if (sameOrNamed(same_, rememberedForms(req.privateState, attribute_), req.configValue.valueString(),
                    req.stateValue.valueString()))
      resp.planValue = req.stateValue;
  }

 private:
  std::string attribute_;
  SameText same_;
  std::string description_;
};

}  // namespace

framework::Diagnostics rememberForms(framework::PrivateData& priv, std::string_view attribute, const NameForms& forms) {
  if (forms.empty()) return priv.setKey(formsKey(attribute), "");
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : forms) list.push_back({{"text", f.text}, {"fold", f.fold}});
  return priv.setKey(formsKey(attribute), list.dump());
}

NameForms rememberedForms(const framework::PrivateData& priv, std::string_view attribute) {
  NameForms out;
  auto text = priv.getKey(formsKey(attribute));
  if (!text) return out;
  auto list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& f : list)
    if (f.is_object() && f.contains("text") && f["text"].is_string())
      out.push_back({f["text"].get<std::string>(), f.value("fold", false)});
  return out;
}

bool namedBy(const NameForms& forms, std::string_view text) {
  for (const auto& f : forms)
    if (f.fold ? sameFold(f.text, text) : f.text == text) return true;
  return false;
}

framework::planmodifier::Ptr keepStateWhenNamed(std::string attribute, SameText same, std::string description) {
  return std::make_shared<keepStateWhenNamedModifier>(std::move(attribute), std::move(same), std::move(description));
}

void keepDerivedWhenUnchanged(const framework::resource::ModifyPlanRequest& req,
                              framework::resource::ModifyPlanResponse& resp, const std::vector<std::string>& derived) {
  const framework::Value& planned = resp.plan.raw;
  const framework::Value& prior = req.state.raw;
  if (!planned.isKnown() || !prior.isKnown() || planned == prior) return;
  auto isDerived = [&](const std::string& name) {
    for (const auto& d : derived)
      if (d == name) return true;
    return false;
  };
  framework::Value::Attributes next = planned.attributes();
  for (auto& [name, v] : next) {
    auto was = prior.attributes().find(name);
    if (was == prior.attributes().end()) return;
    if (v == was->second) continue;
    if (!isDerived(name) || !v.isUnknown()) return;
    v = was->second;
  }
  resp.plan.raw = framework::Value::ObjectVal(planned.type(), std::move(next));
}

framework::planmodifier::Ptr requiresReplaceUnlessNamed(std::string attribute, SameText same,
                                                        std::string description) {
  return framework::stringplanmodifier::RequiresReplaceIf(
      [attribute, same](const framework::planmodifier::StringRequest& req,
                        framework::planmodifier::RequiresReplaceIfFuncResponse& resp) {
        if (req.planValue.isUnknown()) {
          resp.requiresReplace = true;
          return;
        }
        auto text = [](const types::String& v) { return known(v) ? v.valueString() : std::string(); };
        resp.requiresReplace = !sameOrNamed(same, rememberedForms(req.privateState, attribute), text(req.planValue),
                                            text(req.stateValue));
      },
      description, description);
}

}  // namespace provider
