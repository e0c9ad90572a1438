// The incremental decoder of server-sent event streams (streamed command output, followed process
// logs): bytes in any chunking in, events out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/base/error.hpp"

namespace zerv {

struct SSEEvent {
  std::string Event;  // "message" when the block named none
  std::string Data;   // the data lines joined with "\n"
  std::string ID;     // the stream's last event ID at dispatch
  friend bool operator==(const SSEEvent&, const SSEEvent&) = default;
};

// A line or the data of one event may be at most this long (the WebSocket client's message limit).
inline constexpr std::size_t kMaxSSEBytes = 16u << 20;  // 16 MiB

// One decoder per stream; a default-constructed one is ready. Field values are taken byte for byte.
class SSEDecoder {
 public:
  // The events that the chunk completes, in stream order. An empty chunk changes nothing.
  std::vector<SSEEvent> Feed(std::string_view chunk);
  // At the end of the stream: an unterminated last line is interpreted and a pending event dispatched.
  std::vector<SSEEvent> Flush();
  // Set once a line or an event's data passed kMaxSSEBytes; the stream must then be given up (Feed
  // and Flush return nothing more).
  const base::Error& err() const { return err_; }

 private:
  void line(std::string_view l, std::vector<SSEEvent>& out);
  void dispatch(std::vector<SSEEvent>& out);

  std::string pending_;
  std::string eventType_;
  std::string data_;  // the data lines joined so far
  bool hasData_ = false;
  std::string lastID_;
  bool started_ = false;
  bool pendingCR_ = false;
  base::Error err_;
};

}  // namespace zerv
