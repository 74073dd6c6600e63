#include "kivo/ui/grid.h"

#include <gtest/gtest.h>

#include "kivo/ui/layout.h"
#include "kivo/ui/layouttest_test.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/table.h"

namespace kivo::ui {
namespace {

using testing::layoutFixture;
using testing::px;

struct cellPos {
  int col, row;
};

// Placement of children given as (col, row, colSpan, rowSpan) cells in a grid of `cols` auto
// columns (0: none explicit).
std::vector<cellPos> placed(int cols, const std::vector<gridCell>& cells) {
  layoutFixture f;
  node* g = f.root();
  g->grid = true;
  g->cols.resize(static_cast<size_t>(cols));
  for (const gridCell& c : cells) f.child(g)->cell = c;
  gridScratch s;
  gridPlace(g, s, 0);
  std::vector<cellPos> out;
  for (const gridItem& it : s.items) out.push_back({it.col, it.row});
  return out;
}

TEST(GridTest, Placement) {
  auto one = placed(0, {{}, {}, {}});
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(one[static_cast<size_t>(i)].col, 0);
    EXPECT_EQ(one[static_cast<size_t>(i)].row, i);  // one column: every child on its own row
  }
  auto three = placed(3, {{}, {}, {}, {}});
  EXPECT_EQ(three[2].col, 2);
  EXPECT_EQ(three[2].row, 0);
  EXPECT_EQ(three[3].col, 0);
  EXPECT_EQ(three[3].row, 1);

  // A negative span from column 2 of four reaches the last explicit column.
  layoutFixture f;
  node* g = f.root();
  g->grid = true;
  g->cols.resize(4);
  f.child(g)->cell = gridCell{2, 1, -1, 0};
  gridScratch s;
  gridPlace(g, s, 0);
  EXPECT_EQ(s.items[0].col, 1);
  EXPECT_EQ(s.items[0].colSpan, 3);

  // Row 1 fully taken: an item fixed at row 1 with an automatic column lands on the last
  // column and overlaps.
  auto full = placed(2, {{1, 1, 0, 0}, {2, 1, 0, 0}, {0, 1, 0, 0}});
  EXPECT_EQ(full[2].col, 1);
  EXPECT_EQ(full[2].row, 0);
}

TEST(GridTest, TrackSizing) {
  std::vector<Track> tracks = {{trackFixed, 50}, {trackFr, 1}, {trackFr, 3}, {trackAuto, 0}};
  std::vector<contrib> cs = {{3, 1, 20, 40}};
  std::vector<float> out;
  sizeTracks(tracks, 4, cs.data(), cs.size(), false, true, 490, 0, out);
  EXPECT_EQ(out, (std::vector<float>{50, 100, 300, 40}));

  // No fractions: with stretchAuto the leftover widens the auto tracks; without, it stays.
  std::vector<Track> autos = {{trackAuto, 0}, {trackAuto, 0}};
  std::vector<contrib> two = {{0, 1, 10, 10}, {1, 1, 10, 30}};
  out.clear();
  sizeTracks(autos, 2, two.data(), two.size(), false, true, 100, 0, out);
  EXPECT_EQ(out, (std::vector<float>{40, 60}));
  out.clear();
  sizeTracks(autos, 2, two.data(), two.size(), false, false, 100, 0, out);
  EXPECT_EQ(out, (std::vector<float>{10, 30}));
}

TEST(GridTest, MaxContentOfAFractionColumn) {
  layoutFixture f;
  node* g = f.root();
  g->grid = true;
  g->cols = {{trackFr, 1}};
  node* c = f.child(g);
  c->width = px(120);
  EXPECT_EQ(gridIntrinsic(g, true), 120);
}

TEST(GridTest, LayoutRightToLeftAndStretch) {
  layoutFixture f;
  node* g = f.root();
  g->grid = true;
  g->dir = 1;
  g->cols = {{trackFixed, 100}, {trackFixed, 50}};
  g->gapX = 10;
  node* a = f.child(g);
  node* b = f.child(g);
  b->height = px(20);
  layoutBox(g, 300, 200);
  EXPECT_EQ(a->x, 200);  // the first column at the right edge
  EXPECT_EQ(a->w, 100);
  EXPECT_EQ(b->x, 140);
  // With alignContent unset the one auto row takes all 200 pixels: a stretches to it, b keeps
  // its own height.
  EXPECT_EQ(a->h, 200);
  EXPECT_EQ(b->h, 20);
}

TEST(TableTest, ColumnFitTakesTheWidestCell) {
  layoutFixture f;
  node* r = f.root();
  node* a = f.text(r, "ab");
  node* b = f.text(r, "abcdef");
  auto held = std::make_shared<const std::map<std::string, float>>(std::map<std::string, float>{{"x", 5}});
  TableLayout layout;
  layout.Widths = held;
  tableFit fit;
  fit.id = "name";
  fit.cells = {a, b};
  fit.layout = &layout;
  a->colFit = &fit;
  EXPECT_EQ(intrinsic(a, true), 42);
  EXPECT_EQ(b->width.v, 42);
  EXPECT_EQ(b->shrink, 0);
  EXPECT_EQ(layout.Widths->at("name"), 42);
  EXPECT_EQ(layout.Widths->at("x"), 5);
  EXPECT_EQ(held->count("name"), 0u);  // the caller's map is not changed in place
}

}  // namespace
}  // namespace kivo::ui
