#include "cli/pkg/zerv/sandbox_stream.hpp"

#include <gtest/gtest.h>

namespace zerv {
namespace {

std::vector<SSEEvent> decodeAll(const std::vector<std::string>& chunks) {
  SSEDecoder d;
  std::vector<SSEEvent> all;
  for (const auto& c : chunks) {
    auto evs = d.Feed(c);
    all.insert(all.end(), evs.begin(), evs.end());
  }
  auto last = d.Flush();
  all.insert(all.end(), last.begin(), last.end());
  return all;
}

TEST(SSEDecoder, Chunkings) {
  const SSEEvent ab{"message", "a\nb", ""};
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<SSEEvent> want;
  } cases[] = {
      {"CR split from its LF", {"data: a\r", "\ndata: b\n\n"}, {ab}},
      {"an empty chunk between CR and LF", {"data: a\r", "", "\ndata: b\n\n"}, {ab}},
      {"CR alone", {"data: a\rdata: b\r\r"}, {ab}},
      {"LF alone", {"data: a\ndata: b\n\n"}, {ab}},
      {"CR LF", {"data: a\r\ndata: b\r\n\r\n"}, {ab}},
      {"byte by byte", {"d", "a", "t", "a", ":", "a", "\r", "\n", "\r", "\n"}, {{"message", "a", ""}}},
      {"BOM dropped", {"\xEF\xBB\xBF" "data:x\n\n"}, {{"message", "x", ""}}},
      // The kept mark becomes part of the field name, so the line is no data line.
      {"short first chunk keeps a BOM part", {"\xEF\xBB", "\xBF" "data:x\n\n"}, {}},
      {"later BOM stays", {"data:", "\xEF\xBB\xBF\n\n"}, {{"message", "\xEF\xBB\xBF", ""}}},
      {"spaces", {"data:a\ndata: a\ndata:  a\ndata\n\n"}, {{"message", "a\na\n a\n", ""}}},
      {"comment and retry", {": hi\nretry: 10\ndata: x\n\n"}, {{"message", "x", ""}}},
      {"event without data", {"event: ping\n\n\n"}, {{"ping", "", ""}}},
      {"ids persist and clear", {"id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n"},
       {{"message", "a", "7"}, {"message", "b", "7"}, {"message", "c", ""}}},
      {"unterminated last line", {"data: last"}, {{"message", "last", ""}}},
      {"single LF at the end", {"data: last\n"}, {{"message", "last", ""}}},
      {"empty body", {}, {}},
      {"field names are case-sensitive", {"Data: x\nEVENT: y\n\n"}, {}},
  };
  for (const auto& tc : cases) EXPECT_EQ(decodeAll(tc.chunks), tc.want) << tc.name;
}

TEST(SSEDecoder, EventsAreHandedOutPerChunk) {
  SSEDecoder d;
  EXPECT_TRUE(d.Feed("data: 1\n").empty());
  auto evs = d.Feed("\ndata: 2");
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Data, "1");
  EXPECT_EQ(d.Flush().size(), 1u);
}

TEST(SSEDecoder, EndlessLinesAndDataAreRefused) {
  const std::string mib(1u << 20, 'x');
  SSEDecoder line;
  for (int i = 0; i < 17 && !line.err(); ++i) EXPECT_TRUE(line.Feed(mib).empty());
  ASSERT_TRUE(line.err());
  EXPECT_NE(line.err().message().find("16 MiB"), std::string::npos);
  EXPECT_TRUE(line.Feed("\n\n").empty());
  EXPECT_TRUE(line.Flush().empty());

  SSEDecoder data;  // many short data lines in one event
  const std::string dataLine = "data: " + mib + "\n";
  for (int i = 0; i < 17 && !data.err(); ++i) EXPECT_TRUE(data.Feed(dataLine).empty());
  ASSERT_TRUE(data.err());

  SSEDecoder fits;  // just under the limit still decodes
  auto evs = fits.Feed("data: " + std::string(kMaxSSEBytes - 6, 'y') + "\n\n");
  ASSERT_FALSE(fits.err());
  ASSERT_EQ(evs.size(), 1u);
}

}  // namespace
}  // namespace zerv
