// One window's engine and the build context of its passes: the state that painting and
// motion share with the frame loop. The frame loop, layout, commit and input fill the rest.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kivo/internal/scene/scene.h"
#include "kivo/internal/text/system.h"
#include "kivo/internal/vec/rasterizer.h"
#include "kivo/ui/anykey.h"
#include "kivo/ui/layout_scratch.h"
#include "kivo/ui/node.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/style/theme.h"
#include "kivo/ui/transition.h"

namespace kivo::ui {

// The build state of a pass.
struct context {
  struct engine* rt = nullptr;
  node* parent = nullptr;
  node* root = nullptr;
  Theme theme;  // the pass's private copy
  Time now{};
  float w = 0, h = 0;
  node* overlay = nullptr;
  std::vector<transitionUse> transitions;
  std::vector<dividerRec> dividers;
  std::vector<node*> reveal;  // nodes that asked to be scrolled into view this pass
};

// A scroll-bar drag in progress.
struct scrollDragRec {
  state* st = nullptr;
  bool vertical = false, horizontal = false;
  double contentW = 0, contentH = 0;  // captured when the drag began
};

// Steps of the frame that belong to other parts of the engine; painting calls them when set.
struct paintHooks {
  // The resolved text style of an element (inheritance applied); the node's own style
  // when unset.
  std::function<const textStyle&(node*)> resolvedText;
  std::function<void(Painter&, node*)> paintInline;  // a child of a text element
  std::function<void(Painter&, node*)> hole;         // a web view's hole
  std::function<void(Painter&, node*)> paintInput;   // a text input's content
  std::function<void(Painter&)> paintDrag;           // the preview of an active drag
  // Content transitions: each returns whether it painted the frame's content.
  std::function<bool(Painter&, node*, float, float, const Color&)> contentText;
  std::function<bool(Painter&, node*)> contentImage;
  std::function<bool(Painter&, node*, Rect, const Color&)> contentIcon;
  // The selection of a selectable text: whether it is shown and its code-point range.
  std::function<bool(node*, int64_t*, int64_t*)> selection;
};

// Path rasterising scratch.
struct flatPath {
  std::vector<scene::Vec2> pts;
  std::vector<size_t> starts;
  std::vector<bool> closed;
  bool trimmed = false;
  float kept = 0;
  std::vector<scene::Vec2> keptPts;
  std::vector<size_t> keptStarts;
  std::vector<bool> keptClosed;

  void trim(float from, float to);
};

struct pathJob {
  const flatPath* f = nullptr;
  int w = 0, h = 0;
  float hw = 0;
  float x0 = 0, y0 = 0;
};

struct pathScratch {
  flatPath flat;
  pathJob job;
  vec::Rasterizer raster;
  std::vector<uint8_t> pix;
  std::vector<scene::Vec2> loop;
};

// Icon rasterising scratch and the picture cache.
struct iconJob {
  std::shared_ptr<const SVG> s;
  int w = 0, h = 0, cw = 0, ch = 0;
  float rotate = 0;
};

struct pictureKey {
  const SVG* s = nullptr;
  int w = 0, h = 0;
  Color color;
  bool stretch = false;
  bool operator==(const pictureKey&) const = default;
};

struct pictureKeyHash {
  size_t operator()(const pictureKey& k) const;
};

struct picture {
  std::shared_ptr<scene::Image> img;
  uint64_t used = 0;
  std::shared_ptr<const SVG> svg;  // keeps the key's SVG alive while the entry exists
};

struct svgScratch {
  iconJob job;
  std::vector<uint8_t> canvas;  // RGBA, reused for every icon
  std::vector<uint8_t> mask;
  std::unordered_map<pictureKey, picture, pictureKeyHash> pictures;
};

// Glyphs waiting to be joined into one run image.
struct glyphRun {
  const text::Font* font = nullptr;
  text::Shade shade = 0;
  std::vector<uint32_t> ids;
  std::vector<float> pens;
  std::vector<scene::Glyph> glyphs;
  text::GlyphImage last;
};

struct measuredSpans {
  std::vector<Span> spans;
  text::Params p;
};

struct engine {
  engine();
  ~engine();

  context c;
  text::System* text = nullptr;
  scene::Scene scene;
  Painter painter;
  ui::glyphRun glyphRun;
  std::array<measuredSpans, 8> measured;
  int nextMeasured = 0;
  pathScratch paths;
  svgScratch svgs;
  std::vector<opaqueBox> under;
  std::vector<Rect> holes;
  std::string lang;

  std::unordered_map<uint64_t, std::unique_ptr<state>> states;
  uint64_t frame = 0;

  std::unordered_map<uint64_t, std::unique_ptr<transition>> trans;
  std::unordered_map<anyKey, matchRec, anyKeyHash> matched;
  uint64_t instantFrame = 0;
  uint64_t paints = 0;
  std::vector<node*> posed;
  bool exitsBuilt = false;
  float laidW = 0, laidH = 0;
  std::unordered_map<uint64_t, node*> byID;

  std::vector<uint64_t> hover;
  uint64_t focused = 0;
  bool focusVisible = false;
  bool windowFocused = true;
  bool focusRead = false;
  scrollDragRec scrollDrag;
  bool reduceMotion = false;  // the platform's reduce-motion preference

  bool animating = false;
  bool repainting = false;
  Time repaintAt{};
  bool inFrame = false;
  bool closed = false;

  paintHooks hooks;

  // ---- Layout ----
  layoutScratch lay;
  int64_t pass = 0;
  bool consumed = false;             // the pass consumed input: another pass follows
  std::vector<uint64_t> revealIDs;   // elements to scroll into view after the next layout

  // The state of an element ID, made if missing.
  state* lookState(uint64_t id);
  // A frame is instant: animations jump to their targets.
  bool instant() const { return instantFrame != 0 && instantFrame == frame; }

  // ---- Painting ----
  // Records the frame of the tree under root into scene.
  void paint(node* root, float w, float h, float scale);
  // The hit test of a state's box through its world transform and its clipping ancestors.
  bool contains(const state* st, Rect box, float px, float py) const;
  float windowW = 0, windowH = 0;  // the host's logical size, for hit tests

  // ---- Motion ----
  void samplePose(node* n);
  void showPose(node* n, poseRec& r);
  void repose();

  // ---- Transitions ----
  void animateLayout(node* root, float width, float height);
  void animateExits(node* root, Time now, bool reduce, bool jump);
  void animateMatches();
  void animateColors(node* n, transition& r);
  std::unordered_map<uint64_t, node*>& elementsByID(node* root);
  void apply(node* e, const tbox& shown);
  void dropTransition(uint64_t id);
  // Layout steps that transitions use; the layout engine installs them.
  std::function<void(node*, float, float)> relayout;  // lay n out again at w x h
  std::function<void(node*)> place;                   // place n's subtree at its x, y


  // ---- Icons and pictures ----
  text::MaskBits rasterizeIcon();
  std::shared_ptr<scene::Image> pictureFor(const pictureKey& key, const std::shared_ptr<const SVG>& svg);
  void prunePictures();
  text::MaskBits rasterizePath();
};

}  // namespace kivo::ui
