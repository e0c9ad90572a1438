// What the API product resources (gateway, gateway route, API consumer, API key, API plan) share: the
// gateway lookup of the imports, the burst plan modifier, and the conversions between the API's values
// and Terraform values that keep a configuration's own form where the API means the same thing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/json.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/gateways.hpp"
#include "internal/framework/diagnostics.hpp"
#include "internal/framework/planmodifier.hpp"
#include "internal/framework/types.hpp"

namespace provider {

namespace types = framework::types;

// The gateway whose ID, region ID, region name, default host or custom domain (tested in that order,
// case-sensitive) equals the trimmed reference; the first of the list wins. None: a NotFoundError of
// kind "gateway". Listing errors are returned unchanged.
base::Result<zerv::Gateway> findGateway(const base::Context& ctx, const zerv::Client& api, std::string_view ref);

// The plan modifier of an optional, computed integer that follows another integer of the same object
// (`sibling`) while it is not configured: the sibling's planned value when the sibling is new or
// changes, else the attribute's state value.
framework::planmodifier::Ptr int64FromSibling(std::string sibling);

// The API's text; an empty one keeps a known empty current value, else null.
types::String keepEmpty(const types::String& current, const std::string& api);
// An RFC 3339 time from the API: null when empty, the API's text when it does not parse, the current
// value when it names the same instant, else the instant in UTC ("Z", fraction only as far as needed).
types::String sameInstant(const types::String& current, const std::string& api);
// A list from the API as a set of strings: null when absent, else known (an empty list: empty set).
types::Set stringSet(const std::optional<std::vector<std::string>>& list, framework::Diagnostics& diags);
// A set's elements: none for a null or unknown set, else its texts (an empty set: an empty list).
std::optional<std::vector<std::string>> setStrings(const types::Set& set, framework::Diagnostics& diags);
// The API's metadata as a map of strings (a text as it is, any other value as its compact JSON); an
// empty or absent map keeps a known empty current map, else null.
types::Map metadataMap(const std::map<std::string, zerv::Json>& api, const types::Map& current,
                       framework::Diagnostics& diags);

}  // namespace provider
