/*
 * Exercises opening, dialling and using terminal sessions against a test HTTP server and a
 * scripted WebSocket peer. The first tests check what the open calls send and which socket URL
 * comes out of an answer. The later ones dial the peer, read a fixed series of good and bad
 * messages, and check how a session ends by the server's close or by the context.
 */
#include "cli/pkg/zerv/sandbox_terminal.hpp"

#include <future>
#include <mutex>

#include "cli/pkg/base/base64.hpp"
#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/shell.hpp"
#include "testing/ws_server.hpp"

namespace zerv {
namespace {

using namespace areatest;
using zervtest::ClientFrame;
using zervtest::WSPeer;
using zervtest::WSServer;
using zervtest::wsFrame;

// Ids are escaped as single path segments ("sb 1" becomes sb%201, "p/1" becomes p%2F1), and a size
// of 0 is left out of the body, down to {} when both are 0.
TEST(SandboxTerminal, OpenRequests) {
  API api;
  api.server.fallback([](const RecordedRequest&) { return json(R"({"session_id":"s"})"); });
  auto c = api.client();
  struct Case {
    std::function<bool()> call;
    const char* target;
    const char* body;
  } cases[] = {
      {[&] { return OpenSandboxTerminal(c, bg(), "sb 1", 0, 24).has_value(); }, "/api/sandboxes/sb%201/terminal", R"({"rows":24})"},
      {[&] { return OpenSandboxTerminal(c, bg(), "sb", 0, 0).has_value(); }, "/api/sandboxes/sb/terminal", R"({})"},
      {[&] { return OpenDeploymentShell(c, bg(), "p/1", "d", 80, 24).has_value(); }, "/api/projects/p%2F1/deployments/d/exec",
       R"({"cols":80,"rows":24})"},
  };
  for (const auto& tc : cases) {
    api.server.clear();
    api.server.fallback([](const RecordedRequest&) { return json(R"({"session_id":"s"})"); });
    EXPECT_TRUE(tc.call()) << tc.target;
    auto reqs = api.requests();
    EXPECT_EQ(reqs.size(), 1u);
    // Skips the indexing below when no request was recorded, yet lets the remaining cases run,
    // which an ASSERT would not.
    if (reqs.size() != 1u) continue;
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, tc.target);
    // Compared as parsed JSON, so the order of the members does not matter.
    EXPECT_EQ(nlohmann::json::parse(reqs[0].body), nlohmann::json::parse(tc.body)) << tc.target;
  }
}

TEST(SandboxTerminal, SessionURLs) {
  API api;
  auto c = api.client();
  const std::string host = api.server.url().substr(std::string("http://").size());
  // The rows cover a path built from the session id, a full wss URL kept as it is, a websocket_url
  // in the answer that loses to url, and an empty answer, which still succeeds and points at the
  // host's root.
  struct Case {
    const char* answer;
    std::string url;
    std::string wsURL;
  } cases[] = {
      {R"({"data":{"session_id":"a b"}})", "/ws/shell?token=a+b", "ws://" + host + "/ws/shell?token=a+b"},
      {R"({"session_id":"x","url":"wss://edge.example/t?token=1"})", "wss://edge.example/t?token=1", "wss://edge.example/t?token=1"},
      {R"({"url":"/ws/term?token=2","websocket_url":"wss://stale.example/"})", "/ws/term?token=2", "ws://" + host + "/ws/term?token=2"},
      {R"({})", "", "ws://" + host + "/"},
  };
  for (const auto& tc : cases) {
    api.server.clear();
    api.server.on("POST", "/api/sandboxes/sb/terminal", json(tc.answer));
    auto s = OpenSandboxTerminal(c, bg(), "sb", 0, 0);
    EXPECT_TRUE(s) << tc.answer << ": " << s.error().message();
    if (!s) continue;
    EXPECT_EQ(s->URL, tc.url) << tc.answer;
    EXPECT_EQ(s->WebSocketURL, tc.wsURL) << tc.answer;
  }

  // An https API puts the socket on wss; the shell's answer is read bare (a data wrapper is not undone).
  auto https = Client::New(Options{.APIURL = "https://api.example.com/api"});
  ASSERT_TRUE(https);
  SandboxTerminalSession s{"id", "", ""};
  // Called directly, so the https case needs no request. The /api path of the API URL does not
  // carry over to the socket URL.
  detail::completeTerminalSession(*https, s);
  EXPECT_EQ(s.WebSocketURL, "wss://api.example.com/ws/shell?token=id");

  api.server.clear();
  api.server.on("POST", "/api/projects/p/deployments/d/exec", json(R"({"data":{"session_id":"inner"}})"));
  auto shell = OpenDeploymentShell(c, bg(), "p", "d", 0, 0);
  ASSERT_TRUE(shell) << shell.error().message();
  EXPECT_EQ(shell->SessionID, "");
  EXPECT_EQ(shell->WebSocketURL, "ws://" + host + "/");

  api.server.clear();
  // A number where a string is expected makes the decoding fail, and the prefix tells this apart
  // from a failed request.
  api.server.on("POST", "/api/sandboxes/sb/terminal", json(R"({"session_id":7})"));
  auto bad = OpenSandboxTerminal(c, bg(), "sb", 0, 0);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode the terminal session: ")) << bad.error().message();
}

// One session from open to close. The peer sends six messages at once, and the four reads below
// get a frame, a frame, an error and a frame, because the first and third messages are skipped.
TEST(SandboxTerminal, DialAndMessages) {
  std::promise<std::vector<ClientFrame>> received;
  std::promise<std::string> target;
  WSServer ws([&](WSPeer& p) {
    p.readRequest();
    target.set_value(p.target());
    p.send(p.upgradeAnswer());
    p.send(wsFrame(0x81, "not json") + wsFrame(0x81, R"({"output":")" + b64("hi\r\n") + R"(","status":"running","connected":true,"pod":"p-1","extra":1})") +
           wsFrame(0x81, R"({"connected":"yes"})") + wsFrame(0x81, R"({"status":"idle"})") + wsFrame(0x81, R"({"output":"%%%"})") +
           wsFrame(0x81, R"({"error":"gone"})"));
    std::vector<ClientFrame> got;
    // A missing frame becomes an empty one, so the promise is still set and the payload checks
    // fail instead of waiting for it.
    for (int i = 0; i < 2; ++i) got.push_back(p.readFrame().value_or(ClientFrame{}));
    received.set_value(got);
    // The close goes out only after both client messages were read, so it cannot overtake the
    // sends below.
    p.send(wsFrame(0x88, ""));
    p.readUntilEOF();
  });
  API api;
  std::mutex mu;
  std::string trace;
  auto c0 = Client::New(Options{.APIURL = api.server.url(), .Token = "t", .UserAgent = "zerv-test",
                                .Debug = [&](std::string_view s) {
                                  std::lock_guard lock(mu);
                                  trace += s;
                                }});
  ASSERT_TRUE(c0);
  const Client& c = *c0;
  api.server.on("POST", "/api/sandboxes/sb/terminal",
                json(R"({"session_id":"sess","url":")" + ws.url("/ws/shell?token=sess") + R"("})"));
  auto session = OpenSandboxTerminal(c, bg(), "sb", 80, 24);
  ASSERT_TRUE(session) << session.error().message();
  auto term = DialSandboxTerminal(c, bg(), *session);
  ASSERT_TRUE(term) << term.error().message();
  EXPECT_EQ(target.get_future().get(), "/ws/shell?token=sess");
  {
    std::lock_guard lock(mu);
    // The traced URL keeps its path but shows no token.
    EXPECT_NE(trace.find("> WebSocket " + ws.url("/ws/shell?[redacted]") + " (terminal session)\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("token=sess"), std::string::npos);
  }

  auto f1 = term->Next();  // the text that is no JSON is skipped
  ASSERT_TRUE(f1) << f1.error().message();
  EXPECT_EQ(f1->Output, "hi\r\n");
  EXPECT_EQ(f1->Status, "running");
  EXPECT_TRUE(f1->Connected);
  EXPECT_EQ(f1->Pod, "p-1");
  auto f2 = term->Next();  // a member of the wrong type: skipped
  ASSERT_TRUE(f2);
  EXPECT_EQ(f2->Status, "idle");
  EXPECT_EQ(f2->Output, "");
  auto f3 = term->Next();
  ASSERT_FALSE(f3);
  EXPECT_TRUE(f3.error().message().starts_with("terminal output is not base64: ")) << f3.error().message();
  auto f4 = term->Next();  // the session stayed open
  ASSERT_TRUE(f4) << f4.error().message();
  EXPECT_EQ(f4->Error, "gone");

  // An Error is true when it holds a failure, so false here means the message was written.
  ASSERT_FALSE(term->SendInput("ls\n"));
  ASSERT_FALSE(term->Resize(0, 24));
  auto got = received.get_future().get();
  EXPECT_EQ(got[0].payload, R"({"input":"bHMK"})");
  EXPECT_EQ(got[1].payload, R"({"resize":{"cols":0,"rows":24}})");

  EXPECT_EQ(term->Next().error(), base::io::ErrEOF);  // the server's close frame
  // The session counts as closed once the server's close was read, even though Close was not
  // called; calling it afterwards is no error.
  EXPECT_EQ(term->SendInput("x"), base::net::ErrClosed);
  EXPECT_FALSE(term->Close());
}

TEST(SandboxTerminal, DialFailureAndContextEnd) {
  API api;
  auto c = api.client();
  // An http URL given as WebSocketURL is refused, not turned into ws, and the error text hides the
  // query as the trace does.
  auto fail = DialSandboxTerminal(c, bg(), SandboxTerminalSession{"", "", "http://nowhere/?token=x"});
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().message(), "invalid WebSocket URL http://nowhere/?[redacted]: scheme must be ws or wss");

  WSServer ws([](WSPeer& p) {
    p.handshake();
    p.readUntilEOF();
  });
  auto [ctx, cancel] = base::withCancel(bg());
  // Only URL is set, so the dial has to derive the address itself.
  auto term = DialSandboxTerminal(c, ctx, SandboxTerminalSession{"", ws.url("/ws/shell?token=a"), ""});
  ASSERT_TRUE(term) << term.error().message();
  // Reads on another thread, so the cancel can arrive while the read is waiting. Whichever comes
  // first, the result must be ErrEOF.
  auto next = std::async(std::launch::async, [&] { return term->Next(); });
  cancel();
  EXPECT_EQ(next.get().error(), base::io::ErrEOF);
}

}  // namespace
}  // namespace zerv
