// Regions of the platform: list, read one, and pick one by a reference a user wrote.
#pragma once

#include <string_view>
#include <vector>

#include "cli/pkg/base/context.hpp"
#include "cli/pkg/base/error.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"

namespace zerv {

// GET /knative-regions.
base::Result<std::vector<Region>> ListRegions(const Client& c, const base::Context& ctx);
// GET /knative-regions/{knativeRegion}; a 404 stays an APIError.
base::Result<Region> GetRegion(const Client& c, const base::Context& ctx, std::string_view id);
// ListRegions, then PickRegion.
base::Result<Region> FindRegion(const Client& c, const base::Context& ctx, std::string_view ref);
// The region the trimmed reference names (matchIDOrName: ID, exact name, the one name in any case;
// several such names give an error naming them, none NotFoundError "region"); an empty reference
// picks the only active region.
base::Result<Region> PickRegion(const std::vector<Region>& regions, std::string_view ref);

}  // namespace zerv
