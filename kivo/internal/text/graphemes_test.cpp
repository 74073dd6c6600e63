/*
 * Checks that Boundaries reports grapheme starts in code points, not UTF-16 units, and that
 * stepping forward and back agrees with that list. Each case resets a record with a string that
 * outlives it, because the record only refers to the runes.
 */
#include "kivo/internal/text/graphemes.h"

#include <gtest/gtest.h>

namespace kivo::text {
namespace {

TEST(Graphemes, Segmentation) {
  struct Case {
    const char* name;
    std::u32string runes;
    std::vector<int64_t> want;
  };
  // The last number in each list is the rune count, not a start. Two flags are four runes, so they
  // give 0 and 2 as starts, then 4.
  for (const Case& c : std::vector<Case>{
           {"empty", U"", {0}},
           {"combining accent", U"e\u0301x", {0, 2, 3}},
           {"carriage return and line feed", U"a\r\nb", {0, 1, 3, 4}},
           {"flag of two regional indicators", U"\U0001F1EB\U0001F1F7!", {0, 2, 3}},
           {"two flags", U"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", {0, 2, 4}},
           {"family joined by zero-width joiners", U"\U0001F468\u200D\U0001F469\u200D\U0001F467x", {0, 5, 6}},
           {"emoji with skin tone", U"\U0001F44D\U0001F3FD", {0, 2}},
           {"hangul syllable from jamo", U"\u1100\u1161\u11A8a", {0, 3, 4}},
           {"emoji with variation selector", U"\u2764\uFE0F.", {0, 2, 3}},
       }) {
    Boundaries b;
    b.Reset(std::span<const char32_t>(c.runes.data(), c.runes.size()));
    EXPECT_EQ(b.GraphemeOffsets(), c.want) << c.name;
  }
}

TEST(Graphemes, NextAndPrevious) {
  Boundaries empty;
  EXPECT_TRUE(empty.GraphemeOffsets().empty());
  std::u32string none;
  empty.Reset(std::span<const char32_t>(none.data(), 0));
  EXPECT_EQ(empty.NextGrapheme(0), 0);
  EXPECT_EQ(empty.PrevGrapheme(0), 0);

  std::u32string s = U"e\u0301x";
  Boundaries b;
  b.Reset(std::span<const char32_t>(s.data(), s.size()));
  struct Case {
    int64_t i, next, prev;
  };
  // The boundaries are 0, 2 and 3. Position 1 lies inside the accented letter, so it steps to 2 or
  // back to 0; -1 and 9 show out-of-range positions.
  for (Case c : {Case{-1, 0, 0}, Case{0, 2, 0}, Case{1, 2, 0}, Case{2, 3, 0}, Case{3, 3, 2}, Case{9, 3, 3}}) {
    EXPECT_EQ(b.NextGrapheme(c.i), c.next) << c.i;
    EXPECT_EQ(b.PrevGrapheme(c.i), c.prev) << c.i;
  }
  // A second Reset replaces the list.
  std::u32string t = U"ab";
  b.Reset(std::span<const char32_t>(t.data(), t.size()));
  EXPECT_EQ(b.GraphemeOffsets(), (std::vector<int64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace kivo::text
