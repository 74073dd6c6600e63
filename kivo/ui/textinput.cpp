// Text fields: the builders of the text input and text area, the merge of styled ranges into
// paint and shaping spans, and the layout and painting of a field's content.
#include "kivo/ui/textinput.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "kivo/internal/text/spans.h"
#include "kivo/ui/editor.h"
#include "kivo/ui/editor_input.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"
#include "kivo/ui/text_input_client.h"

namespace kivo::ui {

namespace {

// Counts code points, the unit of editor positions, so the length of a composition can be added
// straight to a position.
int64_t inputRunes(std::string_view s) { return static_cast<int64_t>(base::utf8::RuneCount(s)); }

// A theme spacing of zero or less becomes 4, which keeps the padding and minimum height that
// textInput derives from it positive.
float spacingOf(const Theme& t) { return t.Spacing > 0 ? t.Spacing : 4; }

// A node without an engine, or whose engine has no text system, is measured with the shared one.
text::System* systemOf(node* n) {
  engine* e = n->rt();
  return e != nullptr && e->text != nullptr ? e->text : &text::System::Shared();
}

}  // namespace

// ==== Styled ranges ====

void rangeHeap::push(int i) {
  // The heap holds indices into the given ranges with the largest on top, so the range added last
  // wins. The new index goes in at the end and climbs while it exceeds its parent.
  h.push_back(i);
  size_t c = h.size() - 1;
  while (c > 0) {
    size_t p = (c - 1) / 2;
    if (h[p] >= h[c]) break;
    std::swap(h[p], h[c]);
    c = p;
  }
}

// Returns the largest index whose range still reaches past p, or false when none does. Ended
// ranges are dropped only when they surface at the top, so calls must come with rising p: a
// dropped index is not there for an earlier position.
std::pair<int, bool> rangeHeap::top(const std::vector<TextRange>& given, int64_t p) {
  while (!h.empty() && given[static_cast<size_t>(h[0])].End <= p) {
    h[0] = h.back();
    h.pop_back();
    size_t i = 0;
    for (;;) {
      size_t l = 2 * i + 1, r = l + 1, big = i;
      if (l < h.size() && h[l] > h[big]) big = l;
      // The right child has to beat both the parent and the left child, so the larger child moves
      // up and the heap order holds.
      if (r < h.size() && h[r] > h[big] && h[r] > h[l]) big = r;
      if (big == i) break;
      std::swap(h[i], h[big]);
      i = big;
    }
  }
  if (h.empty()) return {0, false};
  return {h[0], true};
}

// Runs on each build before modifiers such as Lines: the settings of the previous build move to
// shown, and the fields are emptied for the new one. An empty range list already counts as sorted
// and disjoint, hence apart is true.
void editor::rebuild() {
  shown.readOnly = readOnly;
  shown.password = password;
  shown.onPaste = onPaste;
  shown.onTextKey = onTextKey;
  readOnly = password = false;
  onPaste = nullptr;
  onTextKey = nullptr;
  lines = {0, 0};
  ranges.clear();
  apart = true;
}

void editor::sortRanges() {
  rangeMerge& m = merge;
  int k = static_cast<int>(ranges.size());
  m.given.assign(ranges.begin(), ranges.end());
  for (int i = 0; i < k; i++) {
    m.points.push_back(m.given[static_cast<size_t>(i)].Start);
    m.points.push_back(m.given[static_cast<size_t>(i)].End);
    m.starts.push_back(i);
  }
  std::sort(m.points.begin(), m.points.end());
  m.points.erase(std::unique(m.points.begin(), m.points.end()), m.points.end());
  // Ranges with equal starts may come out in either order; the heaps rank them by index, not by
  // the order of pushing.
  std::sort(m.starts.begin(), m.starts.end(),
            [&](int a, int b) { return m.given[static_cast<size_t>(a)].Start < m.given[static_cast<size_t>(b)].Start; });
  m.all.h.clear();
  m.colors.h.clear();
  m.weights.h.clear();
  ranges.clear();
  size_t cursor = 0;
  for (size_t i = 0; i + 1 < m.points.size(); i++) {
    int64_t p = m.points[i], q = m.points[i + 1];
    // Each start is itself a point, so a range enters the heaps no later than the first segment it
    // covers. An empty range enters too, but top drops it at once because its End is not past p.
    for (; cursor < m.starts.size() && m.given[static_cast<size_t>(m.starts[cursor])].Start <= p; cursor++) {
      int at = m.starts[cursor];
      const TextRange& r = m.given[static_cast<size_t>(at)];
      m.all.push(at);
      if (r.Color.A != 0) m.colors.push(at);
      if (r.Weight != 0) m.weights.push(at);
    }
    if (!m.all.top(m.given, p).second) continue;  // a gap no range covers
    TextRange seg{p, q, Color{}, 0};
    // Color and weight are looked up separately: a later range that sets just one of them leaves
    // the other to the ranges beneath it.
    if (auto [c, ok] = m.colors.top(m.given, p); ok) seg.Color = m.given[static_cast<size_t>(c)].Color;
    if (auto [w, ok] = m.weights.top(m.given, p); ok) seg.Weight = m.given[static_cast<size_t>(w)].Weight;
    // Touching segments of the same look are joined, so an end point that changes nothing adds no
    // span.
    if (!ranges.empty() && ranges.back().End == p && ranges.back().Color == seg.Color &&
        ranges.back().Weight == seg.Weight) {
      ranges.back().End = q;
    } else {
      ranges.push_back(seg);
    }
  }
  // points and starts are appended to at the top of this method, so they must be left empty for
  // the next call.
  m.given.clear();
  m.points.clear();
  m.starts.clear();
  apart = true;
}

// Returns the shaping key and the paint spans of code points a..b, with positions relative to a.
// The pointer leads to storage of the editor that the next call overwrites, so it must be used
// before then.
std::pair<std::string, const spanPaint*> editor::rangeSpans(int64_t a, int64_t b) {
  if (!apart) sortRanges();
  auto it = std::lower_bound(ranges.begin(), ranges.end(), a,
                             [](const TextRange& r, int64_t v) { return r.Start < v; });
  // The search finds the first range starting at or after a. As ranges are disjoint, just the one
  // before it can reach into a..b: with 0..5 and 5..9 and a = 3, it steps back to 0..5.
  if (it != ranges.begin() && std::prev(it)->End > a) --it;
  const TextRange* first = ranges.data() + (it - ranges.begin());
  return spansOf(first, ranges.data() + ranges.size(), a, b);
}

// Fills two parallel lists, one for shaping and one for painting, entry for entry. A span stores
// no start, just its end, so each gap before a range needs a plain span of its own.
std::pair<std::string, const spanPaint*> editor::spansOf(const TextRange* first, const TextRange* last, int64_t a,
                                                         int64_t b) {
  spanStyles_.clear();
  spanColors_.clear();
  if (first == last) return {std::string(), nullptr};
  // A composition shown at a caret inside a..b stands in the layout's text: positions after
  // the caret move right by its length.
  bool composing = !compose.empty() && caret >= a && caret <= b;
  int64_t k = composing ? inputRunes(compose) : 0;
  int64_t c = caret - a;
  int64_t end = 0;  // end of the last span, relative to a
  bool weighs = false, colors = false;
  // Covers the stretch up to `to` with an unstyled span; a stretch of no length adds nothing,
  // which lets the callers below skip the check for gaps.
  auto plain = [&](int64_t to) {
    if (to <= end) return;
    text::Span t;
    t.End = to;
    spanStyles_.push_back(t);
    spanColors_.push_back(Span{});
    end = to;
  };
  auto styled = [&](int64_t to, const TextRange& r) {
    if (to <= end) return;
    text::Span t;
    t.End = to;
    t.Weight = static_cast<int>(r.Weight);
    spanStyles_.push_back(t);
    Span s;
    s.Color = r.Color;
    s.Weight = static_cast<int>(r.Weight);
    spanColors_.push_back(s);
    end = to;
    weighs = weighs || r.Weight > 0;
    colors = colors || r.Color.A != 0;
  };
  for (const TextRange* r = first; r != last && r->Start < b; ++r) {
    int64_t o = std::max(r->Start, a), e = std::min(r->End, b);
    if (o >= e) continue;
    int64_t ro = o - a, re = e - a;
    // The caret is strictly inside the range, so the range is split around the unstyled
    // composition. With a = 0, range 2..8, caret 5 and k = 3 the span ends are 2 plain, 5 styled,
    // 8 plain, 11 styled.
    if (composing && caret > o && caret < e) {
      plain(ro);
      styled(c, *r);
      plain(c + k);
      styled(re + k, *r);
      continue;
    }
    // A range starting at or after the caret moves right by k. One that ends at the caret stays
    // put, so a composition at either edge of a range remains unstyled.
    if (composing && caret <= o) {
      ro += k;
      re += k;
    }
    plain(ro);
    styled(re, *r);
  }
  // The key stays empty while no range has a weight. Ranges that only color the text thus leave
  // the layout's params equal, and shapeInput can keep its layout.
  std::string key = weighs ? text::EncodeSpans(spanStyles_) : std::string();
  if (!colors) return {std::move(key), nullptr};
  spanPaint_ = spanPaint{&spanColors_, &spanStyles_};
  return {std::move(key), &spanPaint_};
}

// ==== Builders ====

node* textInputBase(context& c, std::string* value, bool multiline) {
  engine& e = *c.rt;
  node* n = c.newElement(kindInput);
  n->flags |= flagFocusable | flagEditable | flagTracksHover;
  n->widget = "TextInput";
  if (multiline) {
    n->widget = "TextArea";
    n->flags |= flagScrollY;
  }
  state* st = n->st;
  // A field bound to a shared document cannot carry on as a string field, so its editor is
  // replaced. The new one starts with the caller's text, or none for a null value, and the caret
  // at its end.
  if (!st->editor || st->editor->document) {
    st->editor.reset(new editor());
    editor& fresh = *st->editor;
    fresh.setText(value != nullptr ? *value : std::string());
    fresh.caret = fresh.anchor = fresh.buf.n;
  }
  editor& ed = *st->editor;
  ed.value = value;
  if (!ed.client) {
    ed.client = std::make_shared<widgetTextInput>(&ed, &e, n->id);
    widgetTextInput* client = ed.client.get();
    editor* self = &ed;
    // These closures are stored in the editor they point to, which also holds the client, so the
    // raw pointers stay valid for as long as the closures do.
    ed.publish = [client] { client->publish(); };
    ed.clock = [&e] { return e.now(); };
    ed.spanKey = [self](int64_t a, int64_t b) { return self->rangeSpans(a, b).first; };
  }
  n->textClient = ed.client;
  ed.multiline = multiline;
  if (multiline && !ed.area) {
    ed.area = std::make_unique<area>();
    ed.area->reveal = true;
    ed.area->sys = e.text;
  }
  // The caller changed the string while no platform edit is pending: the field follows.
  if (!ed.nativeDirty && value != nullptr && ed.String() != *value) {
    ed.setText(*value);
    ed.compose.clear();
  }
  // Has to precede the modifiers chained onto the returned node, since it resets what they set,
  // such as lines and ranges.
  ed.rebuild();
  onValueInput(n, stringInput);
  return n;
}

namespace {

// The border of a styled field follows its state: invalid, focused, hovered.
void inputBorder(const Theme& t, node* n) {
  engine* e = n->rt();
  if (e == nullptr) return;
  // The first match wins: invalid hides focus, and focus hides hover. A focused field in an
  // unfocused window falls through to the hover test, and with no match the border from textInput
  // stays.
  if (n->invalid) {
    n->borderC = t.Danger;
    return;
  }
  if (e->focused == n->id) {
    e->focusRead = true;
    if (e->windowFocused) {
      n->borderC = t.Accent;
      return;
    }
  }
  if (std::find(e->hover.begin(), e->hover.end(), n->id) != e->hover.end()) n->borderC = t.Border.Mix(t.Text, 0.25f);
}

}  // namespace

node* textInput(context& c, std::string* value, bool multiline) {
  node* n = textInputBase(c, value, multiline);
  const Theme& t = c.theme;
  float s = spacingOf(t);
  n->Padding({1.5f * s, 2.5f * s});
  n->radius = {t.Radius, t.Radius, t.Radius, t.Radius};
  n->bg = t.Surface;
  n->fill = fillSolid;
  n->border = {1, 1, 1, 1};
  n->borderC = t.Border;
  // With the fallback spacing of 4 an area is at least 80 px high.
  if (multiline) n->minH = length{20 * s, lengthPx};
  // The theme is copied into the closure, so it does not depend on the build's context still being
  // there when the style is applied.
  n->rareMut().styleFn = [t](node* m) { inputBorder(t, m); };
  return n;
}

node* coreTextInput(context& c, std::string* value) { return textInput(c, value, false); }

Element TextInput(const Context& c, std::string* value) {
  return construct(c, [&](context& b) { return coreTextInput(b, value); });
}

// Goes straight to textInputBase, so the area gets none of the padding, fill, radius or
// state-dependent border that textInput adds.
Element TextAreaBase(const Context& c, std::string* value) {
  return construct(c, [&](context& b) { return textInputBase(b, value, true); });
}

// A max of zero or less means no limit; inputHeight then ignores min as well and sizes the area by
// its paragraphs.
Element Element::Lines(int min, int max) const {
  node* n = resolve();
  if (n == nullptr) return Element();
  if (editor* ed = editorOf(n->st)) ed->lines = {min, max};
  return handleOf(n);
}

Element Element::Placeholder(const std::string& text) const {
  node* n = resolve();
  if (n == nullptr) return Element();
  if (editor* ed = editorOf(n->st)) ed->placeholder = text;
  return handleOf(n);
}

// ==== Layout ====

std::shared_ptr<const text::Layout> shapeInput(text::System& sys, editor& ed, const text::Params& p) {
  // The layout is reused while both the params and the text system's generation are unchanged. The
  // generation is read before shaping, so if it moves meanwhile, the next call shapes again.
  uint64_t gen = sys.Generation();
  if (ed.layout && ed.layout->Params == p && ed.layoutGeneration == gen) return ed.layout;
  ed.layout = sys.Shape(p);
  ed.layoutGeneration = gen;
  ed.layoutVersion = ed.buf.version;
  ed.layoutCompose = ed.compose;
  ed.layoutPassword = ed.password;
  return ed.layout;
}

namespace {

text::Params inputParams(node* n, editor& ed, float width) {
  // A single-line field is shaped with width 0 whatever its box, so inputHeight and layoutInput
  // ask for equal params and share one layout.
  text::Params p = textParams(n, ed.multiline ? width : 0);
  p.Text = ed.displayText();
  // Ranges refer to the real text, not to what a password field displays, so they are left out
  // here and again in paintInput.
  p.Spans = ed.password ? std::string() : ed.rangeSpans(0, ed.buf.n).first;
  p.KeepSpaces = true;
  p.MaxLines = 0;
  return p;
}

std::shared_ptr<const text::Layout> shapeInput(node* n, editor& ed, const text::Params& p) {
  return shapeInput(*systemOf(n), ed, p);
}

text::Params placeholderParams(node* n, editor& ed, float width) {
  text::Params p = textParams(n, width);
  p.Text = ed.placeholder;
  p.Spans.clear();
  p.MaxLines = 0;
  p.Ellipsis.clear();
  // The hint follows the field: it wraps to the width in an area and stays on one line in a
  // single-line field, which scrolls rather than wraps.
  p.NoWrap = !ed.multiline;
  if (!ed.multiline) p.Width = 0;
  return p;
}

}  // namespace

float inputHeight(node* n, float width) {
  editor* ed = editorOf(n->st);
  if (ed == nullptr) return 0;
  if (ed->area) {
    // An empty text is laid out to get the height of one line in this style, the unit for the line
    // limits below.
    text::Params empty = textParams(n, 0);
    empty.Text.clear();
    empty.Spans.clear();
    auto L = systemOf(n)->Layout(empty);
    float h1 = L->Lines.empty() ? 0 : L->Lines[0].Height;
    // Without a maximum the area is as high as its paragraphs, three lines at least; lines added
    // by wrapping are not counted.
    if (ed->lines[1] <= 0) return h1 * static_cast<float>(std::max<int64_t>(3, ed->buf.count()));
    float wrapped = ed->area->wrappedHeight(*ed, textParams(n, width));
    // The maximum is applied last and so beats a larger minimum. With lines {2, 5} and h1 = 20, a
    // wrapped height of 130 gives 100 and one of 20 gives 40.
    return std::min(std::max(wrapped, static_cast<float>(ed->lines[0]) * h1), static_cast<float>(ed->lines[1]) * h1);
  }
  auto L = shapeInput(n, *ed, inputParams(n, *ed, 0));
  return L->Lines.empty() ? 0 : L->Lines[0].Height;
}

// Sets the content origin, the scroll offset and the layout that paintInput and caretRect read, so
// it must run before them.
void layoutInput(node* n, float width, float height) {
  editor* ed = editorOf(n->st);
  if (ed == nullptr) return;
  state* st = n->st;
  ed->contentW = width;
  ed->originX = n->border[3] + n->pad[3];
  ed->originY = n->border[0] + n->pad[0];
  if (ed->area) {
    areaBox box;
    box.params = textParams(n, width);
    box.width = width;
    box.height = height;
    box.padTop = n->pad[0];
    box.padBottom = n->pad[2];
    box.borderTop = n->border[0];
    box.borderBottom = n->border[2];
    box.scrollY = st->scrollY;
    ed->area->layout(*ed, box);
    // The area may correct the offset it was given, so the result is written back to the state and
    // to the tracker, where the node's own goes before the state's.
    st->scrollY = box.scrollY;
    if (ScrollState* t = n->track != nullptr ? n->track : st->track) {
      t->X = static_cast<float>(st->scrollX);
      t->Y = static_cast<float>(box.scrollY);
    }
    n->contentW = n->w;
    n->contentH = box.contentH;
    return;
  }
  auto L = shapeInput(n, *ed, inputParams(n, *ed, width));
  // Centers the line in a taller box: a 20 px line in 40 px moves down by 10. In a box that is too
  // low it keeps its top edge.
  if (!L->Lines.empty()) ed->originY += std::max(0.0f, (height - L->Lines[0].Height) / 2);
  float d = width - L->Width;
  if (d > 0) {
    uint8_t align = resolvedText(n).align;
    // Spare width is shared out by alignment. The text goes to the right edge for AlignEnd in
    // left-to-right and for anything but AlignEnd or center in right-to-left; otherwise it stays
    // left.
    if (align == AlignCenter)
      ed->originX += d / 2;
    else if ((align == AlignEnd) != n->rtl())
      ed->originX += d;
  }
  engine* e = n->rt();
  if (e != nullptr && e->focused == n->id) {
    auto [cx, cy, ch] = L->CaretAt(ed->caret + ed->composeCaret, ed->caretAffinity);
    (void)cy;
    (void)ch;
    // Scrolls just far enough to show the caret, keeping one unit free for its own width. With
    // width 100 and the caret at 150, an offset of 0 becomes 51 and the caret lands at 99.
    if (cx - ed->scrollX < 0) ed->scrollX = cx;
    if (cx - ed->scrollX > width - 1) ed->scrollX = cx - width + 1;
  } else {
    // An unfocused field shows the beginning of its text, which in right-to-left lies at the right
    // end.
    ed->scrollX = n->rtl() ? std::max(0.0f, L->Width - width + 1) : 0;
  }
  // Text that became shorter or a wider box can leave the old offset too large; text that fits
  // goes back to 0.
  ed->scrollX = std::clamp(ed->scrollX, 0.0f, std::max(0.0f, L->Width - width + 1));
}

// ==== Painting ====

namespace {

// Whether the caret shows in this frame; asks for the repaint of the next blink phase while
// the caret still blinks.
bool caretShown(Painter& p, engine& e) {
  // A picture taken once shows the caret whatever time its frames took.
  if (e.stillPicture) return true;
  Duration since = p.Now() - e.blinkStart;
  if (since < Duration::zero()) since = Duration::zero();
  int64_t phase = since / kBlinkPhase;
  // Asks for a repaint exactly when the phase changes: 2.25 phases after the start the caret
  // shows, and the next repaint comes 0.75 of a phase later. Once kBlinkFor has passed none is
  // requested, so an idle field stops causing frames.
  if (since < kBlinkFor) p.After(kBlinkPhase - since % kBlinkPhase);
  return phase % 2 == 0;
}

}  // namespace

void paintInput(Painter& p, node* n) {
  editor* ed = editorOf(n->st);
  engine* e = n->rt();
  if (ed == nullptr || e == nullptr || (!ed->layout && !ed->area)) return;
  float x = n->x, y = n->y;
  const std::array<float, 4>& b = n->border;
  Rect savedClip = p.clip;
  p.pushClip(x + b[3], y + b[0], n->w - b[3] - b[1], n->h - b[0] - b[2], Radii{});
  // Restores the clip on every way out, including the early return for areas.
  struct pop {
    Painter& p;
    Rect saved;
    ~pop() {
      p.popClip();
      p.clip = saved;
    }
  } popOnExit{p, savedClip};

  e->focusRead = true;
  bool focused = e->focused == n->id && e->windowFocused;
  textStyle style = resolvedText(n);
  const Theme& theme = e->c.theme;
  Color selection = (style.set & textSetSelection) != 0 ? style.selection : theme.Selection;

  if (ed->buf.n == 0 && ed->compose.empty() && !ed->placeholder.empty()) {
    // The caret of the empty field stands where the text will begin: the hint starts just
    // after it, so the caret never cuts through its first letter.
    constexpr float kCaretClearance = 2;
    auto L = systemOf(n)->Layout(placeholderParams(n, *ed, ed->contentW - kCaretClearance));
    p.textForeground(L.get(), nullptr, x + b[3] + n->pad[3] + kCaretClearance, y + ed->originY, theme.TextMuted,
                     style);
  }

  // caretShown comes last because it requests repaints; an unfocused or read-only field must not
  // keep the blink going.
  bool caretOn = focused && !ed->readOnly && caretShown(p, *e);
  if (ed->area) {
    areaPaint ap;
    ap.style = &style;
    ap.text = style.color;
    ap.selection = selection;
    ap.accent = theme.Accent;
    ap.focused = focused;
    ap.caretOn = caretOn;
    ap.spans = [ed](int64_t a, int64_t z) { return ed->rangeSpans(a, z).second; };
    ed->area->paint(*ed, p, x + ed->originX, y + ed->originY, ap);
    return;
  }

  const text::Layout* L = ed->layout.get();
  float ox = x + ed->originX - ed->scrollX, oy = y + ed->originY;
  // The spans are computed afresh rather than kept from layout, because they live in editor
  // storage that each rangeSpans call refills. Backgrounds and selection go below the glyphs, the
  // composition line and caret above.
  const spanPaint* spans = ed->password ? nullptr : ed->rangeSpans(0, ed->buf.n).second;
  p.textBackgrounds(L, spans, ox, oy, style);
  int64_t k = inputRunes(ed->compose);
  std::vector<text::Rect> rects;
  if (focused) {
    // Selection positions are in the buffer, while the layout also contains the composition. With
    // the caret at 4 and k = 2, position 6 is drawn at 8 and position 4 stays.
    auto display = [&](int64_t pos) { return pos > ed->caret ? pos + k : pos; };
    for (const text::Range& r : ed->selectedRanges()) {
      rects.clear();
      L->AppendSelectionTo(rects, display(r.Start), display(r.End), false);
      for (const text::Rect& q : rects) p.Fill(ox + q.X, oy + q.Y, q.W, q.H, 0, selection);
    }
  }
  p.textForeground(L, spans, ox, oy, style.color, style);
  if (k > 0) {
    rects.clear();
    L->AppendSelectionTo(rects, ed->caret, ed->caret + k, false);
    for (const text::Rect& q : rects) p.Fill(ox + q.X, oy + q.Y + q.H - 2, q.W, 1, 0, style.color);
  }
  if (caretOn) {
    auto [cx, cy, ch] = L->CaretAt(ed->caret + ed->composeCaret, ed->caretAffinity);
    p.fill(ox + cx, oy + cy, 0, ch, 0, Radii{}, theme.Accent, Color{});
    // Widens the caret to a whole number of pixels, at least one: a scale of 1.5 gives 2. This
    // changes the operation p.fill has just appended, so nothing may be painted between the two
    // lines.
    p.s->Ops.back().Rect.W = std::max(1.0f, std::round(p.scale));
  }
}

std::array<float, 4> caretRect(const state* st) {
  editor* ed = editorOf(st);
  if (ed == nullptr) return {st->x, st->y, 1, st->h};
  // An area that has not been laid out has no caret to ask for; it falls to the last line, which
  // gives a strip of width 1 along the element's left edge.
  if (ed->area && ed->area->version != 0) {
    areaCaret c = ed->area->caretAt(*ed, ed->caret, ed->composeCaret);
    return {c.x + ed->originX + st->x, static_cast<float>(c.y - ed->area->scroll) + ed->originY + st->y, 1, c.h};
  }
  if (ed->layout && !ed->area) {
    auto [x, y, h] = ed->layout->CaretAt(ed->caret + ed->composeCaret, ed->caretAffinity);
    return {x + ed->originX + st->x - ed->scrollX, y + ed->originY + st->y, 1, h};
  }
  return {st->x, st->y, 1, st->h};
}

// Layout and painting reach the functions of input fields through these hooks, so an engine needs
// this call before its first frame with a field.
void installTextHooks(engine& e) {
  e.lay.widgets.inputHeight = inputHeight;
  e.lay.widgets.layoutInput = layoutInput;
  e.hooks.paintInput = paintInput;
  installSelectableHooks(e);
}

}  // namespace kivo::ui
