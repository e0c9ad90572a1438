/*
 * Writes HTTP/1.1 request heads and parses responses from a buffered stream. A request is checked
 * and formatted in full before anything is sent. For a response, readResponseHead must run first
 * and readBody next on the same reader, because body bytes may already sit in its buffer and the
 * parsed header decides how the body is delimited. Line and head sizes are capped by constants,
 * the body by the caller's limit.
 */
#include "cli/pkg/base/net_http1.hpp"

#include <algorithm>
#include <charconv>

#include "cli/pkg/base/http_syntax.hpp"
#include "cli/pkg/base/text.hpp"

namespace base::net::http1 {
namespace {

constexpr std::size_t kMaxLine = 64 << 10;
// Bounds the head as a whole; the line limit alone would let a peer send header lines without end.
constexpr std::size_t kMaxHead = 1 << 20;

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads exactly n bytes into out, or up to the limit's rest and skips the others.
Error readKept(BufferedReader& r, std::size_t n, std::string& out, std::size_t limit) {
  char buf[4096];
  while (n > 0) {
    const std::size_t want = std::min(n, sizeof buf);
    // The caller already knows how many bytes are due, so an end of stream even between two pieces
    // is a truncation, not a clean end.
    if (Error e = r.readFull(buf, want)) return is(e, io::ErrEOF) ? io::ErrUnexpectedEOF : e;
    const std::size_t room = limit - std::min(limit, out.size());
    out.append(buf, std::min(room, want));
    n -= want;
    if (out.size() >= limit) return {};
  }
  return {};
}

}  // namespace

// Builds the head as text and sends nothing, so a bad method, target, host or field fails before a
// byte reaches the connection.
Result<std::string> formatRequest(std::string_view method, std::string_view target, std::string_view host,
                                  const Fields& fields) {
  if (!http::isToken(method)) return fail(newError("invalid method " + quote(method)));
  // Refuses spaces, control bytes and DEL, which would split the request line. The unsigned
  // parameter matters: as a signed char, bytes from 0x80 up would be negative and fail the test
  // too.
  if (target.empty() || std::any_of(target.begin(), target.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return fail(newError("invalid request target " + quote(target)));
  }
  if (!http::validHeaderValue(host) || host.find(' ') != std::string_view::npos) return fail(newError("invalid host " + quote(host)));
  std::string out;
  out.reserve(256);
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n");
  for (const auto& [name, value] : fields) {
    if (!http::isToken(name)) return fail(newError("invalid header field name " + quote(name)));
    if (!http::validHeaderValue(value)) return fail(newError("invalid header field value for " + quote(name)));
    out.append(name).append(": ").append(value).append("\r\n");
  }
  out.append("\r\n");
  return out;
}

Error writeRequest(Conn& conn, std::string_view method, std::string_view target, std::string_view host,
                   const Fields& fields) {
  auto head = formatRequest(method, target, host, fields);
  if (!head) return head.error();
  return conn.write(*head);
}

Result<ResponseHead> readResponseHead(BufferedReader& r) {
  std::size_t total = 0;
  auto line = r.readLine(kMaxLine);
  // ErrEOF passes through unchanged here, so a peer that closed without answering differs from one
  // that stopped inside the head.
  if (!line) return fail(line.error());
  total += line->size();
  ResponseHead head;
  {
    std::string_view s = *line;
    auto sp = s.find(' ');
    std::string_view proto = s.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : s.substr(sp + 1);
    std::string_view code = rest.substr(0, 3);
    int status = 0;
    auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
    // "HTTP/1.1 101 Switching Protocols" gives code "101" and a reason starting at offset 4.
    // "HTTP/1.1 200" is accepted with an empty reason, while "HTTP/1.1 2000" fails because a
    // fourth digit stands where the space belongs.
    if (!proto.starts_with("HTTP/") || code.size() != 3 || ec != std::errc() || p != code.data() + 3 ||
        (rest.size() > 3 && rest[3] != ' ')) {
      return fail(newError("malformed HTTP response " + quote(s)));
    }
    head.proto = std::string(proto);
    head.status = status;
    head.reason = rest.size() > 4 ? std::string(rest.substr(4)) : std::string();
  }
  std::vector<std::pair<std::string, std::string>> fields;
  while (true) {
    auto l = r.readLine(kMaxLine);
    if (!l) return fail(is(l.error(), io::ErrEOF) ? io::ErrUnexpectedEOF : l.error());
    // The 2 stands for the line ending readLine removed, so very short lines also use up the head
    // limit.
    total += l->size() + 2;
    if (total > kMaxHead) return fail(newError("HTTP response head exceeds the limit"));
    if (l->empty()) break;
    // A line starting with a space or tab continues the previous value and is joined to it by one
    // space. This is why fields are collected in a vector first and added to the header only after
    // the last line.
    if ((l->front() == ' ' || l->front() == '\t') && !fields.empty()) {
      fields.back().second += " " + std::string(trimSpace(*l));
      continue;
    }
    auto colon = l->find(':');
    if (colon == std::string::npos) return fail(newError("malformed HTTP header line " + quote(*l)));
    fields.emplace_back(std::string(trimSpace(std::string_view(*l).substr(0, colon))),
                        std::string(trimSpace(std::string_view(*l).substr(colon + 1))));
  }
  for (auto& [name, value] : fields) head.header.add(name, std::move(value));
  return head;
}

// Chunked coding takes precedence over Content-Length; with neither, the body runs to the end of
// the stream. A body longer than limit is cut without an error and its remainder stays unread, so
// the reader is then not positioned at a next response.
Result<std::string> readBody(BufferedReader& r, const ResponseHead& head, std::size_t limit) {
  std::string out;
  if (asciiLower(head.header.get("Transfer-Encoding")).find("chunked") != std::string::npos) {
    while (out.size() < limit) {
      auto sizeLine = r.readLine(kMaxLine);
      if (!sizeLine) return fail(is(sizeLine.error(), io::ErrEOF) ? io::ErrUnexpectedEOF : sizeLine.error());
      std::string_view hex = *sizeLine;
      // Drops a chunk extension: "1a;x=y" leaves "1a", which is 26 bytes.
      if (auto semi = hex.find(';'); semi != std::string_view::npos) hex = hex.substr(0, semi);
      hex = trimSpace(hex);
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), n, 16);
      if (hex.empty() || ec != std::errc() || p != hex.data() + hex.size()) {
        return fail(newError("malformed chunk size " + quote(*sizeLine)));
      }
      if (n == 0) break;
      // The loop condition keeps out.size() below limit, so the subtraction cannot wrap, and
      // adding a huge n to the size could. With limit 10 and 6 bytes held, a chunk of 8 yields 4
      // more bytes and ends the body.
      if (n > limit - out.size()) {
        if (Error e = readKept(r, limit - out.size(), out, limit)) return fail(e);
        break;
      }
      if (Error e = readKept(r, static_cast<std::size_t>(n), out, limit)) return fail(e);
      // The line break after the chunk data must be consumed before the next size line; anything
      // else there means the size and the data disagree.
      auto crlf = r.readLine(2);
      if (!crlf || !crlf->empty()) return fail(newError("malformed chunk end"));
    }
    return out;
  }
  if (std::string cl = head.header.get("Content-Length"); !cl.empty()) {
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
    if (ec != std::errc() || p != cl.data() + cl.size()) return fail(newError("malformed Content-Length " + quote(cl)));
    // Taking the minimum in 64 bits before the cast keeps a large length from being truncated
    // where size_t is narrower.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit));
    if (Error e = readKept(r, take, out, limit)) return fail(e);
    return out;
  }
  char buf[4096];
  while (out.size() < limit) {
    auto got = r.read(buf, std::min(sizeof buf, limit - out.size()));
    if (!got) {
      // Without a declared length, the end of the stream is the normal end of the body, unlike in
      // the two cases above.
      if (is(got.error(), io::ErrEOF)) break;
      return fail(got.error());
    }
    out.append(buf, *got);
  }
  return out;
}

}  // namespace base::net::http1
