// === rich text: span keys, the per-element span cache, the measuring ring and the per-run
// painting of span colours, backgrounds and decorations.
#include "kivo/ui/richtext.h"

#include "base/utf8.h"
#include "kivo/internal/text/spans.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

// Run ends count code points, while textEnds_ and keyEnds_ count bytes: a two-byte character adds
// 1 to the first and 2 to textEnds_.
int64_t runeCount(std::string_view s) { return static_cast<int64_t>(base::utf8::RuneCount(s)); }

bool paintsAnything(const Span& s) {
  // A radius, or a decoration's colour or thickness, draws nothing without a background or a line,
  // so none of them counts here.
  return s.Color.A != 0 || s.Underline || s.WavyUnderline || s.Strikethrough || s.Background.A != 0;
}

std::string joined(const std::vector<Span>& spans) {
  std::string out;
  for (const auto& s : spans) out += s.Text;
  return out;
}

}  // namespace

bool sameLook(const Span& a, const Span& b) {
  // The fields are listed by hand, so a field added to Span must be added here too, unlike in its
  // defaulted operator==.
  return a.Font == b.Font && a.Size == b.Size && a.Weight == b.Weight && a.Italic == b.Italic && a.Color == b.Color &&
         a.Underline == b.Underline && a.WavyUnderline == b.WavyUnderline && a.Strikethrough == b.Strikethrough &&
         a.DecorationColor == b.DecorationColor && a.DecorationThickness == b.DecorationThickness &&
         a.Background == b.Background && a.Radius == b.Radius && a.LetterSpacing == b.LetterSpacing &&
         a.Features == b.Features && a.Lang == b.Lang && a.ObjectWidth == b.ObjectWidth && a.ObjectHeight == b.ObjectHeight;
}

// Colours and decorations are left out, so changing them leaves the key as it was. A field copied
// here must also be compared in sameRun, or spanCache::update would keep runs that no longer
// match.
text::Span spanStyle(const Span& s, int64_t end) {
  text::Span t;
  t.End = end;
  t.Family = s.Font;
  t.Size = s.Size;
  t.Weight = s.Weight;
  t.Italic = s.Italic;
  t.LetterSpacing = s.LetterSpacing;
  t.Features = s.Features;
  t.Lang = s.Lang;
  t.ObjectWidth = s.ObjectWidth;
  t.ObjectHeight = s.ObjectHeight;
  return t;
}

std::string encodeSpans(const std::vector<Span>& spans) {
  std::vector<text::Span> runs;
  runs.reserve(spans.size());
  int64_t end = 0;
  for (const auto& s : spans) {
    // Ends run on from span to span: "ab" and "cde" end at 2 and 5.
    end += runeCount(s.Text);
    runs.push_back(spanStyle(s, end));
  }
  return text::EncodeSpans(runs);
}

std::string& SpanList::own(std::shared_ptr<std::string>& s, size_t n) {
  // Copying happens only while someone else holds the string, and that holder keeps the old bytes.
  // An unshared string comes back whole, not cut to n, so callers that shorten it still resize.
  if (s.use_count() > 1) {
    auto copy = std::make_shared<std::string>();
    // Room to grow: a list that streams copies again at its next change, not at every push.
    copy->reserve(s->size() + s->size() / 2 + 64);
    copy->assign(*s, 0, std::min(n, s->size()));
    s = std::move(copy);
  }
  return *s;
}

void SpanList::settleKey() const {
  if (!keyDue_) return;
  keyDue_ = false;
  // The last record starts where the one before it ends, or at 0 for a single run. With keyEnds_
  // {40, 75} the key is cut to 40 bytes and only the last run is encoded again.
  const size_t keyAt = runs_.size() > 1 ? keyEnds_[keyEnds_.size() - 2] : 0;
  std::string& key = own(key_, keyAt);
  key.resize(keyAt);
  text::EncodeSpan(key, runs_.back());
  keyEnds_.back() = key.size();
}

void SpanList::push(Span s) {
  // A record that is due must be written before another follows it: settleKey rewrites only the
  // last one, so a stale record could not be reached once it was next to last.
  settleKey();
  const int64_t end = (runs_.empty() ? 0 : runs_.back().End) + runeCount(s.Text);
  runs_.push_back(spanStyle(s, end));
  std::string& key = own(key_, key_->size());
  text::EncodeSpan(key, runs_.back());
  keyEnds_.push_back(key.size());
  std::string& text = own(text_, text_->size());
  text += s.Text;
  textEnds_.push_back(text.size());
  // These are counts and not flags, so that cut can take a span's share off again without reading
  // the spans that stay.
  paints_ += paintsAnything(s);
  decorates_ += s.Underline || s.WavyUnderline || s.Strikethrough;
  backs_ += s.Background.A != 0;
  spans_.push_back(std::move(s));
}

void SpanList::cut(size_t n) {
  if (n >= spans_.size()) return;
  keyDue_ = false;  // only the last record could be due, and it goes
  for (size_t i = n; i < spans_.size(); i++) {
    const Span& s = spans_[i];
    paints_ -= paintsAnything(s);
    decorates_ -= s.Underline || s.WavyUnderline || s.Strikethrough;
    backs_ -= s.Background.A != 0;
  }
  spans_.resize(n);
  runs_.resize(n);
  keyEnds_.resize(n);
  textEnds_.resize(n);
  const size_t keyAt = n > 0 ? keyEnds_.back() : 0, textAt = n > 0 ? textEnds_.back() : 0;
  // When the key is shared, only the kept bytes are copied; when it is not, the resize does the
  // cutting. The text below goes the same way.
  own(key_, keyAt).resize(keyAt);
  own(text_, textAt).resize(textAt);
}

void SpanList::cut(size_t n, size_t bytes, int64_t runes) {
  cut(n);
  // Nothing is left to shorten when no span remains, n was past the end, or the last kept span
  // already ends at or before bytes.
  if (n == 0 || n > spans_.size() || bytes >= textEnds_.back()) return;
  Span& s = spans_.back();
  // With "hello " and "world" ending at 6 and 11, cut(2, 8, 8) takes 11 - 8 = 3 bytes off and
  // leaves "wo". The position must not lie before the start of the last span, or the subtraction
  // would wrap.
  s.Text.resize(s.Text.size() - (textEnds_.back() - bytes));
  // The count is stored as given and not checked, so runes must be the code points held in exactly
  // the first bytes of the text.
  runs_.back().End = runes;
  keyDue_ = true;
  own(text_, bytes).resize(bytes);
  textEnds_.back() = bytes;
}

void SpanList::grow(std::string_view more) {
  if (more.empty()) return;
  Span& s = spans_.back();
  // A code point cut at the old end may be completed by the bytes added: the count of the last
  // span is made again from its last lead byte.
  size_t from = s.Text.size();
  // A UTF-8 code point has at most four bytes, so the search for a lead byte stops there. An ASCII
  // byte ends it at once, since nothing before it can be continued by the new bytes.
  for (size_t k = 1; k <= 4 && k <= s.Text.size(); ++k) {
    const auto c = static_cast<unsigned char>(s.Text[s.Text.size() - k]);
    if (c < 0x80) break;
    if (c >= 0xC0) {
      from = s.Text.size() - k;
      break;
    }
  }
  const int64_t before = runeCount(std::string_view(s.Text).substr(from));
  s.Text.append(more);
  // Only the tail is counted, before and after the append, and the difference is added. A
  // character that arrives split between two calls is therefore not counted twice, and the cost
  // does not depend on the length of the span.
  runs_.back().End += runeCount(std::string_view(s.Text).substr(from)) - before;
  keyDue_ = true;
  std::string& text = own(text_, text_->size());
  text.append(more);
  textEnds_.back() = text.size();
}

const std::string& spanCache::join(const std::vector<Span>& spans) {
  size_t at = 0;
  bool same = true;
  for (const auto& s : spans) {
    // A match proves that the span's text lies inside the cached one, so at never passes its end
    // and compare stays within range.
    if (text.compare(at, s.Text.size(), s.Text) != 0 || at + s.Text.size() > text.size()) {
      same = false;
      break;
    }
    at += s.Text.size();
  }
  // The length check catches a cached text that goes on after the last span: "abcd" matches "ab"
  // and "c", but at stops at 3.
  if (!same || at != text.size()) text = joined(spans);
  return text;
}

namespace {

// Whether spanStyle(s, end) would give t, without building it.
bool sameRun(const Span& s, int64_t end, const text::Span& t) {
  // The end and the other numbers come first, so a changed length is found without comparing
  // strings.
  return t.End == end && t.Size == s.Size && t.Weight == s.Weight && t.Italic == s.Italic &&
         t.LetterSpacing == s.LetterSpacing && t.ObjectWidth == s.ObjectWidth && t.ObjectHeight == s.ObjectHeight &&
         t.Family == s.Font && t.Features == s.Features && t.Lang == s.Lang;
}

}  // namespace

void spanCache::update(const std::vector<Span>& spans) {
  paints = false;
  // The runs and their records stand up to the first span that reads otherwise: a text that
  // grows at its end (a streamed code block) builds and packs only its last spans again.
  size_t keep = keyEnds.size() == styles.size() ? std::min(spans.size(), styles.size()) : 0;
  int64_t end = 0, keptEnd = 0;
  // The loop goes on after a mismatch because paints needs the remaining spans; lowering keep to i
  // stops further comparisons. If ends 3, 7, 9 become 3, 7, 12, keep drops to 2 and keptEnd stays
  // 7, so only the third run is built again.
  for (size_t i = 0; i < spans.size(); i++) {
    end += runeCount(spans[i].Text);
    paints = paints || paintsAnything(spans[i]);
    if (i < keep) {
      if (sameRun(spans[i], end, styles[i]))
        keptEnd = end;
      else
        keep = i;
    }
  }
  // A change of colour alone leaves here with the runs and key untouched, but with paints already
  // worked out anew.
  if (keep == spans.size() && keep == styles.size() && !key.empty()) return;
  styles.resize(keep);
  keyEnds.resize(keep);
  key.resize(keep > 0 ? keyEnds.back() : 0);
  end = keptEnd;
  for (size_t i = keep; i < spans.size(); i++) {
    end += runeCount(spans[i].Text);
    styles.push_back(spanStyle(spans[i], end));
    text::EncodeSpan(key, styles.back());
    keyEnds.push_back(key.size());
  }
}

int spanPaint::at(int64_t cluster) const {
  size_t lo = 0, hi = styles->size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    // Finds the first run ending after the cluster. With ends 2 and 5, cluster 2 belongs to span 1
    // and cluster 5 gives -1. An empty span ends where the one before it does and is never chosen.
    if ((*styles)[mid].End > cluster)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo < styles->size() ? static_cast<int>(lo) : -1;
}

int spanPaint::cursor::at(int64_t cluster) {
  if (cluster >= lo && cluster < hi) return i;
  i = p.at(cluster);
  // Ends never fall along the list: span i holds from the end of the one before to its own.
  const std::vector<text::Span>& st = *p.styles;
  // The answer -1 is remembered as a range too, from the last end upwards, so later clusters
  // beyond the spans need no search either.
  if (i < 0) {
    lo = st.empty() ? INT64_MIN : st.back().End;
    hi = INT64_MAX;
  } else {
    lo = i > 0 ? st[static_cast<size_t>(i) - 1].End : INT64_MIN;
    hi = st[static_cast<size_t>(i)].End;
  }
  return i;
}

Color spanPaint::color(int i, const Color& base) const {
  // The bounds check also covers -1, so glyphs beyond the last span get the base colour.
  if (i >= 0 && static_cast<size_t>(i) < spans->size() && (*spans)[static_cast<size_t>(i)].Color.A != 0)
    return (*spans)[static_cast<size_t>(i)].Color;
  return base;
}

bool spanPaint::decorates() const {
  if (list != nullptr) return list->decorates();
  for (const Span& s : *spans)
    if (s.Underline || s.WavyUnderline || s.Strikethrough) return true;
  return false;
}

bool spanPaint::backs() const {
  if (list != nullptr) return list->backs();
  for (const Span& s : *spans)
    if (s.Background.A != 0) return true;
  return false;
}

void spanPaint::runs(const text::Line& line, const std::function<void(int, size_t, size_t, float, float)>& fn) const {
  const auto& g = line.Glyphs;
  // Whether a cluster lies in the span found last (the clusters of [from, to)), before
  // searching: the glyphs of a run mostly share one.
  auto in = [this](int span, int64_t cluster) {
    const int64_t from = span > 0 ? (*styles)[static_cast<size_t>(span - 1)].End
                         : span < 0 && !styles->empty() ? styles->back().End
                                                        : 0;
    if (cluster < from) return false;
    return span < 0 || cluster < (*styles)[static_cast<size_t>(span)].End;
  };
  size_t i = 0;
  while (i < g.size()) {
    int span = at(g[i].Cluster);
    size_t j = i;
    // The starting values give way to the edges of the first glyph. Glyph i always belongs to its
    // own span, so each run has at least one glyph and the outer loop moves on.
    float left = 3.4028235e38f, right = -3.4028235e38f;
    while (j < g.size() && (in(span, g[j].Cluster) ? span : at(g[j].Cluster)) == span) {
      left = std::min(left, g[j].X);
      right = std::max(right, g[j].X + g[j].Advance);
      j++;
    }
    // Runs follow the order of the glyphs, so a span whose glyphs are not adjacent in the line is
    // reported once for each stretch.
    fn(span, i, j, left, right);
    i = j;
  }
}

const std::vector<Span>& nodeSpans(const node* n) { return n->spanList && !n->merged ? n->spanList->spans() : n->spans; }

text::SharedString textSpans(node* n) {
  // A shared list keeps its key up to date itself.
  if (n->spanList && !n->merged) return n->spanList->sharedKey();
  if (n->spans.empty()) return {};
  // The flag vouches for the key, so code that changes the node's own spans must clear it.
  if (n->spansKeySet) return n->spansKey;
  if (n->st == nullptr) {
    n->spansKey = encodeSpans(n->spans);
  } else {
    if (!n->st->spans) n->st->spans = std::make_unique<spanCache>();
    n->st->spans->update(n->spans);
    n->spansKey = n->st->spans->key;
  }
  n->spansKeySet = true;
  return n->spansKey;
}

text::SharedString sharedText(const node* n) {
  // Flattened with inline children, the node holds the joined text of them all.
  if (n->spanList && !n->paragraph) return n->spanList->sharedText();
  return n->text;
}

bool paintSpans(node* n, spanPaint& out) {
  if (n->spanList && !n->merged) {
    if (n->st == nullptr || !n->spanList->paints()) return false;
    out.spans = &n->spanList->spans();
    out.styles = &n->spanList->runs();
    out.list = n->spanList.get();
    return true;
  }
  if (n->spans.empty() || n->st == nullptr) return false;
  if (!n->st->spans) n->st->spans = std::make_unique<spanCache>();
  // The paints flag and the styles read below are filled by spanCache::update, which textSpans
  // calls while the key is not set.
  if (!n->spansKeySet) textSpans(n);
  if (!n->st->spans->paints) return false;
  out.spans = &n->spans;
  out.styles = &n->st->spans->styles;
  return true;
}

namespace {

// The measuring request of a span list, from the engine's ring of recent requests.
const text::Params& richParams(engine* e, const std::vector<Span>& spans, float maxWidth) {
  text::Style base;
  base.Family = e->c.theme.Font;
  base.Size = e->c.theme.FontSize;
  base.Lang = e->lang;
  for (auto& m : e->measured)
    if (m.p.Width == maxWidth && m.p.Style == base && m.spans == spans) return m.p;
  auto& slot = e->measured[static_cast<size_t>(e->nextMeasured)];
  // The oldest slot is overwritten next. The reference returned points into the ring, so it must
  // be used before eight further misses come round to its slot.
  e->nextMeasured = (e->nextMeasured + 1) % 8;
  slot.spans = spans;
  slot.p = text::Params{};
  slot.p.Text = joined(spans);
  slot.p.Width = maxWidth;
  slot.p.Style = base;
  slot.p.Spans = encodeSpans(spans);
  return slot.p;
}

}  // namespace

std::pair<float, float> Painter::MeasureText(const std::vector<Span>& spans, float maxWidth) {
  if (rt == nullptr || rt->text == nullptr) return {0, 0};
  auto l = rt->text->Layout(richParams(rt, spans, maxWidth));
  return {l->Width, l->Height};
}

std::pair<float, float> Painter::RichText(const std::vector<Span>& spans, float x, float y, float maxWidth) {
  if (rt == nullptr || rt->text == nullptr) return {0, 0};
  // This is the same request MeasureText makes, so measuring and then drawing with equal arguments
  // finds the slot already filled.
  auto l = rt->text->Layout(richParams(rt, spans, maxWidth));
  spanCache cache;
  cache.update(spans);
  // The view points into the local cache and the caller's spans, so it is valid only during this
  // call. It has no list, so decorates and backs scan the spans.
  spanPaint sp{&spans, &cache.styles};
  textStyle st;
  st.size = rt->c.theme.FontSize;
  st.color = rt->c.theme.Text;
  textLayout(l.get(), cache.paints ? &sp : nullptr, x, y, rt->c.theme.Text, st);
  return {l->Width, l->Height};
}

}  // namespace kivo::ui
