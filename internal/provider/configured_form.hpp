// Sameness rules for values the platform hands back in another form than the configuration wrote them
// (a default it takes for an unset setting, its own spelling of a name, an e-mail in lower case, a path
// with a trailing slash), and the one way every resource applies them:
//   - after a create or update, `keepForm(fresh, planned, rule)` keeps the planned form of a value the
//     platform's answer denotes the same, so the applied state matches the plan;
//   - on Read, the same call with the prior state keeps the form the state already holds, and
//     `keepUnsetDefault(fresh, prior, default)` keeps an unset setting unset while the platform reports
//     the default it took for it; every other difference is drift and reaches the state;
//   - in the plan, `keepStateWhenSame(rule)` plans the state's form when the configuration writes the same
//     value another way (after an import, the state holds the platform's form), so no update and no
//     replacement is planned for a mere spelling.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/framework/planmodifier.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

// Two URL paths that name the same endpoint once repeated slashes are collapsed and a trailing slash
// (other than the root's) is dropped: "/mcp/" and "//mcp" are "/mcp".
bool sameURLPath(std::string_view a, std::string_view b);

// Two texts equal but for the letter case of ASCII letters: e-mail addresses, the names the platform
// compares without regard to case.
bool sameFold(std::string_view a, std::string_view b);

// A rule over two texts, as the helpers below take it.
using SameText = std::function<bool(std::string_view, std::string_view)>;

// The value of `held` (planned or prior) in place of `fresh` (the platform's answer) where both are known
// and `same` says they denote the same thing; `same` takes the two values, or for texts the two texts.
template <class V, class Same>
void keepForm(V& fresh, const V& held, Same&& same) {
  if (!known(held) || !known(fresh)) return;
  bool isSame;
  if constexpr (std::is_invocable_v<Same&, const V&, const V&>) {
    isSame = same(fresh, held);
  } else {
    isSame = same(fresh.valueString(), held.valueString());
  }
  if (isSame) fresh = held;
}

// Null in place of `fresh` where `held` (planned or prior) is null and the platform reports exactly the
// default it takes for the unset setting.
template <class V>
void keepUnsetDefault(V& fresh, const V& held, const V& platformDefault) {
  if (held.isNull() && !fresh.isNull() && fresh == platformDefault) fresh = V(framework::Value::Null(fresh.raw().type()));
}

// Plans the prior state's value of a text attribute when the configuration writes the same value in
// another form (`same` of the configured and the state's text); a replace modifier after it sees no
// change then.
framework::planmodifier::Ptr keepStateWhenSame(SameText same, std::string description);

// Two RFC 3339 times that denote the same instant, whatever the zone offset or the precision written
// ("2027-01-01T01:00:00+01:00" and "2027-01-01T00:00:00Z"); texts that do not parse only when equal.
bool sameInstantText(std::string_view a, std::string_view b);

// Two references to a project environment that name the same one without asking the platform: equal
// but for ASCII letter case, or both the project's own workload ("" or "production" in any case).
bool sameEnvironmentName(std::string_view a, std::string_view b);

// The forms in which a configuration may name the object an attribute refers to (an environment by ID
// or name, a member by ID, e-mail or user name), as the platform reported them at the last read. A
// resource keeps them in its private state, so that a plan can tell that a configuration names the same
// object in another form than the state holds (after an import, the platform's form) without asking the
// platform.
struct NameForm {
  std::string text;
  bool fold = false;  // compared without regard to ASCII letter case
};
using NameForms = std::vector<NameForm>;

// Stores the forms of `attribute` in private state (none: the key is dropped).
framework::Diagnostics rememberForms(framework::PrivateData& priv, std::string_view attribute, const NameForms& forms);
// The forms stored for `attribute`; none when nothing (or something unreadable) is stored.
NameForms rememberedForms(const framework::PrivateData& priv, std::string_view attribute);
// `text` is one of the forms.
bool namedBy(const NameForms& forms, std::string_view text);

// Like keepStateWhenSame, and also when the configured and the state's text are both forms remembered
// for the attribute (they name the same object).
framework::planmodifier::Ptr keepStateWhenNamed(std::string attribute, SameText same, std::string description);
// Replaces the resource when the planned text names another object than the state's: an unknown plan
// replaces; a null value counts as the empty text; `same` or the remembered forms decide the rest.
framework::planmodifier::Ptr requiresReplaceUnlessNamed(std::string attribute, SameText same,
                                                        std::string description);

// For a resource's ModifyPlan. The framework marks a computed value unknown as soon as the configuration
// differs from the state, before the attribute plan modifiers run; when they then plan the state's form
// of every configured value (the same thing written another way), the plan keeps every state value but
// those marked ones. The computed attributes in `derived` (values the platform derives from the
// settings, such as a URL or a status) then keep their state values as well, so nothing is planned.
void keepDerivedWhenUnchanged(const framework::resource::ModifyPlanRequest& req,
                              framework::resource::ModifyPlanResponse& resp, const std::vector<std::string>& derived);

}  // namespace provider
