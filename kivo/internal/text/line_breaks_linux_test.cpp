#include "kivo/internal/text/line_breaks.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kivo::text {
namespace {

std::u16string lbUnits(std::u32string_view runes) {
  std::u16string out;
  for (char32_t r : runes) {
    if (r >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(r);
    }
  }
  return out;
}

// The text with "|" at each break and "!" at each mandatory one; controls as "^", other
// characters outside ASCII as "~".
std::string lbMarks(std::u16string_view units, const std::vector<LineBreak>& breaks) {
  std::string out;
  size_t k = 0;
  for (size_t i = 0; i <= units.size(); ++i) {
    for (; k < breaks.size() && breaks[k].first == i; ++k) out += breaks[k].second ? "!" : "|";
    if (i == units.size()) break;
    const char16_t c = units[i];
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) out += "^";
    else if (c >= 0x80) out += "~";
    else out += static_cast<char>(c);
  }
  return out;
}

std::vector<LineBreak> lbBreaks(LineBreaker& breaker, std::u16string_view units, size_t start, bool ascii) {
  std::vector<LineBreak> out;
  breaker.Breaks(std::span<const char16_t>(units.data(), units.size()), start, out, ascii);
  return out;
}

// What ICU gives, and so what the reading of ASCII must give: words after spaces, hyphens
// (but not one that starts a word), slashes and tabs; numbers held together with their signs,
// brackets and separators; a separator that starts a number after a space; quotes and opening
// brackets held to what follows; mandatory breaks after line feeds, carriage returns (with a
// line feed after them) and vertical tabs; control characters taking the class before them.
TEST(LineBreaks, AsciiFollowsIcu) {
  struct Case {
    std::u16string text;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {u"2025-03-04 05:06:10 worker 3 Lorem ipsum.\n", "2025-03-04 |05:06:10 |worker |3 |Lorem |ipsum.\\n!"},
           {u"a-b -b --b", "a-|b |-b |--|b|"},
           {u"http://x.com/a-b", "http://|x.com/|a-|b|"},
           {u"$(1 $(a $-a %(1 1)% a)% $(.5", "$(1 |$|(a |$-|a |%(1 |1)% |a)|% |$(.5|"},
           {u"a .5 a.5 ( .5 /1 1/2", "a |.5 |a.5 |( .5 /|1 |1/2|"},
           {u"( a \" (a ( \"a\" !a", "( a |\" (a |( \"a\" !|a|"},
           {u"a\tb \tc", "a\\t|b |\\t|c|"},
           {u"a\r\nb\rc\vd\n", "a\\r\\n!b\\r!c^!d\\n!"},
           {u"a\x1b-\x1b\x1b", "a^-^^|"},
           {u" \x1b ( \x1b", " |^ |( ^|"},
           {u"\x01\x01  x", "^^  |x|"},
       }) {
    LineBreaker breaker("");
    const std::u16string_view u = c.text;
    EXPECT_EQ(lbMarks(u, lbBreaks(breaker, u, 0, false)), c.want) << "ICU";
    EXPECT_EQ(lbMarks(u, lbBreaks(breaker, u, 0, true)), c.want) << "ASCII";
  }
}

// Every text of up to four characters, one of each class of ASCII characters (and a second
// letter of some), read by the machine alone, against ICU.
TEST(LineBreaks, AsciiMatchesIcuOnEveryShortText) {
  const std::u16string alphabet = u"a1 -./$%()}\"!|\t\n\r\v\x01";
  LineBreaker breaker("");
  for (size_t len = 1; len <= 4; ++len) {
    std::vector<size_t> pick(len, 0);
    for (;;) {
      std::u16string text;
      for (size_t k : pick) text += alphabet[k];
      const std::span<const char16_t> units(text.data(), text.size());
      std::vector<LineBreak> got;
      const size_t end = AsciiLineBreaks(units, 0, got);
      const std::vector<LineBreak> want = lbBreaks(breaker, text, 0, false);
      ASSERT_EQ(end, text.size());
      ASSERT_EQ(lbMarks(text, got), lbMarks(text, want));
      size_t k = len;
      while (k > 0 && ++pick[k - 1] == alphabet.size()) pick[--k] = 0;
      if (k == 0) break;
    }
  }
}

// A random text that stresses the rules: every ASCII character, runs of digits, numbers with
// some of the signs, brackets and separators around them, runs of spaces, line ends of every
// kind; with mixed, pieces outside ASCII: letters with marks, no-break and zero-width spaces,
// joiners, quotes and hyphens of other scripts, Thai (read by a dictionary), Han, emoji,
// flags, digits and signs of other scripts.
std::u32string lbRandomText(std::mt19937& rng, size_t pieces, bool mixed) {
  auto pick = [&](std::u32string_view from) { return from[rng() % from.size()]; };
  static const std::vector<std::u32string> foreign = {
      U"\u00e9", U"e\u0301", U"\u0301", U"\u00a0", U"\u200b", U"\u200d", U"\u2060", U"\u201c", U"\u201d", U"\u2010",
      U"\u2026", U"\u00ab", U"\u3002", U"\u4f60\u597d", U"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a",
      U"\U0001F600", U"\U0001F1EB\U0001F1F7", U"\u05e9\u05dc", U"\u00b4", U"\u2014", U"\u20ac", U"\u00b0", U"\u30fc",
      U"\u0663", U"\u0966\u0967", U"\u2030", U"\u00a3"};
  std::u32string out;
  for (size_t i = 0; i < pieces; ++i) {
    switch (rng() % (mixed ? 10 : 9)) {
      case 0:
      case 1:
        out += static_cast<char32_t>(rng() % 0x80);
        break;
      case 2:
        out += static_cast<char32_t>(0x20 + rng() % 0x5f);
        break;
      case 3:
        for (size_t k = 1 + rng() % 5; k > 0; --k) out += static_cast<char32_t>('0' + rng() % 10);
        break;
      case 4:
        out += pick(U"$%+\\([{-.,:;/)]}");
        break;
      case 5:
        out += std::u32string(1 + rng() % 3, U' ');
        break;
      case 6:
        out += pick(U"\n\r\t\v\f\x1b\x7f\"'!?|");
        break;
      case 7:
        for (size_t k = 1 + rng() % 6; k > 0; --k) out += pick(U"abcxyzABC");
        break;
      case 8: {  // a number with the signs, brackets and separators around it, or a piece of one
        auto digit = [&] { return mixed && rng() % 4 == 0 ? pick(U"\u0663\u0967\uff11") : pick(U"0123456789"); };
        if (rng() % 2 == 0) out += pick(mixed ? U"$%+\\\u20ac\u2030" : U"$%+\\");
        if (rng() % 2 == 0) out += pick(U"([{-");
        if (rng() % 3 == 0) out += pick(U".,:;/");
        if (rng() % 5 != 0) out += digit();
        for (size_t k = rng() % 4; k > 0; --k) out += rng() % 3 == 0 ? pick(U".,:;/") : digit();
        if (rng() % 3 == 0) out += pick(U")]}");
        if (rng() % 3 == 0) out += pick(U"$%+\\");
        break;
      }
      default:
        out += foreign[rng() % foreign.size()];
        break;
    }
  }
  return out;
}

// The breaker reading ASCII itself gives what ICU gives, from the start and from any break
// of the text (as a grown paragraph asks from the last break it keeps): random texts of
// ASCII alone and mixed with other scripts, long ones among them so that ICU hands the text
// back to the machine and takes it again many times, in languages of the root rules and of
// their own (whose texts ICU reads alone).
TEST(LineBreaks, AsciiReadingMatchesIcu) {
  for (const char* lang : {"", "en", "ja", "zh-Hant", "th", "ko", "ja-u-lb-loose", "de-u-lb-strict"}) {
    SCOPED_TRACE(lang);
    LineBreaker breaker(lang);
    ASSERT_TRUE(breaker.Ok());
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      std::mt19937 rng(seed);
      for (int t = 0; t < 400; ++t) {
        const bool mixed = t % 3 != 0;
        const size_t pieces = t % 50 == 49 ? 2000 + rng() % 2000 : 1 + rng() % 60;
        const std::u16string text = lbUnits(lbRandomText(rng, pieces, mixed));
        const std::vector<LineBreak> want = lbBreaks(breaker, text, 0, false);
        ASSERT_EQ(lbMarks(text, lbBreaks(breaker, text, 0, true)), lbMarks(text, want))
            << "seed " << seed << " text " << t;
        // From a break inside, the text read as if it began there.
        if (want.size() < 2) continue;
        const size_t from = want[rng() % (want.size() - 1)].first;
        ASSERT_EQ(lbMarks(text, lbBreaks(breaker, text, from, true)), lbMarks(text, lbBreaks(breaker, text, from, false)))
            << "seed " << seed << " text " << t << " from " << from;
      }
    }
  }
}

}  // namespace
}  // namespace kivo::text
