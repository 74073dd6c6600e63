#include "kivo/ui/inline.h"

#include <gtest/gtest.h>

#include "kivo/ui/layout.h"
#include "kivo/ui/layouttest_test.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

using testing::layoutFixture;

TEST(InlineTest, JoinedTextAndRanges) {
  layoutFixture f;
  node* r = f.root();
  node* t = f.text(r, "héllo");
  node* link = f.text(t, "linktext");
  node* dot = f.text(t, ".");
  inlineText(t);
  EXPECT_EQ(t->text, "héllolinktext.");
  EXPECT_EQ(link->runes, (std::array<int64_t, 2>{5, 13}));  // code points, not bytes
  EXPECT_EQ(dot->runes, (std::array<int64_t, 2>{13, 14}));
}

TEST(InlineTest, SpansTakeTheParagraphStyle) {
  layoutFixture f;
  node* r = f.root();
  node* t = f.text(r, "a ");
  t->spans = {Span{.Text = "a ", .Color = Color(1, 2, 3, 255)}};
  node* bold = f.text(t, "b");
  bold->ts.weight = 700;
  bold->ts.set |= 0x4;
  node* off = f.text(t, "c");
  off->flags |= flagDisabled;
  off->ts.color = Color(10, 10, 10, 200);
  off->ts.set |= 0x10;
  inlineText(t);
  const auto& spans = inlineSpans(t);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[1].Weight, 700);
  EXPECT_EQ(spans[1].Color.A, 0);  // painted in the paragraph's colour
  EXPECT_EQ(spans[2].Color.A, 100);  // half of 200
  Span child;
  child.Weight = 700;
  Span parent;
  parent.Size = 18;
  parent.Italic = true;
  Span m = over(child, parent);
  EXPECT_EQ(m.Size, 18);
  EXPECT_TRUE(m.Italic);
  EXPECT_EQ(m.Weight, 700);
}

TEST(InlineTest, AWrappedLinkHasTwoFragments) {
  layoutFixture f;
  node* r = f.root();
  node* t = f.text(r, "aaaa ");
  node* link = f.text(t, "bbbb cccc");
  inlineText(t);
  layoutBox(r, 70, 100);  // "aaaa bbbb " (70) and "cccc"
  place(r, 0, 0);
  placeInline(f.e, t);
  ASSERT_EQ(link->frags.size(), 2u);
  EXPECT_EQ(link->frags[0].Y, 0);
  EXPECT_EQ(link->frags[1].Y, 14);
  EXPECT_EQ(link->x, 0);
  EXPECT_EQ(link->y, 0);
  EXPECT_EQ(link->h, 28);
}

}  // namespace
}  // namespace kivo::ui
