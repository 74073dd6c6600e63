// The element record of one build pass and the element state that outlives it: the fields
// that layout, commit, painting and motion read and write. Nodes live in the engine's arena
// for one pass; states live in the engine's map from element ID to state from the first
// frame that declares an element to the end of the first frame that no longer does.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/internal/text/layout.h"
#include "kivo/ui/anykey.h"
#include "kivo/ui/bitmap.h"
#include "kivo/ui/box.h"
#include "kivo/ui/material.h"
#include "kivo/ui/motion.h"
#include "kivo/ui/pose.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/style/color.h"
#include "kivo/ui/svg.h"
#include "kivo/ui/text_style.h"
#include "kivo/ui/transform.h"
#include "kivo/ui/transition.h"

namespace kivo::ui {

class Painter;
struct context;
struct state;
struct transition;

// Element kinds.
enum : uint8_t {
  kindBox = 0,
  kindText = 1,
  kindImage = 2,
  kindInput = 3,
  kindIcon = 4,
};

// Behaviour bits of a node (copied into the state at commit).
enum : uint32_t {
  flagPress = 0x1,
  flagFocusable = 0x2,
  flagEditable = 0x4,
  flagDragsWindow = 0x8,
  flagScrollX = 0x10,
  flagScrollY = 0x20,
  flagClipX = 0x40,
  flagClipY = 0x80,
  flagOutOfFlow = 0x100,
  flagDisabled = 0x200,
  flagNoRing = 0x4000,
  flagSelectable = 0x20000,
  flagHidden = 0x40000,
  flagDebug = 0x80000,
  flagGhost = 0x8000000,
  flagDividers = 0x40000000,
  flagsScroll = flagScrollX | flagScrollY,
  flagsClipOrScroll = 0xF0,
};

// Fill kinds of a node's background.
enum : uint8_t {
  fillSolid = 0,
  fillGradient = 1,
  fillStripes = 2,
  fillMaterial = 3,
};

struct node {
  // ---- Identity and tree ----
  uint64_t epoch = 0;
  anyKey key;
  context* c = nullptr;
  uint64_t id = 0;
  uint8_t kind = kindBox;
  uint32_t flags = 0;
  node* parent = nullptr;
  node* first = nullptr;
  node* last = nullptr;
  node* next = nullptr;
  int64_t nchild = 0;
  int64_t depth = 0;
  state* st = nullptr;

  // ---- Flex layout inputs used outside layout ----
  bool row = false, wrap = false;
  uint8_t dir = 0;  // bit 0 right to left, bit 1 set explicitly
  float gapX = 0, gapY = 0;
  std::array<float, 4> pad{};     // top, right, bottom, left
  std::array<float, 4> margin{};  // top, right, bottom, left; +Inf for automatic
  float aspect = 0;
  bool grid = false;

  // ---- Transform, pose ----
  ui::Transform transform;
  float originX = 0, originY = 0;
  bool originSet = false;
  scene::Affine world;
  ui::Pose pose;
  Animation poseAnim;
  bool poseSet = false;
  scene::Affine poseM;
  float poseFade = 0;
  bool reposed = false;
  bool backface = false;
  bool contentSet = false;

  // ---- Box paint ----
  Color bg;
  uint8_t fill = fillSolid;
  LinearGradient grad;
  stripeFill stripes;
  std::array<float, 4> border{};  // top, right, bottom, left
  Color borderC;
  uint8_t borderStyle = 0;  // 1 dashed
  Radii radius{};           // top-left, top-right, bottom-right, bottom-left
  std::vector<BoxShadow> shadows;
  std::shared_ptr<ui::Material> material;
  float opacity = 0;
  bool opacitySet = false;
  std::function<void(Painter&, Rect)> paintFn, paintAfterFn;
  std::function<void(node*)> styleFn;

  // ---- Text ----
  std::string text;
  std::vector<Span> spans;
  std::string spansKey;
  bool spansKeySet = false;
  bool merged = false;
  std::array<int64_t, 2> runes{};  // code-point range inside the enclosing text
  std::vector<Rect> frags;
  textStyle ts;
  std::shared_ptr<const text::Layout> tl;

  // ---- Image, icon, web view ----
  std::shared_ptr<Bitmap> image;
  std::shared_ptr<const SVG> svg;
  std::shared_ptr<void> webView;
  uint8_t fit = FitContain;
  bool gray = false;
  float rotate = 0;

  // ---- Layout results ----
  float x = 0, y = 0, w = 0, h = 0;
  double contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  bool hostsList = false;  // the element hosts a virtualised list
  int64_t listRows = 0;    // rows of that list
  bool listRow = false;
  int64_t rowIndex = 0;
  bool collapsed = false;
  uint8_t leaving = 0;  // 1 ghost of an in-flow element, 2 of an out-of-flow one
  bool ghosts = false;

  bool rtl() const { return (dir & 1) != 0; }
  bool scrolls() const { return (flags & flagsScroll) != 0; }
  bool clips() const { return (flags & flagsClipOrScroll) != 0; }

  // The clip of a clipping or scrolling element: (x, y, w, h) and inner radii.
  std::pair<Rect, Radii> clipRect() const;
  // The box inside padding and borders.
  Rect contentBox() const;
  // Sets the material; a builder of the framework's own builds for this node first.
  void Material(std::shared_ptr<ui::Material> m);
  // A per-element value animated toward `value` under `key` (first call: no motion).
  float AnimateTo(const anyKey& key, const Animation& a, float value);
  float Animate(const anyKey& key, Duration d, float value);
  float AnimateWith(const anyKey& key, const Animation& a, float value) { return AnimateTo(key, a, value); }
  // Appends a translation (rotation) to the transform; an icon turns its glyph instead.
  node* Translate(float dx, float dy);
  node* Rotate(float degrees);
  // The effective transform of the box whose origin is at (x, y), about the transform origin.
  scene::Affine transformAt(float bx, float by) const;
  // Recomputes the world transforms of this element and its subtree.
  void updateWorld();
  // An ancestor was reposed in this frame.
  bool insideReposed() const;
  // Declares a transition for this pass.
  void Transition(const ElementTransition& t);
  // Moves the element (and its subtree) to (x, y), laying it out again when the size differs.
  void showAt(float sx, float sy, float sw, float sh);
  // The engine this node was built by, or none.
  struct engine* rt() const;
};

struct state {
  struct engine* rt = nullptr;
  scene::Affine world;
  bool clips = false;
  bool rtl = false;
  Rect clipRect;
  Radii clipRadii{};
  uint64_t id = 0;
  uint64_t seen = 0;
  int64_t pass = 0;
  uint64_t born = 0;
  float x = 0, y = 0, w = 0, h = 0;
  uint64_t parent = 0;
  uint32_t flags = 0;
  double scrollX = 0, scrollY = 0, contentW = 0, contentH = 0;
  uint64_t textScope = 0;
  std::unique_ptr<spanCache> spans;
  std::unique_ptr<std::unordered_map<anyKey, channel, anyKeyHash>> motions;
  std::unique_ptr<poseRec> pose;
  std::unique_ptr<ui::dragRec> dragRec;
  transition* trec = nullptr;

  // A window point in the element's own coordinates ((0, 0) when the world transform has no
  // inverse), and a window movement at a point in element coordinates.
  std::pair<float, float> local(float px, float py) const;
  std::pair<float, float> vector(float px, float py, float dx, float dy) const;
};

// The element's box under its world transform, for the accessibility tree.
std::array<double, 4> accessBounds(const node* n);

}  // namespace kivo::ui
