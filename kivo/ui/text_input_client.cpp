// The input-method bridge: the stock fields' client over the editor (virtual text with the
// composition at the caret, commits, compositions, geometry) and the adapter the platform
// holds, which re-checks on every call that its element is still the live text target.
#include "kivo/ui/text_input_client.h"

#include <algorithm>

#include "base/utf8.h"
#include "kivo/internal/text/graphemes.h"
#include "kivo/ui/editor.h"
#include "kivo/ui/editor_input.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/transform.h"

namespace kivo::ui {

namespace {

int64_t runeCount(std::string_view s) { return static_cast<int64_t>(base::utf8::RuneCount(s)); }

// The first n code points of s.
std::string_view firstRunes(std::string_view s, int64_t n) {
  // Raises n to 0 before the cast, since a negative count would turn into a huge size_t and return
  // the whole string. runeSlice relies on this to give an empty result when b is less than a.
  return base::utf8::TruncateRunes(s, static_cast<size_t>(std::max<int64_t>(n, 0)));
}

// The part of s from code point a to code point b.
std::string runeSlice(std::string_view s, int64_t a, int64_t b) {
  std::string_view head = firstRunes(s, a);
  std::string_view rest = s.substr(head.size());
  return std::string(firstRunes(rest, b - a));
}

// The range with its smaller end first and negative ends raised to 0.
platform::TextRange ordered(platform::TextRange r) {
  // {5, -2} becomes {0, 5}. Nothing is capped at the top here, so offsets past the text still have
  // to be limited by the later conversions.
  int64_t lo = std::max<int64_t>(std::min(r.Start, r.End), 0), hi = std::max<int64_t>(std::max(r.Start, r.End), 0);
  return {lo, hi};
}

std::string valid(std::string s) { return base::utf8::Valid(s) ? s : base::utf8::ReplaceInvalid(s); }

}  // namespace

// ==== widgetTextInput ====

bool widgetTextInput::owned() const {
  // A client built without an engine has no state to look up and therefore counts as not owned.
  state* st = rt != nullptr ? rt->stateOf(id) : nullptr;
  return st != nullptr && st->editor.get() == ed;
}

void widgetTextInput::prepare() {
  // This runs ahead of the early return, so a document-backed editor is synced even when nothing
  // is queued or a flush is already under way.
  if (ed->document) ed->syncBuffer();
  if (processing || ed->queue.empty() || !owned()) return;
  processing = true;
  // Lowers the flag on every way out of the function. It goes out of scope after publish(), so a
  // nested prepare() cannot start a second flush during either call.
  struct clear {
    bool& flag;
    ~clear() { flag = false; }
  } guard{processing};
  processField(*rt, rt->stateOf(id), *ed);
  publish();
}

void widgetTextInput::publish() {
  if (ed->document) {
    ed->publishBuffer();
  } else if (ed->value != nullptr && ed->String() != *ed->value) {
    // Keeps the bound string's value from before the first unpublished change. Later changes find
    // nativeDirty set and leave that value alone.
    if (!ed->nativeDirty) ed->nativeValue = *ed->value;
    ed->nativeDirty = true;
  }
  if (rt != nullptr) rt->blinkStart = rt->now();
}

// The virtual text has three stretches: buffer up to the caret, composition, then the rest of the
// buffer. With "ab", the caret at 1 and "😺" composed, U is 1 and u is 2. Offset 4 lies past the
// composition, so the buffer is asked for offset 2, and the composition's one code point is added
// to give 3.
int64_t widgetTextInput::virtualRune(int64_t o) {
  const buffer& b = ed->buf;
  int64_t P = ed->caret;
  int64_t U = b.utf16At(P);
  int64_t u = countUnits(ed->compose);
  if (ed->compose.empty() || o <= U) return b.runeAtUTF16(o);
  if (o > U + u) return b.runeAtUTF16(o - u) + runeCount(ed->compose);
  size_t bytes = platform::UTF16ByteOffset(ed->compose, o - U);
  return P + runeCount(std::string_view(ed->compose).substr(0, bytes));
}

// Mirrors virtualRune with the same three stretches: in its example, position 3 gives utf16At(2) +
// 2 = 4. The round trip is not exact for an offset inside a surrogate pair, which comes back at
// the pair's start.
int64_t widgetTextInput::virtualUnits(int64_t p) {
  const buffer& b = ed->buf;
  int64_t P = ed->caret;
  int64_t k = runeCount(ed->compose);
  if (ed->compose.empty() || p <= P) return b.utf16At(p);
  if (p > P + k) return b.utf16At(p - k) + countUnits(ed->compose);
  return b.utf16At(P) + countUnits(firstRunes(ed->compose, p - P));
}

std::pair<platform::TextRange, bool> widgetTextInput::MarkedRange() {
  prepare();
  if (ed->compose.empty()) return {{0, 0}, false};
  int64_t u = countUnits(ed->compose);
  // For a password field the virtual text is the composition alone, so its offsets start at 0 and
  // not at the caret.
  if (ed->password) return {{0, u}, true};
  int64_t U = ed->buf.utf16At(ed->caret);
  return {{U, U + u}, true};
}

std::pair<platform::TextRange, bool> widgetTextInput::Selection() {
  prepare();
  if (!ed->compose.empty()) {
    // composeSelected counts from the start of the composition and must be shifted to the caret.
    // With "ab" before the caret and {2, 2} selected in "日本", the answer is {4, 4}.
    int64_t U = ed->password ? 0 : ed->buf.utf16At(ed->caret);
    return {{ed->composeSelected.Start + U, ed->composeSelected.End + U}, false};
  }
  if (ed->password) return {{0, 0}, false};
  auto [lo, hi] = ed->selection();
  std::vector<text::Range> ranges = ed->selectedRanges();
  if (ranges.size() > 1) {
    // A selection that bidirectional text splits: the piece that holds the caret.
    lo = hi = ed->caret;
    for (const text::Range& r : ranges) {
      // Both ends count as holding the caret, and the first match wins. If no piece matches, the
      // selection collapses to the caret.
      if (r.Start <= ed->caret && ed->caret <= r.End) {
        lo = r.Start;
        hi = r.End;
        break;
      }
    }
  }
  return {{ed->buf.utf16At(lo), ed->buf.utf16At(hi)}, lo == ed->caret && lo != hi};
}

std::pair<std::string, platform::TextRange> widgetTextInput::TextForRange(platform::TextRange r) {
  prepare();
  platform::TextRange o = ordered(r);
  const std::string& comp = ed->compose;
  if (ed->password) {
    // The byte offsets stop at the composition's end, and the reported range is counted back from
    // them. Asking for {0, 9} of "ab" thus reports {0, 2}.
    size_t b0 = platform::UTF16ByteOffset(comp, o.Start), b1 = platform::UTF16ByteOffset(comp, o.End);
    std::string_view c(comp);
    return {valid(std::string(c.substr(b0, b1 - b0))), {countUnits(c.substr(0, b0)), countUnits(c.substr(0, b1))}};
  }
  int64_t b = virtualRune(o.Start), e = virtualRune(o.End);
  // Converting back shows what is really covered: {1, 3} in "😀x" starts inside the pair, maps to
  // positions 0 and 2, and is reported as {0, 3}.
  platform::TextRange actual{virtualUnits(b), virtualUnits(e)};
  const buffer& buf = ed->buf;
  if (comp.empty()) return {valid(buf.slice(b, std::max(b, e))), actual};
  int64_t P = ed->caret, k = runeCount(comp);
  std::string out;
  // Joins up to three pieces: buffer before the caret, composition, buffer after it. With "abcd",
  // the caret at 2, "XY" composed and positions 1 to 5 asked for, they are "b", "XY" and "c".
  // Positions past the composition drop k to become buffer positions.
  if (b < P) out += buf.slice(b, std::min(P, e));
  if (b < P + k && P < e) out += runeSlice(comp, std::max<int64_t>(b - P, 0), std::min(e - P, k));
  if (P + k < e) out += buf.slice(std::max(b - k, P), e - k);
  return {valid(std::move(out)), actual};
}

void widgetTextInput::ReplaceText(const platform::TextRange* replace, std::string_view text) {
  prepare();
  if (ed->readOnly) return;
  // A password field ignores the given range, because its offsets do not count the hidden text.
  if (replace == nullptr || ed->password) {
    if (ed->compositionActive || !ed->compose.empty()) {
      // The selection went when the composition began, inside the step opened then.
      ed->compose.clear();
      ed->replace(ed->caret, ed->caret, text);
    } else {
      ed->insert(text);
    }
  } else {
    platform::TextRange o = ordered(*replace);
    // These are positions in the virtual text. They still fit once commitCompose has run, because
    // the composition enters the buffer at the place where it was shown.
    int64_t a = virtualRune(o.Start), b = virtualRune(o.End);
    bool active = ed->compositionActive;
    ed->commitCompose();
    // An active composition already opened an undo step in SetMarkedText, so a second one here
    // would split the edit in two.
    if (!active) ed->record(false);
    ed->replace(std::min(a, b), std::max(a, b), text);
  }
  ed->compose.clear();
  ed->compositionActive = false;
  ed->composeCaret = 0;
  ed->composeSelected = {};
  ed->hasDesired = false;
  if (ed->area) ed->area->reveal = true;
  publish();
}

void widgetTextInput::SetMarkedText(const platform::TextRange* replace, std::string_view text,
                                    platform::TextRange selected) {
  prepare();
  if (ed->readOnly) return;
  // Only the start of a composition or an explicit range touches the buffer. A plain update skips
  // this block and just swaps the composition text, so the selection is deleted once.
  if (ed->compose.empty() || replace != nullptr) {
    auto [a, b] = ed->selection();
    if (replace != nullptr && !ed->password) {
      platform::TextRange o = ordered(*replace);
      a = virtualRune(o.Start);
      b = virtualRune(o.End);
      if (a > b) std::swap(a, b);
    }
    std::vector<text::Range> ranges = ed->selectedRanges();
    // The flag alone is not enough: UnmarkText leaves it set with an empty composition, and the
    // next composition then needs an undo step of its own.
    bool active = ed->compositionActive && !ed->compose.empty();
    ed->commitCompose();
    if (!active) ed->record(false);
    ed->compositionActive = true;
    if (replace != nullptr || ranges.size() < 2) {
      ed->replace(a, b, "");
    } else {
      // Deletes from the last piece to the first so that the remaining offsets stay valid. With
      // {0, 2} and {5, 7}, deleting the first piece first would move the second to {3, 5}.
      for (size_t i = ranges.size(); i-- > 0;) ed->replace(ranges[i].Start, ranges[i].End, "");
    }
  }
  int64_t n = countUnits(text);
  // Limits an offset to the text and rounds it down to a code-point boundary. In "😺😺", the range
  // {1, 3} becomes {0, 2}.
  auto down = [&](int64_t v) {
    v = std::clamp<int64_t>(v, 0, n);
    return countUnits(text.substr(0, platform::UTF16ByteOffset(text, v)));
  };
  int64_t s0 = down(std::min(selected.Start, selected.End)), s1 = down(std::max(selected.Start, selected.End));
  // Stored only now, because virtualRune and commitCompose above still need the previous
  // composition.
  ed->compose = std::string(text);
  ed->composeSelected = {s0, s1};
  // The caret sits at the selection's end and is counted in code points, while composeSelected
  // stays in UTF-16 units.
  ed->composeCaret = runeCount(text.substr(0, platform::UTF16ByteOffset(text, s1)));
  if (ed->area) ed->area->reveal = true;
  publish();
}

void widgetTextInput::UnmarkText() {
  prepare();
  // commitCompose may change the flag, so it is saved and put back. The input session then goes
  // on, and a following ReplaceText without a range inserts at the caret within the same undo
  // step.
  bool active = ed->compositionActive;
  ed->commitCompose();
  ed->compositionActive = active;
  publish();
}

std::shared_ptr<const text::Layout> widgetTextInput::layout() {
  if (!ed->layout) return nullptr;
  text::System* sys = rt != nullptr && rt->text != nullptr ? rt->text : &text::System::Shared();
  // The shaped layout is stale once the text, composition, password mode or text system generation
  // differs. The other parameters are copied from the old layout, so nothing can be shaped before
  // a first one exists.
  if (ed->layoutVersion != ed->buf.version || ed->layoutCompose != ed->compose ||
      ed->layoutPassword != ed->password || ed->layoutGeneration != sys->Generation()) {
    text::Params p = ed->layout->Params;
    p.Text = ed->displayText();
    p.Spans = ed->password ? std::string() : ed->rangeSpans(0, ed->buf.n).first;
    shapeInput(*sys, *ed, p);
  }
  return ed->layout;
}

TextBounds widgetTextInput::BoundsForRange(platform::TextRange r) {
  prepare();
  if (!owned()) return {};
  state* st = rt->stateOf(id);
  platform::TextRange o = ordered(r);
  int64_t P = ed->caret, k = runeCount(ed->compose), u = countUnits(ed->compose);
  // A password field answers with the box at its caret, whatever range was asked for.
  int64_t b = ed->password ? P + ed->composeCaret : virtualRune(o.Start);
  std::shared_ptr<const text::Layout> L;
  int64_t e = b;
  double top = 0;
  if (ed->area) {
    // The composition belongs to the caret's paragraph but is missing from the buffer's paragraph
    // offsets. Take "ab\ncd", the caret at 1, "XY" composed and b = 6: the lookup uses 4, which is
    // in the second paragraph, starting at 3. Then e is 6 - 3, less the 2 composed code points,
    // which gives 1, the "d".
    int64_t p = ed->buf.para(b <= P ? b : std::max(P, b - k));
    L = ed->area->paraLayout(*ed, p);
    e = b - ed->buf.start(p);
    if (!ed->compose.empty() && ed->buf.para(P) < p) e -= k;
    top = ed->area->top(p) - ed->area->scroll;
  } else {
    L = layout();
  }
  if (!L) return {};
  int64_t n = static_cast<int64_t>(L->Runes.size());
  int64_t at = std::clamp<int64_t>(e, 0, n);
  // Only the caret's own position uses the stored affinity, which decides the side where text
  // direction or a line break gives two places.
  text::Affinity aff = b == P + ed->composeCaret ? ed->caretAffinity : text::Downstream;
  auto [cx, cy, ch] = L->CaretAt(at, aff);
  TextBounds out;
  out.X = cx + ed->originX - ed->scrollX;
  out.Y = ed->originY + static_cast<float>(top) + cy;
  out.W = 1;
  out.H = ch;
  out.Range = {virtualUnits(b), virtualUnits(b)};
  if (o.Start < o.End && at < n) {
    // A range answers with the box of its first grapheme cluster.
    text::Boundaries g;
    g.Reset(L->Runes);
    int64_t next = g.NextGrapheme(at);
    int64_t end = std::min(at + virtualRune(o.End) - b, next);
    std::vector<text::Rect> rects = L->Selection(at, end);
    if (!rects.empty()) {
      out.X = ed->originX + rects[0].X - ed->scrollX;
      out.Y = static_cast<float>(top) + ed->originY + rects[0].Y;
      out.W = rects[0].W;
      out.H = rects[0].H;
      out.Range.End = virtualUnits(b + end - at);
    }
  }
  // Partial overlap with the element is enough; a box that merely touches an edge does not count.
  out.Visible = out.Y + out.H > 0 && out.Y < st->h && out.X + out.W > 0 && out.X < st->w;
  if (ed->password) out.Range = {std::min(u, o.Start), std::min(u, o.End)};
  return out;
}

int64_t widgetTextInput::IndexForPoint(float x, float y) {
  prepare();
  return ed->buf.utf16At(ed->hitPosition(x, y).Index);
}

// ==== textInputAdapter ====

engine* textInputAdapter::rt() const { return owner_ != nullptr ? owner_->rt : nullptr; }

ui::TextInputClient* textInputAdapter::client() {
  engine* e = rt();
  if (e == nullptr || e->textInputClosed) return nullptr;
  // Set before the focus tests, so a call that is then refused is recorded as well.
  e->focusRead = true;
  if (!e->windowFocused || e->focused != id) return nullptr;
  state* st = e->stateOf(id);
  // An adapter that the host still holds after the element received another one fails the identity
  // test. The returned pointer is borrowed from the state, so callers fetch it anew on each call.
  if (st == nullptr || st->textAdapter.get() != this || !st->textClient || (st->flags & flagDisabled) != 0) return nullptr;
  return st->textClient.get();
}

platform::MeasuredRange textInputAdapter::BoundsForRange(platform::TextRange range) {
  ui::TextInputClient* c = client();
  if (c == nullptr) return {};
  TextBounds b = c->BoundsForRange(range);
  // Looked up again because the client call can process queued edits first.
  state* st = rt()->stateOf(id);
  if (st == nullptr) return {};
  Rect r = transformRect(st->world, Rect{b.X + st->x, b.Y + st->y, b.W, b.H});
  platform::MeasuredRange out;
  out.Bounds = platform::RectF{r.X, r.Y, r.W, r.H};
  out.Range = b.Range;
  out.OK = b.Visible;
  return out;
}

std::optional<platform::TextRange> textInputAdapter::MarkedRange() {
  ui::TextInputClient* c = client();
  if (c == nullptr) return std::nullopt;
  auto [r, ok] = c->MarkedRange();
  if (!ok) return std::nullopt;
  return ordered(r);
}

void textInputAdapter::ReplaceText(const platform::TextRange* range, std::string_view text) {
  ui::TextInputClient* c = client();
  if (c == nullptr) return;
  // The range is passed on unordered, so a client must accept reversed ends.
  c->ReplaceText(range, text);
  changed();
}

platform::TextSelection textInputAdapter::Selection() {
  ui::TextInputClient* c = client();
  if (c == nullptr) return {};
  auto [r, atStart] = c->Selection();
  return platform::TextSelection{ordered(r), atStart};
}

void textInputAdapter::SetMarkedText(const platform::TextRange* range, std::string_view text,
                                     platform::TextRange selection) {
  ui::TextInputClient* c = client();
  if (c == nullptr) return;
  c->SetMarkedText(range, text, selection);
  changed();
}

std::pair<std::string, platform::TextRange> textInputAdapter::TextForRange(platform::TextRange range) {
  ui::TextInputClient* c = client();
  if (c == nullptr) return {};
  return c->TextForRange(ordered(range));
}

void textInputAdapter::UnmarkText() {
  ui::TextInputClient* c = client();
  if (c == nullptr) return;
  c->UnmarkText();
  changed();
}

void textInputAdapter::changed() {
  engine* e = rt();
  if (e == nullptr) return;
  // Within a frame no further one is requested, but the text-input state is refreshed either way.
  if (!e->inFrame) e->requestFrame();
  e->updateTextInput();
}

void textInputAdapter::release() {
  engine* e = rt();
  state* st = e != nullptr ? e->stateOf(id) : nullptr;
  // Does not go through client(), which returns null once focus has left the element; the open
  // composition would then never be committed.
  if (st == nullptr || st->textAdapter.get() != this || !st->textClient) return;
  std::shared_ptr<ui::TextInputClient> c = st->textClient;
  if (c->MarkedRange().second) c->UnmarkText();
}

// ==== The engine's side ====

void engine::commitTextClient(node* n) {
  state* st = n->st;
  if (n->textClient != st->textClient) {
    // Must come before the assignment, because release() commits through the client still stored
    // in the state.
    releaseAdapter(st);
    st->textClient = n->textClient;
  }
  if (st->textClient && !st->textAdapter) st->textAdapter = std::make_shared<textInputAdapter>(owner, n->id);
}

void engine::releaseAdapter(state* st) {
  if (st == nullptr || !st->textAdapter) return;
  // The local copy keeps the adapter alive, and the state lets go of it only afterwards, since
  // release() does nothing unless it is still the state's adapter.
  std::shared_ptr<textInputAdapter> a = st->textAdapter;
  a->release();
  st->textAdapter.reset();
}

void engine::releaseClient(const std::shared_ptr<void>& client) {
  // The void pointer was made from a platform::TextInputClient pointer in clientTextInput, so it
  // must be cast back to that type before the dynamic_cast.
  auto* pc = static_cast<platform::TextInputClient*>(client.get());
  if (auto* a = dynamic_cast<textInputAdapter*>(pc)) a->release();
}

bool engine::clientTextInput(state* f, textInputState& out) {
  if (!f->textClient || !f->textAdapter) return false;
  focusRead = true;
  if (!windowFocused || (f->flags & flagDisabled) != 0) return false;
  if (editor* ed = editorOf(f); ed != nullptr && ed->readOnly) return false;
  out.Active = true;
  out.Client = std::static_pointer_cast<void>(std::static_pointer_cast<platform::TextInputClient>(f->textAdapter));
  out.NoInputMethod = f->noIME;
  platform::TextSelection sel = f->textAdapter->Selection();
  // Measures the end where the caret is: the start of a reversed selection, otherwise its end.
  int64_t end = sel.Reversed ? sel.Range.Start : sel.Range.End;
  platform::MeasuredRange m = f->textAdapter->BoundsForRange(platform::TextRange{end, end});
  if (m.OK) {
    out.Caret = {m.Bounds.X, m.Bounds.Y, m.Bounds.W, m.Bounds.H};
  } else {
    // When the caret cannot be measured or is out of view, the left edge of the element stands in,
    // one unit wide and at full height.
    Rect r = transformRect(f->world, Rect{f->x, f->y, f->w, f->h});
    out.Caret = {r.X, r.Y, 1, r.H};
  }
  return true;
}

}  // namespace kivo::ui
