// zerv_cost_limit: the monthly cost limit of a pay-as-you-go project, with what happens when the month's
// cost reaches it.
#pragma once

#include <memory>

#include "internal/framework/provider.hpp"
#include "internal/framework/validator.hpp"

namespace provider {

// The amount rule: greater than 0, at most 1000000000, at most three decimals of the number's shortest
// plain decimal text ("Invalid amount", showing that text).
framework::validator::Ptr costLimitAmount();

std::unique_ptr<framework::Resource> NewCostLimitResource();

}  // namespace provider
