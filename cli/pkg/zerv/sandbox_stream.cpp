#include "cli/pkg/zerv/sandbox_stream.hpp"

namespace zerv {
namespace {
const base::Error& tooLong() {
  static const base::Error err = base::newError("event stream: a line or an event's data exceeds the 16 MiB limit");
  return err;
}
}  // namespace

std::vector<SSEEvent> SSEDecoder::Feed(std::string_view chunk) {
  std::vector<SSEEvent> out;
  if (err_ || chunk.empty()) return out;  // an empty chunk must not lose a pending CR
  if (!started_) {
    started_ = true;
    if (chunk.size() >= 3 && chunk.substr(0, 3) == "\xEF\xBB\xBF") chunk.remove_prefix(3);
  }
  if (pendingCR_ && !chunk.empty() && chunk.front() == '\n') chunk.remove_prefix(1);
  pendingCR_ = false;
  pending_.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = pending_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    std::size_t next = end + 1;
    if (pending_[end] == '\r') {
      if (next < pending_.size()) {
        if (pending_[next] == '\n') ++next;
      } else {
        pendingCR_ = true;
      }
    }
    line(std::string_view(pending_).substr(start, end - start), out);
    start = next;
    if (err_) break;
  }
  pending_.erase(0, start);
  if (!err_ && pending_.size() > kMaxSSEBytes) err_ = tooLong();
  if (err_) {
    pending_.clear();
    out.clear();
  }
  return out;
}

std::vector<SSEEvent> SSEDecoder::Flush() {
  std::vector<SSEEvent> out;
  if (err_) return out;
  if (!pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    line(last, out);
  }
  if (!err_) dispatch(out);
  return out;
}

void SSEDecoder::line(std::string_view l, std::vector<SSEEvent>& out) {
  if (l.size() > kMaxSSEBytes) {
    err_ = tooLong();
    return;
  }
  if (l.empty()) {
    dispatch(out);
    return;
  }
  if (l.front() == ':') return;
  std::string_view name = l, value;
  if (auto colon = l.find(':'); colon != std::string_view::npos) {
    name = l.substr(0, colon);
    value = l.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    if (hasData_) data_.push_back('\n');
    data_.append(value);
    hasData_ = true;
    if (data_.size() > kMaxSSEBytes) err_ = tooLong();
  } else if (name == "event") {
    eventType_ = std::string(value);
  } else if (name == "id") {
    lastID_ = std::string(value);
  }
}

void SSEDecoder::dispatch(std::vector<SSEEvent>& out) {
  if (!hasData_ && eventType_.empty()) return;
  out.push_back(SSEEvent{eventType_.empty() ? "message" : eventType_, std::move(data_), lastID_});
  eventType_.clear();
  data_.clear();
  hasData_ = false;
}

}  // namespace zerv
