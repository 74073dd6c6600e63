// === text: backgrounds, selection, glyphs joined into runs, decorations and wavy underlines.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>

#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

bool sameColor(const scene::Glyph& a, const scene::Glyph& b) { return a.Color == b.Color && a.Wide == b.Wide; }

// A whole number well inside float's exact range: glyph heights built from such values add up
// exactly, as the stamp of a glyph run promises (see scene::Op).
bool wholeY(float v) { return std::fabs(v) < 1048576 && std::floor(v) == v; }

// Stamps of kept lines: one per drawing of a line's glyphs, never given out twice in the
// process, so that no run drawn from other glyphs carries one.
uint64_t newStamp() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// Saves the painter's transform and composes it with an inline element's, restoring it on
// every way out.
struct underInline {
  Painter& p;
  scene::Affine saved;
  underInline(Painter& painter, const scene::Affine& t) : p(painter), saved(painter.transform) {
    if (t.Set) p.transform = p.transform.Mul(t);
  }
  ~underInline() { p.transform = saved; }
};

// Calls fn(end, colour) for each stretch of clusters lo to hi that one span holds, in order,
// with the cluster the stretch ends before (hi + 1 for the last) and the colour the span gives
// it; stops at the first false fn returns, and returns it.
template <class F>
bool eachColour(const spanPaint& sp, int64_t lo, int64_t hi, const Color& base, F&& fn) {
  if (lo > hi) return true;
  const std::vector<text::Span>& st = *sp.styles;
  int i = sp.at(lo);
  for (;;) {
    const int64_t end = i < 0 ? INT64_MAX : st[static_cast<size_t>(i)].End;
    if (!fn(std::min(end, hi + 1), sp.color(i, base))) return false;
    if (end > hi) return true;
    i = static_cast<size_t>(i) + 1 < st.size() ? i + 1 : -1;
  }
}

// Notes in kl the text line its glyphs are drawn from: its stamp, its clusters' extent and
// the colours the spans give them.
void noteLine(keptGlyphs::line& kl, const text::Line& line, int64_t lo, int64_t hi, const spanPaint* spans,
              const Color& base) {
  kl.textLine = line.Stamp;
  kl.lo = lo;
  kl.hi = hi;
  kl.colours.clear();
  if (spans != nullptr) {
    eachColour(*spans, lo, hi, base, [&](int64_t end, const Color& c) {
      kl.colours.push_back({end, c});
      return true;
    });
  }
}

}  // namespace

std::pair<size_t, size_t> linesCrossing(const text::Layout& l, float y, float top, float bottom) {
  const auto begin = l.Lines.begin(), end = l.Lines.end();
  const auto first = std::partition_point(begin, end, [&](const text::Line& line) { return top > line.Y + y + line.Height; });
  const auto last = std::partition_point(first, end, [&](const text::Line& line) { return !(line.Y + y > bottom); });
  return {static_cast<size_t>(first - begin), static_cast<size_t>(last - begin)};
}

std::pair<size_t, size_t> Painter::linesToDraw(const text::Layout& l, float y, bool cull) const {
  if (!cull || everyLine) return {0, l.Lines.size()};
  return linesCrossing(l, y, clip.Y, clip.Y + clip.H);
}

void Painter::Text(std::string_view str, float x, float y, float size, const Color& c) {
  if (rt == nullptr || rt->text == nullptr) return;
  text::Params p;
  p.Text = std::string(str);
  p.Style.Size = size;
  auto l = rt->text->Layout(p);
  textLayout(l.get(), nullptr, x, y, c, textStyle{});
}

void Painter::textLayout(const text::Layout* l, const spanPaint* spans, float x, float y, const Color& c,
                         const textStyle& st) {
  textBackgrounds(l, spans, x, y, st);
  if (l != nullptr && inlineNode != nullptr && inlineNode->tl.get() == l && (inlineNode->flags & flagSelectable) != 0 &&
      rt->hooks.selection) {
    rt->focusRead = true;
    int64_t a = 0, b = 0;
    bool shown = rt->windowFocused && rt->hooks.selection(inlineNode, &a, &b);
    if (rt->windowFocused) selections.push_back(selectionRead{inlineNode, a, b, shown});
    if (shown && a != b) {
      Color sel = (st.set & textSetSelection) != 0 ? st.selection : rt->c.theme.Selection;
      int64_t from = std::min(a, b), to = std::max(a, b);
      // Only the selection's share of the lines in the clip is drawn, with a line to spare on
      // each side: the highlight of a line reads no more than whether the selection goes on
      // past its ends (a select-all of a megabyte reply spans tens of thousands of lines).
      const bool cull = !transform.Set && !inlineTransforms();
      if (const auto [first, end] = linesToDraw(*l, y, cull); first > 0 || end < l->Lines.size()) {
        if (first >= end) {
          from = to;
        } else {
          if (first > 0) from = std::max(from, l->Lines[first - 1].Start);
          if (end < l->Lines.size()) to = std::min(to, l->Lines[end].End + 1);
        }
      }
      std::vector<text::Rect> rects;
      if (from < to) l->AppendSelectionTo(rects, from, to, false);
      for (const auto& r : rects) Fill(x + r.X, y + r.Y, r.W, r.H, 0, sel);
    }
  }
  textForeground(l, spans, x, y, c, st);
}

void Painter::textBackgrounds(const text::Layout* l, const spanPaint* spans, float x, float y, const textStyle& st) {
  // Spans without backgrounds draw none.
  if (spans != nullptr && !spans->backs()) spans = nullptr;
  if (l == nullptr || (st.background.A == 0 && spans == nullptr)) return;
  bool cull = !transform.Set && !inlineTransforms();
  const auto [firstLine, endLine] = linesToDraw(*l, y, cull);
  for (size_t li = firstLine; li < endLine; li++) {
    const text::Line& line = l->Lines[li];
    if (cull && (line.Y + y > clip.Y + clip.H || clip.Y > line.Y + y + line.Height)) continue;
    if (st.background.A != 0 && line.Width > 0) Fill(x + line.X, y + line.Y, line.Width, line.Height, 0, st.background);
    if (spans == nullptr) continue;
    spans->runs(line, [&](int i, size_t first, size_t, float left, float right) {
      if (i < 0) return;
      const Span& sp = (*spans->spans)[static_cast<size_t>(i)];
      if (sp.Background.A == 0) return;
      underInline u(*this, inlineTransform(line.Glyphs[first].Cluster));
      if (sp.Radius > 0) {
        float s = line.Glyphs[first].Size;
        float p = std::min(0.22f * s, sp.Radius);
        Fill(x + left - p, y + line.Baseline - 0.98f * s, right - left + 2 * p, 1.32f * s, sp.Radius, sp.Background);
      } else {
        Fill(x + left, y + line.Y, right - left, line.Height, 0, sp.Background);
      }
    });
  }
}

bool Painter::takeLine(keptGlyphs::line& kl, const text::Line& line, const spanPaint* spans, const Color& base,
                       float b) {
  if (line.Stamp != 0 && kl.textLine == line.Stamp) {
    // The glyphs it was drawn from: only the colours the spans give its clusters can differ.
    if (spans != nullptr) {
      size_t k = 0;
      const bool same = eachColour(*spans, kl.lo, kl.hi, base, [&](int64_t end, const Color& c) {
        return k < kl.colours.size() && kl.colours[k++] == keptGlyphs::colour{end, c};
      });
      if (!same || k != kl.colours.size()) return false;
    }
  } else {
    const std::vector<text::Glyph>& glyphs = line.Glyphs;  // made, if left for later, once
    if (kl.from.size() != glyphs.size()) return false;
    std::optional<spanPaint::cursor> span;
    if (spans != nullptr) span.emplace(spanPaint::cursor{*spans});
    // The colour of the span asked for last, looked up once for the run of glyphs it holds.
    int colored = -2;
    Color color;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (size_t i = 0; i < kl.from.size(); i++) {
      const keptGlyphs::source& f = kl.from[i];
      const text::Glyph& gl = glyphs[i];
      if (f.font != gl.Font || f.id != gl.ID || f.object != gl.Object || f.x != gl.X || f.size != gl.Size ||
          f.advance != gl.Advance)
        return false;
      lo = std::min<int64_t>(lo, gl.Cluster);
      hi = std::max<int64_t>(hi, gl.Cluster);
      // Without spans every glyph is drawn in the base colour, noted with the line's inputs.
      if (!span) continue;
      if (gl.Object) {
        if (f.color != base) return false;
        continue;
      }
      const int at = gl.Cluster >= span->lo && gl.Cluster < span->hi ? span->i : span->at(gl.Cluster);
      if (at != colored) {
        colored = at;
        color = spans->color(at, base);
      }
      if (f.color != color) return false;
    }
    // The same glyphs as another text line's: this one's stamp spares the comparison next time.
    noteLine(kl, line, lo, hi, spans, base);
  }
  for (const scene::Glyph& g : kl.glyphs) {
    s->Glyphs.push_back(g);
    s->Glyphs.back().Y = b + g.Y;
  }
  return true;
}

keptGlyphs* Painter::glyphsFor(const text::Layout* l, const spanPaint* spans, float x, const Color& base, bool cull,
                               bool subpixel) {
  if (keptTextID == 0 || rt->text == nullptr || freshLines) return nullptr;
  text::System& ts = *rt->text;
  keptGlyphs& k = rt->keptText[keptTextID];
  const bool fresh = k.paint == 0;
  k.paint = rt->paints;
  bool same = !fresh;
  auto note = [&same](auto& noted, const auto& now) {
    if (noted == now) return;
    noted = now;
    same = false;
  };
  note(k.x, x);
  note(k.scale, scale);
  note(k.opacity, opacity);
  note(k.cull, cull);
  note(k.subpixel, subpixel);
  note(k.clipX, cull ? clip.X : 0.0f);
  note(k.clipW, cull ? clip.W : 0.0f);
  note(k.base, base);
  note(k.spans, spans != nullptr);
  note(k.textGen, ts.Generation());
  note(k.maskGen, ts.MaskAtlas ? ts.MaskAtlas->Generation() : 0);
  note(k.colorGen, ts.ColorAtlas ? ts.ColorAtlas->Generation() : 0);
  if (!same)
    for (keptGlyphs::line& kl : k.lines) kl.kept = false;
  k.lines.resize(l->Lines.size());
  return &k;
}

void Painter::textForeground(const text::Layout* l, const spanPaint* spans, float x, float y, const Color& base,
                             const textStyle& st) {
  if (l == nullptr || rt->text == nullptr) return;
  text::System& ts = *rt->text;
  decoration deco{st.underline, st.wavy, st.strike, st.decoColor, st.decoThick, base};
  // The base colour's shade, worked out when a glyph is drawn in it (not for kept lines alone).
  std::optional<text::Shade> baseShade;
  size_t g0 = s->Glyphs.size();
  bool inl = inlineTransforms();
  bool join = !inl && ts.JoinsGlyphs();
  glyphRun& run = rt->glyphRun;
  run.ids.clear();
  run.pens.clear();
  run.glyphs.clear();
  run.font = nullptr;

  auto flush = [&](float b) {
    if (run.glyphs.size() == 1) {
      s->Glyphs.push_back(run.glyphs[0]);
    } else if (run.glyphs.size() > 1) {
      text::GlyphImage img = ts.GlyphRun(run.font, run.ids, run.pens, run.shade, scale, opaque);
      if (img.OK) {
        scene::Glyph g = run.glyphs[0];
        g.X = std::floor(run.pens[0]) + img.Left;
        g.Y = b + img.Top;
        g.W = img.W;
        g.H = img.H;
        g.U = img.X;
        g.V = img.Y;
        g.UW = img.W;
        g.VH = img.H;
        g.Subpixel = img.Subpixel;
        g.Thin = img.Thin;
        s->Glyphs.push_back(g);
      } else {
        s->Glyphs.insert(s->Glyphs.end(), run.glyphs.begin(), run.glyphs.end());
      }
    }
    run.ids.clear();
    run.pens.clear();
    run.glyphs.clear();
  };

  // One op per line: a paragraph that grows at its end (a streamed reply) changes only its
  // last lines' ops, so that only they are drawn again.
  // The run ends at `end`: glyphs after it (a wavy underline's mask) have ops of their own.
  auto emit = [&](size_t end, uint64_t stamp) {
    if (end > g0) {
      scene::Op op;
      op.Kind = scene::Kind::Glyphs;
      op.Start = static_cast<int32_t>(g0);
      op.End = static_cast<int32_t>(end);
      op.Stamp = stamp;
      add(std::move(op));
    }
    g0 = s->Glyphs.size();
  };

  const bool decorated = spans != nullptr && spans->decorates();
  bool cull = !transform.Set && !inl;
  // Joined runs and glyphs of their own transforms are drawn afresh every time.
  keptGlyphs* kept = !join && !inl ? glyphsFor(l, spans, x, base, cull, opaque) : nullptr;
  const auto [firstLine, endLine] = linesToDraw(*l, y, cull);
  for (size_t li = firstLine; li < endLine; li++) {
    const auto& line = l->Lines[li];
    if (cull && (line.Y + y > clip.Y + clip.H || clip.Y > line.Y + y + line.Height)) continue;
    float b = ts.Baseline((y + line.Baseline) * scale);
    // A line kept from the last paint is taken when its glyphs are the same; else it is drawn
    // and kept unless one of its glyphs cannot be.
    keptGlyphs::line* kl = kept != nullptr ? &kept->lines[li] : nullptr;
    bool taken = false;
    if (kl != nullptr) {
      taken = kl->kept && takeLine(*kl, line, spans, base, b);
      if (taken) linesTaken++;
      if (!taken) {
        kl->kept = true;
        kl->stamp = 0;
        kl->textLine = 0;
        kl->from.clear();
        kl->glyphs.clear();
      }
    }
    bool blank = false;  // a glyph without an image: blank, or refused for want of room
    std::optional<spanPaint::cursor> span;
    if (spans != nullptr && !taken) span.emplace(spanPaint::cursor{*spans});
    int64_t lo = INT64_MAX, hi = INT64_MIN;  // the clusters of the line's glyphs
    for (size_t gi = 0; !taken && gi < line.Glyphs.size(); gi++) {
      const auto& gl = line.Glyphs[gi];
      lo = std::min<int64_t>(lo, gl.Cluster);
      hi = std::max<int64_t>(hi, gl.Cluster);
      Color c = base;
      if (span && !gl.Object) c = spans->color(span->at(gl.Cluster), base);
      if (kl != nullptr) kl->from.push_back({gl.Font, gl.ID, gl.Object, gl.X, gl.Size, gl.Advance, c});
      if (gl.Object) continue;
      float px = (gl.X + x) * scale;
      if (cull && (px > (clip.X + clip.W) * scale || clip.X * scale > px + (gl.Size + gl.Advance) * scale)) continue;
      if (c == base && !baseShade) baseShade = text::ShadeOf(base.scene());
      text::Shade shade = c == base ? *baseShade : text::ShadeOf(c.scene());
      text::GlyphImage img = ts.Glyph(gl.Font, gl.ID, shade, opaque && !inl, scale, px);
      if (!img.OK) {
        blank = true;
        continue;
      }
      scene::Glyph sg;
      Color gc = c.Alpha(opacity);
      sg.Color = gc.scene();
      sg.Wide = glyphWide(gc);
      if (inl) {
        scene::Affine t = inlineTransform(gl.Cluster);
        if (t.Set) sg.Transform = t.Pixels(scale);
      }
      sg.X = std::floor(px) + img.Left;
      sg.Y = b + img.Top;
      sg.W = img.W;
      sg.H = img.H;
      sg.U = img.X;
      sg.V = img.Y;
      sg.UW = img.W;
      sg.VH = img.H;
      sg.Colored = img.Colored;
      sg.Subpixel = img.Subpixel;
      sg.Thin = img.Thin;
      if (!join) {
        s->Glyphs.push_back(sg);
        if (kl != nullptr) {
          if (sg.Wide != 0 || !wholeY(img.Top)) kl->kept = false;
          sg.Y = img.Top;
          kl->glyphs.push_back(sg);
        }
        continue;
      }
      if (!run.glyphs.empty() && run.font == gl.Font && sameColor(run.glyphs.back(), sg) && !sg.Colored &&
          ts.Shares(run.last, run.pens.back(), b, img, px, b)) {
        run.ids.push_back(gl.ID);
        run.pens.push_back(px);
        run.glyphs.push_back(sg);
        run.last = img;
        continue;
      }
      flush(b);
      run.font = gl.Font;
      run.shade = shade;
      run.last = img;
      run.ids.push_back(gl.ID);
      run.pens.push_back(px);
      run.glyphs.push_back(sg);
    }
    if (join) flush(b);
    // A glyph refused for want of room is asked for again once the atlas made room.
    if (kl != nullptr && blank && ts.Full()) kl->kept = false;
    if (kl != nullptr && kl->kept && !taken) noteLine(*kl, line, lo, hi, spans, base);
    // The line's run carries its kept glyphs' stamp: drawn from them, or just kept as drawn.
    uint64_t stamp = 0;
    if (kl != nullptr && kl->kept) {
      if (kl->stamp == 0) kl->stamp = newStamp();
      if (wholeY(b)) stamp = kl->stamp;
    }
    const size_t lineEnd = s->Glyphs.size();
    int row = static_cast<int>(li);
    if (decorated) {
      spans->runs(line, [&](int i, size_t first, size_t end, float, float) {
        if (i < 0) return;
        const Span& sp = (*spans->spans)[static_cast<size_t>(i)];
        decoration d;
        d.underline = sp.Underline || sp.WavyUnderline;
        d.wavy = sp.WavyUnderline;
        d.strike = sp.Strikethrough;
        if (!d.underline && !d.strike) return;
        d.color = sp.DecorationColor.A != 0 ? sp.DecorationColor : deco.color;
        d.thickness = sp.DecorationThickness > 0 ? sp.DecorationThickness : deco.thickness;
        d.text = spans->color(i, base);
        underInline u(*this, inlineTransform(line.Glyphs[first].Cluster));
        decorationRun(l, row, first, end, x, y, d);
      });
    }
    if (deco.underline || deco.strike) decorations(l, row, 0, line.Glyphs.size(), x, y, deco);
    emit(lineEnd, stamp);
  }
}

void Painter::decorations(const text::Layout* l, int line, size_t first, size_t end, float x, float y,
                          const decoration& d) {
  if (!inlineTransforms()) {
    decorationRun(l, line, first, end, x, y, d);
    return;
  }
  const auto& g = l->Lines[static_cast<size_t>(line)].Glyphs;
  size_t i = first;
  while (i < end) {
    scene::Affine t = inlineTransform(g[i].Cluster);
    size_t j = i + 1;
    while (j < end && inlineTransform(g[j].Cluster) == t) j++;
    underInline u(*this, t);
    decorationRun(l, line, i, j, x, y, d);
    i = j;
  }
}

void Painter::decorationRun(const text::Layout* l, int line, size_t first, size_t end, float x, float y,
                            const decoration& d) {
  if (rt->text == nullptr) return;
  Color c = d.color.A != 0 ? d.color : d.text;
  for (int kind = 0; kind < 2; kind++) {
    if ((kind == 0 && !d.underline) || (kind == 1 && !d.strike)) continue;
    auto strokes = rt->text->Decorate(l, line, static_cast<int64_t>(first), static_cast<int64_t>(end),
                                      static_cast<text::Decoration>(kind), x, y, scale, d.thickness);
    for (const auto& st : strokes) {
      if (!(st.X0 < st.X1) || !(st.Top < st.Bottom)) continue;
      if (kind == 0 && d.wavy) {
        wave(st.X0, st.X1, (st.Top + st.Bottom) / 2, std::max(st.Bottom - st.Top, 1.0f), c);
        continue;
      }
      scene::Op op;
      op.Kind = scene::Kind::Fill;
      op.Rect = Rect{st.X0, st.Top, st.X1 - st.X0, st.Bottom - st.Top};
      op.Color = c.scene();
      op.Wide = wide(&c, nullptr, nullptr);
      op.Opacity = opacity;
      add(std::move(op));
    }
  }
}

void Painter::wave(float x0, float x1, float cy, float t, const Color& c) {
  float lambda = 6 * t, amp = 0.75f * t;
  int n = std::max(static_cast<int>(std::ceil((x1 - x0) / (lambda / 8))), 1);
  Path p;
  p.MoveTo(x0 / scale, (cy + amp) / scale);
  for (int i = 1; i <= n; i++) {
    float xi = x0 + static_cast<float>(i) * (x1 - x0) / static_cast<float>(n);
    float yi = cy + amp - static_cast<float>(std::sin(2 * std::numbers::pi * (xi - x0) / lambda)) * amp;
    p.LineTo(xi / scale, yi / scale);
  }
  StrokePath(p, t / scale, c);
}

}  // namespace kivo::ui
