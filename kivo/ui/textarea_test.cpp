#include "kivo/ui/textarea.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/ui/editor.h"
#include "kivo/ui/editor_fixture_test.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

using fixture::layoutArea;
using fixture::textArea;
using fixture::textSystem;

// n paragraphs "p0", "p1", ...; with `wide` every third one is long enough to wrap at
// width 100 into two lines.
std::string numbered(int n, bool wide = false) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += "\n";
    s += "p" + std::to_string(i);
    if (wide && i % 3 == 0) s += " wrapping text";
  }
  return s;
}

// Where paragraph p shows in the content box.
double screenY(const editor& e, int64_t p) { return e.area->top(p) - e.area->scroll; }

TEST(TextArea, LongTextsShapeOnlyWhatShows) {
  textSystem ts;
  auto e = textArea(*ts.sys, numbered(10000, true), 100, 100);
  int first = ts.shapes();
  EXPECT_LT(first, 20);
  EXPECT_LT(e->area->laid, 20);

  // Scroll to the middle: only the paragraphs in view are measured.
  areaBox box = layoutArea(*e, 100, 100, e->area->total() / 2);
  EXPECT_LT(ts.shapes() - first, 20);
  int64_t anchor = e->area->anchor;
  EXPECT_GT(anchor, 1000);  // where the estimate puts the middle
  EXPECT_EQ(box.contentH, e->area->total());  // the scroll bar follows the estimate

  // Paragraphs above the view get measured (here: by a top padding that shows them); the
  // anchor paragraph stays where it was on the screen, and so does the scroll bar's
  // thumb relative to the text in view.
  double before = screenY(*e, anchor);
  box.padTop = 60;
  box.scrollY = e->area->scroll;
  e->area->layout(*e, box);
  EXPECT_EQ(e->area->anchor, anchor);
  EXPECT_DOUBLE_EQ(screenY(*e, anchor), before);
  EXPECT_LT(e->area->first, anchor);

  // The next layout takes the new measurements into the estimate, which moves the
  // document coordinates of everything below the measured paragraphs, but not the view.
  before = screenY(*e, anchor);
  int shapes = ts.shapes();
  layoutArea(*e, 100, 100);
  EXPECT_EQ(e->area->anchor, anchor);
  EXPECT_DOUBLE_EQ(screenY(*e, anchor), before);
  EXPECT_EQ(ts.shapes(), shapes);
}

TEST(TextArea, CachedLayoutsStayBounded) {
  textSystem ts;
  auto e = textArea(*ts.sys, numbered(3000), 400, 100);
  for (double y = 0; y < e->area->total(); y += 100) layoutArea(*e, 400, 100, y);
  int64_t holding = 0, measured = 0;
  for (const paragraph& q : e->buf.paras) {
    holding += q.layout != nullptr;
    measured += q.h > 0;
  }
  EXPECT_EQ(holding, e->area->laid);
  EXPECT_LE(holding, (e->area->last - e->area->first) + kAreaKeep + 2 * kAreaMargin);
  EXPECT_GT(measured, 2500);  // dropped layouts keep their heights
  EXPECT_EQ(e->area->total(), 3000 * 20);
}

TEST(TextArea, EditsAboveTheViewKeepItInPlace) {
  textSystem ts;
  auto e = textArea(*ts.sys, numbered(100), 400, 100);
  layoutArea(*e, 400, 100, 1005);  // "p50" at the top, 5 above the view's top
  ASSERT_EQ(e->area->anchor, 50);
  EXPECT_EQ(e->area->anchorOff, 5);

  // Two paragraphs more above the view: the anchor follows its paragraph.
  e->edit(e->buf.start(10), e->buf.start(10), "x\ny\n");
  EXPECT_EQ(e->area->anchor, 52);
  EXPECT_EQ(e->buf.text(52), "p50");
  e->caret = e->anchor = e->buf.start(53);  // the caret stays in view
  layoutArea(*e);
  EXPECT_EQ(e->area->anchor, 52);
  EXPECT_EQ(screenY(*e, 52), -5);

  // Deleting the text that holds the anchor: the first edited paragraph, offset 0.
  e->edit(e->buf.start(45), e->buf.start(60), "");
  EXPECT_EQ(e->area->anchor, 45);
  EXPECT_EQ(e->area->anchorOff, 0);
}

TEST(TextArea, RevealAndClamp) {
  textSystem ts;
  auto e = textArea(*ts.sys, numbered(100), 400, 100);
  struct tc {
    int64_t para;
    double scroll;  // after the caret moved there
  };
  // Below the view: its bottom at the view's bottom; above: its top at the view's top.
  for (tc c : {tc{20, 320}, tc{22, 360}, tc{3, 60}, tc{99, 1900}, tc{0, 0}}) {
    e->move(e->buf.start(c.para), false);
    layoutArea(*e);
    EXPECT_EQ(e->area->scroll, c.scroll) << c.para;
  }
  // Scrolling from outside is limited to 0 .. total - view.
  EXPECT_EQ(layoutArea(*e, 400, 100, 1e9).scrollY, 1900);
  EXPECT_EQ(layoutArea(*e, 400, 100, 0).scrollY, 0);
  auto small = textArea(*ts.sys, "one", 400, 100);
  EXPECT_EQ(layoutArea(*small, 400, 100, 50).scrollY, 0);
}

TEST(TextArea, HitTestingAndCarets) {
  textSystem ts;
  auto e = textArea(*ts.sys, "ab\nhello world\ncd", 60, 100);  // "hello " and "world" wrap
  struct tc {
    float x;
    double y;
    int64_t pos;
  };
  for (tc c : {tc{12, -30, 1},  // above the text: the first paragraph
               tc{12, 5, 1}, tc{22, 25, 5}, tc{12, 45, 10}, tc{12, 65, 16},
               tc{12, 500, 16},  // below the text: the last paragraph
               tc{200, 500, 17}}) {
    EXPECT_EQ(e->area->hitPosition(*e, c.x, c.y).Index, c.pos) << c.x << "," << c.y;
  }
  EXPECT_EQ(e->lineEdges(11), (std::pair<int64_t, int64_t>{9, 14}));
  areaCaret c = e->area->caretAt(*e, 10, 0);
  EXPECT_EQ(c.x, 10);
  EXPECT_EQ(c.y, 40);
  EXPECT_EQ(c.h, 20);

  // A composition shows inside the caret's paragraph and shifts what follows it.
  e->caret = e->anchor = 1;
  e->compose = "XY";
  EXPECT_EQ(e->area->local(*e, 0, 2), 4);
  EXPECT_EQ(e->area->global(*e, 0, 2), 1);  // inside the composition: the caret
  EXPECT_EQ(e->area->global(*e, 0, 4), 2);
  EXPECT_EQ(e->area->caretAt(*e, 1, 2).x, 30);
  EXPECT_EQ(e->area->paraLayout(*e, 0)->Runes.size(), 4u);
}

// The text can change between a layout and the next input: a program text or a document
// load. Queries then answer for the new text instead of reading paragraphs that are gone.
TEST(TextArea, QueriesAfterTheTextChangedBetweenFrames) {
  textSystem ts;
  auto doc = std::make_shared<TextBuffer>(numbered(100, true));  // "p0 ..." is 60 high
  editor e;
  e.multiline = true;
  e.area = std::make_unique<area>();
  e.area->sys = ts.sys.get();
  e.bindBuffer(doc);
  layoutArea(e, 100, 100, 1500);
  doc->Set("ab\ncd");
  e.syncBuffer();
  e.press(1, 0, 12, 90);  // below the new text: its last paragraph
  EXPECT_EQ(e.caret, 4);
  EXPECT_EQ(e.area->caretAt(e, 4, 0).y, 20);
  e.setText("x");
  EXPECT_EQ(e.hitPosition(12, 400).Index, 1);
  EXPECT_EQ(e.lineEdges(1), (std::pair<int64_t, int64_t>{0, 1}));
}

TEST(TextArea, ParameterChangesRemeasure) {
  textSystem ts;
  auto e = textArea(*ts.sys, "hello world", 400, 100);
  EXPECT_EQ(e->area->total(), 20);
  layoutArea(*e, 60, 100);  // now two lines
  EXPECT_EQ(e->area->total(), 40);
  EXPECT_EQ(e->buf.paras[0].h, 40);
}

TEST(TextArea, WrappedHeight) {
  textSystem ts;
  auto e = textArea(*ts.sys, "hello big world", 400, 100);
  EXPECT_EQ(e->area->wrappedHeight(*e, fixture::params(100)), 40);
  EXPECT_EQ(e->area->wrappedHeight(*e, fixture::params(400)), 20);

  // A shared document is shaped only up to the area's maximum height.
  auto doc = std::make_shared<TextBuffer>(numbered(500));
  editor bound;
  bound.multiline = true;
  bound.area = std::make_unique<area>();
  bound.area->sys = ts.sys.get();
  bound.lines = {1, 3};
  bound.bindBuffer(doc);
  int shapes = ts.shapes();
  EXPECT_EQ(bound.area->wrappedHeight(bound, fixture::params(100)), 60);
  EXPECT_LE(ts.shapes() - shapes, 4);
  shapes = ts.shapes();
  EXPECT_EQ(bound.area->wrappedHeight(bound, fixture::params(100)), 60);  // cached
  EXPECT_EQ(ts.shapes(), shapes);
}

struct painted : testing::fixture {
  textSystem ts;
  std::unique_ptr<editor> ed;
  areaPaint st;

  explicit painted(std::string_view text) {
    e.text = ts.sys.get();
    ts.sys->BeginFrame();
    ed = textArea(*ts.sys, text, 400, 100);
    st.text = RGBA(0, 0, 0, 255);
    st.selection = RGBA(0, 0, 255, 255);
    st.accent = RGBA(255, 0, 0, 255);
    st.focused = true;
    st.caretOn = true;
  }
  // The fills of one colour: (x, y, w, h).
  std::vector<std::array<float, 4>> fills(Color c, float scale = 1) {
    Painter& p = painter(400, 100, scale);
    ed->area->paint(*ed, p, 0, 0, st);
    std::vector<std::array<float, 4>> out;
    for (const scene::Op& op : e.scene.Ops) {
      if (op.Kind == scene::Kind::Fill && op.Color == c.scene()) {
        out.push_back({op.Rect.X, op.Rect.Y, op.Rect.W, op.Rect.H});
      }
    }
    return out;
  }
};

TEST(TextAreaPaint, SelectionRectanglesPerParagraph) {
  painted f("ab\ncd\nef");
  f.st.caretOn = false;
  // Ends at the start of "cd": nothing on that paragraph; the selected line feed shows as
  // a selected line end on "ab".
  f.ed->anchor = 1;
  f.ed->caret = 3;
  auto rects = f.fills(f.st.selection);
  ASSERT_FALSE(rects.empty());
  for (auto& r : rects) EXPECT_EQ(r[1], 0) << "a rectangle below the first paragraph";
  EXPECT_EQ(rects[0][0], 10);
  EXPECT_GT(rects.back()[0] + rects.back()[2], 20);  // past the text's end

  f.ed->caret = 4;  // one character into "cd"
  rects = f.fills(f.st.selection);
  ASSERT_EQ(rects.back()[1], 20);
  EXPECT_EQ(rects.back()[2], 10);

  f.st.focused = false;
  EXPECT_TRUE(f.fills(f.st.selection).empty());
}

TEST(TextAreaPaint, CaretAndCompositionUnderline) {
  painted f("ab\ncd");
  f.ed->caret = f.ed->anchor = 4;
  EXPECT_EQ(f.fills(f.st.accent), (std::vector<std::array<float, 4>>{{10, 20, 1, 20}}));
  EXPECT_EQ(f.fills(f.st.accent, 2), (std::vector<std::array<float, 4>>{{20, 40, 2, 40}}));
  f.st.caretOn = false;  // the blink's off phase
  EXPECT_TRUE(f.fills(f.st.accent).empty());
  f.st.caretOn = true;
  f.ed->readOnly = true;
  EXPECT_TRUE(f.fills(f.st.accent).empty());
  f.ed->readOnly = false;

  f.ed->compose = "XY";
  f.ed->composeCaret = 2;
  f.ed->area->reveal = true;
  fixture::layoutArea(*f.ed);
  EXPECT_EQ(f.fills(f.st.accent), (std::vector<std::array<float, 4>>{{30, 20, 1, 20}}));
  // The underline: 1 high, 2 above the line's bottom, under the composition only.
  EXPECT_EQ(f.fills(f.st.text), (std::vector<std::array<float, 4>>{{10, 38, 20, 1}}));
}

}  // namespace
}  // namespace kivo::ui
