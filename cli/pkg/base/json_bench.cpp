// Decoding speed of the record codec: one 10 KB object answer, and list answers of growing size
// (about 690 bytes a record; 7300 records make the 5 MB case), which must grow linearly.
#include <benchmark/benchmark.h>

#include "cli/pkg/base/json.hpp"

namespace {

namespace json = base::json;

// Both members are strings, so the streaming reader fills them directly. Project holds this record
// in optionals, which a null would empty rather than leave unchanged.
struct Ref {
  std::string ID, Name;
  static constexpr auto jsonFields() {
    using json::field;
    return std::tuple{field("id", &Ref::ID), field("name", &Ref::Name)};
  }
};

// kOmitEmpty matters only when encoding, and an optional counts as empty only without a value. So
// the min_scale of 0 that record() writes is encoded again, while its image of "" is left out.
struct Config {
  std::string Handler, Image;
  std::vector<std::string> Command;
  std::vector<int> Ports;
  std::map<std::string, std::string> EnvVars;
  std::optional<int> MemoryMB, MinScale, MaxScale;
  std::optional<bool> ScaleToZero;
  std::string TriggerType;
  static constexpr auto jsonFields() {
    using json::field;
    using json::kOmitEmpty;
    return std::tuple{field("handler", &Config::Handler, kOmitEmpty),     field("image", &Config::Image, kOmitEmpty),
                      field("command", &Config::Command, kOmitEmpty),     field("ports", &Config::Ports, kOmitEmpty),
                      field("env_vars", &Config::EnvVars, kOmitEmpty),    field("memory_mb", &Config::MemoryMB, kOmitEmpty),
                      field("min_scale", &Config::MinScale, kOmitEmpty),  field("max_scale", &Config::MaxScale, kOmitEmpty),
                      field("scale_to_zero", &Config::ScaleToZero, kOmitEmpty),
                      field("trigger_type", &Config::TriggerType, kOmitEmpty)};
  }
};

// Covers both ways a streamed member is read. Strings, lists and nested records go straight into
// their targets; numbers, booleans, times and Raw have no streaming codec of their own, so each
// value becomes a small tree first and then goes through its Codec.
struct Project {
  std::string ID, Name, Slug, ServiceType, Runtime, RuntimeVersion, Description, Status, URL;
  std::optional<Ref> Region;
  std::optional<Ref> Owner;
  Config Cfg;
  json::Json Raw;
  std::vector<std::string> Domains;
  // A member that is absent or null leaves its target untouched, so these initial values are what
  // such a record ends up with.
  std::int64_t Replicas = 0;
  double CPU = 0;
  bool Public = false;
  std::optional<base::Time> CreatedAt, UpdatedAt;
  static constexpr auto jsonFields() {
    using json::field;
    // Same order as the members record() writes. RecordTable::find starts at the field after the
    // last match, so each known key hits on its first comparison; reordering one side alone adds
    // comparisons to the timings.
    return std::tuple{field("id", &Project::ID),
                      field("name", &Project::Name),
                      field("slug", &Project::Slug),
                      field("service_type", &Project::ServiceType),
                      field("runtime", &Project::Runtime),
                      field("runtime_version", &Project::RuntimeVersion),
                      field("description", &Project::Description),
                      field("status", &Project::Status),
                      field("url", &Project::URL),
                      field("region", &Project::Region),
                      field("owner", &Project::Owner),
                      field("config", &Project::Cfg),
                      field("labels", &Project::Raw),
                      field("domains", &Project::Domains),
                      field("replicas", &Project::Replicas),
                      field("cpu", &Project::CPU),
                      field("public", &Project::Public),
                      field("created_at", &Project::CreatedAt),
                      field("updated_at", &Project::UpdatedAt)};
  }
};

// The text must stay valid, without repeated members and with the types Project expects. Otherwise
// the streaming decode gives up and unmarshal starts over through the tree, so the timing would
// cover both attempts. Adding 10000 keeps the id at 26 characters for every index used here: 1
// gives 10001, 14599 gives 24599.
std::string record(int i, int envVars) {
  std::string s = "{\"id\":\"01HZX3K4M5N6P7Q8R9S0T" + std::to_string(10000 + i) + "\",\"name\":\"project " +
                  std::to_string(i) + "\",\"slug\":\"project-" + std::to_string(i) +
                  "\",\"service_type\":\"web\",\"runtime\":\"node\",\"runtime_version\":\"20\","
                  "\"description\":\"Shop front\","
                  "\"status\":\"active\",\"url\":\"https://project-" +
                  std::to_string(i) +
                  ".apps.example.test\",\"region\":{\"id\":\"eu-1\",\"name\":\"Europe 1\"},"
                  "\"owner\":{\"id\":\"42\",\"name\":\"ops\"},\"config\":{\"handler\":\"main\",\"image\":\"\","
                  "\"command\":[\"node\"],\"ports\":[8080],\"env_vars\":{";
  // Keys are distinct but leave byte order from the eleventh on, since VAR_10 sorts before VAR_2.
  // Values vary in length: k = 2 gives value-15838.
  for (int k = 0; k < envVars; ++k) {
    if (k) s += ",";
    s += "\"VAR_" + std::to_string(k) + "\":\"value-" + std::to_string(k * 7919) + "\"";
  }
  // No field is named extra, so it takes the slow lookup: all 19 names are compared, then all
  // folded names, and its value is read and dropped.
  s += "},\"memory_mb\":512,\"min_scale\":0,\"max_scale\":3,\"scale_to_zero\":true,\"trigger_type\":\"http\"},"
       "\"labels\":{\"team\":\"web\",\"cost\":1.50},\"domains\":[\"shop.example.test\"],\"replicas\":2,"
       "\"cpu\":0.25,\"public\":true,\"created_at\":\"2024-01-02T03:04:05.123456Z\","
       "\"updated_at\":\"2024-06-01T10:00:00Z\",\"extra\":[1]}";
  return s;
}

std::string list(int n) {
  std::string s = "{\"data\":[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += record(i, 1);
  }
  // ListAnswer has no meta field, so this object is parsed and discarded.
  return s + "],\"meta\":{\"current_page\":1,\"last_page\":1,\"per_page\":" + std::to_string(n) +
         ",\"total\":" + std::to_string(n) + "}}";
}

constexpr int kFiveMB = 7300;  // records in a 5 MB answer

struct ListAnswer {
  std::vector<Project> Data;
  static constexpr auto jsonFields() { return std::tuple{json::field("data", &ListAnswer::Data)}; }
};

// Building the text happens before the loop and is not timed. Destroying each decoded Project is,
// because p lives inside the loop body.
void BM_DecodeObject10KB(benchmark::State& state) {
  std::string text = record(1, 340);  // about 10 KB
  for (auto _ : state) {
    auto p = json::unmarshal<Project>(text);
    if (!p) state.SkipWithError(p.error().message().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeObject10KB)->Unit(benchmark::kMicrosecond);

void BM_DecodeList(benchmark::State& state) {
  std::string text = list(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto l = json::unmarshal<ListAnswer>(text);
    // The result is tested before its size is read, and the size check catches a list that decoded
    // without error but came out short or long.
    if (!l || l->Data.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(l);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  // The record count is the n of the linear fit requested at registration, where each argument
  // doubles the one before.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeList)->Arg(1825)->Arg(3650)->Arg(7300)->Arg(14600)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The two halves of the 5 MB case: reading the text into a tree, and the tree into records.
void BM_ParseList5MB(benchmark::State& state) {
  std::string text = list(kFiveMB);
  for (auto _ : state) {
    auto j = json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseList5MB)->Unit(benchmark::kMillisecond);

// Parsing is done once outside the loop; decode only reads the tree, so every iteration starts
// from the same input.
void BM_TreeToRecords5MB(benchmark::State& state) {
  auto j = json::parse(list(kFiveMB));
  for (auto _ : state) {
    auto l = json::decode<ListAnswer>(*j);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_TreeToRecords5MB)->Unit(benchmark::kMillisecond);

// Times encode and dump together, including building the tree between them. The output is smaller
// than the input text, as extra, meta and the empty image are not written.
void BM_Marshal5MB(benchmark::State& state) {
  auto l = json::unmarshal<ListAnswer>(list(kFiveMB));
  for (auto _ : state) {
    auto s = json::marshal(*l);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Marshal5MB)->Unit(benchmark::kMillisecond);

}  // namespace
