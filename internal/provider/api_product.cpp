// The helpers of the API product resources: gateway lookup, the burst plan modifier and the value
// conversions that keep a configuration's own form.
#include "internal/provider/api_product.hpp"

#include <memory>
#include <utility>

#include "cli/pkg/base/time.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "cli/pkg/zerv/lookup.hpp"
#include "internal/framework/path.hpp"
#include "internal/provider/client.hpp"

namespace provider {

namespace {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

class int64FromSiblingModifier final : public framework::planmodifier::Int64 {
 public:
  explicit int64FromSiblingModifier(std::string sibling) : sibling_(std::move(sibling)) {}

  std::string description() const override {
    return "Defaults to " + sibling_ + " when that is new or changes; kept otherwise.";
  }

  void planModify(const framework::planmodifier::Int64Request& req,
                  framework::planmodifier::Int64Response& resp) const override {
    // Only a computed value that the configuration leaves out, and that the framework marked unknown.
    if (!req.configValue.isNull() || !req.planValue.isUnknown()) return;
    const framework::Path sibling = req.path.parent().attribute(sibling_);
    types::Int64 planned;
    resp.diagnostics.append(req.plan.getAttribute(sibling, planned));
    if (resp.diagnostics.hasError() || planned.isUnknown()) return;
    if (known(req.stateValue)) {
      types::Int64 prior;
      resp.diagnostics.append(req.state.getAttribute(sibling, prior));
      if (resp.diagnostics.hasError()) return;
      if (planned == prior) {
        resp.planValue = req.stateValue;
        return;
      }
    }
    resp.planValue = planned;
  }

 private:
  std::string sibling_;
};

}  // namespace

base::Result<zerv::Gateway> findGateway(const base::Context& ctx, const zerv::Client& api, std::string_view ref) {
  auto list = zerv::ListGateways(api, ctx);
  if (!list) return base::fail(list.error());
  const std::string want(trimSpace(ref));
  // Case counts: the gateway's ID, then its region's ID, its region's name, its host and its custom
  // domain, each over the whole list before the next.
  using G = zerv::Gateway;
  const auto regionName = [](const G& gw) -> std::string_view {
    return gw.Region ? std::string_view(gw.Region->Name) : std::string_view();
  };
  const auto named = zerv::Lookup<G>()
                         .exact({&G::ID})
                         .exact({&G::RegionID})
                         .exact({regionName})
                         .exact({&G::Host})
                         .exact({&G::CustomDomain})
                         .in(*list, want);
  if (named.found != nullptr) return *named.found;
  if (named.ambiguous()) {
    return base::fail(base::newError(zerv::ambiguousReference(
        "gateway", "gateways", want, named,
        zerv::candidatesOf(named.several, [](const G& gw) { return gw.Host; }, &G::ID), "use the gateway's ID")));
  }
  return base::fail(zerv::notFound("gateway", want));
}

framework::planmodifier::Ptr int64FromSibling(std::string sibling) {
  return std::make_shared<int64FromSiblingModifier>(std::move(sibling));
}

types::String keepEmpty(const types::String& current, const std::string& api) {
  if (!api.empty()) return types::StringValue(api);
  if (known(current) && current.valueString().empty()) return current;
  return types::StringNull();
}

types::String sameInstant(const types::String& current, const std::string& api) {
  if (api.empty()) return types::StringNull();
  auto t = base::ParseRFC3339(api);
  if (!t) return types::StringValue(api);
  if (known(current)) {
    auto c = base::ParseRFC3339(current.valueString());
    if (c && c->equal(*t)) return current;
  }
  base::Time utc = *t;
  utc.offsetSeconds = 0;
  return types::StringValue(base::FormatRFC3339Nano(utc));
}

types::Set stringSet(const std::optional<std::vector<std::string>>& list, framework::Diagnostics& diags) {
  if (!list) return types::SetNull(types::StringType());
  return types::SetValueFrom(types::StringType(), *list, diags);
}

std::optional<std::vector<std::string>> setStrings(const types::Set& set, framework::Diagnostics& diags) {
  if (!known(set)) return std::nullopt;
  std::vector<std::string> out;
  diags.append(set.elementsAs(out));
  return out;
}

types::Map metadataMap(const std::map<std::string, zerv::Json>& api, const types::Map& current,
                       framework::Diagnostics& diags) {
  if (api.empty()) {
    if (known(current) && current.elements().empty()) return current;
    return types::MapNull(types::StringType());
  }
  std::map<std::string, std::string> texts;
  for (const auto& [k, v] : api) {
    if (v.is_string()) {
      texts[k] = v.get<std::string>();
      continue;
    }
    try {
      texts[k] = v.dump(-1, ' ', false, zerv::Json::error_handler_t::replace);
    } catch (const std::exception&) {
      texts[k] = v.type_name();
    }
  }
  return types::MapValueFrom(types::StringType(), texts, diags);
}

}  // namespace provider
