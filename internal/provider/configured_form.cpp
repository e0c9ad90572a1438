#include "internal/provider/configured_form.hpp"

#include <algorithm>
#include <string>

#include "cli/pkg/zerv/environments.hpp"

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

bool sameEnvironment(std::string_view a, std::string_view b) {
  auto own = [](std::string_view v) { return v.empty() || sameFold(v, "production"); };
  if (own(a) || own(b)) return own(a) && own(b);
  return sameFold(a, b);
}

bool samePlatformEnvironment(const base::Context& ctx, const ClientPtr& client, const std::string& project,
                             const types::String& planned, const types::String& state) {
  const std::string a = known(planned) ? planned.valueString() : "";
  const std::string b = known(state) ? state.valueString() : "";
  if (planned.isUnknown() || state.isUnknown()) return false;
  if (sameEnvironment(a, b)) return true;
  if (a.empty() || b.empty() || !client || !client->API || project.empty()) return false;
  // Either text may be the ID: look the planned one up and compare the other with both of its names.
  auto env = zerv::GetEnvironment(*client->API, ctx, project, a);
  if (!env) return false;
  if (env->IsPrimary) return sameEnvironment(b, "") || b == env->ID;
  return b == env->ID || (!env->Name.empty() && sameEnvironment(b, env->Name));
}

void keepSameEnvironment(const base::Context& ctx, const ClientPtr& client, const std::string& project,
                         const types::String& planned, const types::String& state, const framework::Path& path,
                         std::vector<framework::Path>& requiresReplace) {
  auto at = std::find(requiresReplace.begin(), requiresReplace.end(), path);
  if (at == requiresReplace.end()) return;
  if (samePlatformEnvironment(ctx, client, project, planned, state)) requiresReplace.erase(at);
}

}  // namespace provider
