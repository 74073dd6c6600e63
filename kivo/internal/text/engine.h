// The contract between the text system and a font technology. The system owns layout,
// caching and the glyph atlases; fonts, shaping, line breaking, glyph rasterisation,
// decoration metrics and rendering settings all come from one engine made once per process.
// When no real engine can start, the stub engine keeps layout, carets and hit testing
// working with made-up metrics while no glyph is ever drawn.
//
// The system calls an engine only under its own lock, so engines keep no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "kivo/internal/scene/scene.h"
#include "kivo/internal/text/layout.h"
#include "kivo/internal/text/types.h"

namespace kivo::text {

// A run of shaped glyphs of one font (null for inline objects) over runes [start, end) of
// the paragraph.
struct shapedRun {
  std::shared_ptr<const Font> font;
  int64_t start = 0, end = 0;
  std::vector<Glyph> glyphs;
};

// What a line left without its glyphs tells of them without making them.
struct lineSums {
  float advance = 0;  // the float sum of the advances, in order
  float minX = 0;     // the least X
  bool any = false;   // whether any glyph was counted
};

// The glyphs of the lines of one shaping, made a line at a time when they are asked for. It
// holds what it needs apart from the engine, never changes, and may be read from any thread.
class laterGlyphs {
 public:
  virtual ~laterGlyphs() = default;
  // The runs of line `line` (counted among the lines returned with it) as shape would have
  // given them, glyphs included.
  virtual std::vector<shapedRun> runs(size_t line) const = 0;
  // Over the glyphs of line `line` in order, those whose cluster is not in [from, to).
  virtual lineSums sums(size_t line, int64_t from, int64_t to) const = 0;
};

// One line as the engine broke it: runes [start, end) of the paragraph, trailing white
// space included. Glyph X values share one origin; Cluster is paragraph-relative (-1 for a
// glyph that stands for no rune of the input). A line whose glyphs are left for later holds
// runs with their fonts and rune ranges but no glyphs; `later` makes them.
struct shapedLine {
  int64_t start = 0, end = 0;
  std::vector<shapedRun> runs;
  std::shared_ptr<const laterGlyphs> later;
  size_t index = 0;  // the line's number in `later`
};

// A rendered glyph. left/top place the image's top-left pixel relative to the whole pixel
// holding the glyph's origin. pix is w*h coverage bytes, or w*h*4 bytes for a subpixel
// (R, G, B coverage, then their mean) or colour (premultiplied RGBA) image.
struct bitmap {
  int left = 0, top = 0;
  int w = 0, h = 0;
  std::vector<uint8_t> pix;
  bool color = false;
  bool subpixel = false;
};

// A decoration request: glyphs [i, j) of one line of a layout drawn with its origin at
// (x, y) layout units and `scale` device pixels per unit.
struct decoRange {
  const Layout* l = nullptr;
  const Line* line = nullptr;
  int64_t i = 0, j = 0;
  const Font* font = nullptr;
  float x = 0, y = 0;
  float scale = 1;
  Decoration d = DecorationUnderline;
};

// One OpenType feature setting.
struct feature {
  char tag[4] = {0, 0, 0, 0};
  uint32_t value = 0;
  bool operator==(const feature& o) const {
    return std::equal(tag, tag + 4, o.tag) && value == o.value;
  }
};

// Scratch lists an engine may reuse between layouts. No engine of this system fills them:
// every shape result is fresh, so results stay valid after resetScratch.
struct shapeScratch {
  std::vector<Glyph> glyphs;
  std::vector<shapedRun> runs;
  std::vector<shapedLine> lines;
  void resetScratch();
};

class engine {
 public:
  virtual ~engine() = default;
  // A device-space baseline snapped as the engine draws.
  virtual float baseline(float y) = 0;
  // Underline or strikethrough rectangles of a glyph range, device pixels.
  virtual std::vector<Stroke> decorate(const decoRange& d) = 0;
  // A sized font for the style's family, weight, slant and size; null when none is found.
  virtual std::shared_ptr<const Font> font(const Style& s) = 0;
  // The glyph's image at Font.Size * scale with its origin at `phase` (0 to below 1) of a
  // pixel. An image without pixels means nothing to draw.
  virtual bitmap glyph(const Font& f, uint32_t id, float scale, float phase, Shade shade, bool subpixel) = 0;
  // Whether glyphs whose images share pixels are drawn as one joined image.
  virtual bool join() = 0;
  // Subpixel phases per pixel for this font, and whether a phase is rounded (not truncated).
  virtual std::pair<int, bool> positions(const Font& f, float scale, bool subpixel) = 0;
  virtual void resetScratch() = 0;
  // One paragraph broken into lines and shaped. width 0 means no wrapping; keepWords keeps a
  // word longer than the line whole. An empty result is allowed.
  virtual std::vector<shapedLine> shape(std::span<const char32_t> runes, const Style& style,
                                        std::span<const Span> spans, float width, bool rtl,
                                        bool keepWords) = 0;
  // The blending parameters every frame carries, and whether subpixel glyphs are in use.
  virtual std::pair<scene::TextParams, bool> textParams() = 0;
  // shape for a paragraph that changed at its end since an earlier call with the same style,
  // width, direction and word rule, whose runes were `prior` and gave `priorLines` lines: the
  // two share their runes (and the spans over them) up to where they first differ, after which
  // runes may have been added, removed or written otherwise. An engine that still knows that
  // call sets *kept to the count of its leading lines that stand exactly as they were and
  // returns only the lines after them; one that cannot tell keeps none and returns every line.
  // The caller tells that the two share at least their first `same` runes, and names with
  // priorShaping (0 for none) the call that shaped prior (see setShaping).
  virtual std::vector<shapedLine> shapeGrown(std::span<const char32_t> runes, const Style& style,
                                             std::span<const Span> spans, float width, bool rtl, bool keepWords,
                                             std::span<const char32_t> prior, size_t priorLines, size_t same,
                                             uint64_t priorShaping, size_t* kept) {
    (void)prior;
    (void)priorLines;
    (void)same;
    (void)priorShaping;
    *kept = 0;
    return shape(runes, style, spans, width, rtl, keepWords);
  }
  // Called once a frame is drawn: a moment to keep what the engine learned for a later run.
  virtual void frameDone() {}
  // Whether shape and shapeGrown may leave the glyphs of the lines they return for later
  // (shapedLine::later); off by default. The text system asks for it for long paragraphs, of
  // which only the lines drawn or asked about need their glyphs.
  void setGlyphsLater(bool on) { later_ = on; }
  // Names the shape and shapeGrown calls that follow (0 names none) until it is set again: a
  // later shapeGrown whose prior runes are those of a call so named passes the name, and an
  // engine that kept what that call learned knows it for that text without comparing them.
  // The caller gives each paragraph it shapes a name of its own.
  void setShaping(uint64_t name) { shaping_ = name; }

 protected:
  bool later_ = false;
  uint64_t shaping_ = 0;
};

// Optional capabilities, tested by type.
class uiFamilySetter {
 public:
  virtual ~uiFamilySetter() = default;
  virtual void setUIFamily(const std::string& name) = 0;
};
class fontRenderer {
 public:
  virtual ~fontRenderer() = default;
  virtual void setFontRendering(const std::string& a, const std::string& b, const std::string& c) = 0;
};
class fontForgetter {
 public:
  virtual ~fontForgetter() = default;
  virtual int fontCount() = 0;
  // Drops every cached Font; the system drops its font-keyed caches at the same moment.
  virtual void forgetFonts() = 0;
};

// Fixed metrics, no glyph images: half the size per rune, one line, no decorations.
class stubEngine : public engine {
 public:
  float baseline(float y) override;
  std::vector<Stroke> decorate(const decoRange&) override { return {}; }
  std::shared_ptr<const Font> font(const Style& s) override;
  bitmap glyph(const Font&, uint32_t, float, float, Shade, bool) override { return {}; }
  bool join() override { return false; }
  std::pair<int, bool> positions(const Font&, float, bool) override { return {1, true}; }
  void resetScratch() override { scratch.resetScratch(); }
  std::vector<shapedLine> shape(std::span<const char32_t> runes, const Style& style,
                                std::span<const Span> spans, float width, bool rtl,
                                bool keepWords) override;
  std::pair<scene::TextParams, bool> textParams() override { return {scene::TextParams{}, false}; }

  shapeScratch scratch;
  std::map<float, std::shared_ptr<const Font>> fonts;
};

// The platform's engine, or an error when it cannot start.
base::Result<std::unique_ptr<engine>> newPlatformEngine();
// The platform's engine; when it cannot start, logs "kivo: <error>: text will not show" and
// returns the stub engine.
std::unique_ptr<engine> newEngine();

// The names of a comma-separated family list, quotes and blanks stripped.
std::vector<std::string> familyList(std::string_view list);
// The generic family a name stands for ("system-ui", "sans-serif", "serif", "monospace"),
// or an empty string for a named family.
std::string generic(std::string_view name);
// The installed families a generic name tries, in order: the Windows fonts first, so that a
// machine with those fonts resolves alike on every platform, then the DejaVu family, which
// every Linux build installs and Wine offers from the host, so that text shows where no
// Windows font is. Unknown names get the interface font's list.
const std::vector<std::string>& genericCandidates(std::string_view g);
// The family a family list resolves to: its first entry the system has (a generic name
// standing for its first candidate the system has); failing all, the interface font's first
// candidate the system has, else the last of them.
std::string resolveFamily(std::string_view list, const std::function<bool(const std::string&)>& has);
// The feature settings of a feature string ("kern=0, liga").
std::vector<feature> features(std::string_view text);
// UTF-16 units of the runes and, per unit, the index of its rune, plus one final entry (the
// rune count).
void utf16Text(std::span<const char32_t> runes, std::vector<char16_t>* units, std::vector<int64_t>* index);
void appendUTF16(std::vector<char16_t>& units, char32_t r);
// Zero-terminated UTF-16 of a string; a string holding a NUL becomes the empty string.
std::u16string utf16z(std::string_view s);

// A rune range whose language differs from the paragraph's; an empty language means the
// user's default locale.
struct langRun {
  int64_t start = 0, end = 0;
  std::string lang;
  bool operator==(const langRun&) const = default;
};
// Whether a language tag's primary subtag writes Han characters (Chinese, Japanese, Korean).
bool writesHan(std::string_view tag);
// Whether a rune is a CJK ideograph, CJK punctuation or a full-width form.
bool isCJK(char32_t r);
// The runs whose language must differ from the paragraph's: span languages, and Han
// characters in a paragraph whose language does not write Han (they take the user's locale).
std::vector<langRun> langRuns(std::span<const char32_t> runes, std::string_view lang, std::span<const Span> spans);

// Decoration strokes from the fonts' own underline and strikethrough metrics: one stroke per
// group of consecutive glyphs sharing a font. Shared by the engines that know such metrics.
std::vector<Stroke> fontDecorations(const decoRange& d);
// The count of leading runes two texts share; a long shared start is compared a block at a time.
size_t sharedRunes(std::span<const char32_t> a, std::span<const char32_t> b);
// Folds v into the hash h: how the text system and its engines hash their cache keys.
inline void hashMix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
// The nearest eighth of a pixel, halves towards the smaller value.
float eighths(double v);
// Rounds to the nearest whole number, halves away from zero.
float roundHalfAway(float v);

}  // namespace kivo::text
