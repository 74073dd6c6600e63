// Rich text: runs of text with their own fonts, colours, decorations and backgrounds. The
// layout-affecting fields go to the text system as its span runs (under one encoded key);
// colours, decorations, backgrounds and radii stay with the painter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/text/layout.h"
#include "kivo/internal/text/types.h"
#include "kivo/ui/style/color.h"

namespace kivo::ui {

struct node;

struct Span {
  std::string Text;
  std::string Font;  // family list; empty inherits
  float Size = 0;    // 0 inherits
  int Weight = 0;    // 0 inherits
  bool Italic = false;
  ui::Color Color;  // alpha 0: the text's colour
  bool Underline = false, WavyUnderline = false, Strikethrough = false;
  ui::Color DecorationColor;
  float DecorationThickness = 0;
  ui::Color Background;  // alpha 0: none
  float Radius = 0;      // above 0 the background becomes a pill around the glyphs
  float LetterSpacing = 0;
  std::string Features;
  std::string Lang;
  float ObjectWidth = 0, ObjectHeight = 0;

  bool operator==(const Span&) const = default;
};

// Whether two spans look the same: every field but the text.
bool sameLook(const Span& a, const Span& b);

// The text-system run of a span ending at code point `end`.
text::Span spanStyle(const Span& s, int64_t end);
// The key of a span list, without caching.
std::string encodeSpans(const std::vector<Span>& spans);

// Spans shared by the code that makes them and the text elements that show them, with what the
// text system and the painter read of them: the joined text, the runs and their key, and
// whether any span paints, draws a line or has a background. Spans are only added at the end,
// taken off it or grown at it, and each of those keeps every derived field up to date at the
// cost of the spans it adds or takes (the key's last record is written when the key is read): a paragraph streamed at its end, shown by a new element in
// every frame, neither copies its spans into the element nor reads its front again. The text
// and the key are shared with the layout requests made of them (sharedText, sharedKey): a list
// whose strings are held elsewhere copies them once at its next change, and never changes bytes
// a holder sees. The maker owns the list; an element holds it, so the maker changes it only
// while building the element that replaces the one showing it.
class SpanList {
 public:
  const std::vector<Span>& spans() const { return spans_; }
  size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  const Span& operator[](size_t i) const { return spans_[i]; }
  const Span& back() const { return spans_.back(); }
  std::vector<Span>::const_iterator begin() const { return spans_.begin(); }
  std::vector<Span>::const_iterator end() const { return spans_.end(); }

  const std::string& text() const { return *text_; }             // the spans' texts joined
  const std::vector<text::Span>& runs() const { return runs_; }   // spanStyle of each span
  const std::string& key() const {  // EncodeSpans of the runs
    settleKey();
    return *key_;
  }
  // The text and the key as layout requests hold them, shared and not copied.
  std::shared_ptr<const std::string> sharedText() const { return text_; }
  std::shared_ptr<const std::string> sharedKey() const {
    settleKey();
    return key_;
  }
  bool paints() const { return paints_ > 0; }
  bool decorates() const { return decorates_ > 0; }
  bool backs() const { return backs_ > 0; }

  // The code points of all spans (the end of the last run).
  int64_t runes() const { return runs_.empty() ? 0 : runs_.back().End; }

  void push(Span s);
  // Keeps the first n spans.
  void cut(size_t n);
  // Keeps the first n spans, the last of them taken back to end at byte `bytes` of the text,
  // where the list held `runes` code points: the list as it stood when its last span was that
  // long (text().size() and runes() then). Costs the bytes kept only when the text is shared.
  void cut(size_t n, size_t bytes, int64_t runes);
  void clear() { cut(0); }
  // Appends to the last span's text (there must be one): what push of that span with the
  // longer text gives after cutting it, at the cost of the bytes added.
  void grow(std::string_view more);

 private:
  // The string to change: s itself while nothing else holds it, else a copy of its first n bytes.
  static std::string& own(std::shared_ptr<std::string>& s, size_t n);
  // Writes the last run's record of the key again after growths of the last span, which only
  // note that it is due: a span grown by many runs in one build is written once.
  void settleKey() const;

  std::vector<Span> spans_;
  std::shared_ptr<std::string> text_ = std::make_shared<std::string>();
  std::vector<size_t> textEnds_;  // the byte of text_ each span ends at
  std::vector<text::Span> runs_;
  mutable std::shared_ptr<std::string> key_ = std::make_shared<std::string>();
  mutable std::vector<size_t> keyEnds_;  // the byte of key_ each run's record ends at
  mutable bool keyDue_ = false;          // the last run's record is not written yet
  size_t paints_ = 0, decorates_ = 0, backs_ = 0;
};

// What an element keeps of its spans between frames.
struct spanCache {
  std::string text;
  std::vector<text::Span> styles;
  std::string key;
  std::vector<size_t> keyEnds;  // the byte of key each style's record ends at
  bool paints = false;
  std::vector<Span> inlineSpans;  // storage for flattened inline children

  // The joined text, the cached string itself while the spans' texts are unchanged.
  const std::string& join(const std::vector<Span>& spans);
  // Recomputes the runs and key only when a layout-affecting field or a length changed.
  void update(const std::vector<Span>& spans);
};

// The painter's view of a text's spans.
struct spanPaint {
  const std::vector<Span>* spans = nullptr;
  const std::vector<text::Span>* styles = nullptr;
  const SpanList* list = nullptr;  // when set, the spans' own: it knows decorates() and backs()

  // The index of the span holding a cluster, −1 beyond the last.
  int at(int64_t cluster) const;
  // at() for the clusters of a line's glyphs, asked one after another and mostly in order: the
  // clusters the last answer's span holds are answered without a search.
  struct cursor {
    const spanPaint& p;
    int i = -1;
    int64_t lo = 0, hi = 0;  // the clusters span i holds; none at first
    int at(int64_t cluster);
  };
  // Span i's colour when it has one, else base.
  Color color(int i, const Color& base) const;
  // Whether a span draws a line under or through its glyphs; whether one has a background.
  bool decorates() const;
  bool backs() const;
  // fn(span, first glyph, end glyph, left, right) for each maximal run of glyphs of a line
  // that map to one span.
  void runs(const text::Line& line, const std::function<void(int, size_t, size_t, float, float)>& fn) const;
};

// A text node's spans: its shared list's, until inline children are flattened into its own.
const std::vector<Span>& nodeSpans(const node* n);
// The span key of a text node for its layout request, shared with the node or its list
// (flattening inline children is the inline-run code's; a node without spans has the empty key).
text::SharedString textSpans(node* n);
// A text node's text for its layout request: its list's, shared, while it shows one (its own
// copy is the same text), else a copy of its own.
text::SharedString sharedText(const node* n);
// The painter's span view of a text node; false when nothing needs per-run painting.
bool paintSpans(node* n, spanPaint& out);

}  // namespace kivo::ui
