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
#include <string_view>
#include <type_traits>

#include "internal/framework/planmodifier.hpp"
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

// Two host names that name the same host: equal but for the letter case of ASCII letters and one
// trailing dot ("App.example.com." is "app.example.com").
bool sameHostName(std::string_view a, std::string_view b);

}  // namespace provider
