#include "kivo/ui/inline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/layouttest_test.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/widgets.h"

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


// A sentence built as the Markdown view builds one: the paragraph's own text, then a link whose
// label is a text of its own, then the rest of the sentence, which here holds a bold run with a
// second link inside. Every word is shaped in the paragraph's one text, each link covers its
// words on the lines, and the access tree names each link once, as a link, with the paragraph's
// name holding each word once.
TEST(InlineTest, LinksInsideASentenceAreShapedReadAndFound) {
  for (float width : {600.0f, 90.0f}) {  // one line, and wrapped inside the links
    SCOPED_TRACE(width);
    Tester t(
        [&](const Context& c) {
          RichText(c, {Span{.Text = "Read "}}).Width(width).Children([&] {
            Link(c, "", "https://example.com/guide").Children([&] { RichText(c, {Span{.Text = "the guide"}}); });
            RichText(c, {Span{.Text = " first, "}}).Children([&] {
              RichText(c, {Span{.Text = "then ", .Weight = 700}}).Children([&] {
                Link(c, "", "https://example.com/b").Children([&] { RichText(c, {Span{.Text = "\u043a\u043d\u0438\u0433\u0430"}}); });
              });
            });
            RichText(c, {Span{.Text = " and more."}});
          });
        },
        static_cast<int>(width) + 10, 200);
    const std::string want = "Read the guide first, then \u043a\u043d\u0438\u0433\u0430 and more.";
    node* p = t.rt().c.root->first;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, want);
    ASSERT_NE(p->tl, nullptr);
    std::vector<node*> links, leaves;
    std::function<void(node*)> walk = [&](node* n) {
      for (node* c = n->first; c != nullptr; c = c->next) {
        if (c->role == RoleLink) links.push_back(c);
        if (c->first == nullptr) leaves.push_back(c);
        walk(c);
      }
    };
    walk(p);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]->runes, (std::array<int64_t, 2>{5, 14}));
    EXPECT_EQ(links[0]->text, "the guide");
    EXPECT_EQ(links[1]->text, "\u043a\u043d\u0438\u0433\u0430");
    // Every run, the last words included, has its place on the lines.
    for (node* l : leaves) EXPECT_FALSE(l->frags.empty()) << l->text;
    if (width < 100) {  // "the" and "guide" on two lines
      EXPECT_GT(links[0]->frags.size(), 1u);
    }

    const accessTree& tree = t.Access();
    ASSERT_EQ(tree.Nodes.size(), 3u);
    EXPECT_EQ(tree.Nodes[0].Role, RoleText - 2);
    EXPECT_EQ(tree.Nodes[0].Label, want);
    for (size_t i = 1; i < 3; i++) {
      const accessNode& a = tree.Nodes[i];
      EXPECT_EQ(a.Role, RoleLink - 2);
      EXPECT_EQ(a.Parent, 0);
      EXPECT_EQ(a.Label, links[i - 1]->text);
      EXPECT_EQ(a.Actions & (accCanPress | accCanFocus), accCanPress | accCanFocus);
      // Inside the paragraph, and the size of its words.
      const auto& b = a.Bounds;
      EXPECT_GT(b[2], 0);
      EXPECT_GT(b[3], 0);
      EXPECT_GE(b[0], p->x);
      EXPECT_GE(b[1], p->y);
      EXPECT_LE(b[0] + b[2], p->x + p->w + 0.01);
      EXPECT_LE(b[1] + b[3], p->y + p->h + 0.01);
    }
  }
}

// The fragments of the links of a long paragraph are found without making the glyphs of lines
// that are not drawn, and they are those a copy of the layout that makes every line's glyphs
// gives: random paragraphs of many scripts (right-to-left runs, CJK, Thai, emoji, long
// addresses that wrap) with links labelled as the Markdown view labels them, at random widths,
// scrolled to random places, compared after every frame. A pointer on a fragment of a link on
// screen is over that link, and, where lines make their glyphs when read, most hold none.
TEST(InlineTest, LinkFragmentsOfALongParagraphAreTheWholeLayouts) {
  static const std::vector<std::string> words = {
      "the ", "data ", "reader, ", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd ", "\u0645\u0631\u062d\u0628\u0627 ",
      "\u4f60\u597d\u4e16\u754c", "\u3053\u3093\u306b\u3061\u306f ", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 ",
      "\U0001F600 ", "\U0001F1E9\U0001F1EA ", "(12,345) ", "\u00abquoted\u00bb ", "https://example.com/a/long/path?q=1&r=2 "};
  std::mt19937 rng(17);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("paragraph " + std::to_string(round));
    struct piece {
      bool link = false;
      std::string text;
    };
    std::vector<piece> pieces;
    size_t bytes = 0;
    while (bytes < 9000) {
      piece p;
      p.link = rng() % 3 == 0;
      for (size_t k = 1 + rng() % (p.link ? 4 : 8); k > 0; --k) p.text += words[rng() % words.size()];
      bytes += p.text.size();
      pieces.push_back(std::move(p));
    }
    float width = static_cast<float>(120 + rng() % 500);
    Tester t(
        [&](const Context& c) {
          Scroll(c).Width(700).Height(300).Children([&] {
            RichText(c, {Span{.Text = "Start "}}).Width(width).Children([&] {
              for (const piece& p : pieces) {
                if (p.link)
                  Link(c, "", "https://example.com").Children([&] { RichText(c, {Span{.Text = p.text}}); });
                else
                  RichText(c, {Span{.Text = p.text}});
              }
            });
          });
        },
        720, 320);
    for (int step = 0; step < 8; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (step > 0) {
        if (rng() % 3 == 0) width = static_cast<float>(120 + rng() % 500);
        t.Wheel(100, 100, 0, static_cast<float>(rng() % 2 == 0 ? rng() % 4000 : -static_cast<int>(rng() % 3000)));
        t.settle();
      }
      node* para = t.rt().c.root->first->first;
      ASSERT_NE(para, nullptr);
      ASSERT_NE(para->tl, nullptr);
      const text::Layout& laid = *para->tl;
      text::Layout whole = laid;  // its lines make their glyphs in the copy
      const float ox = para->x + contentX(para), oy = para->y + contentY(para);
      std::vector<text::Rect> rects;
      std::vector<node*> shown;
      std::function<void(node*, int64_t)> walk = [&](node* n, int64_t base) {
        for (node* c = n->first; c != nullptr; c = c->next) {
          rects.clear();
          whole.AppendSelectionTo(rects, base + c->runes[0], base + c->runes[1], false);
          std::vector<Rect> want;
          for (const text::Rect& r : rects) want.push_back(Rect{r.X + ox, r.Y + oy, r.W, r.H});
          ASSERT_EQ(c->frags, want) << c->text;
          if (c->role == RoleLink && !c->frags.empty() && c->frags[0].Y > 20 && c->frags[0].Y + c->frags[0].H < 280)
            shown.push_back(c);
          walk(c, base + c->runes[0]);
        }
      };
      ASSERT_NO_FATAL_FAILURE(walk(para, 0));
#if !defined(_WIN32)
      // The FreeType engine makes a line's glyphs when it is read; DirectWrite's lines come with
      // theirs.
      size_t made = 0;
      for (const text::Line& l : laid.Lines) made += l.Glyphs.made() ? 1 : 0;
      EXPECT_LT(made * 2, laid.Lines.size()) << made << " of " << laid.Lines.size() << " lines hold glyphs";
#endif
      if (!shown.empty()) {
        node* link = shown[rng() % shown.size()];
        const Rect f = link->frags[rng() % link->frags.size()];
        t.Move(f.X + f.W / 2, f.Y + f.H / 2);
        const std::vector<uint64_t>& hover = t.rt().hover;
        EXPECT_NE(std::find(hover.begin(), hover.end(), link->id), hover.end()) << link->text;
      }
    }
  }
}

}  // namespace
}  // namespace kivo::ui
