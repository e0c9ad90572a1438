// A scripted WebSocket server for tests: 127.0.0.1 on raw sockets (TLS through OpenSSL when asked),
// one script per accepted connection, run on a thread of its own. Scripts read the handshake request,
// answer it (the accept value is computed here with OpenSSL, independently of the client under test),
// write frames byte for byte as they please (split, masked, oversize, in the same write as the 101)
// and read what the client sends.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zervtest {

// A throw-away certificate authority and a server certificate it signed for 127.0.0.1, ::1 and
// localhost, as PEM files in a temporary folder that goes away with the object (in the process that
// made it).
class TestCA {
 public:
  TestCA();
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;
  const std::string& caFile() const { return caFile_; }      // the CA certificate (what a client trusts)
  const std::string& certFile() const { return certFile_; }  // the server certificate
  const std::string& keyFile() const { return keyFile_; }    // its private key

 private:
  pid_t owner_;
  std::string dir_, caFile_, certFile_, keyFile_;
};

// A frame as the client wrote it.
struct ClientFrame {
  bool fin = false;
  int opcode = 0;
  bool masked = false;
  int lengthCode = 0;                 // the 7-bit length code of byte 1 (126 and 127 name the longer forms)
  std::array<unsigned char, 4> key{};  // the masking key
  std::string payload;                // unmasked
};

// One accepted connection as its script sees it.
class WSPeer {
 public:
  struct Impl;
  explicit WSPeer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Reads the request head up to the empty line; "" when the client ended the stream first.
  std::string readRequest();
  // The request target and a header field of the request read (name compared ignoring case).
  std::string target() const;
  std::string header(std::string_view name) const;
  // The 101 answer for the request read, with the correct accept value (or `acceptOverride`), and
  // `extraHeaders` ("Name: value\r\n" lines) before the empty line.
  std::string upgradeAnswer(std::string_view extraHeaders = "", std::optional<std::string> acceptOverride = {}) const;
  // readRequest, then the 101 answer written.
  bool handshake();

  // Writes bytes as they are, in one write; false when the connection is gone.
  bool send(std::string_view bytes);
  // Reads one frame of the client; nullopt when the stream ended (or broke) first.
  std::optional<ClientFrame> readFrame();
  // Reads until the client ends the stream; true when it did.
  bool readUntilEOF();
  // Ends the connection: close sends FIN, reset an RST.
  void close();
  void reset();
  // Makes the kernel's receive buffer as small as it goes, so that a peer that never reads fills up
  // the client's sending path quickly.
  void shrinkReceiveBuffer();
  // Bytes the kernel holds for this side that the script has not read yet (FIONREAD): lets a test
  // see that a client's write has begun without reading it.
  int pendingBytes() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Server frames: FIN and opcode in `first` (0x81 a final text frame), the payload length in the
// shortest form, masked with a fixed key when `mask` is set.
std::string wsFrame(unsigned char first, std::string_view payload, bool mask = false);
// Only a frame head announcing `length` bytes in the 64-bit form (nothing of the payload).
std::string wsFrameHead64(unsigned char first, std::uint64_t length);
// The RFC 6455 accept value of a key, computed with OpenSSL's SHA-1 and base64.
std::string wsAcceptFor(std::string_view key);

class WSServer {
 public:
  using Script = std::function<void(WSPeer&)>;
  // Plain TCP; or TLS with the server certificate of `ca` (also with a certificate of a CA the
  // client does not trust, to test refusal).
  explicit WSServer(Script script);
  WSServer(Script script, const TestCA& ca);
  // Closes the listener and every connection (blocked script reads return), then joins the scripts.
  ~WSServer();
  WSServer(const WSServer&) = delete;
  WSServer& operator=(const WSServer&) = delete;

  int port() const { return port_; }
  // "ws://127.0.0.1:PORT" + path ("wss://" with TLS).
  std::string url(std::string_view pathAndQuery = "/") const;
  std::size_t accepted() const { return accepted_.load(); }

  struct State;

 private:
  void start(Script script, const TestCA* ca);
  std::shared_ptr<State> state_;
  std::thread acceptor_;
  int port_ = 0;
  bool tls_ = false;
  std::atomic<std::size_t> accepted_{0};
};

}  // namespace zervtest
