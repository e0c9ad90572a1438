/*
 * Runs scripted WebSocket connections on a loopback port, in plain text or over TLS. TestCA writes
 * a throwaway authority and a server certificate to files, which a server started with it loads.
 * WSServer accepts on one thread and gives each connection a thread of its own, where the script
 * drives a WSPeer: first the request head, then the answer, then frames. The threads share a State
 * whose mutex guards the socket list, the script threads and the stop flag. The destructor shuts
 * the sockets down to wake blocked calls, and then joins.
 */
#include "testing/ws_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zervtest {
namespace {

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string pemOf(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // The pointer leads into the BIO's own buffer, so the text has to be copied before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

std::string pemOf(EVP_PKEY* key) {
  BIO* b = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is stored unencrypted, so the server can load it without
  // a prompt.
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

// The context lets OpenSSL work out values such as "hash" or "keyid" from the two certificates.
// The subject's public key therefore has to be set first, and the issuer's key identifier has to
// exist before "keyid" is asked for. X509_add_ext stores a copy, so the extension is freed here.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The caller owns the result and still has to set the issuer, add the extensions and sign.
X509* newCert(EVP_PKEY* key, const char* cn, long serial) {
  X509* cert = X509_new();
  // Version numbers count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until a day ahead, so a small clock difference does not make it "not
  // yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

std::string base64(const unsigned char* data, std::size_t n) {
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes. A
  // 20-byte digest needs 29, and the returned length of 28 cuts the NUL off again.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

TestCA::TestCA() : owner_(::getpid()) {
  char tmpl[] = "/tmp/zerv-test-ca-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  caFile_ = dir_ + "/ca.pem";
  certFile_ = dir_ + "/server.pem";
  keyFile_ = dir_ + "/server.key";

  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  X509* ca = newCert(caKey, "zerv test CA", 1);
  // Issuer and subject are the same, which makes this the self-signed root.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  addExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(ca, ca, NID_subject_key_identifier, "hash");
  // Signing comes last, because the signature covers the names and extensions set before it.
  X509_sign(ca, caKey, EVP_sha256());

  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = newCert(key, "localhost", 2);
  X509_set_issuer_name(cert, X509_get_subject_name(ca));
  addExt(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert, ca, NID_key_usage, "critical,digitalSignature");
  addExt(cert, ca, NID_ext_key_usage, "serverAuth");
  addExt(cert, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  addExt(cert, ca, NID_authority_key_identifier, "keyid:always");
  // Signed with the authority's key, not its own; that is what lets a client trusting ca.pem
  // accept it.
  X509_sign(cert, caKey, EVP_sha256());

  writeFile(caFile_, pemOf(ca));
  writeFile(certFile_, pemOf(cert));
  writeFile(keyFile_, pemOf(key));
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(caKey);
}

TestCA::~TestCA() {
  // A forked child that exits (a death test's) leaves the folder to the process that made it.
  if (::getpid() != owner_) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// The accept value of the WebSocket protocol: SHA-1 over the client's key followed by the
// protocol's fixed GUID, then base64 of the raw 20 bytes, which gives 28 characters.
std::string wsAcceptFor(std::string_view key) {
  std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64(digest, sizeof digest);
}

// Builds only an unmasked head in the 64-bit length form, whatever the length, so a script can
// announce a payload it never sends or use the long form for a short one. The length goes out with
// its highest byte first.
std::string wsFrameHead64(unsigned char first, std::uint64_t length) {
  std::string out;
  out.push_back(static_cast<char>(first));
  out.push_back(static_cast<char>(127));
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return out;
}

// Picks the shortest length form: up to 125 in the second byte itself, up to 65535 as 126 plus two
// bytes, beyond that 127 plus eight. A payload of 300 bytes gives 126, 1, 44, with the top bit of
// the 126 set when masked.
std::string wsFrame(unsigned char first, std::string_view payload, bool mask) {
  std::string out;
  out.push_back(static_cast<char>(first));
  const unsigned char maskBit = mask ? 0x80 : 0;
  const std::size_t n = payload.size();
  if (n <= 125) {
    out.push_back(static_cast<char>(maskBit | n));
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(maskBit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff));
  }
  // A fixed key keeps masked frames identical from run to run.
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (mask) out.append(reinterpret_cast<const char*>(key), 4);
  const std::size_t start = out.size();
  out.append(payload);
  if (mask) {
    // The key index counts from the first payload byte, not from the start of the frame.
    for (std::size_t i = 0; i < n; ++i) out[start + i] = static_cast<char>(out[start + i] ^ key[i % 4]);
  }
  return out;
}

// Owns the socket and the TLS session of one connection; both go when the last holder lets go.
struct WSPeer::Impl {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string pending;  // bytes read past the request head
  std::string request;
  std::function<void(int)> forget;  // takes the socket off the server's list before it is closed

  ~Impl() {
    // SSL_free leaves the socket open, since SSL_set_fd does not hand over ownership; closeFd()
    // closes it.
    if (ssl != nullptr) SSL_free(ssl);
    closeFd();
  }
  void closeFd() {
    if (fd < 0) return;
    // Has to come before the close: the kernel may give the number to the next accepted connection
    // at once, and the server's list would then lose the wrong entry. Setting fd to -1 makes a
    // second call do nothing.
    if (forget) forget(fd);
    ::close(fd);
    fd = -1;
  }
  // End of stream and errors both come back as 0, so callers cannot tell a clean end from a reset.
  long rawRead(char* buf, std::size_t n) {
    if (ssl != nullptr) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      return r > 0 ? r : 0;
    }
    ssize_t r = ::recv(fd, buf, n, 0);
    return r > 0 ? r : 0;
  }
  bool rawWrite(std::string_view data) {
    while (!data.empty()) {
      long w;
      if (ssl != nullptr) {
        w = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into an error. SSL_write has no such flag,
        // which is why the script threads block SIGPIPE.
        w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      }
      if (w <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }
  bool readExact(char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      // Bytes left over from the request head came first on the wire, so they are used up before
      // the socket is read.
      if (!pending.empty()) {
        std::size_t k = std::min(n - done, pending.size());
        std::memcpy(buf + done, pending.data(), k);
        pending.erase(0, k);
        done += k;
        continue;
      }
      long r = rawRead(buf + done, n - done);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }
};

// Reads up to the blank line that ends the head, and returns "" when the client leaves before
// that. target() and header() look at what is stored here, so they need this call first.
std::string WSPeer::readRequest() {
  auto& c = *impl_;
  std::string data = std::move(c.pending);
  c.pending.clear();
  char buf[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    long r = c.rawRead(buf, sizeof buf);
    if (r <= 0) return "";
    data.append(buf, static_cast<std::size_t>(r));
  }
  auto end = data.find("\r\n\r\n") + 4;
  c.request = data.substr(0, end);
  // One read can bring bytes that follow the head; they are kept for readFrame().
  c.pending = data.substr(end);
  return c.request;
}

// The part between the first two spaces: "GET /a?b=1 HTTP/1.1" gives "/a?b=1".
std::string WSPeer::target() const {
  const auto& r = impl_->request;
  auto a = r.find(' ');
  auto b = r.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos) return "";
  return r.substr(a + 1, b - a - 1);
}

std::string WSPeer::header(std::string_view name) const {
  const std::string want = lower(name) + ":";
  const auto& r = impl_->request;
  // Starting at the first line break skips the request line. pos stays on the break before the
  // line being looked at, and the loop ends at the blank line closing the head. Names match in any
  // case, and the first match wins.
  std::size_t pos = r.find("\r\n");
  while (pos != std::string::npos && pos + 2 < r.size()) {
    std::size_t next = r.find("\r\n", pos + 2);
    std::string line = r.substr(pos + 2, next - pos - 2);
    if (lower(line).starts_with(want)) {
      std::string v = line.substr(want.size());
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
    pos = next;
  }
  return "";
}

// Each line in extraHeaders has to end with its own CRLF, as the blank line follows directly.
// acceptOverride replaces the computed value, so a script can send a wrong one.
std::string WSPeer::upgradeAnswer(std::string_view extraHeaders, std::optional<std::string> acceptOverride) const {
  std::string accept = acceptOverride ? *acceptOverride : wsAcceptFor(header("Sec-WebSocket-Key"));
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
         "\r\n" + std::string(extraHeaders) + "\r\n";
}

bool WSPeer::handshake() {
  if (readRequest().empty()) return false;
  return send(upgradeAnswer());
}

bool WSPeer::send(std::string_view bytes) { return impl_->rawWrite(bytes); }

// Blocks until a whole frame is there; nullopt means the stream ended or failed first. The payload
// comes back unmasked, while masked, key and lengthCode keep what the client sent.
std::optional<ClientFrame> WSPeer::readFrame() {
  auto& c = *impl_;
  unsigned char h[2];
  if (!c.readExact(reinterpret_cast<char*>(h), 2)) return std::nullopt;
  ClientFrame f;
  f.fin = (h[0] & 0x80) != 0;
  f.opcode = h[0] & 0x0f;
  f.masked = (h[1] & 0x80) != 0;
  f.lengthCode = h[1] & 0x7f;
  std::uint64_t n = static_cast<std::uint64_t>(f.lengthCode);
  if (f.lengthCode == 126 || f.lengthCode == 127) {
    const int k = f.lengthCode == 126 ? 2 : 8;
    unsigned char ext[8];
    if (!c.readExact(reinterpret_cast<char*>(ext), static_cast<std::size_t>(k))) return std::nullopt;
    n = 0;
    // The highest byte comes first: 1 and 44 give 1 * 256 + 44 = 300.
    for (int i = 0; i < k; ++i) n = (n << 8) | ext[i];
  }
  if (f.masked && !c.readExact(reinterpret_cast<char*>(f.key.data()), 4)) return std::nullopt;
  f.payload.resize(static_cast<std::size_t>(n));
  if (n > 0 && !c.readExact(f.payload.data(), static_cast<std::size_t>(n))) return std::nullopt;
  if (f.masked) {
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ f.key[i % 4]);
  }
  return f;
}

// Drops everything still to come. A reset ends the loop just as an orderly end does.
bool WSPeer::readUntilEOF() {
  char buf[4096];
  impl_->pending.clear();
  while (impl_->rawRead(buf, sizeof buf) > 0) {
  }
  return true;
}

void WSPeer::close() {
  // Only shuts the connection down: the descriptor stays open and on the server's list until the
  // Impl goes, so its number cannot be reused meanwhile.
  if (impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);
}

void WSPeer::reset() {
  // Lingering with a time of zero makes the close send a RST instead of an orderly FIN.
  linger l{1, 0};
  setsockopt(impl_->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  impl_->closeFd();
}

void WSPeer::shrinkReceiveBuffer() {
  if (impl_->fd < 0) return;
  // The kernel raises this to its own minimum. With so little room, a client's writes soon stall
  // when the script does not read.
  int size = 1;
  setsockopt(impl_->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Counts what waits in the kernel, not the bytes already held in pending; over TLS these are
// encrypted bytes.
int WSPeer::pendingBytes() const {
  int n = 0;
  if (impl_->fd < 0 || ioctl(impl_->fd, FIONREAD, &n) != 0) return 0;
  return n;
}

// Held by shared_ptr from the server and its threads, so it lasts until the last of them is done.
// mu guards stopping, fds and scripts; listenFd and ctx are set before the acceptor starts.
struct WSServer::State {
  int listenFd = -1;
  SSL_CTX* ctx = nullptr;
  std::mutex mu;
  bool stopping = false;
  std::vector<int> fds;                // accepted sockets, for shutdown on stop
  std::vector<std::thread> scripts;
  ~State() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

WSServer::WSServer(Script script) { start(std::move(script), nullptr); }
WSServer::WSServer(Script script, const TestCA& ca) { start(std::move(script), &ca); }

void WSServer::start(Script script, const TestCA* ca) {
  state_ = std::make_shared<State>();
  tls_ = ca != nullptr;
  if (ca != nullptr) {
    state_->ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(state_->ctx, ca->certFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(state_->ctx, ca->keyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot load the test server certificate");
    }
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // The bind left the port at 0, so the kernel chose a free one; it is read back here.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  state_->listenFd = fd;

  // Holds `this` for accepted_, so the thread has to be joined before the server object goes, as
  // the destructor does.
  acceptor_ = std::thread([this, st = state_, script = std::move(script)] {
    while (true) {
      // Waits without the lock, or the destructor could not get it to set stopping.
      int c = ::accept(st->listenFd, nullptr, nullptr);
      if (c < 0) {
        std::lock_guard lock(st->mu);
        if (st->stopping) return;
        continue;
      }
      std::lock_guard lock(st->mu);
      // A connection accepted after the destructor went through the list would not be shut down,
      // and its script could block the join for good.
      if (st->stopping) {
        ::close(c);
        return;
      }
      // Counted before the TLS handshake, so clients that refuse the certificate are included.
      ++accepted_;
      st->fds.push_back(c);
      st->scripts.emplace_back([st, c, script] {
        // A TLS write to a client that went away must not end the test process: SIGPIPE is blocked on
        // the script's thread only (the client's threads keep the default, so the client's own
        // guarding is what tests see).
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        auto impl = std::make_shared<WSPeer::Impl>();
        impl->fd = c;
        impl->forget = [st](int fd) {
          std::lock_guard lock(st->mu);
          std::erase(st->fds, fd);
        };
        if (st->ctx != nullptr) {
          impl->ssl = SSL_new(st->ctx);
          SSL_set_fd(impl->ssl, c);
          if (SSL_accept(impl->ssl) != 1) {
            ERR_clear_error();
            return;  // the client refused the certificate (or went away)
          }
        }
        WSPeer peer(impl);
        // Runs on this connection's thread, possibly alongside other connections, so what scripts
        // share needs its own locking. An exception that leaves the script ends the process.
        script(peer);
        // After reset() the descriptor is already -1 and there is nothing to shut down.
        if (impl->fd >= 0) ::shutdown(impl->fd, SHUT_RDWR);
      });
    }
  });
}

WSServer::~WSServer() {
  {
    // closeFd() takes the same lock to remove a socket before closing it, so each descriptor in
    // the list is still open here.
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    for (int fd : state_->fds) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(state_->listenFd, SHUT_RDWR);
  // Once the acceptor has ended, no new script thread can appear and the listening socket has no
  // user left.
  acceptor_.join();
  ::close(state_->listenFd);
  // Moved out under the lock but joined without it: a finishing script takes the mutex to remove
  // its socket, and would wait forever if it were held here.
  std::vector<std::thread> scripts;
  {
    std::lock_guard lock(state_->mu);
    scripts.swap(state_->scripts);
  }
  for (auto& t : scripts) t.join();
}

// pathAndQuery is appended as it is, so it brings its own leading slash.
std::string WSServer::url(std::string_view pathAndQuery) const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

}  // namespace zervtest
