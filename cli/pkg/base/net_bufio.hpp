// A buffered reader over a byte stream (bufio.Reader): reads the source in chunks of its buffer size
// and hands the bytes out in whatever pieces the caller asks for, so that a protocol may read a line-
// based header and then go on reading frames from the same buffer without losing bytes that arrived
// together with the header.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/pkg/base/error.hpp"
#include "cli/pkg/base/io.hpp"

namespace base::net {

class BufferedReader final : public io::Reader {
 public:
  static constexpr std::size_t kDefaultSize = 4096;
  // Reads from `source`, which must outlive the reader.
  explicit BufferedReader(io::Reader& source, std::size_t size = kDefaultSize);

  // Up to n bytes: buffered bytes first; a read larger than the buffer with nothing buffered goes to
  // the source directly. The source's error (ErrEOF included) once nothing is buffered.
  Result<std::size_t> read(char* buf, std::size_t n) override;
  // Exactly n bytes: ErrEOF when the stream ends before the first, ErrUnexpectedEOF inside.
  Error readFull(char* buf, std::size_t n);
  // One line up to and including "\n", returned without its "\n" or "\r\n". A line longer than `max`
  // bytes fails with "line exceeds the limit"; the end of the stream fails with ErrEOF before any byte
  // of the line and with ErrUnexpectedEOF inside it.
  Result<std::string> readLine(std::size_t max);
  // Bytes read from the source but not yet handed out.
  std::size_t buffered() const { return end_ - start_; }

 private:
  Error fill();

  io::Reader& source_;
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace base::net
