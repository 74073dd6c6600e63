/*
 * Nested text nodes become one paragraph here: their strings are joined, their styles flattened
 * into one span list, and their code point ranges turned back into rectangles once the text is
 * laid out. inlineText must run first, after the children are built, because it sets the `runes`
 * ranges that placeInline later looks up in the layout `tl`. inlineSpans walks own text and
 * children in the same order as the join, so spans and text line up. paintInline reads the
 * fragments that placeInline left.
 */
#include "kivo/ui/inline.h"

#include <algorithm>

#include "base/utf8.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

bool isInline(const node* n) { return n->parent != nullptr && n->parent->kind == kindText; }

void inlineText(node* n) {
  // The node's own words are saved once. A second call joins from `ownText` again, so children's
  // texts are not appended twice.
  if (!n->paragraph) {
    n->ownText = n->text;
    n->paragraph = true;
  }
  std::string joined = n->ownText;
  // Ranges count code points within this node's text, not bytes: after "héllo", which is 6 bytes,
  // the child "linktext" gets {5, 13}.
  auto r = static_cast<int64_t>(base::utf8::RuneCount(n->ownText));
  for (node* c = n->first; c != nullptr; c = c->next) {
    auto count = static_cast<int64_t>(base::utf8::RuneCount(c->text));
    c->runes = {r, r + count};
    joined += c->text;
    r += count;
  }
  n->text = std::move(joined);
}

Span spanStyle(const node* c) {
  Span s;
  const textStyle& t = c->ts;
  // A field whose bit is not set keeps the Span default, which over() reads as unset and fills
  // from the enclosing style.
  if (t.set & 0x1) s.Font = t.family;
  if (t.set & 0x2) s.Size = t.size;
  if (t.set & 0x4) s.Weight = t.weight;
  if (t.set & 0x8) s.Italic = t.italic;
  if (t.set & 0x10) s.Color = t.color;
  if (t.set & 0x80) {
    s.Underline = t.underline && !t.wavy;
    s.WavyUnderline = t.underline && t.wavy;
  }
  if (t.set & 0x100) s.Strikethrough = t.strike;
  if (t.set & 0x200) s.LetterSpacing = t.letterSpacing;
  if (t.set & 0x400) s.Features = t.features;
  if (t.set & 0x8000) s.Lang = t.lang;
  if (t.set & 0x800) s.DecorationColor = t.decoColor;
  if (t.set & 0x1000) s.DecorationThickness = t.decoThick;
  if (t.set & 0x2000)
    s.Background = t.background;
  else if (c->fill == fillSolid && c->bg.A != 0)
    s.Background = c->bg;
  // Disabled and opacity multiply: a disabled child at opacity 0.5 is drawn at 0.25.
  float m = (c->flags & flagDisabled) != 0 ? 0.5f : 1.0f;
  if (c->opacitySet) m *= c->opacity;
  if (m < 1) {
    // Fading needs a concrete colour even when the child sets none, so the resolved one is used.
    // Alpha 200 at half strength becomes 100.
    Color col = resolvedText(c).color;
    float a = static_cast<float>(col.A) / 255 * m;
    col.A = a <= 0 ? 0 : a >= 1 ? 255 : static_cast<uint8_t>(255 * a + 0.5f);
    s.Color = col;
  }
  return s;
}

// Zero, empty and alpha 0 mean unset, so a child cannot ask for them explicitly. The booleans are
// or-ed, so a child cannot switch off its parent's italic or underline.
Span over(const Span& child, const Span& parent) {
  Span r = child;
  if (r.Font.empty()) r.Font = parent.Font;
  if (r.Features.empty()) r.Features = parent.Features;
  if (r.Lang.empty()) r.Lang = parent.Lang;
  if (r.Size == 0) r.Size = parent.Size;
  if (r.Weight == 0) r.Weight = parent.Weight;
  if (r.DecorationThickness == 0) r.DecorationThickness = parent.DecorationThickness;
  if (r.LetterSpacing == 0) r.LetterSpacing = parent.LetterSpacing;
  if (r.Color.A == 0) r.Color = parent.Color;
  if (r.DecorationColor.A == 0) r.DecorationColor = parent.DecorationColor;
  if (r.Background.A == 0) r.Background = parent.Background;
  r.Italic = child.Italic || parent.Italic;
  r.Underline = child.Underline || parent.Underline;
  r.WavyUnderline = child.WavyUnderline || parent.WavyUnderline;
  r.Strikethrough = child.Strikethrough || parent.Strikethrough;
  return r;
}

namespace {

// The spans of n's own text followed by its children's, each child's over its style. A
// node's `spans` are its own until the node itself is flattened, which only the outermost
// text is.
void flatten(node* n, std::vector<Span>& out) {
  if (const std::vector<Span>& own = nodeSpans(n); !own.empty()) {
    out.insert(out.end(), own.begin(), own.end());
  } else if (!n->ownText.empty()) {
    Span s;
    s.Text = n->ownText;
    out.push_back(std::move(s));
  }
  for (node* c = n->first; c != nullptr; c = c->next) {
    // Marks where this child's spans begin, so its style touches no earlier sibling. Deeper styles
    // were applied inside the recursion and therefore win.
    size_t from = out.size();
    if (c->first != nullptr && c->kind == kindText) {
      if (!c->paragraph) inlineText(c);
      flatten(c, out);
    } else if (const std::vector<Span>& cs = nodeSpans(c); !cs.empty()) {
      out.insert(out.end(), cs.begin(), cs.end());
    } else {
      Span s;
      s.Text = c->text;
      out.push_back(std::move(s));
    }
    Span style = spanStyle(c);
    for (size_t i = from; i < out.size(); i++) out[i] = over(out[i], style);
  }
}

}  // namespace

const std::vector<Span>& inlineSpans(node* n) {
  // After the merge `spans` also holds the children's spans, so flattening again would start from
  // the wrong list.
  if (n->merged) return n->spans;
  std::vector<Span> scratch;
  std::vector<Span>* out = &scratch;
  if (n->st != nullptr) {
    if (!n->st->spans) n->st->spans = std::make_unique<spanCache>();
    out = &n->st->spans->inlineSpans;
  }
  out->clear();
  flatten(n, *out);
  n->spans = *out;
  n->merged = true;
  n->spansKeySet = false;
  return n->spans;
}

namespace {

// The fragments of n's inline children and their descendants, in text order. The glyphs of
// lines that do not hold them are read through `glyphs`: a paragraph of a megabyte with links
// throughout keeps glyphs only for the lines that are drawn.
void placeInline(node* text, node* n, int64_t base, std::vector<text::Rect>& rects, text::lineScratch& glyphs) {
  float ox = text->x + contentX(text), oy = text->y + contentY(text);
  for (node* c = n->first; c != nullptr; c = c->next) {
    c->frags.clear();
    // `runes` is relative to the parent's text. In "Read the guide first, then ..." a link at 5
    // within a run that starts at 22 begins at 27 in the paragraph.
    int64_t a = base + c->runes[0], b = base + c->runes[1];
    if (text->tl) {
      rects.clear();
      text->tl->AppendSelectionTo(rects, a, b, false, glyphs);
      for (const auto& r : rects) c->frags.push_back(Rect{r.X + ox, r.Y + oy, r.W, r.H});
    }
    if (c->frags.empty()) {
      c->x = c->y = c->w = c->h = 0;
    } else {
      // The box is the union of all fragments. A link wrapped over two 14-high lines is 28 high
      // and may cover words that are not its own.
      float x0 = c->frags[0].X, y0 = c->frags[0].Y, x1 = x0 + c->frags[0].W, y1 = y0 + c->frags[0].H;
      for (const Rect& f : c->frags) {
        x0 = std::min(x0, f.X);
        y0 = std::min(y0, f.Y);
        x1 = std::max(x1, f.X + f.W);
        y1 = std::max(y1, f.Y + f.H);
      }
      c->x = x0;
      c->y = y0;
      c->w = x1 - x0;
      c->h = y1 - y0;
    }
    placeInline(text, c, base + c->runes[0], rects, glyphs);
  }
}

}  // namespace

void placeInline(node* text, node* n, int64_t base) {
  engine* e = text->rt();
  static thread_local std::vector<text::Rect> orphanRects;
  static thread_local text::lineScratch orphanGlyphs;
  std::vector<text::Rect>& rects = e != nullptr ? e->lay.inlineRects : orphanRects;
  text::lineScratch& glyphs = e != nullptr ? e->lay.inlineGlyphs : orphanGlyphs;
  glyphs.clear();  // what it holds was read from another layout
  placeInline(text, n, base, rects, glyphs);
}

void placeInline(engine&, node* text) { placeInline(text, text, 0); }

void paintInline(Painter& p, node* n) {
  engine* e = n->rt();
  if (e != nullptr && (n->flags & flagFocusable) != 0 && (n->flags & flagNoRing) == 0 && n->st != nullptr &&
      e->focused == n->st->id) {
    // Recorded even when no ring is drawn, because the window gaining or losing focus requests a
    // frame only if this is set.
    e->focusRead = true;
    if (e->focusVisible && e->windowFocused) {
      for (const Rect& f : n->frags) p.FocusRing(f.X, f.Y, f.W, f.H, Radii{2, 2, 2, 2});
    }
  }
  for (node* c = n->first; c != nullptr; c = c->next)
    if ((c->flags & flagHidden) == 0) p.element(c);
}

}  // namespace kivo::ui
