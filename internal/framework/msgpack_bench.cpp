// The value codecs on a resource-sized object (30 attributes, a list of nested objects, a map, a set):
// the part of every plan and apply RPC spent decoding the request values and encoding the answer.
#include <benchmark/benchmark.h>

#include "internal/framework/msgpack.hpp"
#include "internal/framework/value_json.hpp"

namespace framework {
namespace {

// resourceType and resourceValue both take the rule type from here, so the list in the value
// carries exactly the element type the schema declares.
Type ruleType() { return Type::Object({{"port", Type::Number()}, {"protocol", Type::String()}, {"note", Type::String()}}); }

// Indices 0, 3, ... 21 become numbers and the rest strings, so the loop gives 8 numbers and 16
// strings; the six attributes after it bring the object to 30.
Type resourceType() {
  Type::Attributes attrs;
  for (int i = 0; i < 24; ++i) attrs.emplace("attr_" + std::to_string(i), i % 3 == 0 ? Type::Number() : Type::String());
  attrs.emplace("rules", Type::List(ruleType()));
  attrs.emplace("tags", Type::Map(Type::String()));
  attrs.emplace("ids", Type::Set(Type::String()));
  attrs.emplace("enabled", Type::Bool());
  attrs.emplace("amount", Type::Number());
  attrs.emplace("id", Type::String());
  return Type::Object(std::move(attrs));
}

// Names and types must mirror resourceType, down to the `i % 3` test: encodeMsgpack refuses a
// value that does not conform, and the benchmarks dereference its result without checking it.
Value resourceValue() {
  Value::Attributes attrs;
  for (int i = 0; i < 24; ++i) {
    attrs.emplace("attr_" + std::to_string(i),
                  i % 3 == 0 ? Value::NumberIntVal(i * 1000) : Value::StringVal("value number " + std::to_string(i)));
  }
  Value::Elements rules;
  for (int i = 0; i < 10; ++i) {
    rules.push_back(Value::ObjectVal({{"port", Value::NumberIntVal(8000 + i)},
                                      {"protocol", Value::StringVal("tcp")},
                                      {"note", Value::Null(Type::String())}}));
  }
  attrs.emplace("rules", Value::ListVal(ruleType(), std::move(rules)));
  Value::Attributes tags;
  for (int i = 0; i < 10; ++i) tags.emplace("key" + std::to_string(i), Value::StringVal("tag value"));
  attrs.emplace("tags", Value::MapVal(Type::String(), std::move(tags)));
  Value::Elements ids;
  for (int i = 0; i < 10; ++i) ids.push_back(Value::StringVal("id-" + std::to_string(i)));
  attrs.emplace("ids", Value::SetVal(Type::String(), std::move(ids)));
  attrs.emplace("enabled", Value::BoolVal(true));
  // 12.345 has no exact float64, so this one is encoded as decimal text, while the other numbers
  // here are int64 integers and go as ints.
  attrs.emplace("amount", Value::NumberVal(*Decimal::parse("12.345")));
  // Keeps the object partly unknown, so the unknown form is measured too. The JSON benchmark has
  // to replace it first.
  attrs.emplace("id", Value::Unknown(Type::String()));
  return Value::ObjectVal(std::move(attrs));
}

void BM_MsgpackDecode(benchmark::State& state) {
  Type t = resourceType();
  // Encoded once outside the timed loop, so only decoding is measured.
  std::string bytes = *encodeMsgpack(resourceValue(), t);
  for (auto _ : state) {
    auto v = decodeMsgpack(bytes, t);
    benchmark::DoNotOptimize(v);
  }
  // Total input over the whole run, from which the library reports bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MsgpackDecode);

void BM_MsgpackEncode(benchmark::State& state) {
  Type t = resourceType();
  Value v = resourceValue();
  for (auto _ : state) {
    auto bytes = encodeMsgpack(v, t);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_MsgpackEncode);

void BM_ValueEquality(benchmark::State& state) {
  Value a = resourceValue();
  // Decoding the bytes of `a` gives an equal object that was built separately, so the comparison
  // is between two independently made values.
  Value b = *decodeMsgpack(*encodeMsgpack(a, resourceType()), resourceType());
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_ValueEquality);

void BM_JSONStateDecode(benchmark::State& state) {
  Type t = resourceType();
  Value known = resourceValue();
  Value::Attributes attrs = known.attributes();
  // encodeJSONValue fails on an unknown, so the id gets a known string before the result is
  // dereferenced.
  attrs["id"] = Value::StringVal("p-123");
  std::string json = *encodeJSONValue(Value::ObjectVal(std::move(attrs)), t);
  for (auto _ : state) {
    auto v = decodeJSONValue(json, t);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_JSONStateDecode);

// A set of 40,000 distinct numbers: decoding removes duplicates and equality matches elements, both
// by hash (well under 100 ms; pairwise comparison took seconds).
Value bigSet() {
  Value::Elements nums;
  for (int i = 0; i < 40000; ++i) nums.push_back(Value::NumberIntVal(i));
  return Value::SetVal(Type::Number(), std::move(nums));
}

void BM_BigSetDecode(benchmark::State& state) {
  Type t = Type::Set(Type::Number());
  std::string bytes = *encodeMsgpack(bigSet(), t);
  for (auto _ : state) {
    auto v = decodeMsgpack(bytes, t);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BigSetDecode)->Unit(benchmark::kMillisecond);

void BM_BigSetEquality(benchmark::State& state) {
  Value a = bigSet();
  // The same numbers are handed over in the opposite order, so equality cannot lean on both sets
  // having been given their elements in one order.
  Value::Elements reversed(a.elements().rbegin(), a.elements().rend());
  Value b = Value::SetVal(Type::Number(), std::move(reversed));
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_BigSetEquality)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace framework
