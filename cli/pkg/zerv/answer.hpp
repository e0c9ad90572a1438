// Small answer shapes that several API areas read.
#pragma once

#include <string_view>
#include <tuple>

#include "cli/pkg/base/json.hpp"

namespace zerv::detail {

// An answer object whose member `data` holds the record; an answer without `data` leaves it empty.
template <class T>
struct dataOf {
  T data{};
  static constexpr std::string_view jsonName = "answer";
  static constexpr auto jsonFields() { return std::tuple{base::json::field("data", &dataOf::data)}; }
};

}  // namespace zerv::detail
