// Values of the deploy strategy block for tests: numbers, step lists and the nested objects.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "internal/provider/deploy_strategy.hpp"

namespace provider::strategytest {

using framework::Type;
using framework::Value;

inline Value num(std::int64_t n) { return Value::NumberIntVal(n); }
inline Value nullNum() { return Value::Null(Type::Number()); }
inline Value unkNum() { return Value::Unknown(Type::Number()); }
inline Value steps(std::initializer_list<std::int64_t> v) {
  Value::Elements e;
  for (auto n : v) e.push_back(num(n));
  return Value::ListVal(Type::Number(), e);
}

inline types::Object bg(Value autoPromote, Value path, Value checks, Value keep) {
  return types::ObjectValueMust(blueGreenAttrTypes(), {{"auto_promote", autoPromote},
                                                       {"health_path", path},
                                                       {"health_checks", checks},
                                                       {"keep_previous_minutes", keep}});
}
inline types::Object canary(Value steps, Value interval, Value err, Value p95) {
  return types::ObjectValueMust(canaryAttrTypes(), {{"steps", steps},
                                                    {"interval_minutes", interval},
                                                    {"error_rate_threshold", err},
                                                    {"p95_threshold_ms", p95}});
}
inline types::Object strategy(Value s, types::Object b, types::Object k) {
  return types::ObjectValueMust(deployStrategyAttrTypes(), {{"strategy", s}, {"blue_green", b.raw()}, {"canary", k.raw()}});
}

}  // namespace provider::strategytest
