// Transport costs against the in-process fake server on 127.0.0.1.
#include <benchmark/benchmark.h>

#include "cli/pkg/base/http.hpp"
#include "testing/fake_server.hpp"

namespace {

using base::http::Request;
using zervtest::FakeServer;
using zervtest::Reply;

std::string jsonBody(std::size_t size) {
  std::string body = R"({"data":[)";
  for (int i = 0; body.size() + 64 < size; ++i) {
    if (i > 0) body += ",";
    body += R"({"id":"01HZX)" + std::to_string(100000 + i) + R"(","name":"project-name"})";
  }
  body += "]}";
  return body;
}

// 100 sequential GETs from one transport: the connections the server accepted for them.
void sequentialGets(benchmark::State& state, FakeServer& server) {
  server.on("GET", "/api/ping", Reply::json(200, R"({"ok":true})"));
  base::http::CurlOptions options;
  options.caFile = server.caFile();
  auto transport = base::http::newCurlTransport(options);
  Request req;
  req.url = server.url() + "/api/ping";
  std::size_t before = server.connectionsAccepted();
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      auto resp = transport->roundTrip(base::Context::background(), req);
      if (!resp || resp->status != 200) state.SkipWithError("request failed");
    }
  }
  state.counters["connections_per_100_gets"] =
      static_cast<double>(server.connectionsAccepted() - before) / static_cast<double>(state.iterations());
}

void BM_100SequentialGets(benchmark::State& state) {
  FakeServer server;
  sequentialGets(state, server);
}
BENCHMARK(BM_100SequentialGets)->Unit(benchmark::kMillisecond);

void BM_100SequentialGetsTLS(benchmark::State& state) {
  auto server = FakeServer::tls();
  sequentialGets(state, *server);
}
BENCHMARK(BM_100SequentialGetsTLS)->Unit(benchmark::kMillisecond);

// One GET with a 10 KB JSON answer. CPU time is the calling thread's: the client-side cost; real time
// includes the fake server's work on its own threads.
void BM_Get10KB(benchmark::State& state) {
  static FakeServer server;
  static const std::string body = jsonBody(10 * 1024);
  server.on("GET", "/api/projects", Reply::json(200, body));
  static auto transport = base::http::newCurlTransport();
  Request req;
  req.url = server.url() + "/api/projects";
  req.header.set("Accept", "application/json");
  req.header.set("Authorization", "Bearer token");
  for (auto _ : state) {
    auto resp = transport->roundTrip(base::Context::background(), req);
    if (!resp || resp->body.size() != body.size()) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(resp);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Get10KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get10KB)->Unit(benchmark::kMicrosecond)->Threads(4)->UseRealTime();

}  // namespace
