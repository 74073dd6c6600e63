// The element record of one build pass and the element state that outlives it: the fields
// that layout, commit, painting and motion read and write. Nodes live in the engine's arena
// for one pass; states live in the engine's map from element ID to state from the first
// frame that declares an element to the end of the first frame that no longer does.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "kivo/internal/text/layout.h"
#include "kivo/transfer/transfer.h"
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
struct InputEvent;
struct accessNode;
struct ScrollState;  // caller-owned scroll state bound to an element
struct listFrame;   // the frame of a virtualised list that an element hosts
struct tableFit;    // per-pass column fit of a table
struct gridFitRec;  // per-pass track sizes of a grid
struct fieldParts;  // the parts of a form field
struct formBuild;   // one form of one build
struct editor;      // the editing record of a text field or selectable text
class TextInputClient;
class textInputAdapter;
struct SelectedText;
struct toolbarItem; // an entry of a toolbar's overflow list
struct dataSource;  // a native drag source
struct memoRec;     // what a memoised element remembers between frames
struct lazySlot;    // a part of a column built only near the view
struct memoRecDeleter {
  void operator()(memoRec* r) const;
};

// A length: automatic, pixels or percent of the reference size.
struct length {
  float v = 0;
  uint8_t u = 0;  // lengthAuto, lengthPx, lengthPercent
  bool operator==(const length&) const = default;
};

inline constexpr uint8_t lengthAuto = 0, lengthPx = 1, lengthPercent = 2;

// Alignment values of the flex and grid fields.
using Align = uint8_t;
inline constexpr Align AlignStart = 0;
inline constexpr Align AlignCenter = 1;
inline constexpr Align AlignEnd = 2;
inline constexpr Align AlignStretch = 3;
inline constexpr Align AlignSpaceBetween = 4;
inline constexpr Align AlignSpaceAround = 5;
inline constexpr Align AlignSpaceEvenly = 6;
inline constexpr Align alignUnset = 7;

// A grid track: trackAuto, trackFixed (pixels) or trackFr (a fraction).
struct Track {
  uint8_t kind = 0;
  float v = 0;
};

inline constexpr uint8_t trackAuto = 0, trackFixed = 1, trackFr = 2;

// A grid cell: 1-based start lines (0 automatic) and spans (0 means 1, negative to the last
// explicit track).
struct gridCell {
  int16_t col = 0, row = 0, colSpan = 0, rowSpan = 0;
};

// How a change of an element's content is animated.
struct ContentTransition {
  bool Numeric = false;  // one-line text rolls only its changed middle
  bool Down = false;     // the roll runs downward
  std::shared_ptr<const ui::Animation> Animation;  // none: a 350 ms spring without bounce
};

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
  flagTracksPointer = 0x400,
  flagPassThrough = 0x800,
  flagValueDrag = 0x1000,
  flagTracksHover = 0x2000,
  flagNoRing = 0x4000,
  flagDropFiles = 0x8000,
  flagContextMenu = 0x10000,
  flagSelectable = 0x20000,
  flagHidden = 0x40000,
  flagDebug = 0x80000,
  flagToggle = 0x100000,
  flagChoosableRow = 0x200000,
  flagModal = 0x400000,
  flagTypeAhead = 0x800000,
  flagOpensMenu = 0x1000000,
  flagDropValue = 0x2000000,  // a drop target of in-window values
  flagReorderList = 0x4000000,
  flagGhost = 0x8000000,
  flagPageRoot = 0x10000000,
  flagNotSelectable = 0x80000000,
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

// What few elements set: a pose, fills other than a colour, a material, an ellipsis, the hooks
// of custom painting, styling, input, copying and accessibility, and an accessible value. A node holds it beside itself, made on the first write, so that the record
// every element of every pass takes in the arena stays small.
struct nodeRare {
  // ---- Pose (sampled at commit when the node's poseSet is on) ----
  ui::Pose pose;
  Animation poseAnim;
  scene::Affine poseM;
  float poseFade = 0;

  // ---- Hooks ----
  std::function<void(node*)> valueInput;  // the value-binding step of value inputs
  std::function<void(Painter&, Rect)> paintFn, paintAfterFn;
  std::function<void(node*)> styleFn;
  std::function<bool(const InputEvent&)> inputFn;
  // The copy hook of a selectable box: the selected pieces to clipboard data.
  std::function<transfer::Data(const std::vector<SelectedText>&)> copyData;
  std::function<void(accessNode&)> accFill;  // completes the element's accessible node

  // ---- Box paint ----
  LinearGradient grad;
  stripeFill stripes;
  std::shared_ptr<ui::Material> material;

  // ---- Text ----
  std::string ellipsis;

  // ---- Accessibility ----
  std::string accValue;
  std::array<double, 3> accRange{};  // minimum, maximum, value
  bool hasRange = false;
  double accStep = 0;
};

// The owner of a node's rare record: none until written, copied with the node.
class rareRec {
 public:
  rareRec() = default;
  rareRec(const rareRec& o) : p_(o.p_ ? std::make_unique<nodeRare>(*o.p_) : nullptr) {}
  rareRec& operator=(const rareRec& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<nodeRare>(*o.p_) : nullptr;
    return *this;
  }
  rareRec(rareRec&&) noexcept = default;
  rareRec& operator=(rareRec&&) noexcept = default;

  const nodeRare* get() const { return p_.get(); }
  nodeRare& make() {
    if (!p_) p_ = std::make_unique<nodeRare>();
    return *p_;
  }

 private:
  std::unique_ptr<nodeRare> p_;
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
  ScrollState* track = nullptr;  // the scroll state bound to this element
  rareRec rareFields;            // see nodeRare; read through rare()
  static const nodeRare noRare;  // what rare() reads before a write

  // ---- Flex and grid layout inputs ----
  bool row = false, wrap = false, reverse = false, wrapReverse = false;
  uint8_t dir = 0;  // bit 0 right to left, bit 1 set explicitly
  // Sides set as start/end: bits 0-1 padding start/end, 2-3 margin, 4-5 border, 6-7 inset.
  uint8_t logical = 0;
  Align justify = alignUnset, align = alignUnset, self = alignUnset, alignContent = alignUnset;
  float gapX = 0, gapY = 0;
  std::array<float, 4> pad{};     // top, right, bottom, left
  std::array<float, 4> margin{};  // top, right, bottom, left; +Inf for automatic
  length width, height, minW, minH, maxW, maxH;
  float grow = 0, shrink = 1;
  length basis;
  std::array<length, 4> inset{};  // top, right, bottom, left
  float aspect = 0;
  bool grid = false;
  // Its in-flow children are laid out as items of its parent's flex layout in its place (see
  // Element::Splice).
  bool spliced = false;
  std::vector<Track> cols, rows;
  Align justifyItems = alignUnset;
  gridCell cell;
  Align justifySelf = alignUnset;

  // ---- Transform, pose ----
  ui::Transform transform;
  float originX = 0, originY = 0;
  bool originSet = false;
  scene::Affine world;
  bool poseSet = false;  // the pose in the rare record is sampled at commit
  bool reposed = false;
  bool backface = false;
  ContentTransition content;
  bool contentSet = false;

  // ---- Box paint ----
  Color bg;
  uint8_t fill = fillSolid;
  std::array<float, 4> border{};  // top, right, bottom, left
  Color borderC;
  uint8_t borderStyle = 0;  // 1 dashed
  Radii radius{};           // top-left, top-right, bottom-right, bottom-left
  std::vector<BoxShadow> shadows;
  float opacity = 0;
  bool opacitySet = false;
  uint8_t cursor = 0;  // pointer shape + 1; 0 not set

  // ---- Input hooks ----
  Rect caret;
  bool takesText = false, noIME = false;
  std::shared_ptr<TextInputClient> textClient;  // answers the platform's input method

  // ---- Text ----
  std::string text;
  std::vector<Span> spans;
  std::shared_ptr<const SpanList> spanList;  // the spans, when shared with their maker
  text::SharedString spansKey;
  bool spansKeySet = false;
  std::string ownText;
  bool paragraph = false;
  bool merged = false;
  std::array<int64_t, 2> runes{};  // code-point range inside the enclosing text
  std::vector<Rect> frags;
  textStyle ts;
  int64_t maxLines = 0;
  bool single = false, noWrap = false;
  std::shared_ptr<const text::Layout> tl;

  // ---- Image, icon, web view ----
  std::shared_ptr<Bitmap> image;
  std::shared_ptr<const SVG> svg;
  std::shared_ptr<void> webView;
  uint8_t fit = FitContain;
  bool gray = false;
  bool dismissed = false;
  float rotate = 0;

  // ---- Accessibility ----
  std::string label;
  std::string widget;  // the widget's own name for itself
  uint8_t role = 0;    // 0 derived, 1 none, else the platform role + 2
  int8_t checked = 0;  // 0 not checkable, 1 unchecked, 2 checked, 3 mixed
  bool expanded = false, vertical = false, tip = false, highlighted = false;
  node* activeDescendant = nullptr;
  node* nameFrom = nullptr;
  bool nameJoin = false;
  int64_t setPos = 0, setSize = 0;
  bool choosesItems = false, search = false;
  std::string description;
  bool invalid = false;
  int8_t sort = 0;
  int64_t level = 0;
  bool expandable = false, chooseMany = false;

  // ---- Layout results and caches ----
  float x = 0, y = 0, w = 0, h = 0;
  // The position layout gave the box, relative to its parent, as the place pass last found it:
  // a kept subtree is placed again from these wherever it moves.
  float rx = 0, ry = 0;
  double contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  double scrollBase = 0;
  std::array<double, 2> placedScroll{};  // the scroll position the content was placed at
  node* popover = nullptr;  // the element this one is attached to
  uint8_t attach = 0;       // 1 + 15 x anchor on the target + own anchor; 0 not attached
  listFrame* list = nullptr;
  bool hostsList = false;  // the element hosts a virtualised list
  int64_t listRows = 0;    // rows of that list
  bool listRow = false;
  int64_t rowIndex = 0;
  listFrame* rowsOf = nullptr;
  uint8_t focusGroup = 0;  // orientation of the focus group it opens; 0 none
  bool groupSelects = false;
  std::vector<toolbarItem>* overflow = nullptr;  // a toolbar's overflow list, refilled at every layout
  bool collapsed = false, segment = false;
  fieldParts* field = nullptr;
  formBuild* form = nullptr;
  bool baselines = false;
  float rowMinW = 0;
  node* followX = nullptr;
  tableFit* colFit = nullptr;
  gridFitRec* gridFit = nullptr;
  std::array<std::array<float, 4>, 4> measures{};  // border-box width, reference key, unused, height
  int64_t nmeasure = 0;
  std::array<float, 2> leaf{};  // minimum and maximum content widths
  bool leafOK = false;
  uint8_t leaving = 0;  // 1 ghost of an in-flow element, 2 of an out-of-flow one
  bool ghosts = false;
  int32_t serial = 0;  // arena slot + 1; 0 outside the arena
  memoRec* memo = nullptr;  // the record of a memoised element (its state owns it)
  lazySlot* lazy = nullptr;  // the part this box holds, built only near the view (lazy.h)
  bool scopeSelects = false;  // flagSelectable came from the selectable box around the text

  // The rare fields: read from an empty record until the node first writes one.
  const nodeRare& rare() const {
    const nodeRare* r = rareFields.get();
    return r != nullptr ? *r : noRare;
  }
  nodeRare& rareMut() { return rareFields.make(); }

  bool rtl() const { return (dir & 1) != 0; }
  // Sets the direction (bit 0) and whether it is explicit (bit 1); a change mirrors the
  // logical sides here and in every descendant whose direction is not explicit.
  void setDir(bool toRTL, bool isExplicit);
  void swapLogical();
  // One value sets all four sides; two top/bottom and right/left; three top, right/left,
  // bottom; four top, right, bottom, left; any other count sets all four to 0.
  void Padding(std::initializer_list<float> v);
  void Margin(std::initializer_list<float> v);
  void BorderWidth(std::initializer_list<float> v);
  void ScrollbarInsets(std::initializer_list<float> v);
  // Attaches the node out of flow to target: anchor a on the target, b on the node.
  void AttachTo(node* target, uint8_t a, uint8_t b);
  // The box committed in the last frame, in window coordinates.
  Rect Bounds() const;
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

  // ---- Queries of a build pass (they mark what the element reacts to) ----
  bool Clicked();
  bool DoubleClicked();
  bool RightClicked();
  bool Hovered();
  bool Pressed();
  std::tuple<bool, float, float> PointerPosition();
  bool Changed();
  // Registers an element shortcut for the next frame and claims a delivered press.
  bool Shortcut(uint8_t mods, uint16_t key);
  // A shortcut the topmost overlay receives even when the focus is outside it.
  bool OverlayShortcut(uint8_t mods, uint16_t key);
  // A press of this frame landed outside the element, its nested overlays and its anchor.
  bool PressedOutside();
  // Makes the element focusable and focuses it; AutoFocus only in the frame it first appears.
  node* Focus();
  node* AutoFocus();
  // The exposed accessibility role (a Role) and whether the element is exposed at all.
  std::pair<uint8_t, bool> accessRole() const;
  // The texts of the element and its descendants, joined with spaces.
  std::string innerText() const;
  // Adds a hint under a form field and joins the text into the accessible description.
  node* Description(const std::string& text);
  // Gives the element a text tip shown above it.
  node* Tooltip(const std::string& text);
  // The element is the source of a live drag, or a spring draggable being dragged.
  bool Dragging();
  // Makes the element a file-drop target for this build: the paths dropped on it.
  std::vector<std::string> DroppedFiles();
};

// Whether the node or one of its ancestors is disabled.
inline bool disabledUp(const node* n) {
  for (; n != nullptr; n = n->parent) {
    if ((n->flags & flagDisabled) != 0) return true;
  }
  return false;
}

// The travel of a press: positions and a ring of recent samples for release velocities.
struct dragSample {
  Time at{};
  float x = 0, y = 0, wx = 0, wy = 0;
};

struct dragTrack {
  float x = 0, y = 0;    // travel in element coordinates
  float ox = 0, oy = 0;  // the press point in the window
  float wx = 0, wy = 0;  // travel in window coordinates
  bool far = false;      // the window travel reached 4 pixels
  std::array<dragSample, 8> samples{};
  int n = 0, last = 0;

  void move(Time now, float lx, float ly, float dwx, float dwy);
  // Element and window velocities per second: (vx, vy, wx, wy).
  std::array<float, 4> velocities(Time now) const;
};

struct ListState;

// A running change of an element's content: the previous text, layout or picture, drawn
// while the progress moves from 0 to 1.
struct contentRec {
  uint64_t frame = 0;  // the paint counter at the last step
  std::string text, oldText;
  std::shared_ptr<const text::Layout> tl, oldTL;
  std::shared_ptr<const SVG> svg, oldSVG;
  std::shared_ptr<Bitmap> image, oldImg;
  float oldX = 0, oldY = 0;
  Color oldColor;
  channel k;
  bool still = false;  // reduce motion was on when the change started
};

// A value kept under a key of an element's state, with its type.
struct localValue {
  const std::type_info* type = nullptr;
  std::shared_ptr<void> v;
};

struct state {
  struct engine* rt = nullptr;
  bool pendingSubmit = false, noticeQueued = false;
  scene::Affine world;
  bool clips = false;
  bool rtl = false;
  Rect clipRect;
  Radii clipRadii{};
  uint64_t id = 0;
  uint64_t seen = 0;
  int64_t pass = 0;
  uint64_t born = 0;
  uint64_t lookedSeen = 0;
  int64_t lookedPass = 0;
  // The kept subtree whose record noted the element's node as its own when it last built it,
  // and that record's build then: a frame that reuses the subtree sees the state through it
  // instead of marking it (see engine::stateSeen). Cleared when the element is built.
  memoRec* keeper = nullptr;
  uint64_t keeperBuilt = 0;
  memoRec* lookedKeeper = nullptr;
  uint64_t lookedKeeperBuilt = 0;
  float x = 0, y = 0, w = 0, h = 0;
  float vx = 0, vy = 0, vw = 0, vh = 0;  // visible rectangle in window coordinates
  uint64_t parent = 0;
  uint32_t flags = 0;
  uint8_t cursor = 0;
  bool tip = false;
  std::shared_ptr<void> webView;

  // ---- Input between frames ----
  int64_t clicks = 0, rightClicks = 0, doubleClicks = 0;
  uint8_t pressMods = 0, clickMods = 0;
  std::string typed;
  Time typedAt{};
  bool typing = false;
  float pressX = 0, pressY = 0, dragX = 0, dragY = 0;
  bool pressed = false;
  dragTrack drag;
  bool released = false;
  float releaseVX = 0, releaseVY = 0, releaseWX = 0, releaseWY = 0;
  bool pressPending = false;
  bool inputHeld = false;  // in the engine's heldInputs
  std::unique_ptr<ui::dragRec> dragRec;

  // ---- Scrolling ----
  double scrollX = 0, scrollY = 0, contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  ScrollState* track = nullptr;
  uint64_t moveFrame = 0;
  double startX = 0, startY = 0;
  ListState* list = nullptr;

  float cx = 0, cy = 0, cw = 0, ch = 0;  // committed content box

  // ---- Notices ----
  bool changed = false, submitted = false, changeDelivered = false, submitDelivered = false;
  uint8_t submitMods = 0;
  int8_t expand = 0;
  uint8_t role = 0;
  bool holding = false;
  Time holdStart{};
  int64_t holdSteps = 0;
  std::vector<std::string> dropped;

  uint64_t textScope = 0;
  std::shared_ptr<ui::editor> editor;  // the editing record of a text field or selectable text

  // ---- Drag and drop ----
  std::any dragValue;                  // a drag source's value
  std::function<std::any()> dragFn;    // makes the value when a drag starts; wins over dragValue
  std::shared_ptr<ui::dataSource> dataSource;  // a native drag source
  std::function<bool(const std::any&)> accepts;  // what a value-drop target takes
  std::any droppedValue;               // a value dropped in this pass
  bool hasDropped = false;
  float dropX = 0, dropY = 0;          // where, in window coordinates
  std::optional<transfer::DropOptions> dataTarget;  // formats a data-drop target takes
  std::optional<transfer::Drop> dataDropped;        // data dropped in this pass
  std::unique_ptr<spanCache> spans;
  std::any valueBinding;
  std::unique_ptr<std::unordered_map<anyKey, localValue, anyKeyHash>> locals;
  std::unique_ptr<std::unordered_map<anyKey, channel, anyKeyHash>> motions;
  std::unique_ptr<poseRec> pose;
  std::unique_ptr<contentRec> crec;
  transition* trec = nullptr;
  std::unique_ptr<memoRec, memoRecDeleter> memo;

  // ---- Committed input hooks ----
  std::function<bool(const InputEvent&)> input;
  Rect caret;
  bool takesText = false, noIME = false;

  // ---- Text editing ----
  std::shared_ptr<TextInputClient> textClient;     // committed from the node
  std::shared_ptr<textInputAdapter> textAdapter;   // what the platform holds for textClient
  // The copy hook of a selectable box: the selected pieces to clipboard data.
  std::function<transfer::Data(const std::vector<SelectedText>&)> copyData;

  uint64_t scope = 0;   // the modal scope the element was committed in
  uint64_t anchor = 0;  // the element it is attached to
  uint64_t page = 0;    // the enclosing page root

  // A window point in the element's own coordinates ((0, 0) when the world transform has no
  // inverse), and a window movement at a point in element coordinates.
  std::pair<float, float> local(float px, float py) const;
  std::pair<float, float> vector(float px, float py, float dx, float dy) const;
};

// The element's box under its world transform, for the accessibility tree.
std::array<double, 4> accessBounds(const node* n);

}  // namespace kivo::ui
