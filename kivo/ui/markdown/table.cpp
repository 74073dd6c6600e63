// Tables: a bordered grid of fixed-width columns in a sideways-scrolling box. Column widths come
// from the measured natural width of every cell, capped per column; while the table streams
// they never shrink, so columns only widen as rows arrive.
#include <algorithm>

#include "kivo/ui/markdown/state.h"
#include "kivo/ui/runtime.h"

namespace kivo::markdown {

namespace {

uint8_t textAlign(parser::Align a) {
  switch (a) {
    case parser::AlignCenter:
      return 1;
    case parser::AlignRight:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

ui::Element viewState::table(const ui::Context& ctx, int index, const spanStyle& style) {
  const parser::Block& t = doc->Block(index);
  const std::vector<parser::Align> aligns = t.Align;
  // A table left unterminated by finished text has nothing more to wait for.
  const bool open = t.Open && doc->Streaming();
  const int32_t start = t.Start;
  const size_t n = aligns.size();
  const std::vector<int> rows = doc->Children(index);
  spanStyle header = style;
  header.weight = th.StrongWeight;

  // Column widths, before any element is made.
  tableState& ts = tables[start];
  std::vector<float> widths(n, 0);
  if (open) std::copy_n(ts.widths.begin(), std::min(n, ts.widths.size()), widths.begin());
  const float maxW = th.em(th.TableMaxColumn);
  const float padX = th.em(th.TableCellPadding[0]);
  const float capped = maxW + 2 * padX + 1;
  for (int r : rows) {
    const spanStyle& rs = doc->Block(r).Header ? header : style;
    size_t k = 0;
    for (int c = r + 1; c < doc->Block(r).Next && c < doc->Len() && k < n; c = doc->Block(c).Next, k++) {
      // A streaming column already at its cap cannot widen: its cells, the one that grows with
      // each token among them, are not measured (the measurement shapes the whole cell).
      if (open && widths[k] >= capped) continue;
      para& p = paraOf(c, rs);
      if (!p.measured) {
        p.width = 0;
        for (const piece& pc : p.pieces) p.width += ui::MeasureText(ctx, pc.spans, 0).first;
        p.measured = true;
      }
      widths[k] = std::max(widths[k], std::min(p.width, maxW) + 2 * padX + 1);
    }
  }
  ts.widths.assign(widths.begin(), widths.end());

  ui::Element box = ui::ScrollHorizontal(ctx).AlignSelf(ui::AlignStretch);
  box.Children([&] {
    ui::Element grid = ui::Column(ctx)
                           .Border(1, th.TableBorder)
                           .Radius({th.em(0.3f)})
                           .Clip()
                           .Shrink(0)
                           .Role(ui::RoleTable);
    grid.Children([&] {
      size_t count = 0;
      for (int r : rows) {
        const parser::Block& row = doc->Block(r);
        const bool isHeader = row.Header;
        const spanStyle& rs = isHeader ? header : style;
        ui::Element re = ui::Row(ctx).Role(ui::RoleRow).AlignItems(ui::AlignStretch);
        if (isHeader)
          re.Background(th.TableHeader);
        else if (count % 2 == 1 && th.TableStripe.A != 0)
          re.Background(th.TableStripe);
        if (count > 0) re.BorderWidth({1, 0, 0, 0}).BorderColor(th.TableBorder);
        if (open && fade) {
          float v = fade(row.Start);
          if (v < 1) re.Opacity(v);
        }
        const int rowNext = row.Next;
        re.Children([&] {
          size_t k = 0;
          for (int c = r + 1; c < rowNext && c < doc->Len() && k < n; c = doc->Block(c).Next, k++) {
            ui::Element cell = ui::Column(ctx)
                                   .Width(widths[k])
                                   .Padding({th.em(th.TableCellPadding[1]), padX})
                                   .Role(isHeader ? ui::RoleColumnHeader : ui::RoleCell);
            if (k > 0) cell.BorderWidth({0, 0, 0, 1}).BorderColor(th.TableBorder);
            cell.Children([&] { paragraph(ctx, c, rs).TextAlign(textAlign(aligns[k])); });
          }
        });
        count++;
      }
    });
  });
  return box;
}

}  // namespace kivo::markdown
