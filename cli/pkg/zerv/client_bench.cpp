// The client-side cost of one GET whose 10 KB JSON answer is decoded into its record, through the whole
// request path (URL, headers, curl transport on a reused connection, error check, envelope, codec).
// The CPU column is the calling thread's time: the fake server's work runs on its own threads.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/types.hpp"
#include "testing/fake_server.hpp"

namespace {

std::string projectAnswer() {
  std::string env;
  for (int i = 0; i < 330; ++i) env += fmt::format("{}\"VAR_{:03}\":\"value-{:08}\"", i ? "," : "", i, i * 7919);
  std::string body = fmt::format(
      R"({{"data":{{"id":"01HZX5J8K9M2N3P4Q5R6S7T8V9","name":"shop","slug":"shop","service_type":"function",)"
      R"("runtime":"node","runtime_version":"20","description":"the shop front","knative_region_id":"eu-1",)"
      R"("region":{{"id":"eu-1","name":"Europe 1"}},"config":{{"handler":"index.handler","ports":["8080",443],)"
      R"("env_vars":{{{}}},"memory_mb":512,"cpu":"500m","min_scale":1,"max_scale":5,)"
      R"("scale_schedule":[{{"cron":"0 9 * * 1-5","min_scale":2}}],"secret_env_keys":["DB_URL"]}},)"
      R"("endpoint_url":"https://shop.example.com","latest_version":{{"id":"v9","number":9,"build_status":"ready",)"
      R"("created_by":{{"id":12,"name":"ann"}},"created_at":"2024-05-06T07:08:09Z"}},)"
      R"("latest_deployment":{{"status":"active"}},"deploy_strategy":"rolling","created_at":"2024-01-02T03:04:05Z"}}}})",
      env);
  return body;
}

void BM_GetProject(benchmark::State& state) {
  zervtest::FakeServer server;
  const std::string answer = projectAnswer();
  server.on("GET", "/api/projects/01HZX5J8K9M2N3P4Q5R6S7T8V9", zervtest::Reply::json(200, answer));
  zerv::Options o;
  o.APIURL = server.url();
  o.Token = "token";
  auto client = zerv::Client::New(o);
  if (!client) {
    state.SkipWithError(client.error().message().c_str());
    return;
  }
  const base::Context ctx;
  for (auto _ : state) {
    std::string body;
    zerv::request req{.Method = "GET", .Path = "/projects/01HZX5J8K9M2N3P4Q5R6S7T8V9"};
    if (auto err = client->do_(ctx, std::move(req), body)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    zerv::Project p;
    if (auto err = zerv::decodeData(body, p)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(p);
  }
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_GetProject)->Unit(benchmark::kMicrosecond);

// The same path for a 10 KB list answer: a page of deployments decoded with decodeList.
void BM_ListDeployments(benchmark::State& state) {
  zervtest::FakeServer server;
  std::string body = R"({"data":[)";
  int n = 0;
  while (body.size() < 10000) {
    body += fmt::format(
        R"({}{{"id":"01HZX5J8K9M2N3P4Q5R6S7T{:03}","status":"active","k8s_job_name":"deploy-{}","deployed_by":"ann",)"
        R"("deploy_config":{{"image":"registry.example.com/shop:{}"}},"knative_ready":true,"ready_at":"2024-05-06T07:08:09Z",)"
        R"("version":{{"id":"v{}","label":"v{}"}},"created_at":"2024-05-06T07:00:00Z","environment":"production"}})",
        n ? "," : "", n, n, n, n, n);
    ++n;
  }
  body += R"(],"meta":{"current_page":1,"last_page":3,"per_page":)" + std::to_string(n) + R"(,"total":60}})";
  server.on("GET", "/api/projects/p1/deployments", zervtest::Reply::json(200, body));
  zerv::Options o;
  o.APIURL = server.url();
  o.Token = "token";
  auto client = zerv::Client::New(o);
  const base::Context ctx;
  for (auto _ : state) {
    std::string answer;
    zerv::request req{.Method = "GET", .Path = "/projects/p1/deployments"};
    req.Query.set("page", "1");
    if (auto err = client->do_(ctx, std::move(req), answer)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    std::vector<zerv::Deployment> list;
    zerv::Page page;
    if (auto err = zerv::decodeList(answer, list, &page)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(list);
  }
  state.counters["answer_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ListDeployments)->Unit(benchmark::kMicrosecond);

// The request path alone: the same GET into a byte buffer, not decoded.
void BM_GetBytes(benchmark::State& state) {
  zervtest::FakeServer server;
  const std::string answer = projectAnswer();
  server.on("GET", "/api/projects/01HZX5J8K9M2N3P4Q5R6S7T8V9", zervtest::Reply::json(200, answer));
  zerv::Options o;
  o.APIURL = server.url();
  o.Token = "token";
  auto client = zerv::Client::New(o);
  const base::Context ctx;
  for (auto _ : state) {
    std::string body;
    if (auto err = client->do_(ctx, zerv::request{.Method = "GET", .Path = "/projects/01HZX5J8K9M2N3P4Q5R6S7T8V9"}, body)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_GetBytes)->Unit(benchmark::kMicrosecond);

// The decoding step alone, for comparison.
void BM_DecodeProject(benchmark::State& state) {
  const std::string answer = projectAnswer();
  for (auto _ : state) {
    zerv::Project p;
    if (auto err = zerv::decodeData(answer, p)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_DecodeProject)->Unit(benchmark::kMicrosecond);

// Parsing alone.
void BM_ParseProject(benchmark::State& state) {
  const std::string answer = projectAnswer();
  for (auto _ : state) {
    auto j = base::json::parse(answer);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_ParseProject)->Unit(benchmark::kMicrosecond);

// A list answer of about 5 MB ({"data":[...],"meta":{...}}) decoded into projects with decodeList.
void BM_DecodeList5MB(benchmark::State& state) {
  std::string item = projectAnswer();
  item = item.substr(std::string_view(R"({"data":)").size());
  item.pop_back();  // the project object itself
  std::string body = R"({"data":[)";
  std::size_t n = 0;
  while (body.size() < 5u * 1000 * 1000) {
    if (n++) body += ',';
    body += item;
  }
  body += R"(],"meta":{"current_page":1,"last_page":1,"per_page":1000,"total":1000}})";
  const bool parseOnly = state.range(0) != 0;
  for (auto _ : state) {
    if (parseOnly) {
      auto j = base::json::parse(body);
      benchmark::DoNotOptimize(j);
      continue;
    }
    std::vector<zerv::Project> list;
    zerv::Page page;
    if (auto err = zerv::decodeList(body, list, &page)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(list);
  }
  state.counters["items"] = static_cast<double>(n);
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeList5MB)->Arg(0)->Arg(1)->ArgName("parse_only")->Unit(benchmark::kMillisecond);

}  // namespace
