#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

// Feeds `chunks` and collects every line, the last unterminated one included.
Result<std::vector<std::string>> Lines(const std::vector<std::string>& chunks, size_t max) {
  LineReader reader(max);
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    BASE_TRY(reader.Feed(chunk));
    while (auto line = reader.Next()) lines.emplace_back(*line);
  }
  if (auto last = reader.Finish()) lines.emplace_back(*last);
  return lines;
}

TEST(LineReader, SplitsChunkedInput) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  for (const Case& tc : std::vector<Case>{
           {{"a\nb\n"}, {"a", "b"}},
           {{"da", "ta: x\r", "\n\r\n"}, {"data: x", ""}},  // CR LF split across chunks
           {{"one\ntwo"}, {"one", "two"}},                  // last line without LF
           {{"one\n", "\r"}, {"one"}},                      // a lone CR at the end is no line
           {{"\n\n"}, {"", ""}},
           {{"a\rb\n"}, {"a\rb"}},  // only a CR right before LF is dropped
           {{}, {}},
       }) {
    auto got = Lines(tc.chunks, 64);
    ASSERT_TRUE(got.Ok());
    EXPECT_EQ(*got, tc.lines);
  }
}

TEST(LineReader, BoundIncludesTheLineFeed) {
  const size_t max = 8;
  struct Case {
    std::vector<std::string> chunks;
    bool ok;
  };
  for (const Case& tc : std::vector<Case>{
           {{"1234567\n"}, true},            // 7 bytes and LF: exactly the bound
           {{"12345678\n"}, false},          // one more, in one chunk
           {{"1234", "5678"}, false},        // unfinished line reaching the bound
           {{"1234567"}, true},              // a last line below the bound
           {{"ok\n12345678\nok\n"}, false},  // a long line between short ones
           {{"1234567\n", "1234567\n", "1234567\n"}, true},
       }) {
    auto got = Lines(tc.chunks, max);
    EXPECT_EQ(got.Ok(), tc.ok) << tc.chunks[0];
    if (!got.Ok()) {
      EXPECT_TRUE(Is(got.Err(), LineTooLong));
      EXPECT_EQ(got.Err().Text(), "line too long (limit 8 bytes)");
    }
  }
}

TEST(LineReader, StaysFailed) {
  LineReader reader(4);
  EXPECT_FALSE(reader.Feed("toolong").Ok());
  EXPECT_FALSE(reader.Feed("\n").Ok());
  EXPECT_FALSE(reader.Next().has_value());
  EXPECT_FALSE(reader.Finish().has_value());
}

}  // namespace
}  // namespace base
