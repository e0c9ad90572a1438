// The HTTP/1.1 exchange that opens a connection for another protocol (the WebSocket handshake): a
// request writer and a response reader that works through a BufferedReader, so that the bytes that
// follow the answer's header stay in the reader for the protocol that takes the connection over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/http.hpp"
#include "cli/pkg/base/net_bufio.hpp"
#include "cli/pkg/base/net_conn.hpp"

namespace base::net::http1 {

// Header fields of a request, written in this order and spelled as given.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The request head: "METHOD TARGET HTTP/1.1", Host, then the header fields in their order, then an
// empty line. Fails (nothing to send) for a method that is not a token, a target holding a blank or a
// control character, or a header name or value that would break the head (CR, LF, NUL; names must be
// tokens).
Result<std::string> formatRequest(std::string_view method, std::string_view target, std::string_view host,
                                  const Fields& fields);
// formatRequest, sent with one write.
Error writeRequest(Conn& conn, std::string_view method, std::string_view target, std::string_view host,
                   const Fields& fields);

struct ResponseHead {
  std::string proto;   // "HTTP/1.1"
  int status = 0;
  std::string reason;  // "Switching Protocols"
  http::Header header;
};

// The status line and header fields of an answer, up to and including the empty line; the reader is
// left at the first byte after it. Head lines longer than 64 KiB, or more than 1 MiB of head in all,
// fail; so do a malformed status line ("malformed HTTP response %q") and the end of the stream.
Result<ResponseHead> readResponseHead(BufferedReader& r);

// The answer's body, at most `limit` bytes of it: by Content-Length, by chunks (Transfer-Encoding
// chunked), or until the peer ends the stream. A shorter body than announced, a broken chunk and the
// reader's errors fail.
Result<std::string> readBody(BufferedReader& r, const ResponseHead& head, std::size_t limit);

}  // namespace base::net::http1
