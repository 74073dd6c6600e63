// Tables: a bordered grid of fixed-width columns in a sideways-scrolling box. Column widths come
// from the measured natural width of every cell, capped per column; while the table streams
// they never shrink, so columns only widen as rows arrive. A streaming table measures only the
// rows that changed since the last frame, and keeps the elements of its finished rows in runs,
// as a list keeps its items: a token costs the same at the thousandth row as at the first. A
// column that widens draws every row again, but the cells keep their texts: only those of the
// widened column are laid out again.
#include <algorithm>
#include <bit>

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

void mixInto(uint64_t& h, uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

// A cell's spans as one line: the pieces of a cell sit in one line of text, so they are
// measured together. Measured apart, a piece's spaces at its ends (those around a link) were
// left out, and the column came out too narrow for its own cell.
float naturalWidth(const ui::Context& ctx, const para& p) {
  if (p.pieces.size() == 1) return ui::MeasureText(ctx, p.pieces[0].spans->spans(), 0).first;
  std::vector<ui::Span> all;
  for (const piece& pc : p.pieces) all.insert(all.end(), pc.spans->begin(), pc.spans->end());
  return ui::MeasureText(ctx, all, 0).first;
}

}  // namespace

uint64_t viewState::rowRevision(const std::vector<int>& rows, size_t k, int end, bool last, uint64_t around,
                                const spanStyle& rs) {
  const int r = rows[k];
  const parser::Block& row = doc->Block(r);
  const int next = std::min(k + 1 < rows.size() ? rows[k + 1] : end, doc->Len());
  auto it = itemMemos.find(r);
  bool fixed = !last && !unsteady && (!fade || fade.marks->empty() || row.End <= fade.marks->front().at) &&
               (it == itemMemos.end() || (!it->second.waiting && it->second.base == rs));
  uint64_t h = std::hash<int64_t>()(r);
  // A cell parsed again has a revision once its inlines are: those are read first.
  for (int c = r; fixed && c < next; c++) {
    if (doc->Block(c).Kind == parser::TableCell) (void)doc->Inlines(c);
    const parser::Block& x = doc->Block(c);
    if (x.Healed()) fixed = false;
    mixInto(h, static_cast<uint64_t>(x.Kind));
    mixInto(h, static_cast<uint64_t>(x.Start));
    mixInto(h, static_cast<uint64_t>(x.End));
    mixInto(h, x.Revision());
  }
  if (!fixed) return (uint64_t{1} << 63) | ++volatileSerial;
  mixInto(h, k % 2);
  mixInto(h, row.Header ? 1 : 2);
  mixInto(h, around);
  return h & ~(uint64_t{1} << 63);
}

void viewState::cellText(const ui::Context& ctx, int c, const spanStyle& rs, uint8_t align, bool fixed) {
  // The text of a cell sits in a memoised element of its own inside its row's: a row drawn
  // again because a column widened keeps the texts of its cells, and only those of the widened
  // columns are laid out again (at their new width). The element is spliced, so the text lays
  // out as the cell's own child. The cells of a row drawn anew in every frame (the one that
  // streams) have a plain spliced box in its place, so that the text is the same element once
  // the row is kept.
  if (!fixed) {
    ui::Box(ctx).Splice().Children([&] { paragraph(ctx, c, rs).TextAlign(align); });
    return;
  }
  itemMemo& m = itemMemos[c];
  uint64_t rev = (uint64_t{1} << 63) | ++volatileSerial;
  if (m.base == rs && !m.waiting) {
    const parser::Block& x = doc->Block(c);
    uint64_t h = std::hash<int64_t>()(c);
    for (uint64_t v : {static_cast<uint64_t>(x.Kind), static_cast<uint64_t>(x.Start), static_cast<uint64_t>(x.End),
                       static_cast<uint64_t>(x.Revision()), uint64_t{align}, themeSerial, docSerial,
                       static_cast<uint64_t>(notes.size())})
      mixInto(h, v);
    rev = h & ~(uint64_t{1} << 63);
  }
  const size_t records = elems.size();
  const int waited = waiting;
  bool built = false;
  ui::Memo(ctx, rev, [&] {
    built = true;
    paragraph(ctx, c, rs).TextAlign(align);
  }).Splice();
  if (built) {
    m.elems.assign(elems.begin() + static_cast<std::ptrdiff_t>(records), elems.end());
    m.elemsAt = records;
    m.elemsFrame = frame;
    m.waiting = waiting > waited;
    m.base = rs;
  } else {
    elems.adopt(m.elems, m.elemsAt, m.elemsFrame, frame);
  }
}

ui::Element viewState::table(const ui::Context& ctx, int index, const spanStyle& style) {
  const parser::Block& t = doc->Block(index);
  const std::vector<parser::Align> aligns = t.Align;
  // A table left unterminated by finished text has nothing more to wait for.
  const bool open = t.Open && doc->Streaming();
  const int32_t start = t.Start;
  const int end = std::min(t.Next, doc->Len());
  const size_t n = aligns.size();
  const std::vector<int>& rows = childrenOf(index);
  spanStyle header = style;
  header.weight = th.StrongWeight;

  // Column widths, before any element is made.
  tableState& ts = tables[start];
  std::vector<float> widths(n, 0);
  if (open) std::copy_n(ts.widths.begin(), std::min(n, ts.widths.size()), widths.begin());
  // Worked out for the same table in the last frame: the rows the document changed nothing of
  // since are in the widths already, and so are the rows before them. The rows still fading in
  // are measured again, as their paragraphs are built again.
  size_t from = 0;
  if (open && ts.frame + 1 == frame && ts.index == index && ts.theme == themeSerial && ts.doc == docSerial &&
      ts.base == style && ts.widths.size() == n) {
    from = static_cast<size_t>(std::upper_bound(rows.begin(), rows.end(), unchanged) - rows.begin());
    from = from > 0 ? from - 1 : 0;
    if (fade && !fade.marks->empty())
      while (from > 0 && doc->Block(rows[from - 1]).End > fade.marks->front().at) from--;
  }
  const float maxW = th.em(th.TableMaxColumn);
  const float padX = th.em(th.TableCellPadding[0]);
  const float capped = maxW + 2 * padX + 1;
  for (size_t j = from; j < rows.size(); j++) {
    const int r = rows[j];
    const spanStyle& rs = doc->Block(r).Header ? header : style;
    size_t k = 0;
    for (int c = r + 1; c < doc->Block(r).Next && c < doc->Len() && k < n; c = doc->Block(c).Next, k++) {
      // A streaming column already at its cap cannot widen: its cells, the one that grows with
      // each token among them, are not measured (the measurement shapes the whole cell).
      if (open && widths[k] >= capped) continue;
      para& p = paraOf(c, rs);
      if (!p.measured) {
        p.width = naturalWidth(ctx, p);
        p.measured = true;
      }
      widths[k] = std::max(widths[k], std::min(p.width, maxW) + 2 * padX + 1);
    }
  }
  ts.widths.assign(widths.begin(), widths.end());
  ts.frame = frame;
  ts.index = index;
  ts.theme = themeSerial;
  ts.doc = docSerial;
  ts.base = style;

  // What every row's drawing reads besides its cells: the columns, the fade and the theme.
  uint64_t around = 0x1f83d9abfb41bd6bull;
  for (float w : widths) mixInto(around, std::bit_cast<uint32_t>(w));
  for (parser::Align a : aligns) mixInto(around, static_cast<uint64_t>(a));
  for (uint64_t v : {uint64_t{open}, themeSerial, docSerial, static_cast<uint64_t>(notes.size())}) mixInto(around, v);

  // One row in a memoised element, as a list item is (see list): the rows before the one that
  // streams keep their elements.
  auto one = [&](size_t count) {
    const int r = rows[count];
    const parser::Block& row = doc->Block(r);
    const bool isHeader = row.Header;
    const spanStyle& rs = isHeader ? header : style;
    itemMemo& m = itemMemos[r];
    const size_t records = elems.size();
    const int waited = waiting;
    bool built = false;
    const uint64_t rev = rowRevision(rows, count, end, open && count + 1 == rows.size(), around, rs);
    ui::Memo(ctx, rev, [&] {
      built = true;
      drawnItems++;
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
          cell.Children([&] { cellText(ctx, c, rs, textAlign(aligns[k]), (rev >> 63) == 0); });
        }
      });
    });
    if (built) {
      m.elems.assign(elems.begin() + static_cast<std::ptrdiff_t>(records), elems.end());
      m.elemsAt = records;
      m.elemsFrame = frame;
      m.waiting = waiting > waited;
      m.base = rs;
    } else {
      elems.adopt(m.elems, m.elemsAt, m.elemsFrame, frame);
    }
  };

  float total = 0;
  for (float w : widths) total += w;
  const float natural = total + 2;  // the grid: its columns and its border
  // A table wider than the view is cut at its edge: a shade along the right edge shows that it
  // scrolls sideways, and none is drawn when it all fits. (The shade stays at the end of the
  // scroll: a box whose scroll the view would follow could not be kept between frames.)
  ui::LinearGradient shade;
  shade.From = th.Text.Alpha(0);
  shade.To = th.Text.Alpha(0.14f);
  shade.Angle = 90;
  const float shadeWidth = th.em(0.8f);
  ui::Element box = ui::ScrollHorizontal(ctx).AlignSelf(ui::AlignStretch).DrawOver([natural, shade, shadeWidth](ui::Painter& p, ui::Rect r) {
    if (!(r.W > 0) || r.W + 0.5f >= natural) return;
    const float w = std::min(shadeWidth, r.W / 4);
    p.FillGradient(r.X + r.W - w, r.Y, w, r.H, 0, shade);
  });
  box.Label("Table");  // the scroll area's name
  box.Children([&] {
    ui::Element grid = ui::Column(ctx)
                           .Border(1, th.TableBorder)
                           .Radius({th.em(0.3f)})
                           .Clip()
                           .Shrink(0)
                           .Role(ui::RoleTable);
    grid.Children([&] {
      // The rows go in runs of kBlockRun, and those in larger runs (see keptRuns): a run of
      // finished rows is kept while none of them changes.
      keptRuns(
          ctx, rows,
          [&](size_t k, size_t g) {
            blockMemo& m = runMemos[rows[k]];
            const int to = rows[g];
            uint64_t runAround = around;
            mixInto(runAround, k);
            mixInto(runAround, static_cast<uint64_t>(to));
            // What no block records: drawers and fading text.
            const bool recordable = !unsteady && !fade;
            if (!(m.base == style)) m.rev = 0;
            const uint64_t rev = recordedRevision(
                m, to, runAround, recordable, static_cast<size_t>(to - rows[k]), 4,
                [&](size_t j, int64_t* out) {
                  const parser::Block& x = doc->Block(rows[k] + static_cast<int>(j));
                  out[0] = static_cast<int64_t>(x.Kind) | (x.Healed() ? int64_t{1} << 32 : 0);
                  out[1] = x.Start;
                  out[2] = x.End;
                  out[3] = x.Revision();
                },
                0x6c62272e07bb0142ull, g - k, [&](size_t j) {
                  const size_t c = k + j;
                  return rowRevision(rows, c, end, false, around, doc->Block(rows[c]).Header ? header : style);
                });
            m.base = style;
            return rev;
          },
          one, around, style, kBlockRun);
    });
  });
  return box;
}

}  // namespace kivo::markdown
