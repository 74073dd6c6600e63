#include "kivo/ui/list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>

#include "base/error.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/layouttest_test.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

using testing::layoutFixture;
using testing::px;

// One list of n rows whose heights come from `heightOf`, in a box of 200 x boxH, laid out frame
// by frame the way the engine does: build, layout, and the commit's copy of the box size.
struct listHarness {
  layoutFixture f;
  ListState s;
  int64_t n = 0;
  float boxH = 400;
  std::function<float(int64_t)> heightOf = [](int64_t) { return 40.0f; };
  std::function<void(node*)> style;
  node* list = nullptr;
  int ms = 0;

  void frame() {
    f.e.frame++;
    f.e.pass = 0;
    f.e.animating = false;
    ms += 16;
    f.e.c.now = Time{} + std::chrono::milliseconds(ms);
    node* root = f.root();
    list = f.child(root);
    list->id = 7;
    list->st = f.e.lookState(7);
    list->flags |= flagScrollY;
    list->height = px(boxH);
    if (style) style(list);
    buildList(&f.e.c, list, list, &s, n, [this](int64_t i) {
      node* cell = f.child(f.parent);
      cell->height = px(heightOf(i));
    });
    layoutTree(f.e, root, 200, 1000);
    list->st->h = list->h;
    list->st->w = list->w;
    list->st->contentH = list->contentH;
    list->st->flags = list->flags;
    for (const listRow& r : s.frame.rows) {
      r.e->st->y = r.e->y;
      r.e->st->h = r.e->h;
    }
  }
  std::set<int64_t> built() const {
    std::set<int64_t> out;
    for (const listRow& r : s.frame.rows) out.insert(r.i);
    return out;
  }
  node* rowNode(int64_t i) const {
    for (const listRow& r : s.frame.rows)
      if (r.i == i) return r.e;
    return nullptr;
  }
};

TEST(ListTest, BuildsTheVisibleRowsOfAHugeList) {
  listHarness h;
  h.n = 100000;
  h.frame();
  h.frame();
  auto b = h.built();
  EXPECT_LE(b.size(), 14u);
  EXPECT_EQ(*b.begin(), 0);
  EXPECT_EQ(h.s.first, 0);
  EXPECT_EQ(h.s.last, 9);
  EXPECT_EQ(h.list->contentH, 100000 * 40.0);  // unmeasured rows use the estimate
  // Scroll far away by the scroll bar: the list re-anchors at the row under the offset.
  h.list->st->scrollY = 40 * 50000 + 10;
  h.frame();
  EXPECT_EQ(h.s.first, 50000);
  EXPECT_EQ(h.rowNode(50000)->y, -10);
  EXPECT_LE(h.built().size(), 16u);
}

TEST(ListTest, WheelScrollsKeepTheAnchorAndJumpsReanchor) {
  listHarness h;
  h.n = 1000;
  h.frame();
  h.list->st->scrollY = 100;  // less than two box heights
  h.frame();
  EXPECT_EQ(h.s.first, 2);
  EXPECT_EQ(h.rowNode(2)->y, -20);
  EXPECT_EQ(h.list->st->scrollY, 100);
}

TEST(ListTest, KeyedInsertionAboveKeepsTheView) {
  for (bool keyed : {true, false}) {
    listHarness h;
    std::vector<int> items;
    for (int i = 0; i < 100; i++) items.push_back(i);
    if (keyed) h.s.Key = [&](int64_t i) { return anyKey(int64_t{items[static_cast<size_t>(i)]}); };
    h.n = 100;
    h.frame();
    h.list->st->scrollY = 400;  // row 10 at the top
    h.frame();
    ASSERT_EQ(h.s.first, 10);
    items.insert(items.begin(), {-5, -4, -3, -2, -1});
    h.n = 105;
    h.frame();
    EXPECT_EQ(h.s.first, keyed ? 15 : 10) << keyed;
  }
}

TEST(ListTest, ShortListsFollowJustify) {
  for (Align j : {AlignStart, AlignCenter, AlignEnd}) {
    listHarness h;
    h.n = 3;
    h.style = [j](node* l) { l->justify = j; };
    h.frame();
    float want = j == AlignStart ? 0 : j == AlignCenter ? 140 : 280;
    EXPECT_EQ(h.rowNode(0)->y, want) << int(j);
  }
}

TEST(ListTest, FollowEndAsRowsArriveAndGrow) {
  listHarness h;
  h.s.FollowEnd = true;
  h.n = 20;
  h.frame();
  EXPECT_TRUE(h.s.AtEnd());
  EXPECT_EQ(h.list->st->scrollY, 400);
  h.n = 25;  // rows added while at the end
  h.frame();
  EXPECT_EQ(h.list->st->scrollY, 600);
  EXPECT_TRUE(h.s.atEnd);
  // The last row grows by 60: the end stays in view.
  h.heightOf = [](int64_t i) { return i == 24 ? 100.0f : 40.0f; };
  h.frame();
  EXPECT_EQ(h.list->st->scrollY, 660);
  // Scrolling up by one pixel stops following.
  h.list->st->scrollY -= 1;
  h.frame();
  EXPECT_FALSE(h.s.following);
  h.n = 26;
  h.frame();
  EXPECT_EQ(h.list->st->scrollY, 659);
  h.s.ScrollToEnd();
  h.frame();
  EXPECT_EQ(h.list->st->scrollY, 700);
  EXPECT_TRUE(h.s.following);
}

TEST(ListTest, FollowAnimationDrawsGrowthAsALag) {
  listHarness h;
  Animation a;
  a.Duration = std::chrono::milliseconds(160);
  h.s.FollowEnd = true;
  h.s.FollowAnimation = &a;
  h.n = 20;
  h.frame();
  h.frame();
  h.heightOf = [](int64_t i) { return i == 19 ? 100.0f : 40.0f; };
  h.frame();
  node* last = h.rowNode(19);
  EXPECT_EQ(last->y + last->h, 400 + 60);  // drawn 60 below its place
  EXPECT_TRUE(h.f.e.animating);
  for (int i = 0; i < 20; i++) h.frame();
  last = h.rowNode(19);
  EXPECT_EQ(last->y + last->h, 400);

  listHarness r;
  r.f.e.reduceMotion = true;
  r.s.FollowEnd = true;
  r.s.FollowAnimation = &a;
  r.n = 20;
  r.frame();
  r.heightOf = [](int64_t i) { return i == 19 ? 100.0f : 40.0f; };
  r.frame();
  EXPECT_EQ(r.rowNode(19)->y + r.rowNode(19)->h, 400);  // jumps
}

TEST(ListTest, AtEndReadCausesOneMoreFrame) {
  listHarness h;
  h.n = 50;
  h.frame();
  EXPECT_FALSE(h.s.AtEnd());
  h.s.ScrollToEnd();
  h.frame();
  EXPECT_TRUE(h.f.e.animating);
  h.frame();
  EXPECT_FALSE(h.f.e.animating);
}

TEST(ListTest, OneStateInTwoListsStops) {
  listHarness h;
  h.n = 3;
  h.frame();
  EXPECT_DEATH(buildList(&h.f.e.c, h.list, h.list, &h.s, 3, nullptr), "ui: a ListState shown by two Lists");
}

// A set of selected keys.
struct keySet : Selector {
  std::set<int64_t> keys;
  static int64_t of(const anyKey& k) { return std::get<int64_t>(k.v); }
  bool clear() override {
    bool any = !keys.empty();
    keys.clear();
    return any;
  }
  bool has(const anyKey& k) const override { return keys.count(of(k)) != 0; }
  bool set(const anyKey& k, bool on) override { return on ? keys.insert(of(k)).second : keys.erase(of(k)) != 0; }
  int64_t size() const override { return static_cast<int64_t>(keys.size()); }
};

// Keys of a navigate call: {modifiers, key}.
std::function<bool(uint8_t, uint16_t)> keys(std::vector<std::pair<uint8_t, uint16_t>> pressed) {
  return [pressed](uint8_t m, uint16_t k) {
    for (auto [pm, pk] : pressed)
      if (pm == m && pk == k) return true;
    return false;
  };
}

constexpr uint16_t kDown = 15, kUp = 14, kPageDown = 11, kEnter = 1;

TEST(ListSelectionTest, KeysMoveTheCursor) {
  listHarness h;
  int64_t sel = -1;
  h.s.Selected = &sel;
  h.s.Header = [](int64_t i) { return i == 0; };
  h.n = 100;
  h.frame();
  h.s.frame.navigate(keys({{0, kDown}}), "");
  EXPECT_EQ(sel, 1);  // the first row that is not a header
  sel = -1;
  h.s.frame.navigate(keys({{0, kUp}}), "");
  EXPECT_EQ(sel, 1);
  sel = 5;
  h.frame();
  h.s.frame.navigate(keys({{0, kPageDown}}), "");
  EXPECT_EQ(sel, 9);  // the last visible row
  h.frame();
  h.s.frame.navigate(keys({{0, kPageDown}}), "");
  EXPECT_EQ(sel, 19);  // one box height further
  h.s.frame.navigate(keys({{0, kEnter}}), "");
  EXPECT_TRUE(h.list->st->submitted);
}

TEST(ListSelectionTest, TypeAhead) {
  listHarness h;
  std::vector<std::string> labels = {"apple", "banana", "berry", "brine", "cherry"};
  int64_t sel = -1;
  h.s.Selected = &sel;
  h.s.Label = [&](int64_t i) { return labels[static_cast<size_t>(i)]; };
  h.n = 5;
  h.frame();
  EXPECT_EQ(h.s.frame.typed("b"), 1);
  sel = 1;
  EXPECT_EQ(h.s.frame.typed("bb"), 2);  // the same letter again cycles from after the cursor
  sel = 2;
  EXPECT_EQ(h.s.frame.typed("bbb"), 3);
  sel = 1;
  EXPECT_EQ(h.s.frame.typed("BR"), 3);  // a prefix, case folded, from the cursor
  EXPECT_EQ(h.s.frame.typed("x"), -1);
}

TEST(ListSelectionTest, RangesAndClicks) {
  listHarness h;
  keySet set;
  h.s.Selection = &set;
  h.n = 20;
  h.frame();
  listFrame& f = h.s.frame;
  f.click(3, 0);
  f.navigate(keys({{1, kDown}}), "");
  f.navigate(keys({{1, kDown}}), "");
  EXPECT_EQ(set.keys, (std::set<int64_t>{3, 4, 5}));
  EXPECT_EQ(h.s.pivot, 3);
  f.click(10, 2);  // toggle 10
  EXPECT_EQ(set.keys, (std::set<int64_t>{3, 4, 5, 10}));
  f.click(12, 1);  // shift-click from the pivot 10 replaces a selection reaching outside
  EXPECT_EQ(set.keys, (std::set<int64_t>{10, 11, 12}));
  EXPECT_EQ(f.dragged(11), (std::vector<int64_t>{10, 11, 12}));
  EXPECT_EQ(f.dragged(2), (std::vector<int64_t>{2}));
}

TEST(ListSelectionTest, AdjacentSelectedRowsShareSquareCorners) {
  listHarness h;
  keySet set;
  set.keys = {2, 3};
  h.s.Selection = &set;
  h.f.e.c.theme.Radius = 6;
  h.n = 10;
  h.frame();
  h.frame();  // the gap is known from the last layout
  EXPECT_EQ(h.rowNode(2)->radius, (Radii{6, 6, 0, 0}));
  EXPECT_EQ(h.rowNode(3)->radius, (Radii{0, 0, 6, 6}));
  EXPECT_EQ(h.rowNode(5)->radius, (Radii{6, 6, 6, 6}));
}

TEST(ListSelectionTest, DropPositions) {
  listHarness h;
  std::vector<std::pair<std::vector<int64_t>, int64_t>> calls;
  h.s.Reorder = [&](const std::vector<int64_t>& rows, int64_t at) { calls.push_back({rows, at}); };
  h.n = 5;
  h.frame();
  listFrame& f = h.s.frame;
  EXPECT_EQ(f.dropAt(10), 0);
  EXPECT_EQ(f.dropAt(70), 2);  // below row 1's middle (60)
  EXPECT_EQ(f.dropAt(1000), 5);
  f.drop({2}, 70);  // just above itself
  f.drop({2}, 110);  // just below itself
  EXPECT_TRUE(calls.empty());
  f.drop({2}, 1000);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, 5);
}

TEST(ListSelectionTest, StickyHeaders) {
  listHarness h;
  h.s.Header = [](int64_t i) { return i % 10 == 0; };
  h.n = 100;
  h.frame();
  h.list->st->scrollY = 40 * 3;  // section 0 scrolled: its header is pinned at the top
  h.frame();
  node* header = h.rowNode(0);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->y, 0);
  EXPECT_TRUE((header->flags & flagOutOfFlow) != 0);
  h.list->st->scrollY = 40 * 9 + 20;  // the next header (row 10) at 20: pushes row 0 up
  h.frame();
  EXPECT_EQ(h.rowNode(0)->y, -20);
  EXPECT_EQ(h.s.headerAbove(35, 100), 30);
  EXPECT_EQ(h.s.headerAbove(9, 100), 0);
}

TEST(ListSelectionTest, KeyedCursorFollowsItsRow) {
  listHarness h;
  std::vector<int> items;
  for (int i = 0; i < 30; i++) items.push_back(i);
  h.s.Key = [&](int64_t i) { return anyKey(int64_t{items[static_cast<size_t>(i)]}); };
  int64_t sel = 4;
  h.s.Selected = &sel;
  h.n = 30;
  h.frame();
  items.insert(items.begin(), {100, 101});
  h.n = 32;
  h.frame();
  EXPECT_EQ(sel, 6);
}

// The public constructor in a window: a scrolling list element whose padding and gap reach
// the rows, which are built only near the view, and which keeps a state of its own when the
// caller gives none.
TEST(ListElementTest, BuildsOnlyTheRowsInViewUnderAScrollingListElement) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "state kept on the element" : "caller's state");
    ListState s;
    std::set<int64_t> built;
    Tester t(
        [&](const Context& c) {
          built.clear();
          List(c, own ? nullptr : &s, 100000, [&](int64_t i) {
            built.insert(i);
            Box(c).Height(20).Label("Row " + std::to_string(i));
          })
              .Label("Rows")
              .Height(200)
              .Padding({10, 0})
              .Gap(5);
        },
        300, 300);
    t.Access();
    t.Frame();
    EXPECT_LE(built.size(), 16u);
    EXPECT_EQ(*built.begin(), 0);
    auto rows = t.Find("Rows");
    auto first = t.Find("Row 0"), second = t.Find("Row 1");
    ASSERT_TRUE(rows && first && second);
    EXPECT_EQ(first->Y - rows->Y, 10);
    EXPECT_EQ(second->Y - first->Y, 25);
    bool listRole = false;
    for (const auto& n : t.Access().Nodes)
      if (n.Label == "Rows") listRole = n.Role == RoleList - 2;
    EXPECT_TRUE(listRole);
    t.Wheel(rows->X + 10, rows->Y + 10, 0, 25 * 500);
    EXPECT_GT(*built.begin(), 400);
    EXPECT_LE(built.size(), 16u);
  }
}

// A list that follows its end while its last row grows by fractional heights glides in whole
// device pixels: between frames the rows above the growing one move by whole pixels, so the
// renderer moves last frame's pixels; every frame is the picture a fresh render draws; and the
// glide ends exactly at the end. The heights are fractions a float holds exactly, so that the
// pixel steps are exact too.
TEST(ListElementTest, FollowGlideStepsInWholeDevicePixelsAndEndsAtTheEnd) {
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    ListState s;
    s.FollowEnd = true;
    Animation a;
    s.FollowAnimation = &a;
    float grown = 0;
    Time now = std::chrono::steady_clock::now();
    Tester t(
        [&](const Context& c) {
          List(c, &s, 30, [&](int64_t i) {
            const uint8_t k = static_cast<uint8_t>(8 * i);
            Box(c)
                .Height(i == 29 ? 30.375f + grown : 23.625f)
                .Background(Color(k, 90, static_cast<uint8_t>(255 - k), 255))
                .Radius({3})
                .Label("Row " + std::to_string(i));
          })
              .Label("Rows")
              .Height(500);
        },
        300, 600);
    t.SetScale(scale);
    t.rt().clock = [&] { return now; };
    t.Frame();
    t.Frame();
    std::optional<Rect> was = t.Find("Row 27");
    ASSERT_TRUE(was);
    int steps = 0, moved = 0;
    for (int k = 0; k < 300; k++) {
      if (k < 60 && k % 9 == 0) grown += 13.375f;  // growth lands mid-glide, too
      now += std::chrono::milliseconds(16);
      const uint64_t moves = t.host().img.Moves;
      t.Frame();
      scene::Scene copy = t.host().last();
      raster::Renderer fresh;
      fresh.Render(copy);
      ASSERT_EQ(t.host().img.Image.Pix, fresh.Image.Pix) << "frame " << k;
      std::optional<Rect> is = t.Find("Row 27");
      ASSERT_TRUE(is);
      const double step = (static_cast<double>(is->Y) - was->Y) * scale;
      was = is;
      const bool gliding = s.followLag.moving || s.followLag.pending;
      if (gliding && step != 0) {
        EXPECT_EQ(step, std::round(step)) << "frame " << k;
        steps++;
        if (t.host().img.Moves > moves) moved++;
      }
      if (k > 60 && !gliding) break;
    }
    // A frame where the row grows may still be drawn whole; the glide between them moves.
    EXPECT_GT(steps, 10);
    EXPECT_GE(4 * moved, 3 * steps);
    EXPECT_TRUE(s.AtEnd());
    std::optional<Rect> rows = t.Find("Rows"), last = t.Find("Row 29");
    ASSERT_TRUE(rows && last);
    EXPECT_EQ(last->Y + last->H, rows->Y + rows->H);
  }
}

}  // namespace
}  // namespace kivo::ui
