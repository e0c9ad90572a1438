/*
 * Handles who may reach a project: it describes and checks the `network` block, brings the
 * platform to the planned access and turns the platform's answer into a state value. Validation
 * looks at the configuration alone and leaves unknown values be. applyNetwork then compares the
 * plan with the network read before, sends only what differs, mode and ranges first and callers
 * after, and returns the network to store. networkValue builds the stored object from that result.
 */
#include "internal/provider/project_network.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>

#include "cli/pkg/base/text.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "internal/framework/planmodifier.hpp"

namespace provider {

namespace fw = framework;
using fw::Path;
using fw::Type;
using fw::Value;

const fw::Fields<networkModel>& networkModel::fields() {
  using M = networkModel;
  static const fw::Fields<M> f{{"access_mode", &M::AccessMode},
                               {"allowed_cidrs", &M::AllowedCIDRs},
                               {"callers", &M::Callers},
                               {"internal_name", &M::InternalName},
                               {"internal_url", &M::InternalURL}};
  return f;
}

// Ranges and callers are sets, so their order in the configuration makes no difference in a plan.
const types::AttrTypes& networkAttrTypes() {
  static const types::AttrTypes t{{"access_mode", types::StringType()},
                                  {"allowed_cidrs", types::SetType(types::StringType())},
                                  {"callers", types::SetType(types::StringType())},
                                  {"internal_name", types::StringType()},
                                  {"internal_url", types::StringType()}};
  return t;
}

bool isIPOrCIDR(std::string_view text) {
  auto isAddr = [](std::string_view s, int& bits) {
    // inet_pton needs a terminated string, which a view cut at the slash is not.
    std::string z(s);
    // Sixteen bytes hold an IPv6 address, the larger of the two; the parsed bytes are not used
    // further.
    unsigned char buf[16];
    if (inet_pton(AF_INET, z.c_str(), buf) == 1) {
      bits = 32;
      return true;
    }
    if (inet_pton(AF_INET6, z.c_str(), buf) == 1) {
      bits = 128;
      return true;
    }
    return false;
  };
  int bits = 0;
  if (isAddr(text, bits)) return true;
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  // Besides checking the address, this sets `bits` to 32 or 128, the upper limit for the length
  // below.
  if (!isAddr(text.substr(0, slash), bits)) return false;
  std::string_view len = text.substr(slash + 1);
  // The longest valid length, 128, has three digits.
  if (len.empty() || len.size() > 3) return false;
  int n = 0;
  auto [p, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
  // from_chars stops at the first character it cannot use, so "24x" parses as 24 and is caught
  // only because `p` is not at the end. A "-1" parses fully and falls to the range check below.
  if (ec != std::errc() || p != len.data() + len.size()) return false;
  return n >= 0 && n <= bits;
}

namespace {

class cidrCheck final : public fw::validator::String {
 public:
  std::string description() const override { return "an IP address or a CIDR range"; }
  void validate(const fw::validator::StringRequest& req, fw::validator::Response& resp) const override {
    // A null or unknown value passes, since there is no text to check yet.
    if (!known(req.configValue) || isIPOrCIDR(req.configValue.valueString())) return;
    resp.diagnostics.addAttributeError(
        req.path, "invalid IP range",
        base::quote(req.configValue.valueString()) + " is neither an IP address nor a CIDR range such as 203.0.113.0/24.");
  }
};

constexpr fw::types::ObjectAsOptions kAsEmpty{.unhandledNullAsEmpty = true, .unhandledUnknownAsEmpty = true};

}  // namespace

fw::validator::Ptr cidrValidator() { return std::make_shared<cidrCheck>(); }

fw::schema::Attribute networkSchema() {
  namespace schema = fw::schema;
  // An attribute left out of the configuration would be planned as unknown on each change; this
  // plans its prior state instead. The block itself gets the same modifier, so leaving it out
  // altogether also keeps the stored values.
  auto keep = [] { return fw::planmodifier::UseStateForUnknown(); };
  return schema::SingleNested(
             "network",
             {
                 schema::String("access_mode")
                     .optional()
                     .computed()
                     .markdownDescription("`public` (anyone reaches the public URL; the platform's default), "
                                          "`allowlist` (the public URL answers the addresses of `allowed_cidrs` only) "
                                          "or `internal` (no public URL: the projects in `callers` call it on the "
                                          "region's internal network).")
                     .validators(fw::stringvalidator::OneOf({"public", "allowlist", "internal"}))
                     .planModifiers(keep()),
                 schema::Set("allowed_cidrs", types::StringType())
                     .optional()
                     .computed()
                     .markdownDescription("The IP addresses or ranges the public URL answers in the allowlist mode "
                                          "(empty in the other modes).")
                     .validators(fw::setvalidator::ValueStringsAre({cidrValidator()}))
                     .planModifiers(keep()),
                 schema::Set("callers", types::StringType())
                     .optional()
                     .computed()
                     .markdownDescription("The projects allowed to call this one on the internal network, by "
                                          "internal name. Set, it is the whole allow list; [] removes every caller.")
                     .validators(fw::setvalidator::ValueStringsAre({fw::stringvalidator::RegexMatches(
                         networkCallerPattern,
                         "must be an internal name <project>.<organization> in lower case, e.g. "
                         "zerv_project.billing.network.internal_name")}))
                     .planModifiers(keep()),
                 schema::String("internal_name")
                     .computed()
                     .markdownDescription("The project's internal name `<project>.<organization>`, for other "
                                          "projects' `callers`.")
                     .planModifiers(keep()),
                 schema::String("internal_url")
                     .computed()
                     .markdownDescription("The URL other projects of the region call it at on the internal network.")
                     .planModifiers(keep()),
             })
      .optional()
      .computed()
      .markdownDescription("Who reaches the project; values left out stay as they are. Changing the access mode or "
                           "the allow list needs the platform permission `network.manage`.")
      .planModifiers(keep());
}

// Checks how the mode and the ranges fit together. Allowlist mode with allowed_cidrs left out is
// no error, because applyNetwork then falls back on the ranges the platform has.
void validateNetwork(const types::Object& configured, fw::Diagnostics& diags) {
  if (!known(configured)) return;
  networkModel m;
  diags.append(configured.as(m, kAsEmpty));
  Path cidrs = Path::Root("network").attribute("allowed_cidrs");
  bool allowlist = known(m.AccessMode) && m.AccessMode.valueString() == "allowlist";
  // Ranges with a null mode are rejected too, but an unknown mode is not, as it may still become
  // "allowlist". An empty set is fine in any mode.
  if (known(m.AllowedCIDRs) && !m.AllowedCIDRs.elements().empty() && !m.AccessMode.isUnknown() && !allowlist)
    diags.addAttributeError(cidrs, "allowed_cidrs needs access_mode \"allowlist\"",
                            "The IP ranges apply to the allowlist mode only; set access_mode = \"allowlist\" or remove "
                            "allowed_cidrs.");
  // Only a set written as empty is reported; null and unknown sets pass.
  if (allowlist && known(m.AllowedCIDRs) && m.AllowedCIDRs.elements().empty())
    diags.addAttributeError(cidrs, "allowlist without IP ranges",
                            "Name at least one IP address or range in allowed_cidrs for the allowlist mode.");
}

namespace {
std::vector<std::string> texts(const types::Set& s, fw::Diagnostics& diags) {
  std::vector<std::string> out;
  diags.append(s.elementsAs(out));
  return out;
}
}  // namespace

// Brings the platform to the planned network and returns what is known of it, also after a
// failure: the error goes to `diags`, and the caller still gets a network to store. Without a
// current network it makes no call.
std::optional<zerv::Network> applyNetwork(const base::Context& ctx, const zerv::Client& api,
                                          const std::string& projectID, const types::Object& planned,
                                          const std::optional<zerv::Network>& currentIn, fw::Diagnostics& diags) {
  if (planned.isUnknown() || !currentIn) return currentIn;
  networkModel m;
  diags.append(planned.as(m, kAsEmpty));
  if (diags.hasError()) return currentIn;
  zerv::Network current = *currentIn;

  // Values the plan leaves open come from the current network, because SetNetwork takes mode and
  // ranges together and each call has to name both.
  std::string mode = known(m.AccessMode) ? m.AccessMode.valueString() : current.AccessMode;
  std::vector<std::string> ranges = known(m.AllowedCIDRs) ? texts(m.AllowedCIDRs, diags) : current.AllowedCIDRs;
  // Ranges count only while the mode stays "allowlist": going from {A} to {A, B} there sends a
  // call, but the same difference in "public" does not. A change of mode sends one in any case.
  bool needed = mode != current.AccessMode ||
                (mode == "allowlist" && current.AccessMode == "allowlist" && !sameStrings(ranges, current.AllowedCIDRs));
  if (needed) {
    auto r = zerv::SetNetwork(api, ctx, projectID, mode, ranges);
    if (!r) {
      apiError(diags, "Set the project's network failed", r.error());
      return current;
    }
    // The callers read earlier outlive the replacement of `current`, since the comparison below
    // starts from them.
    auto callers = current.Callers;
    current = std::move(*r);
    current.Callers = std::move(callers);
  }

  // Null or unknown callers mean the list is not managed here, so it stays as it is. An empty set
  // goes on and removes every caller.
  if (m.Callers.isUnknown() || m.Callers.isNull()) return current;
  std::vector<std::string> wanted = texts(m.Callers, diags);
  std::vector<std::string> existing;
  if (current.Callers)
    for (const auto& c : *current.Callers) existing.push_back(c.Caller);
  // Additions come before removals, so a failed addition ends the work with the existing callers
  // still allowed. From {a, b} to {b, c}, c is added first, b is skipped and a is removed last.
  std::set<std::string> marked;
  for (const auto& name : wanted) {
    marked.insert(name);
    if (std::find(existing.begin(), existing.end(), name) != existing.end()) continue;
    auto r = zerv::AddNetworkCaller(api, ctx, projectID, name);
    if (!r) {
      apiError(diags, "Allow caller " + name + " failed", r.error());
      return current;
    }
  }
  for (const auto& name : existing) {
    if (marked.contains(name)) continue;
    // A caller the platform no longer finds is already gone, which is the wanted result, so the
    // loop goes on.
    if (auto err = zerv::RemoveNetworkCaller(api, ctx, projectID, name); err && !zerv::IsNotFound(err)) {
      apiError(diags, "Remove caller " + name + " failed", err);
      return current;
    }
  }
  // The add and remove calls leave `current` untouched, so the network is read again to return the
  // caller list as it now stands.
  auto r = zerv::GetNetwork(api, ctx, projectID);
  if (!r) {
    apiError(diags, "Read the project's network failed", r.error());
    return current;
  }
  return std::move(*r);
}

// A missing network gives a null object. Otherwise an empty mode reads as "public", the default
// the schema names, and absent ranges or callers become empty sets rather than null, while empty
// internal names become null.
types::Object networkValue(const zerv::Network* n, fw::Diagnostics& diags) {
  if (!n) return types::ObjectNull(networkAttrTypes());
  Value::Elements cidrs, callers;
  for (const auto& c : n->AllowedCIDRs) cidrs.push_back(Value::StringVal(c));
  if (n->Callers)
    for (const auto& c : *n->Callers) callers.push_back(Value::StringVal(c.Caller));
  return types::ObjectValue(networkAttrTypes(),
                            {{"access_mode", Value::StringVal(n->AccessMode.empty() ? "public" : n->AccessMode)},
                             {"allowed_cidrs", Value::SetVal(Type::String(), std::move(cidrs))},
                             {"callers", Value::SetVal(Type::String(), std::move(callers))},
                             {"internal_name", nullIfEmpty(n->InternalName).raw()},
                             {"internal_url", nullIfEmpty(n->InternalURL).raw()}},
                            diags);
}

}  // namespace provider
