// zerv_topic: a fan-out topic of the organisation, a named event stream in one region.
#pragma once

#include <memory>

#include "cli/pkg/zerv/topics.hpp"
#include "internal/framework/provider.hpp"
#include "internal/framework/types.hpp"
#include "internal/provider/client.hpp"

namespace provider {

struct topicModel {
  types::String ID, Name, RegionID, Description, Stream;
  static const framework::Fields<topicModel>& fields();

  // The platform's topic; a description the platform leaves empty stays null when the model's is.
  void fromAPI(const zerv::Topic& t);
};

std::unique_ptr<framework::Resource> NewTopicResource();

}  // namespace provider
