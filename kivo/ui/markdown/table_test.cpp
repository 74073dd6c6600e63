// Tables: column widths, rows, stripes, alignment and widths that only grow while streaming.
#include <gtest/gtest.h>

#include "kivo/ui/markdown/fixture_test.h"

namespace kivo::markdown {
namespace {

using namespace testing;

// The widths of the cells of the first row, and the cells in order.
std::vector<ui::node*> cells(ui::node* root) {
  std::vector<ui::node*> out;
  walk(root, [&](ui::node* n) {
    if (n->role == ui::RoleCell || n->role == ui::RoleColumnHeader) out.push_back(n);
  });
  return out;
}

float measured(window& w, const std::vector<ui::Span>& spans) {
  ui::Painter p;
  p.rt = &w.rt();
  return p.MeasureText(spans, 0).first;
}

TEST(Table, ColumnWidths) {
  auto narrow = std::make_shared<Theme>();
  narrow->TableMaxColumn = 4;  // 56 px
  window w;
  w.opts.Theme = narrow;
  w.source = "| Head | | x |\n|---|---|---|\n| a very long cell that goes on | | y |\n";
  w.settle();
  const float P = 0.6f * 14;
  std::vector<ui::node*> c = cells(w.root());
  ASSERT_EQ(c.size(), 6u);
  // Capped at TableMaxColumn em; an empty column gets its padding and border only.
  EXPECT_FLOAT_EQ(c[0]->width.v, 56 + 2 * P + 1);
  EXPECT_FLOAT_EQ(c[1]->width.v, 2 * P + 1);
  EXPECT_FLOAT_EQ(c[3]->width.v, c[0]->width.v);
  // The header is measured as drawn, in the strong weight.
  viewState* st = w.state();
  const para& head = st->paras[static_cast<size_t>(w.state()->doc->Children(w.state()->doc->Children(1)[0])[2])].p;
  EXPECT_EQ((*head.pieces[0].spans)[0].Weight, st->th.StrongWeight);
  EXPECT_FLOAT_EQ(c[2]->width.v, measured(w, head.pieces[0].spans->spans()) + 2 * P + 1);
}

TEST(Table, RowsAndCells) {
  window w("| l | c | r | n |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |\n| 5 | 6 | 7 | 8 |\n| 9 | 10 | 11 | 12 |\n");
  const Theme& th = w.state()->th;
  ui::node* grid = findRole(w.root(), ui::RoleTable);
  ASSERT_NE(grid, nullptr);
  std::vector<ui::node*> rows;
  walk(grid, [&](ui::node* r) {
    if (r->role == ui::RoleRow) rows.push_back(r);
  });
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]->bg, th.TableHeader);
  EXPECT_EQ(rows[0]->border[0], 0);
  for (size_t i = 1; i < rows.size(); i++) {
    EXPECT_EQ(rows[i]->border[0], 1);
    EXPECT_EQ(rows[i]->bg.A, 0) << "no stripes without a stripe colour";
  }
  // Alignment: start, centre, end, start; cells after the first have a start border.
  std::vector<ui::node*> c = cells(w.root());
  const uint8_t aligns[] = {0, 1, 2, 0};
  for (size_t k = 0; k < 4; k++) {
    ui::node* text = find(c[4 + k], [](ui::node* x) { return x->kind == ui::kindText; });
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->ts.align, aligns[k]) << k;
    EXPECT_EQ(c[4 + k]->border[3], k > 0 ? 1 : 0);
  }

  auto striped = std::make_shared<Theme>();
  striped->TableStripe = ui::Color(0, 0, 0, 9);
  w.opts.Theme = striped;
  w.settle();
  grid = findRole(w.root(), ui::RoleTable);
  rows.clear();
  walk(grid, [&](ui::node* r) {
    if (r->role == ui::RoleRow) rows.push_back(r);
  });
  EXPECT_EQ(rows[1]->bg, striped->TableStripe);
  EXPECT_EQ(rows[2]->bg.A, 0);
  EXPECT_EQ(rows[3]->bg, striped->TableStripe);

  // A header row alone: one row, with the header background and no top border.
  window h("| a | b |\n|---|---|\n");
  grid = findRole(h.root(), ui::RoleTable);
  rows.clear();
  walk(grid, [&](ui::node* r) {
    if (r->role == ui::RoleRow) rows.push_back(r);
  });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->bg, h.state()->th.TableHeader);
  EXPECT_EQ(rows[0]->border[0], 0);
}

TEST(Table, WidthsOnlyGrowWhileOpen) {
  window w("| a |\n|---|\n| b |", true);
  for (int i = 0; i < 40; i++) w.frame();
  viewState* st = w.state();
  ASSERT_TRUE(st->doc->Block(1).Open);
  tableState& ts = st->tables.begin()->second;
  ts.widths = {500};  // as if a longer cell had been cut back since
  w.frame();
  EXPECT_EQ(ts.widths[0], 500);
  EXPECT_EQ(cells(w.root())[0]->width.v, 500);

  // Once the stream has ended the widths come from the cells again, even for a table that the
  // text leaves unterminated.
  w.streaming = false;
  for (int i = 0; i < 40; i++) w.frame();
  ASSERT_TRUE(st->doc->Block(1).Open);
  EXPECT_LT(st->tables.begin()->second.widths[0], 100);
}

// While a table streams, a column at its cap cannot widen, so the cell growing in it is not
// measured again for every token; a column under the cap still widens with its cells.
TEST(Table, StreamingColumnsAtTheirCapAreNotMeasured) {
  auto narrow = std::make_shared<Theme>();
  narrow->TableMaxColumn = 4;  // 56 px
  const std::string head = "| a | b |\n|---|---|\n| x | a cell far wider than the cap";
  window w(head, true);
  w.opts.Theme = narrow;
  for (int i = 0; i < 40; i++) w.frame();
  viewState* st = w.state();
  ASSERT_TRUE(st->doc->Block(1).Open);
  const float P = 0.6f * 14, cap = 56 + 2 * P + 1;
  auto bodyCell = [&](size_t row, size_t k) -> const para& {
    const std::vector<int> rows = st->doc->Children(1);
    const std::vector<int> c = st->doc->Children(rows.at(row));
    return st->paras.at(static_cast<size_t>(c.at(k))).p;
  };
  // Whether the frame measured the cell: its one-line layout is then in the text cache, and
  // measuring it again makes no layout.
  auto wasMeasured = [&](size_t row, size_t k) {
    const uint64_t before = w.rt().text->LayoutsMade();
    (void)measured(w, bodyCell(row, k).pieces.at(0).spans->spans());
    return w.rt().text->LayoutsMade() == before;
  };
  std::vector<ui::node*> c = cells(w.root());
  ASSERT_EQ(c.size(), 4u);
  const float narrowWidth = c[2]->width.v;
  EXPECT_LT(narrowWidth, cap);
  EXPECT_FLOAT_EQ(c[3]->width.v, cap);

  // Tokens land in the capped cell: it is built anew but not measured.
  w.source = head + " and more";
  for (int i = 0; i < 40; i++) w.frame();
  c = cells(w.root());
  ASSERT_EQ(c.size(), 4u);
  EXPECT_FLOAT_EQ(c[3]->width.v, cap);
  EXPECT_EQ(bodyCell(1, 1).runes, 38);
  EXPECT_FALSE(wasMeasured(1, 1));

  // A row whose first cell is wider widens the column under the cap.
  w.source = head + " and more |\n| wider";
  for (int i = 0; i < 40; i++) w.frame();
  c = cells(w.root());
  ASSERT_EQ(c.size(), 6u);
  EXPECT_GT(c[2]->width.v, narrowWidth);
  EXPECT_EQ(c[4]->width.v, c[2]->width.v);
  EXPECT_TRUE(wasMeasured(2, 0));

  // The finished table measures every cell again.
  w.streaming = false;
  for (int i = 0; i < 40; i++) w.frame();
  c = cells(w.root());
  EXPECT_FLOAT_EQ(c[3]->width.v, cap);
  EXPECT_TRUE(wasMeasured(1, 1));
}

// A cell's link sits in the line of its words: the column is as wide, and the cell's text breaks
// where it breaks, as for the same words without the link, at widths where the table fits
// and where its columns wrap.
TEST(Table, LinksInCellsLayOutAsTheirWords) {
  auto texts = [](ui::node* root) {
    std::string out;
    walk(root, [&](ui::node* n) {
      if (n->role != ui::RoleCell && n->role != ui::RoleColumnHeader) return;
      out += std::to_string(n->width.v) + ":";
      walk(n, [&](ui::node* t) {
        if (t->kind != ui::kindText || t->tl == nullptr) return;
        for (const auto& line : t->tl->Lines) out += " " + std::to_string(line.Width);
      });
      out += "\n";
    });
    return out;
  };
  struct {
    const char* linked;
    const char* plain;
  } cases[] = {
      {"| some plain words and a [link](https://e.com) |\n|---|\n", "| some plain words and a link |\n|---|\n"},
      {"| [link](/u) and words after | b |\n|---|---|\n| c | see https://example.com/a |\n",
       "| link and words after | b |\n|---|---|\n| c | see https://example.com/a |\n"},
      {"| a [b](/u) c [d](/v) e |\n|:-:|\n| x <https://e.com> y |\n", "| a b c d e |\n|:-:|\n| x https://e.com y |\n"},
  };
  for (const auto& c : cases) {
    for (float width : {600.0f, 260.0f, 120.0f}) {
      SCOPED_TRACE(std::string(c.linked) + " at " + std::to_string(width));
      window linked(c.linked, false, width), plain(c.plain, false, width);
      EXPECT_EQ(texts(linked.root()), texts(plain.root()));
    }
  }
}

// A table wider than the view shows a shade along its right edge; a table that fits shows none.
TEST(Table, AShadeShowsThatAWideTableScrolls) {
  // Where the gradient fills of the last frame end, relative to the table's box.
  auto shades = [](window& w) {
    std::vector<float> out;
    ui::node* box = find(w.root(), [](ui::node* n) { return (n->flags & ui::flagScrollX) != 0; });
    if (box == nullptr) return out;
    for (const scene::Op& op : w.rt().scene.Ops)
      if (op.Kind == scene::Kind::Fill && op.Gradient != std::array<float, 4>{})
        out.push_back(op.Rect.X + op.Rect.W - (box->x + box->w));
    return out;
  };
  const std::string wide = "| first column | second column | third column | fourth column |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |\n";
  window w(wide, false, 240);
  EXPECT_EQ(shades(w), std::vector<float>{0});
  window fits(wide, false, 800);
  EXPECT_EQ(shades(fits), std::vector<float>{});
  // Narrowed until it no longer fits.
  fits.t->SetSize(240, 600);
  EXPECT_EQ(shades(fits), std::vector<float>{0});
}

}  // namespace
}  // namespace kivo::markdown
