/*
 * Pins the text-range arithmetic down with literal code point positions: how units divide a text,
 * how ranges expand, move and clamp, how text is cut and searched, and how runs turn into
 * attribute values. The tests build a Text through Of and compare whole spans, so a shift of one
 * position fails. Units chains expansions to show that a unit's spans cover a text without gaps or
 * overlaps.
 */
#include "kivo/internal/windows/uia_text.h"

#include <gtest/gtest.h>

namespace kivo::windows::uia {
namespace {

// The code points are owned by the result, but `runs` is only borrowed, so the vector has to
// outlive the Text.
Text Of(std::string_view text, const std::vector<platform::AccessTextRun>* runs = nullptr) {
  return {codePoints(text), runs};
}

// The units of a whole text, as the successive expansions from 0 give them.
std::vector<Span> Units(const Text& t, int unit) {
  std::vector<Span> out;
  // Stops at the end of the text because expanding there would give the last unit again, and the
  // loop would never finish. It also relies on expand moving past `p` each time.
  for (int64_t p = 0; p < t.size();) {
    Span s = expand(t, {p, p}, unit);
    out.push_back(s);
    p = s.end;
  }
  return out;
}

platform::AccessTextRun MakeRun(int64_t start, int64_t end) {
  platform::AccessTextRun r;
  r.Start = start;
  r.End = end;
  return r;
}

TEST(UIATextTest, UnitsOfATextTable) {
  // The runs leave gaps at 0-2, 4-6 and 7-8. The Format case expects each gap as a segment of its
  // own.
  const std::vector<platform::AccessTextRun> runs = {MakeRun(2, 4), MakeRun(6, 7)};
  // A word takes the blanks or line feed that follow it: "ab " is {0, 3} and "cd\n" is {3, 6}.
  // Adjacent punctuation stays together, and an emoji counts as one position.
  struct Case {
    const char* text;
    int unit;
    std::vector<Span> want;
  } cases[] = {
      {"ab cd\nef", UnitWord, {{0, 3}, {3, 6}, {6, 8}}},
      {"ab cd\nef", UnitLine, {{0, 6}, {6, 8}}},
      {"ab cd\nef", UnitParagraph, {{0, 6}, {6, 8}}},
      {"ab cd\nef", UnitDocument, {{0, 8}}},
      {"ab cd\nef", UnitPage, {{0, 8}}},
      {"a.b", UnitWord, {{0, 1}, {1, 2}, {2, 3}}},
      {"a..b", UnitWord, {{0, 1}, {1, 3}, {3, 4}}},
      {"x_1 é", UnitWord, {{0, 4}, {4, 5}}},
      {"a\n  b", UnitWord, {{0, 2}, {2, 4}, {4, 5}}},  // blanks after a line feed: a word
      {"a😀b", UnitCharacter, {{0, 1}, {1, 2}, {2, 3}}},
      {"abcdefgh", UnitFormat, {{0, 2}, {2, 4}, {4, 6}, {6, 7}, {7, 8}}},
  };
  for (const Case& c : cases) {
    Text t = Of(c.text, c.unit == UnitFormat ? &runs : nullptr);
    EXPECT_EQ(Units(t, c.unit), c.want) << c.text << " unit " << c.unit;
  }
}

TEST(UIATextTest, ExpandAndMoveEdges) {
  const Text empty = Of("");
  for (int unit = UnitCharacter; unit <= UnitDocument; unit++) {
    EXPECT_EQ(expand(empty, {0, 0}, unit), (Span{0, 0})) << unit;
    Span s{0, 0};
    EXPECT_EQ(move(empty, s, unit, 3), 0) << unit;
    EXPECT_EQ(s, (Span{0, 0}));
  }
  // At the end of the text there is no character to the right, so the last one is taken.
  const Text abc = Of("abc");
  EXPECT_EQ(expand(abc, {3, 3}, UnitCharacter), (Span{2, 3}));
  EXPECT_EQ(expand(abc, {1, 1}, UnitDocument), (Span{0, 3}));

  const Text t = Of("ab cd\nef");
  // A non-empty range is first expanded to its unit, then moved: {7, 8} becomes {6, 8} and one
  // word back is {3, 6}. It stops at the last unit, while an empty range stays empty and may reach
  // the end of the text, as {7, 7} does. A count of 0 doesn't even expand.
  struct Case {
    Span from;
    int unit;
    int64_t count;
    Span want;
    int64_t moved;
  } cases[] = {
      {{0, 1}, UnitWord, 2, {6, 8}, 2},
      {{0, 1}, UnitWord, 5, {6, 8}, 2},
      {{0, 1}, UnitDocument, 1, {0, 8}, 0},
      {{0, 0}, UnitCharacter, -1, {0, 0}, 0},
      {{4, 4}, UnitWord, 1, {6, 6}, 1},
      {{4, 4}, UnitWord, -1, {3, 3}, -1},
      {{7, 8}, UnitWord, -1, {3, 6}, -1},
      {{4, 5}, UnitLine, 0, {4, 5}, 0},
      {{4, 5}, UnitLine, 1, {6, 8}, 1},
      {{7, 7}, UnitCharacter, 9, {8, 8}, 1},
  };
  for (const Case& c : cases) {
    Span s = c.from;
    EXPECT_EQ(move(t, s, c.unit, c.count), c.moved) << c.from.start << " " << c.unit << " " << c.count;
    EXPECT_EQ(s, c.want) << c.from.start << " " << c.unit << " " << c.count;
  }

  const Text six = Of("abcdef");
  // The end can go back only 4 of the 5 steps, and passing the start drags the start along to 0.
  Span s{2, 4};
  EXPECT_EQ(moveEndpoint(six, s, false, UnitCharacter, -5), -4);
  EXPECT_EQ(s, (Span{0, 0}));
  s = {2, 4};
  EXPECT_EQ(moveEndpoint(six, s, true, UnitPage, 1), 1);  // Page counts as Document
  EXPECT_EQ(s, (Span{6, 6}));

  EXPECT_EQ(clamp({3, 5}, 2), (Span{2, 2}));
  EXPECT_EQ(clamp({-1, 9}, 6), (Span{0, 6}));
  // A reversed range collapses onto its start.
  EXPECT_EQ(clamp({4, 1}, 6), (Span{4, 4}));
}

TEST(UIATextTest, TextAndSearch) {
  // In UTF-16 this is four units, the emoji taking the second and third. A limit of 2 splits the
  // pair, 3 keeps it whole, and -1 means no limit.
  const Text t = Of("a😀b");
  EXPECT_EQ(rangeText(t, {0, 3}, 2), std::u16string(u"a\uFFFD"));
  EXPECT_EQ(rangeText(t, {0, 3}, -1), std::u16string(u"a😀b"));
  EXPECT_EQ(rangeText(t, {0, 3}, 3), std::u16string(u"a😀"));
  EXPECT_EQ(rangeText(t, {0, 3}, 0), std::u16string());

  const Text words = Of("hello world");
  const Span all{0, 11};
  EXPECT_EQ(findText(words, all, U"WORLD", false, true), (Span{6, 11}));
  EXPECT_EQ(findText(words, all, U"WORLD", false, false), std::nullopt);
  EXPECT_EQ(findText(words, all, U"", false, false), std::nullopt);
  const Text twice = Of("abab");
  EXPECT_EQ(findText(twice, {0, 4}, U"ab", false, false), (Span{0, 2}));
  EXPECT_EQ(findText(twice, {0, 4}, U"ab", true, false), (Span{2, 4}));
  // The match at 0 begins before the range, so the next one is found.
  EXPECT_EQ(findText(twice, {1, 4}, U"ab", false, false), (Span{2, 4}));
}

TEST(UIATextTest, AttributesOverRanges) {
  std::vector<platform::AccessTextRun> runs = {MakeRun(0, 5), MakeRun(5, 9)};
  runs[0].Italic = true;
  runs[0].Size = 16;
  // Red lands in the low byte of the reported colour, hence the 255 expected below.
  runs[0].Color[0] = 255;
  runs[0].Color[3] = 255;
  runs[0].Heading = 12;
  runs[1].Family = "system-ui";
  runs[1].Weight = 700;
  runs[1].Heading = 2;
  platform::AccessNode node;
  node.States = platform::StateReadOnly;
  const Text t = Of("abcdefghij", &runs);  // position 9 is outside every run

  auto at = [&](int64_t pos, int attr) { return attributeAt(node, runAt(t, pos), attr); };
  EXPECT_EQ(at(0, kAttrForegroundColor).i4, 255);
  EXPECT_EQ(at(6, kAttrForegroundColor).kind, Value::NotSupported);  // alpha 0
  // Sizes are reported at three quarters of the run's value: 16 * 0.75 = 12.
  EXPECT_EQ(at(0, kAttrFontSize).r8, 12);
  EXPECT_EQ(at(9, kAttrFontSize).r8, 10.5);
  EXPECT_EQ(at(9, kAttrFontName).str, "Segoe UI");
  EXPECT_EQ(at(6, kAttrFontName).str, "Segoe UI");
  EXPECT_EQ(at(9, kAttrFontWeight).i4, 400);
  EXPECT_EQ(at(6, kAttrFontWeight).i4, 700);
  // Heading levels stop at 9, so 12 gives 70009 while 2 gives 70002.
  EXPECT_EQ(at(0, kAttrStyleId).i4, 70009);
  EXPECT_EQ(at(6, kAttrStyleId).i4, 70002);
  EXPECT_EQ(at(9, kAttrStyleId).i4, 70012);
  EXPECT_TRUE(at(9, kAttrIsReadOnly).b);
  EXPECT_EQ(at(0, 40099).kind, Value::NotSupported);

  EXPECT_TRUE(formatOf(node, t, {0, 9}, kAttrIsItalic).mixed);
  Format inside = formatOf(node, t, {2, 4}, kAttrIsItalic);
  EXPECT_FALSE(inside.mixed);
  EXPECT_TRUE(inside.value.b);
  // Read-only comes from the node, so crossing runs can't make it mixed.
  EXPECT_FALSE(formatOf(node, t, {0, 10}, kAttrIsReadOnly).mixed);
  EXPECT_TRUE(formatOf(node, t, {4, 6}, kAttrForegroundColor).mixed);  // supported then not
  EXPECT_FALSE(formatOf(node, t, {10, 10}, kAttrFontWeight).mixed);   // the last code point
  EXPECT_EQ(formatOf(node, t, {10, 10}, kAttrFontWeight).value.i4, 400);

  // `b` keeps its default of false, which makes this the value "not italic".
  Value upright;
  upright.kind = Value::Bool;
  EXPECT_EQ(findAttribute(node, t, {0, 9}, kAttrIsItalic, upright, false), (Span{5, 9}));
  EXPECT_EQ(findAttribute(node, t, {0, 9}, kAttrIsItalic, upright, true), (Span{5, 9}));
  EXPECT_EQ(findAttribute(node, t, {0, 10}, kAttrIsItalic, upright, false), (Span{5, 9}));
  // The upright segments 5-9 and 9-10 touch but aren't merged, so the backward search returns just
  // the last one.
  EXPECT_EQ(findAttribute(node, t, {0, 10}, kAttrIsItalic, upright, true), (Span{9, 10}));
  EXPECT_EQ(findAttribute(node, t, {3, 3}, kAttrIsItalic, upright, false), std::nullopt);
}

}  // namespace
}  // namespace kivo::windows::uia
