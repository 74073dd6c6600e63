#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base::utf8 {
namespace {

TEST(UTF8, DecodeTable) {
  struct Case {
    std::string in;
    char32_t rune;
    int size;
  } cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\x80", kRuneError, 1},          // overlong NUL
      {"\xE0\x80\xAF", kRuneError, 1},      // overlong
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate D800
      {"\xF4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xE2\x82", kRuneError, 1},          // truncated
      {"\x80", kRuneError, 1},              // lone continuation
      {"\xFF", kRuneError, 1},
  };
  for (const auto& c : cases) {
    Decoded d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
}

// The count takes whole words of ASCII at once: multi-byte and invalid sequences at every
// place around a word boundary count as the rune-by-rune decode does.
TEST(UTF8, RuneCountAcrossWordBoundaries) {
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82", "\xFF", "\x80"};
  for (const std::string& piece : pieces) {
    for (size_t before = 0; before < 18; before++) {
      for (size_t after : {size_t{0}, size_t{3}, size_t{9}}) {
        const std::string s = std::string(before, 'a') + piece + std::string(after, 'b');
        size_t want = 0;
        for (size_t i = 0; i < s.size(); i += static_cast<size_t>(DecodeRune(std::string_view(s).substr(i)).size))
          want++;
        EXPECT_EQ(RuneCount(s), want) << before << " " << after;
      }
    }
  }
  EXPECT_EQ(RuneCount(std::string(1000, 'x')), 1000u);
}

TEST(UTF8, InvalidBytesCountOnceEach) {
  std::string s = "a\xE2\x82" "b\xF0\x9F\x98\x80";
  EXPECT_EQ(RuneCount(s), 5u);  // a, E2, 82, b, emoji
  EXPECT_EQ(ReplaceInvalid(s), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xF0\x9F\x98\x80");
  EXPECT_FALSE(Valid(s));
  EXPECT_TRUE(Valid("h\xC3\xA9llo"));
  EXPECT_EQ(TruncateRunes("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(TruncateRunes("ab", 5), "ab");
  Decoded last = DecodeLastRune("x\xE2\x82\xAC");
  EXPECT_EQ(last.rune, 0x20ACu);
  EXPECT_EQ(last.size, 3);
  EXPECT_EQ(DecodeLastRune("x\xE2\x82").size, 1);
  EXPECT_EQ(EncodeRune(0xD800), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace base::utf8
