/*
 * Exercises the transport code on two kinds of source. The parsing tests lay a BufferedReader over
 * scripted in-memory pieces, so the test decides where one read ends and the next begins. The
 * connection tests use a loopback socket whose far side the test drives by hand, in the order
 * listen, dial, accept. In the HTTP tests head and body come from the same reader, because reading
 * the head may already have buffered the start of the body. Base64 and channel checks sit beside
 * them and need no socket.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cli/pkg/base/base64.hpp"
#include "cli/pkg/base/chan.hpp"
#include "cli/pkg/base/net_bufio.hpp"
#include "cli/pkg/base/net_conn.hpp"
#include "cli/pkg/base/net_http1.hpp"

namespace base::net {
namespace {

// Hands out the given pieces, one per read, then ErrEOF (or `end`).
class Pieces final : public io::Reader {
 public:
  // The pieces are copied, so a test may pass temporaries. `end` stands in for a source that
  // breaks instead of ending.
  explicit Pieces(std::vector<std::string> pieces, Error end = io::ErrEOF) : pieces_(pieces.begin(), pieces.end()), end_(end) {}
  // Never joins two pieces in one read, and hands a piece longer than n out over several: with n =
  // 16, a 40-byte piece comes as 16, 16 and 8 bytes.
  Result<std::size_t> read(char* buf, std::size_t n) override {
    ++reads;
    if (pieces_.empty()) return fail(end_);
    std::string& p = pieces_.front();
    const std::size_t k = std::min(n, p.size());
    std::copy_n(p.data(), k, buf);
    p.erase(0, k);
    if (p.empty()) pieces_.pop_front();
    return k;
  }
  int reads = 0;

 private:
  std::deque<std::string> pieces_;
  Error end_;
};

TEST(Base64Test, EncodeAndDecode) {
  // Covers the three tail lengths: one leftover byte is padded with "==", two with "=", three need
  // none. The last input starts with a NUL byte, so its length is given explicitly; a plain
  // literal would end up empty.
  const std::pair<std::string, std::string> cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                                       {std::string("\x00\xff\x10", 3), "AP8Q"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64::encode(bytes), text);
    EXPECT_EQ(base64::decode(text), bytes) << text;
  }
  // Line breaks inside the text are skipped by the decoder, as in wrapped base64.
  EXPECT_EQ(base64::decode("Zm9v\r\nYmFy"), "foobar");
  // In order: padding missing, padding one short, too much padding, a foreign character, data
  // after the padding, and padding at the front.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "=Zg="}) EXPECT_FALSE(base64::decode(bad)) << bad;
}

TEST(BufferedReaderTest, LinesFramesAndEnds) {
  // A head split across reads, then frame bytes that came in the same read as its last line.
  Pieces src({"HTTP/1.1 101 Sw", "itching\r\nUpgrade: websocket\r\n\r\n\x81\x02hi", "rest"});
  // The 16-byte buffer is smaller than the 22-byte first line, so readLine has to gather the line
  // over several refills.
  BufferedReader r(src, 16);
  EXPECT_EQ(r.readLine(100).value(), "HTTP/1.1 101 Switching");
  EXPECT_EQ(r.readLine(100).value(), "Upgrade: websocket");
  // An empty line is a value, not a failure; this is how the end of a head shows itself.
  EXPECT_EQ(r.readLine(100).value(), "");
  char frame[4];
  // An Error tests true when it is set, so the false expected here means success.
  ASSERT_FALSE(r.readFull(frame, 4));
  EXPECT_EQ(std::string(frame, 4), "\x81\x02hi");
  char rest[8];
  EXPECT_EQ(r.readFull(rest, 8), io::ErrUnexpectedEOF);  // 4 bytes, then the end
  // With no byte read before the end, the result is plain ErrEOF; one or more bytes of an
  // unfinished read turn it into ErrUnexpectedEOF.
  EXPECT_EQ(r.readFull(rest, 1), io::ErrEOF);

  Pieces longLine({std::string(40, 'a') + "\n"});
  BufferedReader r2(longLine, 16);
  // The line has 40 characters, one more than the limit.
  EXPECT_EQ(r2.readLine(39).error().message(), "line exceeds the limit");

  Pieces cut({"no end"});
  BufferedReader r3(cut);
  // Text that the stream ends without a line break is reported as an error rather than returned as
  // a last line.
  EXPECT_EQ(r3.readLine(100).error(), io::ErrUnexpectedEOF);

  const Error broken = newError("reset");
  Pieces failing({"ab"}, broken);
  BufferedReader r4(failing);
  char two[3];
  // The source's own error comes through unchanged, even though two of the three bytes had
  // arrived.
  EXPECT_EQ(r4.readFull(two, 3), broken);
}

TEST(HTTP1Test, RequestHead) {
  const http1::Fields h = {{"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"}};
  EXPECT_EQ(http1::formatRequest("GET", "/ws?token=a", "api:8443", h).value(),
            "GET /ws?token=a HTTP/1.1\r\nHost: api:8443\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n");

  // Nothing that would let a value start a header field or a request of its own goes out.
  const http1::Fields injected = {{"User-Agent", "x\r\nX-Evil: 1"}};
  EXPECT_FALSE(http1::formatRequest("GET", "/", "h", injected));
  // A blank in the target or the method would add a word to the request line, and a CR LF in the
  // host would end the Host field early.
  EXPECT_FALSE(http1::formatRequest("GET", "/a b", "h", {}));
  EXPECT_FALSE(http1::formatRequest("GET", "/", "h\r\nX: y", {}));
  EXPECT_FALSE(http1::formatRequest("G T", "/", "h", {}));
}

TEST(HTTP1Test, ResponsesAndBodies) {
  struct Case {
    const char* name;
    std::vector<std::string> bytes;
    int status;
    std::string body;
    // Larger than the bodies below, so just the rows that set 4 or 3 are cut.
    std::size_t limit = 4096;
  };
  // Chunk sizes are hexadecimal: "a" announces ten bytes, and "2;x=y" two, with the extension
  // after the semicolon ignored. EXTRA lies beyond the announced five bytes and must stay out of
  // the body. The folded row announces no length, so its body runs to the end of the stream and is
  // empty.
  const Case cases[] = {
      {"content length", {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 5\r\n\r\nhelloEXTRA"}, 401, "hello"},
      {"chunked", {"HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n"}, 500, "abcde"},
      {"until close", {"HTTP/1.0 403 Forbidden\r\n\r\nno", " more"}, 403, "no more"},
      {"cut at the limit", {"HTTP/1.1 400 Bad\r\nContent-Length: 10\r\n\r\n0123456789"}, 400, "0123", 4},
      {"chunked cut at the limit", {"HTTP/1.1 400 Bad\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n0\r\n\r\n"}, 400, "012", 3},
      {"folded header and no reason", {"HTTP/1.1 404\r\nX: a\r\n b\r\n\r\n"}, 404, ""},
  };
  for (const auto& c : cases) {
    Pieces src(c.bytes);
    BufferedReader r(src);
    auto head = http1::readResponseHead(r);
    // The streamed message is evaluated on failure only, so error() is not called on a head that
    // was read.
    EXPECT_TRUE(head) << c.name << ": " << head.error().message();
    // Goes on to the next row instead of ending the test, so one bad case does not hide the
    // others.
    if (!head) continue;
    EXPECT_EQ(head->status, c.status) << c.name;
    auto body = http1::readBody(r, *head, c.limit);
    EXPECT_TRUE(body) << c.name << ": " << body.error().message();
    if (!body) continue;
    EXPECT_EQ(*body, c.body) << c.name;
  }

  const std::pair<const char*, std::vector<std::string>> broken[] = {
      {"not HTTP", {"SSH-2.0-OpenSSH\r\n\r\n"}},
      {"no status", {"HTTP/1.1 ok\r\n\r\n"}},
      {"ends in the head", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: webs"}},
      {"nothing", {}},
  };
  for (const auto& [name, bytes] : broken) {
    Pieces src(bytes);
    BufferedReader r(src);
    EXPECT_FALSE(http1::readResponseHead(r)) << name;
  }
  Pieces shortBody({"HTTP/1.1 401 No\r\nContent-Length: 9\r\n\r\nabc"});
  BufferedReader r(shortBody);
  auto head = http1::readResponseHead(r);
  ASSERT_TRUE(head);
  // Three of the nine announced bytes arrive, which must not pass for a complete body.
  EXPECT_EQ(http1::readBody(r, *head, 100).error(), io::ErrUnexpectedEOF);
}

// A plain TCP listener on 127.0.0.1 whose accepted sockets the test drives by hand.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname below
    // reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The backlog lets the kernel complete a connection before accept is called, so a test can
    // dial and then accept on one thread.
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = std::to_string(ntohs(a.sin_port));
  }
  ~Listener() {
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  const std::string& port() const { return port_; }
  int accept() {
    int c = ::accept(fd_, nullptr, nullptr);
    // Kept for the destructor, so a test may drop the returned descriptor and the connection still
    // stays open until the listener goes.
    accepted_.push_back(c);
    return c;
  }

 private:
  int fd_ = -1;
  std::string port_;
  std::vector<int> accepted_;
};

TEST(ConnTest, ReadWriteAndEnd) {
  Listener l;
  auto conn = Conn::dial(Context(), "127.0.0.1", l.port());
  ASSERT_TRUE(conn) << conn.error().message();
  int peer = l.accept();
  ASSERT_FALSE((*conn)->write("ping"));
  char buf[16];
  ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 4);
  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  auto got = (*conn)->read(buf, sizeof buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf, *got), "pong");
  ::shutdown(peer, SHUT_WR);
  // The peer has ended its sending side, which reads as an ordinary end of stream.
  EXPECT_EQ((*conn)->read(buf, sizeof buf).error(), io::ErrEOF);
  EXPECT_FALSE((*conn)->close());
  EXPECT_FALSE((*conn)->close());  // a second close is no error
  // After the connection's own close, calls report ErrClosed, distinct from the ErrEOF of a peer
  // that finished.
  EXPECT_EQ((*conn)->read(buf, sizeof buf).error(), ErrClosed);
  EXPECT_EQ((*conn)->write("x"), ErrClosed);
}

TEST(ConnTest, DialFailures) {
  Listener l;
  std::string port;
  {
    // Lives just long enough to learn a port number; once it is destroyed nothing listens there
    // and the dial is refused.
    Listener closed;
    port = closed.port();
  }
  auto refused = Conn::dial(Context(), "127.0.0.1", port);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("refused"), std::string::npos) << refused.error().message();

  auto [ctx, cancel] = withCancel(Context());
  cancel();
  // The listener l is up, so the canceled context is what makes this dial fail.
  auto early = Conn::dial(ctx, "127.0.0.1", l.port());
  ASSERT_FALSE(early);
  EXPECT_TRUE(is(early.error(), ErrCanceled));
}

TEST(ConnTest, CancelStopsATLSHandshakeThatNeverAnswers) {
  // The peer accepts the TCP connection and says nothing: only the context can end the attempt.
  Listener l;
  auto [ctx, cancel] = withCancel(Context());
  // The thread uses l by reference, which is valid because join comes before l goes out of scope.
  std::thread server([&, cancel = cancel] {
    // Canceling after accept means that the TCP connection exists by then and the attempt is
    // waiting on the handshake.
    l.accept();
    cancel();
  });
  auto conn = Conn::dial(ctx, "127.0.0.1", l.port(), DialOptions{.tls = true});
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  server.join();
  ASSERT_FALSE(conn);
  EXPECT_TRUE(is(conn.error(), ErrCanceled)) << conn.error().message();
}

TEST(ConnTest, CloseWakesABlockedReaderAndWriter) {
  Listener l;
  auto conn = Conn::dial(Context(), "127.0.0.1", l.port());
  ASSERT_TRUE(conn);
  int peer = l.accept();
  int tiny = 1;
  // A small receive buffer at the peer helps the 32 MiB write below to fill up and block.
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
  // Both lambdas copy this pointer, so the connection outlives whichever call finishes last.
  std::shared_ptr<Conn> c = *conn;

  auto reader = std::async(std::launch::async, [c] {
    char buf[8];
    return c->read(buf, sizeof buf);
  });
  // A writer that the peer never reads from: it blocks once the buffers are full.
  auto writer = std::async(std::launch::async, [c] { return c->write(std::string(32 << 20, 'x')); });
  int queued = 0;
  // Waits until bytes have reached the peer, which proves that the writer has started. Nothing
  // proves that the reader is blocked yet, but a read begun after close gives ErrClosed too.
  while (queued == 0) {
    ioctl(peer, FIONREAD, &queued);
    std::this_thread::yield();
  }
  EXPECT_FALSE(c->close());
  // get() waits for the thread, so a close that failed to wake it would show as a hanging test.
  EXPECT_EQ(reader.get().error(), ErrClosed);
  EXPECT_EQ(writer.get(), ErrClosed);
}

TEST(ConnTest, DeadlinesEndWaitingReads) {
  Listener l;
  auto conn = Conn::dial(Context(), "127.0.0.1", l.port());
  ASSERT_TRUE(conn);
  l.accept();
  char buf[4];
  (*conn)->setDeadline(Clock::now() - std::chrono::seconds(1));
  EXPECT_EQ((*conn)->read(buf, sizeof buf).error(), ErrTimeout);
  (*conn)->setDeadline(Clock::now() + std::chrono::milliseconds(30));  // the silent peer runs it out
  // The first timeout did not close the connection: this read again reports ErrTimeout, not
  // ErrClosed.
  EXPECT_EQ((*conn)->read(buf, sizeof buf).error(), ErrTimeout);
}

TEST(ConnTest, WritingToAResetPeerFailsWithoutSignal) {
  Listener l;
  auto conn = Conn::dial(Context(), "127.0.0.1", l.port());
  ASSERT_TRUE(conn);
  int peer = l.accept();
  // Lingering switched on with zero seconds makes close reset the connection instead of ending it
  // in order.
  linger lg{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(peer);  // RST
  Error err;
  // A write may still succeed before the reset is noticed, so it is repeated until one fails, at
  // most 100 times.
  for (int i = 0; i < 100 && !err; ++i) err = (*conn)->write(std::string(4096, 'x'));
  ASSERT_TRUE(err);  // the process is still here: no SIGPIPE
  // ErrClosed is kept for a close on this side; a reset by the peer must be told apart from it.
  EXPECT_NE(err, ErrClosed);
}

TEST(ChannelTest, ValuesCloseAndStop) {
  // Room for two values lets both sends finish on this thread with no receiver.
  Channel<int> ch(2);
  EXPECT_TRUE(ch.send(1));
  EXPECT_TRUE(ch.send(2));
  ch.close();
  // Closing refuses new values but keeps those already queued: 1 and 2 still come out in order,
  // and nullopt follows once the channel is empty.
  EXPECT_FALSE(ch.send(3));
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_EQ(ch.recv(), 2);
  EXPECT_EQ(ch.recv(), std::nullopt);

  Channel<int> idle;
  auto [stop, cancel] = withCancel(Context());
  // The outcome is the same whether the cancel comes before or after recv starts to wait, so no
  // synchronization is needed.
  auto waiting = std::async(std::launch::async, [&, stop = stop] { return idle.recv(stop); });
  cancel();
  EXPECT_EQ(waiting.get(), std::nullopt);

  Channel<int> handoff;
  // The receiver has a thread of its own, so the send does not depend on the channel storing a
  // value that nobody takes yet.
  auto receiver = std::async(std::launch::async, [&] { return handoff.recv(); });
  EXPECT_TRUE(handoff.send(7));
  EXPECT_EQ(receiver.get(), 7);
}

}  // namespace
}  // namespace base::net
