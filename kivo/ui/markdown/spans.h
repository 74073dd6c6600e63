// The span builder: turns the inline list of one paragraph, heading or table cell into what
// the view draws. Text becomes styled rich-text runs grouped into pieces (every link and every
// footnote reference is a piece of its own, so that it can become a clickable element), and
// every run keeps a mark of the source bytes it came from, so that a selected position maps
// back to the source. While streamed text fades in, runs are split where their opacity changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/reveal.h"
#include "kivo/ui/markdown/theme.h"
#include "kivo/ui/richtext.h"

namespace kivo::markdown {

// The style handed down the inline tree.
struct spanStyle {
  int weight = 0;
  bool italic = false;
  bool strike = false;
  bool underline = false;
  bool code = false;  // code font, code size, code background
  bool sub = false;   // 0.75 of the size: sub, sup, small and footnote references
  bool mark = false;  // the Mark background
  ui::Color color;    // alpha 0: inherited from the element
  float size = 0;     // px; 0: FontSize
  std::string font;   // empty: the theme's Font
  bool inLink = false;
  bool pendingLink = false;  // the link's destination is still streaming

  friend bool operator==(const spanStyle&, const spanStyle&) = default;
};

// Runs of one link (link ≥ 0: the link inline's index), one footnote reference (link ≤ −2:
// the inline at −link − 2) or plain text (−1). A run that looks like the one before it and
// draws neither a background nor a line is added to that one's span, which the text system
// would have joined it with anyway: a plain paragraph is one span however many runs it has. The element drawing the piece shares its runs:
// a build that resumes takes runs off the end of the list and adds them again, so an element
// made in the last frame neither copies them nor reads them all again.
struct piece {
  int link = -1;
  std::shared_ptr<ui::SpanList> spans = std::make_shared<ui::SpanList>();
};

// Where a run came from: it starts at code point `rune` of the paragraph's text and stands
// for source bytes [src, end). An exact run is those bytes one for one.
struct runMark {
  int64_t rune = 0;
  int64_t src = 0;
  int64_t end = 0;
  bool exact = false;
};

// How far the runs of a paragraph's last piece went: its spans, the bytes of their text and
// their code points. A run of the look of the span before it is added to that span, so a
// build may stand inside the last span.
struct tailAt {
  size_t spans = 0, bytes = 0;
  int64_t runes = 0;
};

// Where the build stood before one top-level inline: what a later build that finds the inlines
// before it unchanged keeps, going on from there.
struct resumePoint {
  int inl = 0;  // the inline's index
  size_t pieces = 0, marks = 0;  // the pieces and the marks before it
  tailAt tail;                   // the last piece's runs before it
  int64_t runes = 0;
  bool fading = false;
  std::vector<std::string> html;
};

// Where the alignment of a text inline's decoded text with its source stood with no run
// pending: text byte i against source byte j, with the runs and marks made before.
struct alignPoint {
  int64_t i = 0, j = 0;
  size_t pieces = 0, marks = 0;
  tailAt tail;
  int64_t runes = 0;
};

struct para {
  std::vector<piece> pieces;
  std::vector<runMark> marks;
  int64_t runes = 0;     // code points of all runs
  bool fading = false;   // a run was drawn below full opacity
  float width = 0;       // natural width, measured by table layout
  bool measured = false;
  // The inlines the last resumable build read, and where it stood before each top-level one
  // up to the first footnote reference (whose number a later build may read otherwise).
  std::vector<parser::Inline> built;
  std::vector<resumePoint> points;
  bool noted = false;  // the last build built a footnote reference
  // The points of the last top-level text inline aligned with its source (see addAligned): a
  // text that grew at its end goes on from the last of them well before its old end.
  int alignedInl = -1;
  std::vector<alignPoint> aligned;

  // The source offset of code point pos of the paragraph's text; atEnd says that the
  // position closes a range.
  int64_t sourceAt(std::string_view source, int64_t pos, bool atEnd) const;
};

struct spanBuilder {
  parser::Document* d = nullptr;
  const Theme* th = nullptr;
  int block = 0;
  const std::vector<parser::Inline>* in = nullptr;
  para* p = nullptr;
  fadeFn fade;
  spanStyle style;                // the paragraph's base style
  std::vector<std::string> html;  // open inline HTML tags, oldest first
  std::function<int(std::string_view)> notes;
  int linkIndex = -1;

  // Fills out from the inlines of `block`. With resume, out holds a build of the same block from
  // the same base style over a source that only grew since: its runs stand up to the top-level
  // inline holding the first inline that changed, and are made again from there on. A build
  // that fades makes everything again.
  void build(para& out, const spanStyle& base, bool resume = false);
  void inlines(int first, int end, const spanStyle& st);
  void add(std::string_view text, int64_t start, int64_t end, bool exact, int link, const spanStyle& st);
  void addAligned(std::string_view text, int64_t start, int64_t end, int link, const spanStyle& st);
  void addSpan(std::string_view text, int64_t start, int64_t end, bool exact, int link, float opacity,
               const spanStyle& st);
  // Applies a known inline HTML tag spanning source [start, end); false for any other tag.
  bool inlineHTML(std::string_view raw, int64_t start, int64_t end);
  spanStyle htmlStyle(const spanStyle& st) const;

 private:
  // Makes the piece for the link index current, starting a new one when it differs.
  void pieceFor(int link);
  // How far the last piece's runs go.
  tailAt tail() const;
  // Goes on with the run of x, the last inline, a text read byte for byte from its source that
  // grew at its end since it was `was`, whose run was the last one made: what building the
  // inlines again from the point before it would give. False, changing nothing, otherwise.
  bool growLast(para& out, const parser::Inline& x, parser::Inline& was);

  // The list whose last span the last run was made or grown into, while runs of its style and
  // opacity join that span; null after a span that is kept alone (one with a background or a
  // line) and at the start of a build, which may take spans off.
  const ui::SpanList* grows_ = nullptr;
  spanStyle growsStyle_;
  float growsOpacity_ = 1;

  bool noted_ = false;  // a footnote reference was built
  bool recordAlign_ = false;              // addAligned notes its points in p->aligned
  const alignPoint* alignFrom_ = nullptr;  // where the next addAligned begins
};

// Only images (and white space between them) at the top level, and at least one image.
bool imagesOnly(const std::vector<parser::Inline>& inlines);

}  // namespace kivo::markdown
