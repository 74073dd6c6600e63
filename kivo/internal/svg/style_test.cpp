/*
 * Checks the SVG value parsers against tables of input and expected result, then the style
 * computation. The parsers report failure through a flag or an empty optional, so most tables pair
 * the success with the value. The style tests go through computed, which parses a small document
 * and carries the style from the root down to its last element, so inherited, initial and rejected
 * values show in the result.
 */
#include "kivo/internal/svg/style.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace kivo::svg {
namespace {

using ::testing::ElementsAre;

// ASSERT_TRUE leaves this helper but not the calling test, so the loop goes on after a failed row.
// The tolerance lets rows use four decimals: 0xaa / 255 is 0.66667, written 0.6667.
void expectColor(std::string_view in, rgba want) {
  auto [c, ok] = parseColor(in);
  ASSERT_TRUE(ok) << in;
  EXPECT_NEAR(c.r, want.r, 1e-4) << in;
  EXPECT_NEAR(c.g, want.g, 1e-4) << in;
  EXPECT_NEAR(c.b, want.b, 1e-4) << in;
  EXPECT_NEAR(c.a, want.a, 1e-4) << in;
}

TEST(Color, Valid) {
  struct Case {
    const char* in;
    rgba want;
  };
  // A short hex digit is doubled, so a becomes 0xaa, 170 / 255 = 0.6667. Channels are clamped: 300
  // gives 1 and -5 gives 0. Half a turn, 200grad and pi radians are all the hue 180, cyan, while
  // -120deg wraps to 240, blue.
  const Case cases[] = {
      {"#abc", {0.6667, 0.7333, 0.8, 1}},
      {"#abcd", {0.6667, 0.7333, 0.8, 0.8667}},
      {"#aabbcc80", {0.6667, 0.7333, 0.8, 128 / 255.0}},
      {"#FF0000", {1, 0, 0, 1}},
      {"rgb(255 0 0 / 50%)", {1, 0, 0, 0.5}},
      {"rgba(255,0,0,0.5)", {1, 0, 0, 0.5}},
      {"rgb(100%, 0%, 0%, .5)", {1, 0, 0, 0.5}},
      {"rgb(255 0 0/.5)", {1, 0, 0, 0.5}},
      {"rgb(300, -5, 0)", {1, 0, 0, 1}},
      {"RGB(0, 128, 255)", {0, 128 / 255.0, 1, 1}},
      {"hsl(120, 100%, 50%)", {0, 1, 0, 1}},
      {"hsl(0.5turn 100% 50%)", {0, 1, 1, 1}},
      {"hsla(-120deg, 100%, 50%, 25%)", {0, 0, 1, 0.25}},
      {"hsl(200grad 100% 50%)", {0, 1, 1, 1}},
      {"hsl(3.14159265rad 100% 50%)", {0, 1, 1, 1}},
      {"hsl(0 0% 50%)", {0.5, 0.5, 0.5, 1}},
      {"RED", {1, 0, 0, 1}},
      {" rebeccapurple ", {0x66 / 255.0, 0x33 / 255.0, 0x99 / 255.0, 1}},
      {"grey", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
      {"transparent", {0, 0, 0, 0}},
      {"#f00 icc-color(x, 1)", {1, 0, 0, 1}},
  };
  for (const Case& c : cases) expectColor(c.in, c.want);
  EXPECT_EQ(namedColorCount(), 148u);
}

TEST(Color, Invalid) {
  // A slash may appear once, just before the alpha; hsl needs percent signs on saturation and
  // lightness; no space may stand between a function's name and its bracket.
  for (const char* in : {"", "#", "#ab", "#abcdefabc", "#ggg", "rgb(1, 2)", "rgb(1,2,3,4,5)", "rgb(1 2 3 / 4 / 5)",
                         "rgb(1 / 2 3 4)", "rgb(a,b,c)", "hsl(120, 100, 50)", "hsl(x, 1%, 1%)", "cmyk(1,2,3,4)",
                         "notacolor", "icc-color(x)", "rgb (1,2,3)"}) {
    EXPECT_FALSE(parseColor(in).second) << in;
  }
}

TEST(Paint, Parse) {
  struct Case {
    const char* in;
    bool ok;
    uint8_t kind;
    const char* id;
    uint8_t fallback;
  };
  // Fallback 0 is paintNone, so a lone reference and one followed by none give the same result. A
  // second reference or an unknown word after the first fails the whole value.
  const Case cases[] = {
      {"none", true, paintNone, "", 0},
      {"currentcolor", true, paintCurrent, "", 0},
      {"red", true, paintColor, "", 0},
      {"url(#g)", true, paintRef, "g", paintNone},
      {"url( '#g' )", true, paintRef, "g", paintNone},
      {"url(#g) blue", true, paintRef, "g", paintColor},
      {"url(#g) currentColor", true, paintRef, "g", paintCurrent},
      {"url(#g) none", true, paintRef, "g", paintNone},
      {"url(#g) url(#h)", false, 0, "", 0},
      {"url(#g) nonsense", false, 0, "", 0},
      {"url(other.svg#g)", false, 0, "", 0},
      {"url(#)", false, 0, "", 0},
      {"None", false, 0, "", 0},
      {"bogus", false, 0, "", 0},
  };
  for (const Case& c : cases) {
    auto [p, ok] = parsePaint(c.in);
    EXPECT_EQ(ok, c.ok) << c.in;
    if (!ok) continue;
    EXPECT_EQ(p.kind, c.kind) << c.in;
    EXPECT_EQ(p.id, c.id) << c.in;
    EXPECT_EQ(p.fallback, c.fallback) << c.in;
  }
  EXPECT_EQ(urlID("url(\"#a b\")"), "a b");
  EXPECT_EQ(urlID("url(#a"), "");
  EXPECT_EQ(urlID("none"), "");
}

TEST(Values, LengthsAndNumbers) {
  struct Case {
    const char* in;
    double ref;
    bool ok;
    double want;
  };
  // Lengths use 96 units to the inch: 101.6q is 25.4mm and so 96, and 3pt is 3 / 72 of an inch, 4.
  // An em is 16 and an ex 8. The e of 1e2 is an exponent, that of 1em starts a unit.
  const Case cases[] = {
      {"10", 0, true, 10},     {" 10px ", 0, true, 10},   {"50%", 200, true, 100}, {"1in", 0, true, 96},
      {"2.54cm", 0, true, 96}, {"25.4MM", 0, true, 96},   {"101.6q", 0, true, 96}, {"3pt", 0, true, 4},
      {"1pc", 0, true, 16},    {"2em", 0, true, 32},      {"2rem", 0, true, 32},   {"2ex", 0, true, 16},
      {"1e2", 0, true, 100},   {"1em", 0, true, 16},      {"10 px", 0, false, 0},  {"10pp", 0, false, 0},
      {"auto", 0, false, 0},   {"", 0, false, 0},         {"-5", 0, true, -5},
  };
  for (const Case& c : cases) {
    auto v = parseLength(c.in, c.ref);
    EXPECT_EQ(v.has_value(), c.ok) << c.in;
    if (v) {
      EXPECT_NEAR(*v, c.want, 1e-9) << c.in;
    }
  }
  EXPECT_EQ(parseNumber(" 2.5 "), 2.5);
  EXPECT_FALSE(parseNumber("2.5x"));
  EXPECT_EQ(parseOpacity("50%", 1), 0.5);
  // The fallback of 0.3 lies inside the range, so a result of 1 shows that 2 was clamped, not
  // rejected.
  EXPECT_EQ(parseOpacity("2", 0.3), 1);
  EXPECT_EQ(parseOpacity("-1", 0.3), 0);
  EXPECT_EQ(parseOpacity("x", 0.3), 0.3);
}

TEST(Values, Dashes) {
  // An odd list is repeated so that dashes and gaps pair up.
  EXPECT_THAT(parseDashes("5, 10, 15", 0), ElementsAre(5, 10, 15, 5, 10, 15));
  EXPECT_THAT(parseDashes("5 10", 0), ElementsAre(5, 10));
  EXPECT_THAT(parseDashes("10%,0", 200), ElementsAre(20, 0));
  // One negative or unreadable entry empties the whole list, as do entries that are all zero. The
  // input 5,, is exempt because it does give dashes.
  for (const char* in : {"none", "5 -1", "0 0", "", "5 x", "5,,"}) {
    EXPECT_TRUE(parseDashes(in, 100).empty() || std::string(in) == "5,,") << in;
  }
  EXPECT_THAT(parseDashes("5,,", 0), ElementsAre(5, 5));  // empty pieces are no pieces
}

TEST(Values, AspectAndViewBox) {
  struct Case {
    const char* in;
    aspect want;
  };
  // A bad alignment is dropped as a whole: xMinYMiddle gives ax 0.5, not the 0 of xMin. A bad
  // second word leaves the alignment in force and means meet.
  const Case cases[] = {
      {"", {}},
      {"xmidymid", {}},
      {"none", {true, 0.5, 0.5, false}},
      {"xMinYMax slice", {false, 0, 1, true}},
      {"defer xMaxYMin meet", {false, 1, 0, false}},
      {"xMidYMid   slice", {false, 0.5, 0.5, true}},
      {"xMidYMid slice2", {false, 0.5, 0.5, false}},
      {"xMinYMiddle", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseAspect(c.in), c.want) << c.in;

  EXPECT_EQ(parseViewBox("0 0 100 50"), (std::pair<box, bool>{{0, 0, 100, 50}, true}));
  EXPECT_TRUE(parseViewBox("-5,-5,10,10").second);
  EXPECT_FALSE(parseViewBox("0 0 0 50").second);
  EXPECT_FALSE(parseViewBox("0 0 100").second);
  EXPECT_FALSE(parseViewBox("0 0 100 50 1").second);

  // 100 x 50 into 200 x 200: scale 2, centred vertically.
  EXPECT_EQ(viewBoxTransform(false, false, {0, 0, 100, 50}, 0.5, 0.5, 200, 200), (matrix{2, 0, 0, 2, 0, 50}));
  // Slice takes the larger of 200 / 100 and 200 / 50, so the drawing is 400 wide and overflows the
  // viewport.
  EXPECT_EQ(viewBoxTransform(false, true, {0, 0, 100, 50}, 0, 0, 200, 200), (matrix{4, 0, 0, 4, 0, 0}));
  // With none the axes scale apart, by 2 and 4, and the view box's left edge at 10 moves to 0,
  // hence -20.
  EXPECT_EQ(viewBoxTransform(true, false, {10, 0, 100, 50}, 0.5, 0.5, 200, 200), (matrix{2, 0, 0, 4, -20, 0}));
  EXPECT_EQ(viewBoxTransform(false, false, {0, 0, 0, 50}, 0.5, 0.5, 200, 200), matrix{});
}

// The computed style of the last element of a small document, inside a 300 x 400 viewport.
style computed(const std::string& body) {
  auto root = parseXML("<svg>" + body + "</svg>");
  EXPECT_TRUE(root.Ok());
  style s = initialStyle();
  // Follows the last child at each level; the style just computed becomes the parent style for the
  // next, so the innermost element decides the result.
  for (elem* e = root->get(); e;) {
    s = computeStyle(*e, s, 300, 400);
    e = e->kids.empty() ? nullptr : e->kids.back().get();
  }
  return s;
}

TEST(Style, Properties) {
  // Percentages refer to the viewport diagonal divided by the root of two: sqrt((300 * 300 + 400 *
  // 400) / 2) = 353.55, of which 10% is 35.355.
  EXPECT_NEAR(computed("<g stroke-width='10%'/>").strokeWidth, 35.355, 1e-3);
  EXPECT_EQ(computed("<g stroke-width='-1'/>").strokeWidth, 1);
  EXPECT_EQ(computed("<g stroke-width='1 px'/>").strokeWidth, 1);
  EXPECT_EQ(computed("<g stroke-miterlimit='0.5'/>").miterLimit, 4);
  EXPECT_EQ(computed("<g stroke-miterlimit='1'/>").miterLimit, 1);
  EXPECT_EQ(computed("<g stroke-linejoin='arcs'/>").join, 0);
  EXPECT_EQ(computed("<g stroke-linejoin='round'/>").join, 1);
  EXPECT_EQ(computed("<g stroke-linecap='Square'/>").cap, 0);  // keywords are case-sensitive
  EXPECT_EQ(computed("<g fill-rule='evenodd'/>").fillEvenOdd, true);
  EXPECT_EQ(computed("<g clip-rule='evenodd'/>").clipEvenOdd, true);
  // A bad dash list does not keep the inherited value: the empty list replaces 5 10.
  EXPECT_EQ(computed("<g stroke-dasharray='5 10'><g stroke-dasharray='5 -1'/></g>").dashes.size(), 0u);
  EXPECT_EQ(computed("<g stroke-dashoffset='10%'/>").dashOffset, computed("<g stroke-width='10%'/>").strokeWidth);
  EXPECT_EQ(computed("<g paint-order='normal markers stroke fill'/>").strokeFirst, true);
  EXPECT_EQ(computed("<g paint-order='stroke'><g paint-order='markers'/></g>").strokeFirst, false);
  EXPECT_EQ(computed("<g visibility='hidden'><g visibility='bogus'/></g>").visible, false);
  EXPECT_EQ(computed("<g display='inline'/>").display, true);
  EXPECT_EQ(computed("<g display='none'/>").display, false);
  EXPECT_EQ(computed("<g clip-path='url(#c)' mask='url(#m)' mask-type='alpha'/>").clipPath, "c");
  EXPECT_EQ(computed("<g fill='url(#g) url(#h)'/>").fill.kind, paintColor);  // invalid: unchanged
  EXPECT_EQ(computed("<g fill='none'><g fill='bogus'/></g>").fill.kind, paintNone);
  // On the color property itself currentColor means the inherited colour, so the inner element
  // stays red.
  const style c = computed("<g color='red'><g color='currentColor'/></g>");
  EXPECT_TRUE(c.colorSet);
  EXPECT_EQ(c.color, (rgba{1, 0, 0, 1}));
  EXPECT_EQ(computed("<g stop-color='CurrentColor'/>").stopColor.kind, paintCurrent);
}

TEST(Style, InheritanceAndInherit) {
  // Inherited properties pass down; the others reset on every element.
  const style s = computed(
      "<g fill='blue' opacity='0.5' clip-path='url(#c)' mask='url(#m)' mask-type='alpha' stop-color='red' "
      "stop-opacity='0.5' display='none' stroke-width='3'><g/></g>");
  EXPECT_EQ(s.fill.color, (rgba{0, 0, 1, 1}));
  EXPECT_EQ(s.strokeWidth, 3);
  EXPECT_EQ(s.opacity, 1);
  EXPECT_TRUE(s.clipPath.empty());
  EXPECT_TRUE(s.mask.empty());
  EXPECT_FALSE(s.maskAlpha);
  EXPECT_EQ(s.stopColor.color, (rgba{0, 0, 0, 1}));
  EXPECT_EQ(s.stopOpacity, 1);
  EXPECT_TRUE(s.display);

  // "inherit" copies any property from the parent, also those that do not inherit.
  EXPECT_EQ(computed("<g opacity='0.5'><g opacity='inherit'/></g>").opacity, 0.5);
  // The keyword is case-sensitive; Inherit is an unreadable opacity, which leaves the initial 1
  // instead of the parent's 0.5.
  EXPECT_EQ(computed("<g opacity='0.5'><g opacity='Inherit'/></g>").opacity, 1);
  EXPECT_EQ(computed("<g clip-path='url(#c)'><g clip-path='inherit'/></g>").clipPath, "c");
  // The style attribute beats the fill attribute, and its inherit reads the parent's red, not the
  // blue beside it.
  EXPECT_EQ(computed("<g fill='red'><g fill='blue' style='fill:inherit'/></g>").fill.color, (rgba{1, 0, 0, 1}));
}

}  // namespace
}  // namespace kivo::svg
