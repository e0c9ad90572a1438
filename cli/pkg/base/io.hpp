// Byte streams: the end-of-stream errors and the reader interface that streams of bytes offer.
#pragma once

#include <cstddef>

#include "cli/pkg/base/error.hpp"

namespace base::io {

// "EOF": the stream ended where a read could begin (io.EOF).
extern const Error& ErrEOF;
// "unexpected EOF": the stream ended inside a unit the reader needed whole (io.ErrUnexpectedEOF).
extern const Error& ErrUnexpectedEOF;

// A source of bytes. read fills up to n bytes and returns how many (at least one when n > 0), or an
// error: ErrEOF at the end, anything else for a failure. Bytes are never returned together with an
// error: a reader that hits the end after some bytes returns those bytes first and ErrEOF next time.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

}  // namespace base::io
