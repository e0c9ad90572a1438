/*
 * Drives the WebSocket client against scripted servers on the loopback address, from URL building
 * and the handshake through reading, writing, closing and TLS. A test hands the server a script
 * that plays the peer byte by byte, dials it, and compares what the client returns or what the
 * peer received. Results cross from the script's thread to the test through promises, latches or
 * an atomic flag, so the tests need no sleeps. Table-driven tests use EXPECT with continue, which
 * lets the remaining rows run after one fails. The TLS tests share one certificate authority for
 * the whole process, which has to be installed before the first connection.
 */
#include "cli/pkg/zerv/websocket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cli/pkg/zerv/errors.hpp"
#include "testing/ws_server.hpp"

namespace zerv {
namespace {

using zervtest::ClientFrame;
using zervtest::TestCA;
using zervtest::WSPeer;
using zervtest::WSServer;
using zervtest::wsFrame;
using zervtest::wsFrameHead64;

// wss: a throw-away CA, trusted through the standard certificate-file setting; verification stays on.
// The system's trust is worked out once per process, so the setting is made before anything connects.
const TestCA& trustedCA() {
  // A function-local static is built on first use, so the initializer of trustInstalled below can
  // call this during static initialization without depending on the order of globals.
  static const TestCA ca;
  return ca;
}
// Runs as a namespace-scope initializer, ahead of the test bodies. It records whether setenv
// succeeded, and the SecureWebSocketTest tests assert it first, so a failed setup is not mistaken
// for a certificate error.
const bool trustInstalled = [] { return setenv("SSL_CERT_FILE", trustedCA().caFile().c_str(), 1) == 0; }();

// Gives null when the dial fails. GoogleTest's ASSERT macros need a function returning void, so
// the failure is recorded with EXPECT here and the caller has to check the pointer before using
// it.
std::shared_ptr<wsConn> mustDial(const WSServer& server, const base::Context& ctx = base::Context()) {
  auto ws = dialWebSocket(ctx, server.url("/ws?token=secret"), "zerv-test/1", "https://console.example");
  EXPECT_TRUE(ws) << (ws ? "" : ws.error().message());
  return ws ? *ws : nullptr;
}

Client client(const std::string& api) {
  auto c = Client::New(Options{.APIURL = api, .Token = "t"});
  EXPECT_TRUE(c) << (c ? "" : c.error().message());
  return *c;
}

TEST(WebSocketURLTest, DerivedFromTheAPIHost) {
  const Client https = client("https://api.example.com:8443/api");
  const Client http = client("http://127.0.0.1:9000/x/api");
  struct Case {
    const Client& c;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {https, "/ws/shell?token=abc", "wss://api.example.com:8443/ws/shell?token=abc"},
      {https, "ws/shell", "wss://api.example.com:8443/ws/shell"},
      {https, "", "wss://api.example.com:8443/"},
      {https, "wss://other.example/ws?token=1", "wss://other.example/ws?token=1"},
      {https, "ws://plain.example/", "ws://plain.example/"},
      {https, "WSS://upper.example/", "wss://api.example.com:8443/WSS://upper.example/"},  // only exact lower case passes
      {https, "https://elsewhere/", "wss://api.example.com:8443/https://elsewhere/"},
      {http, "/ws/sandbox-exec?token=t", "ws://127.0.0.1:9000/ws/sandbox-exec?token=t"},
  };
  for (const auto& c : cases) EXPECT_EQ(webSocketURL(c.c, c.in), c.want) << c.in;

  // The cut is at the first question mark, so a token that itself contains one, as in "a?b",
  // leaves no tail behind.
  EXPECT_EQ(redactQuery("wss://h/ws?token=a?b"), "wss://h/ws?[redacted]");
  EXPECT_EQ(redactQuery("wss://h/ws"), "wss://h/ws");
  EXPECT_EQ(WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");  // RFC 6455's example
}

TEST(WebSocketDialTest, HandshakeRequest) {
  std::promise<std::string> request;
  std::promise<std::string> target;
  // The script publishes the request before it answers, then reads until the client goes away,
  // which keeps the connection open while the test inspects the request.
  WSServer server([&](WSPeer& p) {
    request.set_value(p.readRequest());
    target.set_value(p.target());
    p.send(p.upgradeAnswer());
    p.readUntilEOF();
  });
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  const std::string req = request.get_future().get();
  EXPECT_EQ(target.get_future().get(), "/ws?token=secret");
  for (const std::string& line : {"Host: 127.0.0.1:" + std::to_string(server.port()), std::string("Upgrade: websocket"),
                                 std::string("Connection: Upgrade"), std::string("Sec-WebSocket-Version: 13"),
                                 std::string("User-Agent: zerv-test/1"), std::string("Origin: https://console.example")}) {
    // The appended line end makes the match reach the end of the field: "Sec-WebSocket-Version:
    // 13" would not be satisfied by a value of 130.
    EXPECT_NE(req.find(line + "\r\n"), std::string::npos) << line << " in\n" << req;
  }
  // The token travels in the URL's query alone; the handshake must not repeat it as a credential
  // header.
  EXPECT_EQ(req.find("Authorization"), std::string::npos);
  auto keyAt = req.find("Sec-WebSocket-Key: ");
  ASSERT_NE(keyAt, std::string::npos);
  // 19 is the length of "Sec-WebSocket-Key: ", so the difference counts only the characters of the
  // value.
  EXPECT_EQ(req.find("\r\n", keyAt) - keyAt - 19, 24u);  // 16 random bytes in base64
  EXPECT_FALSE(ws->close());

  // An empty path asks for "/"; no user agent or origin leaves the fields out.
  std::promise<std::string> bare;
  WSServer root([&](WSPeer& p) {
    bare.set_value(p.readRequest());
    p.send(p.upgradeAnswer());
    p.readUntilEOF();
  });
  auto ws2 = dialWebSocket(base::Context(), "ws://127.0.0.1:" + std::to_string(root.port()), "", "");
  ASSERT_TRUE(ws2) << ws2.error().message();
  const std::string req2 = bare.get_future().get();
  EXPECT_TRUE(req2.starts_with("GET / HTTP/1.1\r\n")) << req2;
  EXPECT_EQ(req2.find("User-Agent"), std::string::npos);
  EXPECT_EQ(req2.find("Origin"), std::string::npos);
}

// Each row answers a real request, since the accept value has to be computed from the key the
// client just sent. What decides is the Upgrade field, compared without regard to case, and an
// exact accept value; a missing Connection field is tolerated. Any status other than 101 in the
// table becomes an APIError carrying the server's own message.
TEST(WebSocketDialTest, HandshakeAnswers) {
  struct Case {
    const char* name;
    std::function<std::string(const WSPeer&)> answer;
    std::string wantErr;  // "" accepted
    // 0 means the row expects a plain error and skips the APIError checks.
    int wantStatus = 0;
  };
  const Case cases[] = {
      {"mixed-case Upgrade, no Connection",
       [](const WSPeer& p) {
         return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nSec-WebSocket-Accept: " +
                zervtest::wsAcceptFor(p.header("Sec-WebSocket-Key")) + "\r\n\r\n";
       },
       ""},
      {"wrong accept", [](const WSPeer& p) { return p.upgradeAnswer("", "AAAAAAAAAAAAAAAAAAAAAAAAAAA="); },
       "the server did not accept the WebSocket handshake"},
      {"accept with a byte more",
       [](const WSPeer& p) { return p.upgradeAnswer("", zervtest::wsAcceptFor(p.header("Sec-WebSocket-Key")) + "x"); },
       "the server did not accept the WebSocket handshake"},
      {"no Upgrade",
       [](const WSPeer& p) {
         // The accept value is correct here, so the refusal can only come from the missing Upgrade
         // field.
         return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + zervtest::wsAcceptFor(p.header("Sec-WebSocket-Key")) +
                "\r\n\r\n";
       },
       "the server did not accept the WebSocket handshake"},
      {"401 with a JSON error",
       [](const WSPeer&) {
         std::string body = R"({"message":"session expired"})";
         return "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
       },
       "GET /ws: 401 session expired", 401},
      {"503 with a chunked body",
       [](const WSPeer&) { return std::string("HTTP/1.1 503 Busy\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbusy\r\n0\r\n\r\n"); },
       "GET /ws: 503 busy", 503},
  };
  for (const auto& c : cases) {
    WSServer server([&](WSPeer& p) {
      if (p.readRequest().empty()) return;
      p.send(c.answer(p));
      p.readUntilEOF();
    });
    auto ws = dialWebSocket(base::Context(), server.url("/ws?token=secret"), "", "");
    if (c.wantErr.empty()) {
      EXPECT_TRUE(ws) << c.name << ": " << ws.error().message();
      continue;
    }
    EXPECT_FALSE(ws) << c.name;
    if (ws) continue;
    // Only the start is compared, which leaves the client free to add detail after the expected
    // text.
    EXPECT_TRUE(ws.error().message().starts_with(c.wantErr)) << c.name << ": " << ws.error().message();
    if (c.wantStatus != 0) {
      auto* api = base::as<APIError>(ws.error());
      EXPECT_NE(api, nullptr) << c.name;
      if (api == nullptr) continue;
      EXPECT_EQ(api->StatusCode, c.wantStatus);
      EXPECT_EQ(api->Method, "GET");
      // The path in the error stops before the query, although the URL dialled carried a token
      // there.
      EXPECT_EQ(api->Path, "/ws");
    }
  }
}

TEST(WebSocketDialTest, BadURLsNeverShowTheToken) {
  // The first two rows fail while the URL is parsed, and their messages quote at most the bad
  // port. The last two parse but have the wrong scheme or none, so the URL is quoted with its
  // query redacted.
  const std::pair<std::string, std::string> cases[] = {
      {"ws://127.0.0.1:1/ws?token=secret\x7f", "invalid WebSocket URL: invalid control character in URL"},
      {"ws://127.0.0.1:port/ws?token=secret", "invalid WebSocket URL: invalid port \":port\" after host"},
      {"https://api.example/ws?token=secret", "invalid WebSocket URL https://api.example/ws?[redacted]: scheme must be ws or wss"},
      {"/ws?token=secret", "invalid WebSocket URL /ws?[redacted]: scheme must be ws or wss"},
  };
  for (const auto& [url, want] : cases) {
    auto ws = dialWebSocket(base::Context(), url, "", "");
    EXPECT_FALSE(ws) << url;
    if (ws) continue;
    EXPECT_EQ(ws.error().message(), want);
    EXPECT_EQ(ws.error().message().find("secret"), std::string::npos);
  }
  std::string port;
  {
    // The server lives just long enough to learn a port number. Once the block ends nothing
    // listens there, so the dial below fails at connecting and must give a NetworkError.
    WSServer gone([](WSPeer&) {});
    port = std::to_string(gone.port());
  }
  auto refused = dialWebSocket(base::Context(), "ws://127.0.0.1:" + port + "/ws?token=secret", "", "");
  ASSERT_FALSE(refused);
  auto* net = base::as<NetworkError>(refused.error());
  ASSERT_NE(net, nullptr) << refused.error().message();
  EXPECT_EQ(net->Method, "GET");
  EXPECT_EQ(net->URL, "ws://127.0.0.1:" + port + "/ws?[redacted]");
}

// The deadline runs out while the dial waits for the answer to its request. Only an attempt whose
// request reached the server shows that: on a slow machine (an emulator) connecting alone can outlast
// the limit, and that attempt ends earlier with the context's error; it is made again with twice the
// limit. Whether the request arrived is read once the server is gone, so it never depends on when
// its thread ran.
TEST(WebSocketDialTest, SilentServerRunsOutTheDeadline) {
  // Doubling from 50 ms to 6400 ms gives at most eight attempts; the first whose request arrived
  // decides the test.
  for (auto limit = std::chrono::milliseconds(50); limit <= std::chrono::milliseconds(6400); limit *= 2) {
    std::atomic<bool> asked{false};
    // Declared outside the block so that the result outlives the server. The placeholder error is
    // overwritten by the dial.
    base::Result<std::shared_ptr<wsConn>> ws = base::fail(base::newError("not dialled"));
    {
      // Declared before the server, so it is destroyed after it: the script may still be waiting
      // on the latch when the dial gives up.
      std::latch done(1);
      WSServer server([&](WSPeer& p) {
        if (!p.readRequest().empty()) asked = true;
        done.wait();  // never answers
      });
      auto [ctx, cancel] = base::withTimeout(base::Context(), limit);
      ws = dialWebSocket(ctx, server.url("/ws?token=secret"), "", "");
      // Has to come before the end of the block, where the server is destroyed, because the script
      // cannot return until the latch opens.
      done.count_down();
    }
    ASSERT_FALSE(ws);
    auto* net = base::as<NetworkError>(ws.error());
    ASSERT_NE(net, nullptr) << ws.error().message();
    if (!asked) continue;
    EXPECT_TRUE(base::is(ws.error(), base::net::ErrTimeout)) << ws.error().message();
    return;
  }
  FAIL() << "no request reached the server within 6.4 s";
}

// The first byte of a frame holds the FIN bit, three RSV bits and the opcode. 0x81 is a whole text
// message, 0x82 a binary one, 0x01 opens a fragmented text message and 0x80 is its last
// continuation. 0x8A is a pong, and 0xF1 is 0x81 with all three RSV bits set. readText returns
// text and binary payloads alike.
TEST(WebSocketReadTest, FramesAsTheServerWritesThem) {
  // Longer than 65535 bytes, so the frame needs the 64-bit length form.
  const std::string big(70000, 'b');
  struct Case {
    const char* name;
    std::function<void(WSPeer&)> script;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"frame in the same write as the 101",
       [](WSPeer& p) {
         // Sending both at once means the client may receive frame bytes while it still reads the
         // HTTP head. Those bytes have to be kept for the first readText, or "first" would be
         // lost.
         p.readRequest();
         p.send(p.upgradeAnswer() + wsFrame(0x81, "first") + wsFrame(0x81, "second"));
       },
       {"first", "second"}},
      {"bytes split across writes",
       [&](WSPeer& p) {
         p.handshake();
         const std::string f = wsFrame(0x81, "split") + wsFrame(0x82, big);
         // The first 16 bytes go out one at a time. They cover the 7-byte "split" frame and nine
         // of the ten head bytes of the next one, so both heads arrive in pieces; the rest follows
         // in blocks of 4093.
         for (std::size_t i = 0; i < f.size(); i += i < 16 ? 1 : 4093) p.send(f.substr(i, i < 16 ? 1 : 4093));
       },
       {"split", big}},
      {"masked server frames",
       [](WSPeer& p) {
         p.handshake();
         p.send(wsFrame(0x81, "masked", true) + wsFrame(0x01, "frag", true) + wsFrame(0x80, "ment", true));
       },
       {"masked", "fragment"}},
      {"pong skipped, RSV bits ignored",
       [](WSPeer& p) {
         p.handshake();
         p.send(wsFrame(0x8A, "pong") + wsFrame(0xF1, "rsv"));
       },
       {"rsv"}},
  };
  for (const auto& c : cases) {
    WSServer server([&](WSPeer& p) {
      c.script(p);
      p.readUntilEOF();
    });
    auto ws = mustDial(server);
    EXPECT_TRUE(ws) << c.name;
    if (!ws) continue;
    for (const auto& want : c.messages) {
      auto got = ws->readText();
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
      if (!got) continue;
      EXPECT_EQ(*got, want) << c.name;
    }
  }
}

TEST(WebSocketReadTest, PingBetweenFragmentsIsAnswered) {
  std::promise<ClientFrame> pong;
  WSServer server([&](WSPeer& p) {
    p.handshake();
    // A control frame may sit between the fragments of a message. The ping must be answered during
    // readText without ending or altering the message, which still joins to "hello".
    p.send(wsFrame(0x01, "hel") + wsFrame(0x89, "are you there") + wsFrame(0x80, "lo"));
    auto f = p.readFrame();
    // The fallback to an empty frame makes sure the promise is set, so a missing pong shows up as
    // failed comparisons instead of a test that waits forever.
    pong.set_value(f.value_or(ClientFrame{}));
    p.readUntilEOF();
  });
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->readText().value(), "hello");
  ClientFrame f = pong.get_future().get();
  EXPECT_EQ(f.opcode, 10);
  EXPECT_TRUE(f.masked);
  EXPECT_EQ(f.payload, "are you there");
}

TEST(WebSocketReadTest, SequenceErrorsKeepTheConnection) {
  WSServer server([](WSPeer& p) {
    p.handshake();
    // Each of the first four frames after the handshake plays a part: "orphan" continues nothing,
    // "open" starts a message, "again" starts another inside it, and 0x83 has an undefined opcode.
    // "fine" is then read as a complete message, which shows that the unfinished "open" was
    // dropped with the error and did not block later ones.
    p.send(wsFrame(0x80, "orphan") + wsFrame(0x01, "open") + wsFrame(0x81, "again") + wsFrame(0x83, "three") +
           wsFrame(0x81, "fine"));
    p.readUntilEOF();
  });
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->readText().error().message(), "WebSocket continuation frame without a message");
  EXPECT_EQ(ws->readText().error().message(), "WebSocket message started inside another message");
  EXPECT_EQ(ws->readText().error().message(), "unknown WebSocket opcode 3");
  EXPECT_EQ(ws->readText().value(), "fine");
}

TEST(WebSocketReadTest, SizeLimits) {
  // The limit is 16777216 bytes, 16 MiB; the messages below show one more than that.
  const std::uint64_t limit = kMaxWebSocketBytes;
  struct Case {
    const char* name;
    std::function<void(WSPeer&)> script;
    std::string wantErr;  // "" a message of exactly the limit
  };
  // The second row sends far fewer bytes than its head announces, so the refusal must rest on the
  // length field alone. 0x8000000000000005 is 2^63 + 5 and would turn negative in a signed
  // comparison. In the last row each 9 MiB frame is within the limit, but together they make 18
  // MiB, so the running total of a message has to be checked too.
  const Case cases[] = {
      {"exactly the limit", [&](WSPeer& p) { p.send(wsFrame(0x82, std::string(limit, 'x'))); }, ""},
      {"a byte more", [&](WSPeer& p) { p.send(wsFrameHead64(0x82, limit + 1) + "payload bytes"); },
       "WebSocket frame of 16777217 bytes exceeds the limit"},
      {"top bits of the 64-bit length", [&](WSPeer& p) { p.send(wsFrameHead64(0x81, 0x8000000000000005ull)); },
       "WebSocket frame of 9223372036854775813 bytes exceeds the limit"},
      {"a message of two 9 MiB frames",
       [&](WSPeer& p) { p.send(wsFrame(0x02, std::string(9 << 20, 'a')) + wsFrame(0x80, std::string(9 << 20, 'b'))); },
       "WebSocket message exceeds the limit"},
  };
  for (const auto& c : cases) {
    WSServer server([&](WSPeer& p) {
      p.handshake();
      c.script(p);
      p.send(wsFrame(0x81, "after"));
      p.readUntilEOF();
    });
    auto ws = mustDial(server);
    EXPECT_TRUE(ws) << c.name;
    if (!ws) continue;
    auto got = ws->readText();
    if (c.wantErr.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
      if (!got) continue;
      EXPECT_EQ(got->size(), limit);
      continue;
    }
    EXPECT_FALSE(got) << c.name;
    if (got) continue;
    EXPECT_EQ(got.error().message(), c.wantErr) << c.name;
  }

  // The payload of a refused frame is never read, so the stream cannot be followed: every later read
  // gives the same error instead of taking payload bytes for frame heads.
  WSServer server([&](WSPeer& p) {
    p.handshake();
    // What follows the refused head is itself a well-formed text frame. A reader that carried on
    // would return "looks like a frame" as a message.
    p.send(wsFrameHead64(0x81, limit + 1) + wsFrame(0x81, "looks like a frame"));
    p.readUntilEOF();
  });
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  const std::string want = "WebSocket frame of 16777217 bytes exceeds the limit";
  EXPECT_EQ(ws->readText().error().message(), want);
  EXPECT_EQ(ws->readText().error().message(), want);
  EXPECT_EQ(ws->readFrame().error().message(), want);
}

TEST(WebSocketWriteTest, LengthFormsAndFreshMasks) {
  std::promise<std::vector<ClientFrame>> frames;
  WSServer server([&](WSPeer& p) {
    p.handshake();
    std::vector<ClientFrame> got;
    // Reads exactly as many frames as there are sizes below; a failed read adds an empty frame, so
    // the indexes still line up.
    for (int i = 0; i < 6; ++i) got.push_back(p.readFrame().value_or(ClientFrame{}));
    frames.set_value(got);
    p.readUntilEOF();
  });
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  // The sizes sit on the borders of the length forms: 125 fits the 7-bit field, 126 and 65535 use
  // code 126 with 16 bits, and 65536 needs code 127 with 64 bits. The last two are equal so that
  // their masks can be compared.
  const std::size_t sizes[] = {125, 126, 65535, 65536, 3, 3};
  for (std::size_t n : sizes) ASSERT_FALSE(ws->writeText(std::string(n, 'p')));
  auto got = frames.get_future().get();
  const int codes[] = {125, 126, 126, 127, 3, 3};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].fin);
    EXPECT_EQ(got[i].opcode, 1);
    EXPECT_TRUE(got[i].masked);
    EXPECT_EQ(got[i].lengthCode, codes[i]) << sizes[i];
    EXPECT_EQ(got[i].payload, std::string(sizes[i], 'p'));
  }
  EXPECT_NE(got[4].key, got[5].key);  // same payload, new key
}

TEST(WebSocketCloseTest, ServerCloseFrame) {
  std::promise<std::vector<ClientFrame>> sent;
  WSServer server([&](WSPeer& p) {
    p.handshake();
    // The payload is the status code in network byte order: 0x03e9 is 1001.
    p.send(wsFrame(0x88, std::string("\x03\xe9", 2)));
    std::vector<ClientFrame> got;
    while (auto f = p.readFrame()) got.push_back(*f);
    // Reached once the read loop above finds no further frame, so the list covers everything the
    // client sent up to the end of the stream.
    sent.set_value(got);
  });
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  // Reading the close frame already shuts the client's side: the read reports end of stream, and
  // the following write fails without any call to close.
  EXPECT_EQ(ws->readText().error(), base::io::ErrEOF);
  EXPECT_EQ(ws->writeText("late"), base::net::ErrClosed);
  EXPECT_FALSE(ws->close());  // a second close: no error, nothing sent
  auto got = sent.get_future().get();
  // A single frame proves that neither "late" nor the second close reached the server.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].opcode, 8);
  EXPECT_EQ(got[0].payload, std::string("\x03\xe8", 2));  // 1000, not an echo of 1001
}

TEST(WebSocketCloseTest, PeerEndsTheStream) {
  const std::pair<const char*, std::function<void(WSPeer&)>> cases[] = {
      {"end between frames", [](WSPeer& p) { p.close(); }},
      {"end inside a frame", [](WSPeer& p) {
         // Five bytes are the two head bytes and "hal", so the stream ends with the payload of 12
         // incomplete.
         p.send(wsFrame(0x81, "half a frame").substr(0, 5));
         p.close();
       }},
  };
  for (bool tls : {false, true}) {
    for (const auto& [name, end] : cases) {
      // The init-capture gives the script its own copy of the loop's structured binding.
      auto script = [&, end = end](WSPeer& p) {
        p.handshake();
        end(p);
      };
      auto server = tls ? std::make_unique<WSServer>(script, trustedCA()) : std::make_unique<WSServer>(script);
      auto ws = mustDial(*server);
      EXPECT_TRUE(ws);
      if (!ws) continue;
      // A stream that breaks off, even in the middle of a frame, reads the same as an orderly end,
      // with and without TLS.
      EXPECT_EQ(ws->readText().error(), base::io::ErrEOF) << name << (tls ? " over TLS" : "");
    }
  }
}

TEST(WebSocketCloseTest, ContextEndClosesABlockedRead) {
  WSServer server([](WSPeer& p) {
    p.handshake();
    p.readUntilEOF();
  });
  // Taken before the dial, so the test compares differences and does not depend on watchers that
  // exist already.
  const int before = detail::liveWebSocketWatchers();
  auto [ctx, cancel] = base::withCancel(base::Context());
  auto ws = mustDial(server, ctx);
  ASSERT_TRUE(ws);
  auto reader = std::async(std::launch::async, [ws] { return ws->readText(); });
  // The context given to the dial also governs the open connection. Nothing here waits for the
  // reader to block, so the cancellation may come first; the read must report end of stream in
  // either order.
  cancel();
  EXPECT_EQ(reader.get().error(), base::io::ErrEOF);
  EXPECT_EQ(ws->writeText("x"), base::net::ErrClosed);
  ws.reset();
  // Compared directly after the last use of the connection, with no grace period, so the watcher
  // has to be gone once the connection object is.
  EXPECT_EQ(detail::liveWebSocketWatchers(), before);
}

TEST(WebSocketCloseTest, WatcherEndsWithTheConnection) {
  // Under a context that never ends, the watcher still goes when the connection is closed.
  WSServer server([](WSPeer& p) {
    p.handshake();
    p.readUntilEOF();
  });
  const int before = detail::liveWebSocketWatchers();
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  // One watcher belongs to each open connection, even when its context can never be cancelled.
  EXPECT_EQ(detail::liveWebSocketWatchers(), before + 1);
  EXPECT_FALSE(ws->close());
  ws.reset();
  EXPECT_EQ(detail::liveWebSocketWatchers(), before);
}

TEST(WebSocketCloseTest, CloseDoesNotWaitForABlockedWriter) {
  std::latch release(1);
  std::promise<void> writing;
  WSServer server([&](WSPeer& p) {
    // With a small receive buffer and a peer that never reads, a 16 MiB message cannot fit into
    // the socket buffers, so the writer stays stuck in the middle of its write.
    p.shrinkReceiveBuffer();
    p.handshake();
    while (p.pendingBytes() == 0) std::this_thread::yield();
    // Set only after bytes have arrived, which proves the writer is already inside writeText when
    // the test calls close.
    writing.set_value();
    release.wait();  // never reads
  });
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  auto writer = std::async(std::launch::async, [ws] { return ws->writeText(std::string(kMaxWebSocketBytes, 'w')); });
  writing.get_future().wait();
  EXPECT_FALSE(ws->close());  // returns although the writer holds the write lock
  // Closing also has to free the stuck writer; otherwise this get would never return, since the
  // server still reads nothing.
  EXPECT_EQ(writer.get(), base::net::ErrClosed);
  release.count_down();
}

TEST(WebSocketCloseTest, WriteAfterTheServerResetDoesNotKillTheProcess) {
  std::promise<void> gone;
  WSServer server([&](WSPeer& p) {
    p.handshake();
    p.reset();
    gone.set_value();
  });
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  gone.get_future().wait();
  base::Error err;
  // The first writes after a reset may still succeed, so it repeats up to 200 times and stops at
  // the first error. On POSIX systems writing to a broken connection raises SIGPIPE by default,
  // which would end the whole test program.
  for (int i = 0; i < 200 && !err; ++i) err = ws->writeText(std::string(4096, 'x'));
  EXPECT_TRUE(err);
}

TEST(SecureWebSocketTest, TrustedAndUntrustedCertificates) {
  ASSERT_TRUE(trustInstalled);
  const TestCA& trusted = trustedCA();
  // A second authority that is absent from the trusted certificate file, so a server using it must
  // be refused.
  TestCA stranger;
  auto script = [](WSPeer& p) {
    p.handshake();
    p.send(wsFrame(0x81, "over tls"));
    if (auto f = p.readFrame()) p.send(wsFrame(0x81, "echo " + f->payload));
    p.readUntilEOF();
  };
  {
    WSServer server(script, trusted);
    // The same server is dialled by IP address and by name, so verification has to match both
    // forms against its certificate.
    for (const char* host : {"127.0.0.1", "localhost"}) {
      auto ws = dialWebSocket(base::Context(), std::string("wss://") + host + ":" + std::to_string(server.port()) + "/ws?token=secret", "", "");
      ASSERT_TRUE(ws) << host << ": " << ws.error().message();
      EXPECT_EQ((*ws)->readText().value(), "over tls");
      ASSERT_FALSE((*ws)->writeText("hi"));
      EXPECT_EQ((*ws)->readText().value(), "echo hi");
    }
  }
  {
    WSServer server(script, stranger);
    auto ws = dialWebSocket(base::Context(), server.url("/ws?token=secret"), "", "");
    ASSERT_FALSE(ws);
    auto* net = base::as<NetworkError>(ws.error());
    ASSERT_NE(net, nullptr) << ws.error().message();
    // A refused certificate is reported as a NetworkError, and its URL hides the token just as a
    // refused connection does.
    EXPECT_EQ(net->URL, server.url("/ws?[redacted]"));
  }
}

TEST(SecureWebSocketTest, CloseWakesATLSReader) {
  ASSERT_TRUE(trustInstalled);
  const TestCA& ca = trustedCA();
  WSServer server(
      [](WSPeer& p) {
        p.handshake();
        p.readUntilEOF();
      },
      ca);
  auto ws = mustDial(server);
  ASSERT_TRUE(ws);
  auto reader = std::async(std::launch::async, [ws] { return ws->readText(); });
  // A writer on another thread while the reader waits.
  EXPECT_FALSE(ws->writeText("while reading"));
  // The server never sends a frame, so nothing but this close can end the read; without a wake-up
  // the get below would hang.
  EXPECT_FALSE(ws->close());
  EXPECT_EQ(reader.get().error(), base::io::ErrEOF);
}

}  // namespace
}  // namespace zerv
