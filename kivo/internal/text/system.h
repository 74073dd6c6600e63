// The text system: the one text service of the process. It owns the text engine, the
// settings the window host pushes (UI family, font rendering, language), a font cache, a
// layout cache with a least-recently-used list under byte and count budgets, the glyph and
// mask caches, and the mask and colour atlases that every scene samples. Every exported
// operation takes one non-recursive lock for its whole run, so nothing that runs under it
// (a Mask drawing callback) may call the system again.
//
// Frame protocol: BeginFrame; Layout/Shape; paint (Glyph, GlyphRun, Mask, Decorate); when
// Full() after a paint pass, MakeRoom and paint again (at most three passes); present;
// EndFrame.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kivo/internal/scene/atlas.h"
#include "kivo/internal/scene/scene.h"
#include "kivo/internal/text/engine.h"
#include "kivo/internal/text/layout.h"
#include "kivo/internal/text/spans.h"
#include "kivo/internal/text/types.h"

namespace kivo::text {

// An image in one of the two atlases. Not OK means nothing to draw (a blank glyph, or no
// room). Left/Top place the image's top-left corner relative to the whole pixel at or left
// of the pen and to the baseline, in device pixels.
struct GlyphImage {
  bool OK = false;
  bool Colored = false;   // premultiplied colour pixels, in the colour atlas
  bool Subpixel = false;  // subpixel coverage, in the colour atlas
  bool Thin = false;
  uint16_t X = 0, Y = 0, W = 0, H = 0;
  float Left = 0, Top = 0;
  bool operator==(const GlyphImage&) const = default;
};

// What a Mask drawing callback returns: w*h coverage bytes, valid until Mask returns.
struct MaskBits {
  int W = 0, H = 0;
  const uint8_t* Pix = nullptr;
};

// The contrast class of a text colour: trunc(min(4 * Y + 0.5, 3)) of its linear luminance.
Shade ShadeOf(scene::Color c);

class System {
 public:
  using EngineMaker = std::function<std::unique_ptr<engine>()>;

  // The process-wide system, made on the first call.
  static System& Shared();
  // A system whose engine is made by `make` on first need (newEngine by default).
  explicit System(EngineMaker make = newEngine);
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // ---- Layout and settings ----
  // The cached layout of a request; equal requests give the same layout while it is cached.
  // A layout stays valid for as long as the caller holds it, also after eviction.
  std::shared_ptr<const text::Layout> Layout(const Params& p);
  // The same computation without the cache.
  std::shared_ptr<const text::Layout> Shape(const Params& p);
  uint64_t Generation();
  uint64_t LayoutsMade();
  void SetUIFamily(const std::string& family);
  void SetFontRendering(const std::string& r1, const std::string& r2, const std::string& r3);
  void SetLanguage(const std::string& tag);
  // Makes the engine and the default font ahead of the first frame.
  void Preload();
  void EndFrame();

  // ---- Atlases ----
  void BeginFrame();
  scene::TextParams TextParams();
  float Baseline(float y);
  // A glyph's image at device scale `scale` for pen x (device pixels); subpixel is the
  // painter's permission (an opaque, untransformed target).
  GlyphImage Glyph(const Font* font, uint32_t id, Shade shade, bool subpixel, float scale, float x);
  // A coverage mask identified by key; draw runs under the lock on a miss.
  GlyphImage Mask(uint64_t key, const std::function<MaskBits()>& draw);
  bool Full();
  void MakeRoom();
  // Moves whenever a request was answered with an image that holds for this frame only (a
  // mask on the per-frame shelves) or with none for want of room. What was drawn while it
  // stayed put holds in the next frame as long as neither atlas's generation moved.
  uint64_t Fleeting();

  // ---- Joined glyph runs ----
  bool JoinsGlyphs();
  bool Shares(const GlyphImage& a, float ax, float ay, const GlyphImage& b, float bx, float by);
  GlyphImage GlyphRun(const Font* font, std::span<const uint32_t> ids, std::span<const float> pens,
                      Shade shade, float scale, bool subpixel);

  // ---- Decorations ----
  // Strokes (device pixels) for glyphs [i, j) of line `row`, drawn at (x, y) layout units;
  // thickness above 0 (layout units) replaces the font's own.
  std::vector<Stroke> Decorate(const text::Layout* layout, int row, int64_t i, int64_t j, Decoration d,
                               float x, float y, float scale, float thickness);

  // The two atlases; the references never change (growth replaces pixels inside them).
  const std::shared_ptr<scene::Atlas> MaskAtlas;
  const std::shared_ptr<scene::Atlas> ColorAtlas;

  // ---- For tests ----
  size_t cachedLayouts();
  int64_t cachedBytes();
  size_t cachedFonts();
  size_t cachedGlyphs();
  uint64_t frameCount();
  // Lines taken over from earlier layouts of a shorter text.
  uint64_t linesKept();
  // Whether lines take their shortcuts (on by default); off, every glyph is looked at the plain
  // way, which tests compare with.
  void setShortcuts(bool on);
  // Evicts from both atlases what the current frame has not used, as a full atlas does.
  void Evict();

 private:
  struct cached;
  struct paramsHash {
    using is_transparent = void;
    size_t operator()(const Params& p) const;
    size_t operator()(const cached* e) const;
  };
  struct paramsEq {
    using is_transparent = void;
    bool operator()(const cached* a, const cached* b) const { return a == b; }
    bool operator()(const Params& a, const cached* b) const;
    bool operator()(const cached* a, const Params& b) const { return (*this)(b, a); }
  };
  struct styleHash {
    size_t operator()(const Style& s) const;
  };
  struct atlasEntry {
    GlyphImage img;
    uint64_t used = 0;
  };
  struct glyphKey {
    const Font* font;
    uint32_t id;
    uint32_t scale;
    uint8_t subX;
    Shade shade;
    bool subpixel;
    bool operator==(const glyphKey&) const = default;
  };
  struct glyphHash {
    size_t operator()(const glyphKey& k) const;
  };
  struct placeKey {
    const Font* font;
    uint32_t scale;
    bool subpixel;
    bool operator==(const placeKey&) const = default;
  };
  struct placeHash {
    size_t operator()(const placeKey& k) const;
  };
  struct placement {
    int n = 1;
    bool round = false;
  };
  struct runKey {
    const Font* font;
    std::string key;
    bool operator==(const runKey&) const = default;
  };
  struct runHash {
    size_t operator()(const runKey& k) const;
  };
  struct markKey {
    Style style;
    std::string ellipsis;
    bool rtl;
    bool operator==(const markKey&) const = default;
  };
  struct markHash {
    size_t operator()(const markKey& k) const;
  };
  struct paraState;
  struct directionRead;

  // Lock held from here on.
  engine* eng();
  const Font* font(const Style& s);
  std::tuple<float, float, float> metricsOf(const Font* f, const Style& s);
  std::unique_ptr<cached> layout(const Params& p);
  // A layout made lately whose text the request's text extends or differs from only near its
  // end, with every other field alike and lines whose placement cannot depend on the lines
  // after them, and in *shared the runes the two texts share from their start; null when none is.
  const text::Layout* grownFrom(const Params& p, const std::vector<char32_t>& runes, int64_t* shared);
  // Fills runes with those of the longest start of text that a layout made lately shares with
  // it, and returns the bytes they take (0 when none is taken); taken_ tells from where.
  size_t takeRunes(std::string_view text, std::vector<char32_t>& runes);
  // A layout made lately of the same request at another width that stands the same at this
  // one: a text that does not wrap, aligned to its left; null when none is.
  const text::Layout* atOtherWidth(const Params& p) const;
  // Copies lines [from, to) of an earlier layout, whose y positions are this layout's.
  void keepLines(text::Layout& L, const text::Layout& from, size_t first, size_t last, paraState& st);
  bool paragraph(text::Layout& L, const std::vector<Span>& spans, int64_t start, int64_t end, float ascent,
                 float descent, float lineHeight, paraState& st);
  void line(text::Layout& L, std::span<const char32_t> para, const shapedLine& sl, int64_t offset,
            float ascent, float descent, float lineHeight, bool rtl, paraState& st,
            const std::vector<Span>& pspans);
  shapedLine ellipsize(std::span<const char32_t> para, const std::vector<Span>& pspans, int64_t cut,
                       bool rtl, const Params& p, const Style& style);
  void useLayout(cached* e);
  static int64_t layoutBytes(const cached* e);
  void removeLayout(cached* e);
  void unlinkLayout(cached* e);
  void clearLayouts();
  void dropFontCaches();

  GlyphImage glyphLocked(const Font* font, uint32_t id, Shade shade, bool subpixel, float scale, float x);
  std::tuple<int, int, int> place(const Font* font, bool subpixel, float scale, float x);
  GlyphImage rasterize(const Font* font, uint32_t id, Shade shade, bool subpixel, float scale, float offset);
  std::optional<scene::AtlasPlace> alloc(bool color, int w, int h);
  void refused(int i, int w, int h);
  void makeRoom(bool color, int64_t want, scene::IPoint minSize, bool grow);

  std::mutex mu_;
  EngineMaker make_;
  std::unique_ptr<engine> eng_;
  std::string uiFamily_;
  std::optional<std::tuple<std::string, std::string, std::string>> rendering_;
  std::string lang_;
  std::unordered_map<Style, std::shared_ptr<const Font>, styleHash> fonts_;
  std::unordered_set<cached*, paramsHash, paramsEq> layouts_;
  cached* oldest_ = nullptr;
  cached* newest_ = nullptr;
  int64_t layoutBytes_ = 0;
  uint64_t frame_ = 0;
  // Layouts too large for the cache, kept apart while consecutive frames keep asking for them:
  // a huge text is measured and laid out several times in every frame, and shaping a megabyte
  // anew each time costs seconds.
  struct largeLayout {
    std::shared_ptr<const text::Layout> layout;
    uint64_t used = 0;
  };
  std::vector<largeLayout> large_;
  // Large layouts let go of that their callers may still hold: a kept row that did not change
  // while frames passed without a request asks for its own layout again when it is laid out
  // anew (a scroll), and shaping it again would give the same layout.
  std::vector<std::weak_ptr<const text::Layout>> largeHeld_;
  // Keeps a large layout apart, letting go of the one used longest ago beyond the few kept.
  void keepLarge(const std::shared_ptr<const text::Layout>& l);
  // The layouts made last, which a request for a grown text of theirs starts from, each with
  // the engine call that shaped its last paragraph laid out (from rune `start`; 0 for none),
  // which a grown form of that paragraph names as the one it grew from.
  struct baseLayout {
    std::shared_ptr<const text::Layout> layout;
    int64_t start = -1;
    uint64_t shaping = 0;
  };
  std::vector<baseLayout> bases_;
  void keepBase(baseLayout b);
  // The layout whose runes the last takeRunes took, the bytes of the text they stand for and
  // their count: a text that shares those bytes shares those runes, uncompared.
  struct taken {
    const text::Layout* from = nullptr;
    size_t bytes = 0, runes = 0;
  } taken_;
  uint64_t shapings_ = 0;
  // The span keys of the layouts made last, with their spans joined: a grown text's key and
  // that of the layout it grows from are mostly one.
  SpanDecoder decoded_;
  // How the direction of the last paragraph of the layout made last was read: a paragraph
  // grown from it reads on from there, not from its start (a long text of signs and digits
  // holds no rune that decides).
  std::unique_ptr<directionRead> direction_;
  // The joined spans of a key, valid until the next call.
  const std::vector<Span>& spansOf(const std::string& key);
  uint64_t made_ = 0;
  uint64_t kept_ = 0;
  uint64_t gen_ = 0;

  std::unordered_map<glyphKey, atlasEntry, glyphHash> glyphs_;
  std::unordered_map<placeKey, placement, placeHash> places_;
  // The entry of places_ asked for last: the glyphs of a line mostly share one font.
  placeKey lastPlaceKey_{};
  placement lastPlace_;
  bool hasLastPlace_ = false;
  std::unordered_map<runKey, atlasEntry, runHash> runs_;
  std::unordered_map<uint64_t, atlasEntry> masks_;
  std::unordered_map<uint64_t, GlyphImage> transient_;
  std::unordered_map<uint64_t, uint64_t> recent_;
  bool full_[2] = {false, false};
  int64_t want_[2] = {0, 0};
  scene::IPoint wantSize_[2];
  int64_t failed_ = 0;
  uint64_t fleeting_ = 0;
  bool subpixel_ = false;
  int rooms_ = 0;

  std::vector<int64_t> starts_;
  bool shortcuts_ = true;
  std::vector<float> advances_;
  std::vector<char32_t> ellipsized_;
  std::unordered_map<markKey, float, markHash> marks_;
};

}  // namespace kivo::text
