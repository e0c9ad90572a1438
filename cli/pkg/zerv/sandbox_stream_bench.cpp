// The cost of a streamed command whose event stream is hostile: its first half is one `id:` line, its
// second half empty events ("data:" and a blank line), each of which carries that ID. The stream goes
// through StreamSandboxExec against the fake platform server, and straight into the decoder. The
// argument is the stream's size in MiB; time and peak memory must grow in proportion to it (measure
// the peak with /usr/bin/time -v and --benchmark_filter=<one size>).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/sandbox_stream.hpp"
#include "testing/fake_server.hpp"

namespace {

std::string longIDStream(std::size_t bytes) {
  std::string s = "id: ";
  s.append(bytes / 2, 'x');
  s += '\n';
  while (s.size() < bytes) s += "data:\n\n";
  s += "event: exit\ndata: {\"exit_code\":0}\n\n";
  return s;
}

// The stream in pieces of 64 KiB, as a server would write it.
std::vector<std::string> pieces(const std::string& s) {
  constexpr std::size_t kPiece = 64u << 10;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < s.size(); at += kPiece) out.push_back(s.substr(at, kPiece));
  return out;
}

void BM_StreamSandboxExecLongID(benchmark::State& state) {
  const std::string stream = longIDStream(static_cast<std::size_t>(state.range(0)) << 20);
  const std::vector<std::string> body = pieces(stream);
  zervtest::FakeServer server;
  server.on("POST", "/api/sandboxes/sb1/exec", [&body](const zervtest::RecordedRequest&) {
    return zervtest::Reply::chunked(200, "text/event-stream", zervtest::ChunkedBody::of(body));
  });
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
    zerv::SandboxExecInput in;
    in.Cmd = "true";
    auto out = zerv::StreamSandboxExec(*client, ctx, "sb1", std::move(in), zerv::SandboxStream{});
    if (out.err) {
      state.SkipWithError(out.err.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_StreamSandboxExecLongID)->Arg(1)->Arg(8)->ArgName("MiB")->Unit(benchmark::kMillisecond);

void BM_SSEDecoderLongID(benchmark::State& state) {
  const std::string stream = longIDStream(static_cast<std::size_t>(state.range(0)) << 20);
  constexpr std::size_t kChunk = 32u << 10;  // as streamSSE reads
  for (auto _ : state) {
    zerv::SSEDecoder d;
    std::size_t events = 0;
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      events += d.Feed(std::string_view(stream).substr(at, kChunk)).size();
    }
    events += d.Flush().size();
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SSEDecoderLongID)->Arg(1)->Arg(8)->ArgName("MiB")->Unit(benchmark::kMillisecond);

}  // namespace
