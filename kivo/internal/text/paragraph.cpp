// Paragraph and line layout: the text split at line feeds, each paragraph shaped and broken
// by the engine, lines trimmed, measured and stacked, the last visible line cut with an
// ellipsis under MaxLines, and every line aligned. Runs under the system lock.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

#include <unicode/uscript.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/internal/text/graphemes.h"
#include "kivo/internal/text/spans.h"
#include "kivo/internal/text/system_internal.h"

namespace kivo::text {

std::vector<Span> spansIn(const std::vector<Span>& spans, int64_t start, int64_t n) {
  std::vector<Span> out;
  int64_t prev = 0;
  for (const Span& s : spans) {
    int64_t from = prev, to = std::max(s.End, prev);
    prev = to;
    if (to <= start) continue;
    if (from >= start + n) break;
    Span c = s;
    c.End = std::min(to, start + n) - start;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Span> joinedSpans(std::vector<Span> spans) {
  size_t out = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (out > 0) {
      Span& last = spans[out - 1];
      const int64_t end = spans[i].End;
      spans[i].End = last.End;
      const bool alike = spans[i] == last;
      spans[i].End = end;
      if (alike) {
        last.End = std::max(last.End, end);
        continue;
      }
    }
    if (out != i) spans[out] = std::move(spans[i]);
    ++out;
  }
  spans.resize(out);
  return spans;
}

const Span* objectAt(const std::vector<Span>& spans, int64_t index) {
  auto it = std::upper_bound(spans.begin(), spans.end(), index,
                             [](int64_t i, const Span& s) { return i < s.End; });
  if (it == spans.end() || !(it->ObjectWidth > 0)) return nullptr;
  return &*it;
}

namespace {

// What a rune decides of its paragraph's direction: 1 right to left, 0 left to right, -1
// nothing.
int direction(char32_t r) {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode sc = uscript_getScript(static_cast<UChar32>(r), &err);
  if (U_SUCCESS(err)) {
    switch (sc) {
      case USCRIPT_HEBREW:
      case USCRIPT_ARABIC:
      case USCRIPT_SYRIAC:
      case USCRIPT_THAANA:
      case USCRIPT_NKO:
      case USCRIPT_SAMARITAN:
      case USCRIPT_MANDAIC:
      case USCRIPT_ADLAM:
        return 1;
      default:
        break;
    }
  }
  return base::unicode::IsLetter(r) ? 0 : -1;
}

}  // namespace

bool isRTL(std::span<const char32_t> runes, bool fallback) {
  for (char32_t r : runes)
    if (const int d = direction(r); d >= 0) return d == 1;
  return fallback;
}

namespace {

constexpr size_t kBases = 4;
// A layout is taken for an earlier form of a text only when the two differ no further back than
// this many runes before its end: a streamed text changes its last few characters as a
// character reference or an emphasis completes.
constexpr int64_t kEditedRunes = 256;
// A paragraph of at least this many runes is laid out without the glyphs of its lines, which
// are made when a line is drawn or asked about: a long text shows a few of its lines at a time.
constexpr int64_t kLaterRunes = 2048;

// What places the glyphs of a shaped line besides its runs.
struct lineShape {
  int64_t end = 0;         // the shaped line's end in the paragraph
  int64_t visibleEnd = 0;  // the same before its trailing white space
  int64_t offset = 0;      // the paragraph's start in the text
  int64_t lineEnd = 0;     // the line's end in the text
  bool shortcuts = true;
};

// Appends the glyphs of a run of a shaped line as the line holds them before they are moved
// into place: trailing white space left out, clusters counted in the text, cluster lengths and
// inline objects (the spans of the paragraph, or null where it has none) filled in. Adds the
// kept glyphs to minX and sum, and raises ascent to an object's height.
void runGlyphs(const shapedRun& run, float size, const lineShape& ls, const std::vector<Span>* objects,
               std::vector<int64_t>& starts, std::vector<Glyph>& out, float& ascent, float& minX, float& sum) {
  // Clusters in order and none below 0, as in a left-to-right run: the first cluster start
  // after a glyph's is the first later cluster above its own, found walking along.
  bool ascending = ls.shortcuts && !run.glyphs.empty() && run.glyphs[0].Cluster >= 0;
  for (size_t k = 1; ascending && k < run.glyphs.size(); ++k) {
    ascending = run.glyphs[k - 1].Cluster <= run.glyphs[k].Cluster;
  }
  starts.clear();
  for (const text::Glyph& g : run.glyphs) {
    if (ascending) break;
    if (g.Cluster >= 0) starts.push_back(g.Cluster);
  }
  // A run's clusters come in order (backwards in a right-to-left run), so sorting is
  // mostly a check.
  if (std::is_sorted(starts.rbegin(), starts.rend())) std::reverse(starts.begin(), starts.end());
  if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // The first cluster start after a glyph's: glyphs in order find it next to the last one.
  size_t at = 0;
  auto nextStart = [&](int64_t c) {
    if (at < starts.size() && starts[at] <= c) {
      ++at;
      if (at < starts.size() && starts[at] <= c) at = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), c) - starts.begin());
    } else if (at > 0 && starts[at - 1] > c) {
      at = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), c) - starts.begin());
    }
    return at == starts.size() ? run.end : starts[at];
  };

  size_t ahead = 0;  // ascending: the first glyph whose cluster is above the current one's
  for (size_t gi = 0; gi < run.glyphs.size(); ++gi) {
    text::Glyph g = run.glyphs[gi];
    if (g.Cluster < 0) {
      g.Cluster = ls.lineEnd;
    } else if (g.Cluster >= ls.visibleEnd && g.Cluster < ls.end) {
      continue;
    } else {
      int64_t nx;
      if (ascending) {
        ahead = std::max(ahead, gi + 1);
        while (ahead < run.glyphs.size() && run.glyphs[ahead].Cluster <= g.Cluster) ++ahead;
        nx = ahead < run.glyphs.size() ? run.glyphs[ahead].Cluster : run.end;
      } else {
        nx = nextStart(g.Cluster);
      }
      g.Runes = std::max<int64_t>(nx - g.Cluster, 1);
      if (const Span* obj = objects != nullptr ? objectAt(*objects, g.Cluster) : nullptr) {
        g.Object = true;
        g.Advance = obj->ObjectWidth;
        g.ID = 0;
        ascent = std::max(ascent, obj->ObjectHeight);
      }
      g.Cluster += ls.offset;
    }
    g.Size = size;
    minX = std::min(minX, g.X);
    sum += g.Advance;
    out.push_back(g);
  }
}

// The lines of a paragraph laid out without their glyphs, all from one shaping: what makes each
// one's glyphs as the line would have held them.
class laterLines final : public glyphMaker {
 public:
  struct row {
    size_t index = 0;  // the line in `shaped`
    lineShape shape;
    float minX = 0, baseline = 0;
    float dx = 0;  // the line's move by its alignment
  };
  laterLines(std::shared_ptr<const laterGlyphs> shaped, float defaultSize)
      : shaped_(std::move(shaped)), defaultSize_(defaultSize) {}

  const laterGlyphs* shaped() const { return shaped_.get(); }
  std::vector<row> rows;

  void make(uint32_t r, std::vector<Glyph>& out) const override {
    const row& w = rows[r];
    const std::vector<shapedRun> runs = shaped_->runs(w.index);
    size_t total = 0;
    for (const shapedRun& run : runs) total += run.glyphs.size();
    out.clear();
    out.reserve(total);
    std::vector<int64_t> starts;
    float ascent = 0, minX = 0, sum = 0;
    for (const shapedRun& run : runs) {
      const Font* f = run.font.get();
      runGlyphs(run, f && f->Size > 0 ? f->Size : defaultSize_, w.shape, nullptr, starts, out, ascent, minX, sum);
    }
    for (text::Glyph& g : out) {
      g.X -= w.minX;
      g.Y += w.baseline;
    }
    if (w.dx != 0) {
      for (text::Glyph& g : out) g.X += w.dx;
    }
  }
  std::mutex& lock() const override { return mu_; }

 private:
  std::shared_ptr<const laterGlyphs> shaped_;
  float defaultSize_ = 0;
  mutable std::mutex mu_;
};

// A stamp no line was given before in the process (see Line::Stamp); lines are made by
// several systems, each under its own lock.
uint64_t newLineStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Whether two requests differ at most in their text and spans.
bool sameButText(const Params& a, const Params& b) {
  return a.Style == b.Style && a.Width == b.Width && a.MaxLines == b.MaxLines && a.Ellipsis == b.Ellipsis &&
         a.NoWrap == b.NoWrap && a.Align == b.Align && a.RTL == b.RTL && a.KeepSpaces == b.KeepSpaces &&
         a.NoBreakWords == b.NoBreakWords;
}

// The first line feed of runes from `from` on, or the rune count. A block of runes without one
// is told by a test of all its runes at once, which the compiler does several runes at a time:
// a long paragraph is read again in every layout of its text.
int64_t lineFeed(const std::vector<char32_t>& runes, int64_t from) {
  constexpr int64_t kBlock = 64;
  const char32_t* r = runes.data();
  const auto n = static_cast<int64_t>(runes.size());
  int64_t i = from;
  for (; i + kBlock <= n; i += kBlock) {
    unsigned feeds = 0;
    for (int64_t k = 0; k < kBlock; ++k) feeds |= r[i + k] == U'\n' ? 1u : 0u;
    if (feeds != 0) break;
  }
  while (i < n && r[i] != U'\n') ++i;
  return i;
}

}  // namespace

size_t System::takeRunes(std::string_view text, std::vector<char32_t>& runes) {
  taken_ = {};
  // A text laid out lately is taken up to a place both texts decode alike: right after an ASCII
  // byte, which is a rune of its own however the bytes before it decode, and which the rune
  // before no decoding of the bytes after it can take into. Its runes from there on are counted
  // by decoding its bytes after that place, which must be few.
  constexpr size_t kTailBytes = 1024, kBackBytes = 64;
  const text::Layout* from = nullptr;
  size_t best = 0;
  // The latest first: a text that extends the one laid out last is the common case, and ends the look.
  for (auto it = bases_.rbegin(); it != bases_.rend(); ++it) {
    const text::Layout* b = it->layout.get();
    const std::string_view was = b->Params.Text;
    size_t same = base::strings::SharedPrefix(was, text);
    const size_t floor = same > kBackBytes ? same - kBackBytes : 0;
    while (same > floor && static_cast<unsigned char>(text[same - 1]) >= 0x80) --same;
    if (same > 0 && static_cast<unsigned char>(text[same - 1]) >= 0x80) continue;
    if (same <= best || was.size() - same > kTailBytes) continue;
    from = b;
    best = same;
    if (same == was.size()) break;
  }
  if (from == nullptr) return 0;
  const std::string_view was = from->Params.Text;
  size_t tail = 0;
  for (size_t i = best; i < was.size(); ++tail) i += static_cast<size_t>(base::utf8::DecodeRune(was.substr(i)).size);
  if (tail > from->Runes.size()) return 0;
  runes.assign(from->Runes.begin(), from->Runes.end() - static_cast<std::ptrdiff_t>(tail));
  taken_ = {from, best, runes.size()};
  return best;
}

void System::keepBase(baseLayout b) {
  if (bases_.size() >= kBases) bases_.erase(bases_.begin());
  bases_.push_back(std::move(b));
}

const text::Layout* System::grownFrom(const Params& p, const std::vector<char32_t>& runes, int64_t* shared) {
  *shared = 0;
  if (p.MaxLines >= 1) return nullptr;
  const text::Layout* from = nullptr;
  for (auto it = bases_.rbegin(); it != bases_.rend(); ++it) {
    const text::Layout& b = *it->layout;
    if (b.Truncated || b.Runes.empty() || b.Runes.size() > runes.size() + kEditedRunes || !sameButText(b.Params, p)) {
      continue;
    }
    // A line moved by its alignment stays put only where the offset is the line's own: against
    // the wrap width, or none at all.
    if (!(p.Width > 0 || p.Align == AlignLeft ||
          (p.Align == AlignStart && std::none_of(b.Lines.begin(), b.Lines.end(), [](const Line& l) { return l.RTL; })))) {
      continue;
    }
    // A layout with no more runes than the best one shares cannot share more (an earlier,
    // shorter form of the text).
    if (static_cast<int64_t>(std::min(b.Runes.size(), runes.size())) <= *shared) continue;
    // The runes taken from a layout whose text starts with the same bytes as this one are
    // this layout's too (the bytes end with an ASCII one, after which they decode alike):
    // only the runes after them are compared, and the bytes before them rather than the runes
    // of another layout, so that a long text is not compared rune by rune with each.
    size_t known = 0;
    if (taken_.from != nullptr &&
        (&b == taken_.from || std::string_view(b.Params.Text).substr(0, taken_.bytes) ==
                                  std::string_view(p.Text).substr(0, taken_.bytes))) {
      known = std::min({taken_.runes, b.Runes.size(), runes.size()});
    }
    const auto same = static_cast<int64_t>(
        known + sharedRunes(std::span<const char32_t>(b.Runes).subspan(known), std::span<const char32_t>(runes).subspan(known)));
    if (same <= *shared || static_cast<int64_t>(b.Runes.size()) - same > kEditedRunes) continue;
    from = &b;
    *shared = same;
  }
  return from;
}

void System::keepLines(text::Layout& L, const text::Layout& from, size_t first, size_t last, paraState& st) {
  if (first >= last) return;
  kept_ += last - first;
  const size_t at = L.Lines.size();
  if (!st.aligned.empty() && st.aligned.back().second == at) {
    st.aligned.back().second += last - first;
  } else {
    st.aligned.emplace_back(at, at + (last - first));
  }
  for (size_t i = first; i < last; ++i) {
    Line& ln = L.Lines.emplace_back();
    const Line& was = from.Lines[i];
    ln.X = was.X;
    ln.Y = was.Y;
    ln.Width = was.Width;
    ln.Height = was.Height;
    ln.Baseline = was.Baseline;
    ln.Ascent = was.Ascent;
    ln.Descent = was.Descent;
    ln.Start = was.Start;
    ln.End = was.End;
    ln.RTL = was.RTL;
    ln.Glyphs = was.Glyphs;
    ln.Stamp = was.Stamp;
    st.y = ln.Y + ln.Height;
  }
}

const std::vector<Span>& System::spansOf(const std::string& key) {
  static const std::vector<Span> none;
  if (key.empty()) return none;
  return decoded_.Joined(key);
}

const text::Layout* System::atOtherWidth(const Params& p) const {
  if (!p.NoWrap || p.MaxLines >= 1 || !(p.Align == AlignStart || p.Align == AlignLeft)) return nullptr;
  for (auto it = bases_.rbegin(); it != bases_.rend(); ++it) {
    const text::Layout& b = *it->layout;
    const Params& q = b.Params;
    if (b.Truncated || q.Width == p.Width || !(q.Style == p.Style) || q.MaxLines != p.MaxLines ||
        q.Ellipsis != p.Ellipsis || q.NoWrap != p.NoWrap || q.Align != p.Align || q.RTL != p.RTL ||
        q.KeepSpaces != p.KeepSpaces || q.NoBreakWords != p.NoBreakWords || q.Text != p.Text || q.Spans != p.Spans)
      continue;
    // A right-to-left line aligned to its start moves with the width.
    if (p.Align == AlignStart && std::any_of(b.Lines.begin(), b.Lines.end(), [](const Line& l) { return l.RTL; }))
      continue;
    return &b;
  }
  return nullptr;
}

std::unique_ptr<System::cached> System::layout(const Params& p) {
  ++made_;
  // A text that does not wrap breaks its lines at its line feeds alone, and aligned to the
  // left stands where it stands at every width: the layout of the same text at another width
  // (the measuring pass asks for none) is this one.
  if (const text::Layout* same = atOtherWidth(p)) {
    auto entry = std::make_unique<cached>();
    entry->layout = std::make_shared<text::Layout>(*same);
    entry->layout->Params = p;
    keepBase({entry->layout});
    return entry;
  }
  engine* e = eng();
  e->resetScratch();
  const Font* f = font(p.Style);
  auto [ascent, descent, lineHeight] = metricsOf(f, p.Style);

  auto entry = std::make_unique<cached>();
  entry->layout = std::make_shared<text::Layout>();
  text::Layout& L = *entry->layout;
  L.Params = p;
  L.Runes.reserve(p.Text.size());
  taken_ = {};
  if (shortcuts_) {
    // An ASCII byte is its rune; the rest is decoded. The runes of the longest start the text
    // shares with one laid out lately are taken from that one's.
    const std::string_view text = p.Text;
    size_t i = takeRunes(text, L.Runes);
    while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        L.Runes.push_back(b);
        ++i;
        continue;
      }
      const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
      L.Runes.push_back(d.rune);
      i += static_cast<size_t>(d.size);
    }
  } else {
    base::utf8::ForEachRune(p.Text, [&](char32_t r, size_t, size_t) { L.Runes.push_back(r); });
  }
  const std::vector<Span> spans = spansOf(p.Spans);

  paraState st;
  st.p = &p;
  st.style = p.Style;
  if (st.style.Lang.empty()) st.style.Lang = lang_;

  // A text that grew or changed near its end keeps the lines of the paragraphs it shares with a
  // layout made lately, and of the paragraph where the two first differ the lines that the new
  // text leaves as they were.
  int64_t shared = 0;
  const text::Layout* base = grownFrom(p, L.Runes, &shared);
  std::vector<Span> baseSpans;
  if (base != nullptr) {
    L.Lines.reserve(base->Lines.size() + 8);
    baseSpans = spansOf(base->Params.Spans);
    L.fonts = base->fonts;
  }
  const int64_t nb = base != nullptr ? static_cast<int64_t>(base->Runes.size()) : 0;
  size_t bl = 0;  // the base's first line of the paragraph
  // Where the base's last paragraph starts, if the base is the layout made last: the runes the
  // two texts share after it hold no line feed, and a long paragraph is not read again for one.
  int64_t baseLast = -1;
  if (shortcuts_ && base != nullptr && direction_ != nullptr && direction_->lastStart >= 0 &&
      direction_->layout.lock().get() == base) {
    baseLast = direction_->lastStart;
  }

  const int64_t n = static_cast<int64_t>(L.Runes.size());
  int64_t lastStart = 0;
  for (int64_t start = 0; start <= n;) {
    const int64_t end = lineFeed(L.Runes, base != nullptr && baseLast >= 0 && baseLast <= start && start < shared ? shared : start);
    lastStart = start;
    st.grownFrom = nullptr;
    if (base != nullptr && start < nb) {
      // The earlier text's paragraph from start ends where this one does while both are shared,
      // else at its first line feed after what they share.
      int64_t baseEnd = end < shared ? end : std::max(start, shared);
      while (baseEnd >= shared && baseEnd < nb && base->Runes[static_cast<size_t>(baseEnd)] != U'\n') ++baseEnd;
      const size_t count = static_cast<size_t>(
          std::partition_point(base->Lines.begin() + static_cast<std::ptrdiff_t>(bl), base->Lines.end(),
                               [&](const Line& l) { return l.Start <= baseEnd; }) -
          (base->Lines.begin() + static_cast<std::ptrdiff_t>(bl)));
      const bool whole = end == baseEnd && end <= shared;
      const int64_t upTo = whole ? end : std::min(shared, end);
      const bool sameSpans = spansIn(spans, start, upTo - start) == spansIn(baseSpans, start, upTo - start);
      if (count > 0 && sameSpans && whole) {
        keepLines(L, *base, bl, bl + count, st);
        bl += count;
        start = end + 1;
        continue;
      }
      if (count > 0 && sameSpans && upTo > start) {
        st.grownFrom = base;
        st.from = bl;
        st.count = count;
        st.wasEnd = baseEnd;
        st.shared = upTo - start;
      }
      base = nullptr;
    }
    st.remaining = 0;
    if (p.MaxLines >= 1) {
      st.remaining = p.MaxLines - static_cast<int>(L.Lines.size());
      if (st.remaining <= 0) {
        L.Truncated = true;
        break;
      }
    }
    st.more = end < n;
    if (paragraph(L, spans, start, end, ascent, descent, lineHeight, st)) {
      L.Truncated = true;
      break;
    }
    start = end + 1;
  }

  L.Width = 0;
  for (const Line& line : L.Lines) L.Width = std::max(L.Width, line.Width);
  L.Height = st.y;
  if (st.direction.start >= 0) {
    if (direction_ == nullptr) direction_ = std::make_unique<directionRead>();
    *direction_ = st.direction;
    direction_->layout = entry->layout;
    direction_->lastStart = L.Truncated ? -1 : lastStart;
  }
  taken_ = {};  // the layout it names may go
  if (n >= 64) keepBase({entry->layout, st.shapedStart, st.shaping});

  float avail = p.Width > 0 ? p.Width : L.Width;
  size_t ak = 0;
  for (size_t i = 0; i < L.Lines.size(); ++i) {
    if (ak < st.aligned.size() && st.aligned[ak].first == i) {
      i = st.aligned[ak++].second - 1;
      continue;
    }
    Line& line = L.Lines[i];
    uint8_t a = p.Align;
    if (line.RTL && a == AlignStart) {
      a = AlignEnd;
    } else if (line.RTL && a == AlignEnd) {
      a = AlignStart;
    }
    float off = 0;
    if (a == AlignCenter) {
      off = (avail - line.Width) * 0.5f;
    } else if (a == AlignEnd || a == AlignRight) {
      off = avail - line.Width;
    }
    if (off != 0) {
      line.X += off;
      if (i < st.later.size() && st.later[i].first != nullptr) {
        static_cast<laterLines*>(st.later[i].first)->rows[st.later[i].second].dx = off;
      } else {
        for (text::Glyph& g : line.Glyphs) g.X += off;
      }
    }
  }
  return entry;
}

bool System::paragraph(text::Layout& L, const std::vector<Span>& spans, int64_t start, int64_t end,
                       float ascent, float descent, float lineHeight, paraState& st) {
  const Params& p = *st.p;
  std::span<const char32_t> para(L.Runes.data() + start, static_cast<size_t>(end - start));
  int64_t n = static_cast<int64_t>(para.size());
  if (n > 0 && para[static_cast<size_t>(n - 1)] == U'\r') --n;
  para = para.first(static_cast<size_t>(n));
  bool rtl;
  if (shortcuts_) {
    // A paragraph grown from the last one of the layout made last reads on for its direction
    // from where that one's reading stopped.
    size_t at = 0;
    int decided = -1;
    if (st.grownFrom != nullptr && direction_ != nullptr && direction_->start == start &&
        direction_->layout.lock().get() == st.grownFrom) {
      at = std::min(static_cast<size_t>(direction_->read), para.size());
      decided = direction_->decided;
      // What the earlier text read past the runes the two share is not this text's.
      if (const auto shared = static_cast<size_t>(std::min<int64_t>(st.shared, n)); at >= shared) {
        at = shared;
        decided = -1;
      }
    }
    while (decided < 0 && at < para.size()) {
      decided = direction(para[at]);
      if (decided < 0) ++at;
    }
    rtl = decided < 0 ? p.RTL : decided == 1;
    st.direction = {{}, start, static_cast<int64_t>(at), decided};
  } else {
    rtl = isRTL(para, p.RTL);
  }
  std::vector<Span> pspans = spansIn(spans, start, n);
  st.objects = !shortcuts_ || std::any_of(pspans.begin(), pspans.end(), [](const Span& s) { return s.ObjectWidth > 0; });

  std::vector<shapedLine> shaped;
  size_t first = L.Lines.size();
  if (n > 0) {
    float width = p.NoWrap ? 0 : std::max(p.Width, 0.0f);
    // Glyphs made later only where no inline object asks for its own.
    struct later {
      engine* e;
      ~later() {
        e->setGlyphsLater(false);
        e->setShaping(0);
      }
    } hold{eng()};
    hold.e->setGlyphsLater(shortcuts_ && !st.objects && n >= kLaterRunes);
    // Named, so that the paragraph grown from this one names it to the engine.
    st.shapedStart = start;
    st.shaping = ++shapings_;
    hold.e->setShaping(st.shaping);
    if (st.grownFrom != nullptr && st.remaining == 0) {
      // The earlier paragraph as the engine saw it: its runes without a closing carriage return.
      const text::Layout& was = *st.grownFrom;
      int64_t m = st.wasEnd - start;
      if (m > 0 && was.Runes[static_cast<size_t>(start + m - 1)] == U'\r') --m;
      uint64_t priorShaping = 0;
      for (const baseLayout& b : bases_) {
        if (b.layout.get() == &was && b.start == start) priorShaping = b.shaping;
      }
      size_t kept = 0;
      shaped = eng()->shapeGrown(para, st.style, pspans, width, rtl, p.NoBreakWords,
                                 std::span<const char32_t>(was.Runes.data() + start, static_cast<size_t>(std::max<int64_t>(m, 0))),
                                 st.count, static_cast<size_t>(std::max<int64_t>(st.shared, 0)), priorShaping, &kept);
      if (kept >= st.count) {
        shaped = eng()->shape(para, st.style, pspans, width, rtl, p.NoBreakWords);
      } else if (kept > 0) {
        keepLines(L, was, st.from, st.from + kept, st);
      }
    } else {
      shaped = eng()->shape(para, st.style, pspans, width, rtl, p.NoBreakWords);
    }
  }
  if (shaped.empty() && L.Lines.size() == first) shaped.push_back(shapedLine{0, n, {}});

  bool truncated = false;
  int64_t count = static_cast<int64_t>(shaped.size());
  if (st.remaining > 0 && (st.remaining < count || (st.remaining == count && st.more))) {
    size_t last = static_cast<size_t>(st.remaining - 1);
    int64_t cut = shaped[last].start;
    shaped[last] = ellipsize(para, pspans, cut, rtl, p, st.style);
    shaped.resize(last + 1);
    truncated = true;
  }

  for (shapedLine& sl : shaped) {
    line(L, para, sl, start, ascent, descent, lineHeight, rtl, st, pspans);
    // Freed as soon as copied, so that a long paragraph's glyphs are not held twice.
    std::vector<shapedRun>().swap(sl.runs);
  }
  for (size_t i = first; i + 1 < L.Lines.size(); ++i) {
    L.Lines[i].End = std::max(L.Lines[i].End, L.Lines[i + 1].Start);
  }
  if (!truncated && L.Lines.size() > first) L.Lines.back().End = end;
  return truncated;
}

void System::line(text::Layout& L, std::span<const char32_t> para, const shapedLine& sl, int64_t offset,
                  float ascent, float descent, float lineHeight, bool rtl, paraState& st,
                  const std::vector<Span>& pspans) {
  const Params& p = *st.p;
  Line& ln = L.Lines.emplace_back();
  ln.Stamp = newLineStamp();
  ln.Start = sl.start + offset;
  ln.End = sl.end + offset;
  ln.RTL = rtl;
  ln.Ascent = ascent;
  ln.Descent = descent;

  int64_t visibleEnd = sl.end;
  if (!p.KeepSpaces) {
    while (visibleEnd > sl.start && visibleEnd <= static_cast<int64_t>(para.size()) &&
           base::unicode::IsSpace(para[static_cast<size_t>(visibleEnd - 1)])) {
      --visibleEnd;
    }
  }
  float defaultSize = p.Style.Size > 0 ? p.Style.Size : kDefaultSize;
  lineShape shape;
  shape.end = sl.end;
  shape.visibleEnd = visibleEnd;
  shape.offset = offset;
  shape.lineEnd = ln.End;
  shape.shortcuts = shortcuts_;
  float minX = std::numeric_limits<float>::max();
  float sum = 0;
  // A line left without its glyphs tells their sums; one that has objects is made now.
  const bool later = sl.later != nullptr && !st.objects;
  std::vector<shapedRun> made;
  if (sl.later != nullptr && !later) made = sl.later->runs(sl.index);
  const std::vector<shapedRun>& runs = sl.later != nullptr && !later ? made : sl.runs;
  size_t total = 0;
  for (const shapedRun& run : runs) total += run.glyphs.size();
  if (!later) ln.Glyphs.reserve(total);

  for (const shapedRun& run : runs) {
    const Font* f = run.font.get();
    float size = f && f->Size > 0 ? f->Size : defaultSize;
    if (f) {
      ln.Ascent = std::max(ln.Ascent, f->Ascent);
      ln.Descent = std::max(ln.Descent, f->Descent);
      if (L.fonts.empty() || (L.fonts.back() != run.font &&
                              std::find(L.fonts.begin(), L.fonts.end(), run.font) == L.fonts.end())) {
        L.fonts.push_back(run.font);
      }
    }
    if (!later) runGlyphs(run, size, shape, st.objects ? &pspans : nullptr, starts_, ln.Glyphs.get(), ln.Ascent, minX, sum);
  }
  bool none = ln.Glyphs.empty();
  if (later) {
    const lineSums sums = sl.later->sums(sl.index, visibleEnd, sl.end);
    minX = sums.minX;
    sum = sums.advance;
    none = !sums.any;
  }
  if (none) minX = 0;
  ln.Width = std::max(sum, 0.0f);
  ln.Height = std::max(lineHeight, ln.Ascent + ln.Descent);
  ln.Y = st.y;
  ln.Baseline = st.y + ln.Ascent + (ln.Height - ln.Ascent - ln.Descent) * 0.5f;
  st.y += ln.Height;
  if (later) {
    auto* maker = static_cast<laterLines*>(st.maker.get());
    if (maker == nullptr || maker->shaped() != sl.later.get()) {
      st.maker = std::make_shared<laterLines>(sl.later, defaultSize);
      maker = static_cast<laterLines*>(st.maker.get());
    }
    laterLines::row& w = maker->rows.emplace_back();
    w.index = sl.index;
    w.shape = shape;
    w.minX = minX;
    w.baseline = ln.Baseline;
    const auto row = static_cast<uint32_t>(maker->rows.size() - 1);
    ln.Glyphs.setLater(st.maker, row);
    st.later.resize(L.Lines.size());
    st.later.back() = {st.maker.get(), row};
    return;
  }
  for (text::Glyph& g : ln.Glyphs.get()) {
    g.X -= minX;
    g.Y += ln.Baseline;
  }
}

shapedLine System::ellipsize(std::span<const char32_t> para, const std::vector<Span>& pspans, int64_t cut,
                             bool rtl, const Params& p, const Style& style) {
  int64_t n = static_cast<int64_t>(para.size());
  std::span<const char32_t> tail = para.subspan(static_cast<size_t>(cut));
  int64_t m = static_cast<int64_t>(tail.size());
  std::vector<Span> tailSpans = spansIn(pspans, cut, n - cut);

  std::vector<char32_t> mark;
  if (p.Ellipsis.empty()) {
    mark.push_back(U'\u2026');
  } else {
    base::utf8::ForEachRune(p.Ellipsis, [&](char32_t r, size_t, size_t) { mark.push_back(r); });
  }

  int64_t keep = m;
  if (p.Width > 0) {
    markKey mk{p.Style, p.Ellipsis, rtl};
    float markWidth;
    if (auto it = marks_.find(mk); it != marks_.end()) {
      markWidth = it->second;
    } else {
      markWidth = 0;
      for (const shapedLine& sl : eng()->shape(mark, style, {}, 0, rtl, false)) {
        float w = 0;
        for (const shapedRun& r : sl.runs) {
          for (const text::Glyph& g : r.glyphs) w += g.Advance;
        }
        markWidth = std::max(markWidth, std::max(w, 0.0f));
      }
      if (marks_.size() >= 256) marks_.clear();
      marks_.emplace(std::move(mk), markWidth);
    }
    advances_.assign(static_cast<size_t>(m), 0.0f);
    for (const shapedLine& sl : eng()->shape(tail, style, tailSpans, 0, rtl, false)) {
      for (const shapedRun& r : sl.runs) {
        for (const text::Glyph& g : r.glyphs) {
          if (g.Cluster >= 0 && g.Cluster < m) advances_[static_cast<size_t>(g.Cluster)] += g.Advance;
        }
      }
    }
    Boundaries b;
    b.Reset(tail);
    std::vector<int64_t> gs = b.GraphemeOffsets();
    float sum = 0;
    keep = 0;
    for (size_t k = 0; k + 1 < gs.size(); ++k) {
      float w = 0;
      for (int64_t i = gs[k]; i < gs[k + 1]; ++i) w += advances_[static_cast<size_t>(i)];
      if (markWidth + sum + w > p.Width) break;
      sum += w;
      keep = gs[k + 1];
    }
  }
  while (keep > 0 && base::unicode::IsSpace(tail[static_cast<size_t>(keep - 1)])) --keep;

  ellipsized_.assign(tail.begin(), tail.begin() + keep);
  ellipsized_.insert(ellipsized_.end(), mark.begin(), mark.end());
  std::vector<Span> spans = spansIn(tailSpans, 0, keep);
  if (!spans.empty() && spans.back().End == keep) spans.back().End += static_cast<int64_t>(mark.size());

  shapedLine out{cut, cut + keep, {}};
  for (shapedLine& sl : eng()->shape(ellipsized_, style, spans, 0, rtl, false)) {
    for (shapedRun& r : sl.runs) {
      r.start = cut + std::min(keep, r.start);
      r.end = cut + std::min(keep, r.end);
      for (text::Glyph& g : r.glyphs) g.Cluster = (g.Cluster >= 0 && g.Cluster < keep) ? cut + g.Cluster : -1;
      out.runs.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace kivo::text
