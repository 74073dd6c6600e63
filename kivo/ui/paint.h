// The Painter: the recorder of a frame's scene. One per engine, reused every frame, handed
// to draw callbacks and materials. It walks the laid-out element tree and records each
// element's layers (shadows, background, content, children under its clip, scroll bars,
// border, focus ring) as scene ops in device pixels. Public drawing methods take logical
// pixels in the element's own space; the painter's transform applies to everything.
//
// Sections (grep "// ==="): walk (paint.cpp), boxes (box.cpp), text (text_paint.cpp), paths
// (path.cpp), images (bitmap.cpp), icons and pictures (svg.cpp), effects (material.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/internal/scene/effect.h"
#include "kivo/internal/scene/scene.h"
#include "kivo/internal/text/layout.h"
#include "kivo/ui/box.h"
#include "kivo/ui/motion.h"
#include "kivo/ui/path.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/style/color.h"
#include "kivo/ui/text_style.h"
#include "kivo/ui/transform.h"

namespace kivo::ui {

struct engine;
struct node;
class SVG;
class Bitmap;

struct opaqueBox {
  Rect r;
  size_t holes = 0;
  bool operator==(const opaqueBox&) const = default;
};

// A text selection that painting read: the element, the range and whether one showed.
struct selectionRead {
  node* n = nullptr;
  int64_t a = 0, b = 0;
  bool shown = false;
};

// What the ops of a memoised element's children rest on beyond their own nodes: the memo's
// build-and-layout count, the element's box and transform, the painter's state on the way in,
// the focus and the text system's and glyph atlases' generations.
struct paintInputs {
  uint64_t made = 0;
  Rect box;
  scene::Affine world;
  std::array<float, 4> pad{}, border{};
  textStyle style;
  float scale = 0, opacity = 0;
  Rect clip;
  scene::Affine transform;
  std::vector<opaqueBox> under;
  std::vector<Rect> holes;
  uint64_t focused = 0;
  bool focusVisible = false, windowFocused = false;
  uint64_t textGen = 0, maskGen = 0, colorGen = 0;
};

// The vertical span of what a walk drew (top to bottom, window space), and whether it is sure:
// not sure when the walk met something that may draw beyond the boxes and text lines it
// counts, or may draw otherwise in a later frame without a new build.
struct paintReach {
  float top = std::numeric_limits<float>::infinity(), bottom = -std::numeric_limits<float>::infinity();
  bool sure = true;
  bool set = false;  // kept: noted for the inputs below
  uint64_t made = 0, textGen = 0;
  float w = 0, h = 0, scale = 0;
  void add(float t, float b) {
    top = std::min(top, t);
    bottom = std::max(bottom, b);
  }
};

// The ops the children of a memoised element drew, with everything their painting read from
// outside their own nodes, so that a frame in which none of it changed can take the ops
// instead of walking the children again.
struct keptOps {
  uint64_t paint = 0;  // the engine's paint counter when last drawn or taken
  bool valid = false;
  bool changed = false;  // the inputs changed in the last paint
  paintInputs in;        // what the ops rest on
  // What they drew: ops whose glyph ranges count from glyphBase, the selections read, and
  // whether the focus was read.
  std::vector<scene::Op> ops;
  std::vector<scene::Glyph> glyphs;
  int64_t glyphBase = 0;
  uint64_t token = 0;  // names these ops and glyphs as recorded (scene::KeptRun), 0 for none
  std::vector<selectionRead> selections;
  std::vector<node*> hiddenBars;                             // scroll boxes drawn without bars
  std::vector<std::pair<node*, scene::ScrollArea>> scrolls;  // their ops counted from the first kept op
  bool focusRead = false;
  // How far up and down (from the element's top) its children drew, in a walk in which
  // everything they draw was sure to lie within it, noted with what that rests on: a frame in
  // which the element only moved and that span lies wholly outside the clip walks none of them.
  paintReach reach;
};

// The glyphs each line of a text element drew last, as placed atlas images, so that a paint
// that draws a line of the same glyphs again (the element moved up or down with a list, or its
// text grew after that line) takes them instead of asking the atlas for every glyph. A glyph's
// place along the line, its image and its colour rest on the glyph as laid out, its colour and
// the inputs noted here, all compared before a line is taken; its height is the line's baseline,
// rounded as every paint rounds it, plus the image's top, which the kept glyph holds in Y. A
// line keeps its glyphs only when none was refused for want of room in the atlas (a blank
// glyph has no image either, and stays blank) and none has a wide colour, whose index is the
// frame's own.
struct keptGlyphs {
  uint64_t paint = 0;  // the engine's paint counter when last drawn
  // What every line's glyphs rest on.
  float x = 0, scale = 0, opacity = 0;
  bool cull = false, subpixel = false;
  float clipX = 0, clipW = 0;  // only while culling
  Color base;                  // the text's colour, and whether spans colour parts of it
  bool spans = false;
  uint64_t textGen = 0, maskGen = 0, colorGen = 0;
  // A glyph of the line as laid out, with the colour it was drawn in.
  struct source {
    const text::Font* font = nullptr;
    uint32_t id = 0;
    bool object = false;
    float x = 0, size = 0, advance = 0;
    Color color;
  };
  // The colours spans gave the clusters of a line: each stretch of one span, up to the
  // cluster it ends before.
  struct colour {
    int64_t end = 0;
    Color color;
    bool operator==(const colour&) const = default;
  };
  struct line {
    bool kept = false;
    uint64_t stamp = 0;  // the stamp of the glyph runs drawn from these glyphs (see scene::Op)
    std::vector<source> from;
    std::vector<scene::Glyph> glyphs;  // Y holds the image's top
    // The text line's own stamp (text::Line::Stamp) when drawn, and the colours of its
    // clusters lo to hi (all its glyphs'): a line of that stamp is taken when its clusters
    // still have those colours, without comparing its glyphs.
    uint64_t textLine = 0;
    int64_t lo = 0, hi = -1;
    std::vector<colour> colours;
  };
  std::vector<line> lines;
};

// A decoration record: what to draw under or through a run of glyphs.
struct decoration {
  bool underline = false, wavy = false, strike = false;
  Color color;
  float thickness = 0;
  Color text;  // used when color has alpha 0
};

// The lines of a layout drawn at y that can cross the band from top to bottom, [first, end):
// the lines are stacked from the layout's top down, so both ends are found by halving instead
// of walking a long text's every line (a megabyte reply has tens of thousands, a few dozen of
// them on screen). The lines outside are those a walk would skip as wholly above or below.
std::pair<size_t, size_t> linesCrossing(const text::Layout& l, float y, float top, float bottom);

class Painter {
 public:
  // ---- Public drawing methods (logical pixels, element space) ----
  void Fill(float x, float y, float w, float h, float radius, const Color& c);
  void Stroke(Rect r, float width, float radius, const Color& c);
  void Line(float x0, float y0, float x1, float y1, float thickness, const Color& c);
  void Clip(const std::function<void()>& fn, float x, float y, float w, float h, float radius);
  void Shadow(Rect r, float radius, const BoxShadow& s);
  void FillGradient(float x, float y, float w, float h, float radius, const LinearGradient& g);
  void FocusRing(float x, float y, float w, float h, const Radii& radii);
  void FillPath(const Path& p, const Color& c);
  void StrokePath(const Path& p, float width, const Color& c);
  void Effect(std::shared_ptr<const scene::Effect> effect, float x, float y, float w, float h, float blur,
              const Radii& radii, const std::array<float, 20>& params);
  void Text(std::string_view s, float x, float y, float size, const Color& c);
  std::pair<float, float> RichText(const std::vector<Span>& spans, float x, float y, float maxWidth);
  std::pair<float, float> MeasureText(const std::vector<Span>& spans, float maxWidth);
  void After(Duration d);
  void AnimationFrame();
  Time Now() const;
  float Scale() const { return scale; }

  // ---- The walk ----
  void element(node* n);
  std::array<float, 4> snap(float x, float y, float w, float h) const;
  Rect snapRect(float x, float y, float w, float h) const;
  bool visible(float x, float y, float w, float h, float margin) const;
  bool covered(float x, float y, float w, float h) const;
  void add(scene::Op op);
  void popClip();
  void debug(node* n);

  // ---- Kept subtrees (paint_keep.cpp) ----
  // Paints the children of n (ghosts, in flow, dividers, out of flow), taking the ops they drew
  // last time when n is a memoised element and nothing they rest on changed.
  void children(node* n);
  void walkChildren(node* n);
  // Brings in up to what the ops of n's children rest on now; false when anything changed.
  bool noteInputs(node* n, paintInputs& in) const;
  bool replay(keptOps& k);
  void keepOps(node* n, keptOps& k);

  // ---- Boxes ----
  void fill(float x, float y, float w, float h, float borderWidth, const Radii& radii, const Color& c,
            const Color& borderC);
  std::array<float, 4> borders(const std::array<float, 4>& widths) const;
  void background(node* n, bool withBorder, float x, float y, float w, float h);
  void border(node* n, float x, float y, float w, float h);
  void gradient(scene::Op& op, const LinearGradient& g) const;
  void shadow(float x, float y, float w, float h, const Radii& radii, const BoxShadow& s);
  void insetShadow(float x, float y, float w, float h, const Radii& radii, const std::array<float, 4>& border,
                   const BoxShadow& s);
  void dividers(node* n);
  void divider(bool vertical, float pos, float start, float end, float width, const Color& c);
  void pushClip(float x, float y, float w, float h, const Radii& radii);
  void scrollbars(node* n);
  bool barsShown(const node* n) const;

  // ---- Wide colours ----
  uint16_t wide(const Color* color, const Color* color2, const Color* border);
  uint16_t glyphWide(const Color& c);

  // ---- Text ----
  void textLayout(const text::Layout* l, const spanPaint* spans, float x, float y, const Color& c,
                  const textStyle& st);
  void textBackgrounds(const text::Layout* l, const spanPaint* spans, float x, float y, const textStyle& st);
  void textForeground(const text::Layout* l, const spanPaint* spans, float x, float y, const Color& c,
                      const textStyle& st);
  // The lines of a text at y to walk: those crossing the clip when cull is set, else all.
  std::pair<size_t, size_t> linesToDraw(const text::Layout& l, float y, bool cull) const;
  // The kept glyphs of the text element being painted (keptTextID), with every line that does
  // not rest on this paint's inputs dropped; null when none are kept for it.
  keptGlyphs* glyphsFor(const text::Layout* l, const spanPaint* spans, float x, const Color& base, bool cull,
                        bool subpixel);
  // Draws a kept line's glyphs on baseline b when the line has the glyphs and colours it was
  // kept with; false, drawing nothing, when not.
  bool takeLine(keptGlyphs::line& kl, const text::Line& line, const spanPaint* spans, const Color& base, float b);
  void decorations(const text::Layout* l, int line, size_t first, size_t end, float x, float y, const decoration& d);
  void decorationRun(const text::Layout* l, int line, size_t first, size_t end, float x, float y, const decoration& d);
  void wave(float x0, float x1, float cy, float t, const Color& c);

  // ---- Paths, images, icons ----
  void drawPath(const LinearGradient* g, float width, const Color& c);
  void image(node* n);
  void drawBitmap(Bitmap& b, uint8_t fit, bool gray, float x, float y, float w, float h, const Radii& radii);
  void drawIcon(const std::shared_ptr<const SVG>& s, float x, float y, float w, float h, float rotate, const Color& c);
  void drawSVG(const std::shared_ptr<const SVG>& s, uint8_t fit, bool gray, float x, float y, float w, float h,
               const Radii& radii, const Color& c);

  // ---- Inline transforms ----
  bool inlineTransforms() const;
  scene::Affine inlineTransform(int64_t r) const;
  bool inlineVisible(node* n) const;

  // ---- Fields ----
  engine* rt = nullptr;
  scene::Scene* s = nullptr;
  float scale = 1;
  float opacity = 1;
  Rect clip;
  scene::Affine transform;
  node* inlineNode = nullptr;
  // The ID of the text element whose own layout is being painted; 0 elsewhere.
  uint64_t keptTextID = 0;
  bool opaque = false;
  std::vector<opaqueBox> under;
  std::vector<Rect> holes;
  // Moves whenever something is drawn from what a later frame cannot count on (hover, time,
  // pictures drawn on tasks): a kept subtree that drew it keeps no ops.
  mutable uint64_t unkept = 0;
  std::vector<selectionRead> selections;  // read in this paint, in order
  std::vector<node*> hiddenBars;          // scroll boxes drawn without bars in this paint
  std::vector<node*> scrollers;           // the box of each of the scene's scroll areas
  uint64_t taken = 0;                     // kept subtrees whose ops were taken, ever
  uint64_t linesTaken = 0;                // text lines whose kept glyphs were taken, ever
  uint64_t culled = 0;                    // kept subtrees not walked as wholly out of the clip, ever
  bool everyLine = false;                 // walks every line of a text, skipping none unseen (a check)
  bool freshLines = false;                // draws every text line from its glyphs, taking none kept (a check)
  paintReach reach;                       // of the walk so far, since the last kept element
};

}  // namespace kivo::ui
