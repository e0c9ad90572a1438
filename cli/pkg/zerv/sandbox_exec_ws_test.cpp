#include "cli/pkg/zerv/sandbox_exec_ws.hpp"

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "cli/pkg/base/base64.hpp"
#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"
#include "testing/at_exit.hpp"
#include "testing/fake_server.hpp"
#include "testing/ws_server.hpp"

namespace zerv {
namespace {

using namespace areatest;
using zervtest::WSPeer;
using zervtest::WSServer;
using zervtest::wsFrame;

std::string msg(const nlohmann::json& j) { return wsFrame(0x81, j.dump()); }

// Standard input from a fixed text, in pieces of at most `piece` bytes, then the end.
class TextReader final : public base::io::Reader {
 public:
  explicit TextReader(std::string text, std::size_t piece = 1 << 20) : text_(std::move(text)), piece_(piece) {}
  base::Result<std::size_t> read(char* buf, std::size_t n) override {
    if (text_.empty()) return base::fail(base::io::ErrEOF);
    const std::size_t k = std::min({n, piece_, text_.size()});
    std::copy_n(text_.data(), k, buf);
    text_.erase(0, k);
    return k;
  }

 private:
  std::string text_;
  std::size_t piece_;
};

// Standard input that never ends: every read fills the whole buffer.
class EndlessReader final : public base::io::Reader {
 public:
  base::Result<std::size_t> read(char* buf, std::size_t n) override {
    std::fill_n(buf, n, 'y');
    return n;
  }
};

SandboxExecInput command(std::string cmd, bool tty = false) {
  SandboxExecInput in;
  in.Cmd = std::move(cmd);
  in.TTY = tty;
  return in;
}

class SandboxExecWS : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = execKillGracePeriod.load();
    execKillGracePeriod.store(std::chrono::milliseconds(20));
  }
  void TearDown() override {
    execKillGracePeriod.store(saved_);
    execTestHooks = {};
  }

  // The API answers the open call with a session on `ws`.
  void serve(const WSServer& ws, bool tty = false) {
    nlohmann::json s = {{"token", "tok"}, {"exec_id", "e-session"}, {"url", ws.url("/ws/sandbox-exec?token=tok")}, {"tty", tty}};
    api.server.on("POST", "/api/sandboxes/sb%201/exec/ws", json(nlohmann::json{{"data", s}}.dump()));
  }

  // The client's messages as JSON, read until `last` type arrives (or the stream ends).
  static std::vector<nlohmann::json> readUntil(WSPeer& p, std::string_view last) {
    std::vector<nlohmann::json> out;
    while (auto f = p.readFrame()) {
      if (f->opcode != 1) continue;
      out.push_back(nlohmann::json::parse(f->payload));
      if (out.back().value("type", "") == last) break;
    }
    return out;
  }

  API api;
  base::Duration saved_{};
};

TEST_F(SandboxExecWS, OpenSession) {
  auto c = api.client();
  struct Case {
    const char* answer;
    std::string wantURL;  // "" an error
    std::string wantErr;
  } cases[] = {
      {R"({"data":{"token":"a b","exec_id":"e"}})", "/ws/sandbox-exec?token=a+b", ""},
      {R"({"url":"wss://edge.example/x?token=1","websocket_url":"wss://stale.example/"})", "wss://edge.example/x?token=1", ""},
      {R"({"websocket_url":"wss://only.example/"})", "", "the API answered no exec WebSocket session"},
      {R"({"token":5})", "", "decode the exec session: "},
  };
  for (const auto& tc : cases) {
    api.server.clear();
    api.server.on("POST", "/api/sandboxes/sb/exec/ws", json(tc.answer));
    auto s = OpenSandboxExecSocket(c, bg(), "sb", [] {
      auto in = command("ls", true);
      in.Stream = true;
      in.Cols = 80;
      return in;
    }());
    if (tc.wantURL.empty()) {
      EXPECT_FALSE(s) << tc.answer;
      if (s) continue;
      EXPECT_TRUE(s.error().message().starts_with(tc.wantErr)) << s.error().message();
      continue;
    }
    EXPECT_TRUE(s) << tc.answer << ": " << s.error().message();
    if (!s) continue;
    EXPECT_EQ(s->URL, tc.wantURL);
    EXPECT_EQ(s->WebSocketURL, webSocketURL(c, tc.wantURL));
    EXPECT_EQ(nlohmann::json::parse(api.requests().back().body), nlohmann::json::parse(R"({"cmd":"ls","tty":true,"cols":80})"));
  }
}

TEST_F(SandboxExecWS, RunToExit) {
  std::promise<std::vector<nlohmann::json>> sent;
  WSServer ws([&](WSPeer& p) {
    p.handshake();
    p.send(msg({{"type", "hello"}}) + wsFrame(0x81, "noise") + msg({{"exec_id", "no type"}}) + msg({{"type", "start"}}));
    auto first = readUntil(p, "stdin_close");
    p.send(msg({{"type", "stdout"}, {"data", b64("out")}}) + msg({{"type", "stderr"}, {"data", b64("err")}}) +
           msg({{"type", "start"}, {"exec_id", "e-2"}}) + msg({{"type", "stdout"}, {"data", b64("more")}}) +
           msg({{"type", "exit"}, {"exit_code", 3}, {"timed_out", true}, {"duration_ms", 1234567890123}, {"killed", true}}));
    auto rest = readUntil(p, "");  // everything up to the end of the stream
    first.insert(first.end(), rest.begin(), rest.end());
    sent.set_value(first);
  });
  serve(ws);
  std::string out, err;
  std::vector<std::string> starts;
  SandboxStream stream;
  stream.Stdout = [&](std::string_view s) {
    out += s;
    return base::Error();
  };
  stream.Stderr = [&](std::string_view s) {
    err += s;
    return base::Error();
  };
  stream.OnStart = [&](const std::string& id) { starts.push_back(id); };
  auto c = api.client();
  auto r = StreamSandboxExecWS(c, bg(), "sb 1", command("ls"), stream, nullptr);
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result->ExecID, "e-2");
  EXPECT_EQ(r.result->ExitCode, 3);
  EXPECT_TRUE(r.result->TimedOut);
  EXPECT_EQ(r.result->DurationMS, 1234567890123);
  EXPECT_FALSE(r.result->TTY);
  EXPECT_EQ(out, "outmore");
  EXPECT_EQ(err, "err");
  EXPECT_EQ(starts, (std::vector<std::string>{"e-session", "e-2"}));  // a start without an ID keeps the session's
  // Without standard input: stdin_close right after the first start, and only then.
  EXPECT_EQ(sent.get_future().get(), (std::vector<nlohmann::json>{{{"type", "stdin_close"}}}));
}

TEST_F(SandboxExecWS, StandardInputAndSizes) {
  // The two pumps run side by side: input and sizes may interleave, each in its own order.
  std::promise<std::vector<nlohmann::json>> sent;
  WSServer ws([&](WSPeer& p) {
    p.handshake();
    p.send(msg({{"type", "start"}, {"tty", true}}));
    std::vector<nlohmann::json> got;
    bool closed = false, resized = false;
    while (!(closed && resized)) {
      auto f = p.readFrame();
      if (!f) break;
      got.push_back(nlohmann::json::parse(f->payload));
      closed = closed || got.back()["type"] == "stdin_close";
      resized = resized || got.back()["type"] == "resize";
    }
    p.send(msg({{"type", "exit"}}));
    sent.set_value(got);
    p.readUntilEOF();
  });
  serve(ws);
  auto sizes = std::make_shared<base::Channel<TerminalSize>>(4);
  sizes->send({0, 10});
  sizes->send({80, 0});
  sizes->send({120, 40});
  const std::string input(40000, 'i');
  SandboxStream stream;
  stream.Resize = sizes;
  auto c = api.client();
  auto r = StreamSandboxExecWS(c, bg(), "sb 1", command("sh", true), stream, std::make_shared<TextReader>(input));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(r.result->TTY);
  std::vector<nlohmann::json> in, resizes;
  for (auto& m : sent.get_future().get()) (m["type"] == "resize" ? resizes : in).push_back(m);
  // 40000 bytes go in two messages (a read is at most 32 KiB), then the end of input; only the size
  // with both numbers above 0 is sent.
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0], (nlohmann::json{{"type", "stdin"}, {"data", b64(input.substr(0, 32768))}}));
  EXPECT_EQ(in[1], (nlohmann::json{{"type", "stdin"}, {"data", b64(input.substr(32768))}}));
  EXPECT_EQ(in[2], (nlohmann::json{{"type", "stdin_close"}}));
  EXPECT_EQ(resizes, (std::vector<nlohmann::json>{{{"type", "resize"}, {"cols", 120}, {"rows", 40}}}));
}

TEST_F(SandboxExecWS, NoTerminalNeverReadsSizes) {
  WSServer ws([&](WSPeer& p) {
    p.handshake();
    p.send(msg({{"type", "start"}}));
    readUntil(p, "stdin_close");
    p.send(msg({{"type", "exit"}}));
    p.readUntilEOF();
  });
  serve(ws);
  auto sizes = std::make_shared<base::Channel<TerminalSize>>(1);
  sizes->send({80, 24});
  auto c = api.client();
  SandboxStream stream;
  stream.Resize = sizes;
  auto r = StreamSandboxExecWS(c, bg(), "sb 1", command("ls"), stream, nullptr);
  ASSERT_FALSE(r.err) << r.err.message();
  sizes->close();
  EXPECT_EQ(sizes->recv(), (TerminalSize{80, 24}));  // still there
}

TEST_F(SandboxExecWS, RunEndings) {
  const base::Error sinkBroken = base::newError("disk full");
  struct Case {
    const char* name;
    std::function<void(WSPeer&)> script;
    std::function<void(const SandboxStreamOutcome&)> check;
  } cases[] = {
      {"error message",
       [](WSPeer& p) { p.send(msg({{"type", "error"}, {"message", "no such sandbox"}, {"status", 404}})); },
       [](const SandboxStreamOutcome& r) {
         auto* api = base::as<APIError>(r.err);
         ASSERT_NE(api, nullptr) << r.err.message();
         EXPECT_EQ(api->StatusCode, 502);
         EXPECT_EQ(api->Method, "GET");
         EXPECT_EQ(api->Path, "/ws/sandbox-exec");
         EXPECT_EQ(api->Message, "no such sandbox");
       }},
      {"closed before exit",
       [](WSPeer& p) {
         p.send(msg({{"type", "start"}}));
         p.close();
       },
       [](const SandboxStreamOutcome& r) {
         EXPECT_EQ(r.err.message(), "/sandboxes/sb%201/exec/ws: the WebSocket closed before the command exited");
       }},
      {"output that is no base64",
       [](WSPeer& p) { p.send(msg({{"type", "stdout"}, {"data", "%%"}})); },
       [](const SandboxStreamOutcome& r) {
         auto* net = base::as<NetworkError>(r.err);
         ASSERT_NE(net, nullptr) << r.err.message();
         EXPECT_EQ(net->Method, "GET");
         EXPECT_NE(net->URL.find("/ws/sandbox-exec?[redacted]"), std::string::npos) << net->URL;
         EXPECT_NE(r.err.message().find("stdout frame is not base64"), std::string::npos) << r.err.message();
       }},
      {"a sink that fails",
       [](WSPeer& p) { p.send(msg({{"type", "stderr"}, {"data", b64("x")}})); },
       [&](const SandboxStreamOutcome& r) { EXPECT_EQ(r.err, sinkBroken); }},
  };
  for (const auto& tc : cases) {
    WSServer ws([&](WSPeer& p) {
      p.handshake();
      tc.script(p);
      p.readUntilEOF();
    });
    api.server.clear();
    serve(ws);
    auto c = api.client();
    SandboxStream stream;
    stream.Stderr = [&](std::string_view) { return sinkBroken; };
    auto r = StreamSandboxExecWS(c, bg(), "sb 1", command("ls"), stream, nullptr);
    SCOPED_TRACE(tc.name);
    EXPECT_TRUE(r.result);
    if (!r.result) continue;
    EXPECT_EQ(r.result->ExecID, "e-session");
    tc.check(r);
  }

  api.server.clear();
  auto c = api.client();
  auto noSession = StreamSandboxExecWS(c, bg(), "sb 1", command("ls"), {}, nullptr);
  EXPECT_FALSE(noSession.result);
  EXPECT_TRUE(IsNotFound(noSession.err)) << noSession.err.message();
}

TEST_F(SandboxExecWS, CancelSendsKill) {
  // An exit after the kill: its code together with the context's error.
  auto [ctx, cancel] = base::withCancel(bg());
  WSServer ws([&, cancel = cancel](WSPeer& p) {
    p.handshake();
    p.send(msg({{"type", "start"}}));
    readUntil(p, "stdin_close");
    cancel();
    readUntil(p, "kill");
    p.send(msg({{"type", "exit"}, {"exit_code", 137}, {"killed", true}}));
    p.readUntilEOF();
  });
  serve(ws);
  execKillGracePeriod.store(std::chrono::hours(1));  // the exit must end the run, not the grace period
  auto c = api.client();
  auto r = StreamSandboxExecWS(c, ctx, "sb 1", command("sleep"), {}, nullptr);
  EXPECT_EQ(r.err, base::ErrCanceled);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result->ExitCode, 137);
}

TEST_F(SandboxExecWS, CancelWithoutExitClosesAfterTheGracePeriod) {
  auto [ctx, cancel] = base::withCancel(bg());
  WSServer ws([&, cancel = cancel](WSPeer& p) {
    p.handshake();
    p.send(msg({{"type", "start"}}));
    readUntil(p, "stdin_close");
    cancel();
    readUntil(p, "kill");
    p.readUntilEOF();  // never answers
  });
  serve(ws);
  auto c = api.client();
  auto r = StreamSandboxExecWS(c, ctx, "sb 1", command("sleep"), {}, nullptr);
  EXPECT_EQ(r.err, base::ErrCanceled);
  ASSERT_TRUE(r.result);
}

TEST_F(SandboxExecWS, CancelEndsARunWhoseInputIsStuck) {
  // The peer never reads: the stdin pump blocks on the full send buffer holding the write lock, so the
  // kill cannot go out. The run must still end with the grace period.
  auto [ctx, cancel] = base::withCancel(bg());
  std::latch release(1);
  WSServer ws([&, cancel = cancel](WSPeer& p) {
    p.shrinkReceiveBuffer();
    p.handshake();
    p.send(msg({{"type", "start"}}));
    while (p.pendingBytes() == 0) std::this_thread::yield();
    cancel();
    release.wait();
  });
  serve(ws);
  auto c = api.client();
  auto r = StreamSandboxExecWS(c, ctx, "sb 1", command("cat"), {}, std::make_shared<EndlessReader>());
  release.count_down();
  EXPECT_EQ(r.err, base::ErrCanceled);
  ASSERT_TRUE(r.result);
}

// The run's late steps: each task that would send something (the stdin pump with a read, the resize
// pump with a size, the kill task) holds there until the run has finished, and the run's finish waits
// for each of their threads to end before the socket closes. So whatever a late step sends still goes
// out on the open socket, where the server sees it.
struct LateSteps {
  std::mutex mu;
  std::condition_variable cv;
  int holding = 0, ended = 0;
  bool finished = false;

  // On a task's thread: holds until the run has finished; the thread's end is counted.
  static void hold(const std::shared_ptr<LateSteps>& steps) {
    struct EndOfThread {
      std::shared_ptr<LateSteps> steps;
      ~EndOfThread() {
        if (!steps) return;
        std::lock_guard lock(steps->mu);
        ++steps->ended;
        steps->cv.notify_all();
      }
    };
    thread_local EndOfThread end;
    end.steps = steps;
    std::unique_lock lock(steps->mu);
    ++steps->holding;
    steps->cv.notify_all();
    steps->cv.wait_for(lock, std::chrono::seconds(30), [&] { return steps->finished; });
  }
  bool waitForHolding(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding == n; });
  }
  // On the caller's thread as the run finishes: lets the held steps go on and waits for their ends.
  void finish(int n) {
    std::unique_lock lock(mu);
    finished = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return ended == n; });
  }
};

// Standard input whose one read returns only once the run has finished.
class LateReader final : public base::io::Reader {
 public:
  explicit LateReader(std::shared_ptr<LateSteps> steps) : steps_(std::move(steps)) {}
  base::Result<std::size_t> read(char* buf, std::size_t n) override {
    LateSteps::hold(steps_);
    const std::string_view late = "late";
    const std::size_t k = std::min(n, late.size());
    std::copy_n(late.data(), k, buf);
    return k;
  }

 private:
  std::shared_ptr<LateSteps> steps_;
};

// After the exit, the client sends nothing: not the bytes of a standard-input read that returned late,
// not a terminal size taken late, not the kill of a cancel whose task ran late. Each of them is held
// until the run has finished and then goes on while the socket is still open.
TEST_F(SandboxExecWS, NothingIsSentAfterTheExit) {
  auto steps = std::make_shared<LateSteps>();
  constexpr int kSteps = 3;  // the stdin read, the size, the kill
  std::promise<std::vector<nlohmann::json>> afterExit;
  WSServer ws([&](WSPeer& p) {
    p.handshake();
    p.send(msg({{"type", "start"}, {"tty", true}}));
    if (!steps->waitForHolding(kSteps)) ADD_FAILURE() << "the late steps were not all reached";
    p.send(msg({{"type", "exit"}, {"exit_code", 0}}));
    std::vector<nlohmann::json> got;
    while (auto f = p.readFrame()) {
      if (f->opcode == 1) got.push_back(nlohmann::json::parse(f->payload));
    }
    afterExit.set_value(got);
  });
  serve(ws, true);
  execKillGracePeriod.store(std::chrono::hours(1));  // the exit ends the run, not the grace period
  execTestHooks.beforeFinishedCheck = [steps] { LateSteps::hold(steps); };
  execTestHooks.finished = [steps] { steps->finish(kSteps); };

  auto [ctx, cancel] = base::withCancel(bg());
  auto sizes = std::make_shared<base::Channel<TerminalSize>>(1);
  SandboxStream stream;
  stream.Resize = sizes;
  stream.OnStart = [&, cancel = cancel](const std::string&) {
    sizes->send({100, 30});
    cancel();
  };
  auto c = api.client();
  auto r = StreamSandboxExecWS(c, ctx, "sb 1", command("sh", true), stream, std::make_shared<LateReader>(steps));
  execTestHooks = {};
  EXPECT_EQ(r.err, base::ErrCanceled);
  ASSERT_TRUE(r.result);
  {
    std::lock_guard lock(steps->mu);
    EXPECT_EQ(steps->ended, kSteps);
  }
  EXPECT_EQ(afterExit.get_future().get(), std::vector<nlohmann::json>{});
}

// Standard input whose first read blocks until the test opens it and then returns a few bytes; the
// reader's end (the pump dropping it) is signalled.
struct InputGate {
  std::mutex mu;
  std::condition_variable cv;
  bool reading = false, open = false, ended = false;

  void openIt() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool waitFor(bool InputGate::*flag, base::Duration limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return this->*flag; });
  }
};

class GatedReader final : public base::io::Reader {
 public:
  explicit GatedReader(std::shared_ptr<InputGate> gate) : gate_(std::move(gate)) {}
  ~GatedReader() override {
    std::lock_guard lock(gate_->mu);
    gate_->ended = true;
    gate_->cv.notify_all();
  }
  base::Result<std::size_t> read(char* buf, std::size_t n) override {
    std::unique_lock lock(gate_->mu);
    if (gate_->reading) return base::fail(base::io::ErrEOF);
    gate_->reading = true;
    gate_->cv.notify_all();
    gate_->cv.wait(lock, [&] { return gate_->open; });
    const std::string_view late = "late";
    const std::size_t k = std::min(n, late.size());
    std::copy_n(late.data(), k, buf);
    return k;
  }

 private:
  std::shared_ptr<InputGate> gate_;
};

// A command runs to its exit while its standard-input read is stuck; the process then exits, and the
// read returns only after the exit has destroyed the program's static objects. The pump that made the
// read must not write to the finished run's socket then (nor copy an error value that is gone).
void exitWhileTheInputReadIsStuck() {
  auto gate = std::make_shared<InputGate>();
  {
    zervtest::FakeServer api;
    WSServer ws([](WSPeer& p) {
      p.handshake();
      p.send(msg({{"type", "start"}}) + msg({{"type", "exit"}, {"exit_code", 0}}));
      while (p.readFrame()) {
      }
    });
    nlohmann::json s = {{"exec_id", "e"}, {"url", ws.url("/ws/sandbox-exec?token=tok")}};
    api.on("POST", "/api/sandboxes/sb/exec/ws", zervtest::Reply::json(200, nlohmann::json{{"data", s}}.dump()));
    auto c = Client::New(Options{.APIURL = api.url(), .Token = "t", .Retries = -1});
    if (!c) std::_Exit(2);
    auto r = StreamSandboxExecWS(*c, base::Context(), "sb", command("cat"), {}, std::make_shared<GatedReader>(gate));
    if (r.err || !r.result) std::_Exit(3);
    if (!gate->waitFor(&InputGate::reading, std::chrono::seconds(30))) std::_Exit(4);
  }
  zervtest::afterStaticsDestroyed([gate] {
    gate->openIt();
    if (!gate->waitFor(&InputGate::ended, std::chrono::seconds(30))) std::_Exit(5);
  });
  std::exit(0);
}

TEST(SandboxExecWSAtExit, AnInputReadThatReturnsWhileTheProcessExitsSendsNothing) {
  EXPECT_EXIT(exitWhileTheInputReadIsStuck(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zerv
