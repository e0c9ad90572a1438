/*
 * Unread bytes lie in buf_ between start_ and end_: fill appends at end_, while read and readLine
 * take from start_. readFull repeats read until its count is met, and readLine gathers a line over
 * as many fills as it needs.
 */
#include "cli/pkg/base/net_bufio.hpp"

#include <algorithm>
#include <cstring>

namespace base::net {

// The floor of 16 keeps the buffer non-empty even for size 0; otherwise fill would have no room to
// read into.
BufferedReader::BufferedReader(io::Reader& source, std::size_t size) : source_(source), buf_(std::max<std::size_t>(size, 16)) {}

Error BufferedReader::fill() {
  if (start_ == end_) start_ = end_ = 0;
  if (start_ > 0 && end_ == buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto got = source_.read(buf_.data() + end_, buf_.size() - end_);
  if (!got) return got.error();
  end_ += *got;
  return {};
}

Result<std::size_t> BufferedReader::read(char* buf, std::size_t n) {
  if (n == 0) return std::size_t{0};
  if (start_ == end_) {
    if (n >= buf_.size()) return source_.read(buf, n);
    if (Error e = fill()) return fail(e);
  }
  const std::size_t k = std::min(n, end_ - start_);
  std::memcpy(buf, buf_.data() + start_, k);
  start_ += k;
  return k;
}

Error BufferedReader::readFull(char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    auto got = read(buf + done, n - done);
    if (!got) {
      // Bytes already copied turn the end of the stream into a truncation, so callers can tell a
      // clean end from a cut one.
      if (is(got.error(), io::ErrEOF)) return done == 0 ? io::ErrEOF : io::ErrUnexpectedEOF;
      return got.error();
    }
    done += *got;
  }
  return {};
}

Result<std::string> BufferedReader::readLine(std::size_t max) {
  std::string line;
  while (true) {
    const char* from = buf_.data() + start_;
    const char* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
    const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - from) + 1 : end_ - start_;
    // The 2 spare bytes leave room for "\r\n". With max 2, "ab\r\n" passes; "abc\n" passes here
    // too and is refused by the check after stripping.
    if (line.size() + take > max + 2) return fail(newError("line exceeds the limit"));
    line.append(from, take);
    start_ += take;
    if (nl != nullptr) break;
    if (Error e = fill()) {
      if (is(e, io::ErrEOF)) return fail(line.empty() ? io::ErrEOF : io::ErrUnexpectedEOF);
      return fail(e);
    }
  }
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > max) return fail(newError("line exceeds the limit"));
  return line;
}

}  // namespace base::net
