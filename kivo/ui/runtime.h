// One window's engine and the build context of its passes: the state that painting and
// motion share with the frame loop. The frame loop, layout, commit and input fill the rest.
#pragma once

#include <any>
#include <array>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "base/context.h"
#include "base/sync.h"
#include "kivo/internal/scene/scene.h"
#include "kivo/internal/text/system.h"
#include "kivo/internal/vec/rasterizer.h"
#include "kivo/ui/access.h"
#include "kivo/ui/anykey.h"
#include "kivo/ui/element.h"
#include "kivo/ui/event.h"
#include "kivo/ui/host.h"
#include "kivo/ui/input.h"
#include "kivo/ui/keys.h"
#include "kivo/ui/layout_scratch.h"
#include "kivo/ui/menu.h"
#include "kivo/ui/toast.h"
#include "kivo/ui/tooltip.h"
#include "kivo/ui/dragdrop.h"
#include "kivo/ui/data_drag.h"
#include "kivo/ui/node.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/style/theme.h"
#include "kivo/ui/textinput.h"
#include "kivo/ui/textselection.h"
#include "kivo/ui/transition.h"
#include "kivo/ui/value_input.h"

namespace kivo::ui {

// One slot of the node arena. Each node is allocated once and stays in the arena across
// frames, so a memoised subtree kept where it was stays in its slots, and one kept elsewhere
// moves by swapping slots, not by moving the nodes' contents.
using nodeSlot = std::unique_ptr<node>;

// The build state of a pass.
struct context {
  struct engine* rt = nullptr;
  node* parent = nullptr;
  node* root = nullptr;
  std::vector<nodeSlot> slots;
  int64_t used = 0, dirty = 0;
  Theme theme;  // the pass's private copy
  // Names the value of theme: it stays while setTheme is given an equal value, so a kept
  // subtree built under it tells in O(1) that the theme did not change. The value before the
  // last change keeps its name too: a pass that starts from the default theme and sets its
  // own gets back the name it had in the last frame. Names are unique in the process.
  uint64_t themeGen = 0;
  Theme otherTheme;
  uint64_t otherGen = 0;
  void setTheme(const Theme& t);
  Time now{};
  float w = 0, h = 0;
  ui::TitleBar titleBar;
  bool vibrancy = false;
  node* overlay = nullptr;
  anyKey nextKey;
  bool keySet = false;
  std::vector<node*> reveal;
  bool inert = false;
  // While a frame holds the last frame's tree (holdOld: kept subtrees or exit transitions read
  // it), its first pass builds in the same slots: a slot taken for a new node first moves the
  // last frame's node there aside into the same slot of `spare`. The last frame's node of slot
  // i is then spare[i] below `used` and slots[i] from it on (old(i)), and a kept subtree that
  // lands where it was takes its nodes without moving them.
  std::vector<nodeSlot> spare;
  int64_t spareDirty = 0;
  bool holdOld = false;
  int64_t oldUsed = 0;  // the last frame's node count
  std::vector<transitionUse> transitions;
  std::vector<dividerRec> dividers;
  uint8_t buttonStyle = 0;  // 0 standard, 1 borderless, 2 segmented; scopes restore it
  struct Router* router = nullptr;  // the router of the frame's views, or none

  // Creates the next element of the kind under the current parent.
  node* newElement(uint8_t kind);
  // A node from the arena, cleared.
  node* alloc();
  // The next arena slot as it is.
  node* take();
  // Takes the next count slots for the last frame's nodes of slots [slot, slot + count), which
  // keep their addresses and contents: in place when slot is the next one (true), else by
  // swapping slots.
  bool adoptRange(int64_t slot, int64_t count);
  // The last frame's node of a slot during the first pass of a frame that holds it.
  node* old(int64_t slot) const;
  // Frame start (whether the last frame's tree is read in this frame), pass start, frame end.
  void begin(bool hold);
  void reset(Time t, float width, float height);
  void finish();
  // The overlay root of this pass, made on first request.
  node* overlayRoot();
  // Builds a top-level layer of the overlay (remembering the element focused when it opened)
  // and runs fn with the layer as the current parent. A layer that belongs to an element
  // (a popover to its anchor) is keyed by that element's ID (0: none), so that it never takes
  // over the state, and the opener, of another layer that stood in its place before.
  node* overlayLayer(const std::function<void(node*)>& fn, uint64_t owner = 0);
  // Gives n the ID of `key` under its parent.
  void rekey(node* n, const anyKey& key);
  // Runs fn with n as the current parent.
  void children(node* n, const std::function<void()>& fn);
  // Asks for a full rebuild d after the pass's frame time.
  void After(Duration d);
  // The root shortcut registration and claim of this pass.
  bool Shortcut(Modifiers mods, Key key);
  // The node at an arena slot, or none.
  node* at(int64_t slot) const;
};

// Element IDs.
inline constexpr uint64_t kRootID = 1;
inline constexpr uint64_t kOverlayID = 0x56D6D2F80FBDE250ULL;
uint64_t positionalID(uint64_t parent, uint8_t kind, int64_t index);
uint64_t keyedID(uint64_t parent, const anyKey& key);
// The key in source-literal form ("text" quoted, numbers and booleans plain).
std::string keyLiteral(const anyKey& key);

// A timer whose callback runs on the process's shared timer thread.
class frameTimer {
 public:
  ~frameTimer() { stop(); }
  void arm(Duration d, std::function<void()> fn);
  void stop();
  bool armed() const { return armed_; }

 private:
  base::Cancelable c_;
  base::Wakeup w_;
  bool armed_ = false;
};

// A hit record of the commit: the element's state, a rectangle (its layout box or one inline
// fragment, untransformed) and its flags.
struct hitRec {
  state* st = nullptr;
  Rect r;
  uint32_t flags = 0;
};

// The focus scope of a focus-order entry.
struct focusScope {
  uint64_t modal = 0, anchor = 0, group = 0;
  bool operator==(const focusScope&) const = default;
};

struct groupInfo {
  uint8_t orient = 0;
  bool rtl = false, selects = false;
  uint64_t checked = 0;
};

// How far down the boxes and fragments a commit walk met reach (window space, before clipping),
// whether any of them is transformed, and whether it carried over a share whose states hold
// an earlier frame's places.
struct commitReach {
  float bottom = -std::numeric_limits<float>::infinity();
  bool transformed = false, stale = false;
  void add(const commitReach& r) {
    bottom = std::max(bottom, r.bottom);
    transformed = transformed || r.transformed;
    stale = stale || r.stale;
  }
};

struct labelRec {
  uint64_t id = 0;
  std::string text;
  Rect r;
};

struct webPlace {
  std::shared_ptr<void> v;
  Rect frame, clip;
  size_t hit = 0;
  bool inert = false;
};

// A registered callback of the current pass.
struct action {
  Element element;
  std::shared_ptr<handleState> handle;
  Context window;
  uint8_t kind = 0;  // actClick, actChange, actSubmit, actShortcut, actRootShortcut
  Modifiers mods = 0;
  Key key = KeyNone;
  std::function<void()> fn;
  bool ready = false;
};

enum : uint8_t { actClick = 0, actChange = 1, actSubmit = 2, actShortcut = 3, actRootShortcut = 4 };

struct shortcutReg {
  uint64_t id = 0;
  Modifiers mods = 0;
  Key key = KeyNone;
  bool overlay = false;
  int32_t serial = 0;
};

struct keyEvent {
  Modifiers mods = 0;
  Key key = KeyNone;
};

struct lastPressRec {
  Time at{};
  float x = 0, y = 0;
  uint64_t id = 0;
  int64_t clicks = 0;
};

// Frame statistics, when switched on for the process.
struct frameStats {
  Duration threshold{0};
  Time start{}, last{};
  std::array<Duration, 4> laps{};
  int64_t passes = 0;
  int64_t layouts = 0;

  void begin(engine& e);
  void lap(int i);
  void end(engine& e);
};

// The frame-statistics setting of a value of KIVO_FRAME_STATS: (threshold, enabled).
std::pair<Duration, bool> frameStatsSetting(std::string_view value);

// A scroll-bar drag in progress.
struct scrollDragRec {
  state* st = nullptr;
  bool vertical = false, horizontal = false;
  float start = 0;    // pointer coordinate at the press (element coordinates plus box origin)
  double from = 0;    // scroll offset at the press
  double contentW = 0, contentH = 0;  // captured when the drag began
};

// A member of a focus binding in this pass.
struct focusMember {
  anyKey value;
  Element element;
  uint64_t id = 0;
};

// Focus kept in step with a program value.
struct focusField {
  std::function<anyKey()> get;
  std::function<void(const anyKey&)> set;
  anyKey zero, last, wanted;
  bool pending = false;
  std::vector<focusMember> members, committed;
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

// The pixels of all the pictures the cache keeps: 64 MB, one picture of 4096 by 4096. The
// pictures of the frame being painted stay whatever their size.
inline constexpr int64_t kPicturePixels = int64_t{1} << 24;
// Picture draws that run at once for one window.
inline constexpr int kPictureTasks = 2;

// One picture being drawn off the main thread (picture.cpp). The main thread makes it, hands
// it to the window's picture queue and takes the pixels once they are there; the drawing task
// reads only what was set before the hand-over, and the cancel flag.
struct pictureJob {
  pictureKey key;
  std::shared_ptr<const SVG> svg;                // keeps key.s alive while the job exists
  std::function<void(const pictureKey&)> hold;   // tests: runs on the task before the draw
  Services wake;                                 // asks the window for a frame when done
  std::atomic<bool> cancelled{false};            // its picture is no longer wanted at this size
  // The drawn pixels (key.w by key.h, premultiplied RGBA); none when cancelled before the end.
  base::OneShot<std::shared_ptr<std::vector<uint8_t>>> done;
  uint64_t asked = 0;  // main thread: the last paint that wanted it
};

struct pictureQueue;

struct svgScratch {
  iconJob job;
  std::vector<uint8_t> canvas;  // RGBA, reused for every icon
  std::vector<uint8_t> mask;
  std::unordered_map<pictureKey, picture, pictureKeyHash> pictures;
  // Pictures being drawn, by key; none of them is cancelled.
  std::unordered_map<pictureKey, std::shared_ptr<pictureJob>, pictureKeyHash> drawing;
  std::shared_ptr<pictureQueue> queue;  // made on the first picture
  // Tests: copied into every new job (see pictureJob::hold).
  std::function<void(const pictureKey&)> hold;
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
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  // ---- Identity, view and host ----
  std::shared_ptr<engineRef> owner;          // what Services hold
  std::shared_ptr<elementOwner> arena;       // what Element handles hold
  Context pub;                               // the public build context
  uint64_t epoch = 0;                        // pass counter
  bool handleChecks = false;                 // stale handles stop the program
  bool strict = false;                       // duplicate keys stop the program
  std::function<void(context&)> view;
  ui::host* host = nullptr;
  std::function<Time()> clock;               // the test host's clock
  bool stillPicture = false;                 // a one-shot picture: carets show as when they start blinking
  uint8_t dirOverride = 0;                   // 1 left to right, 2 right to left
  std::unordered_set<uint64_t> dupKeys;
  std::vector<std::string> warnings;         // latest 50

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
  std::unordered_map<uint64_t, keptOps> keptPaint;  // by the memoised element's ID
  std::unordered_map<uint64_t, keptGlyphs> keptText;  // by the text element's ID
  std::string lang;

  std::unordered_map<uint64_t, std::unique_ptr<state>> states;
  size_t seenStates = 0;  // the states seen in this pass: prune finds none gone while all were
  // The states holding input for the pass that sees them next (clicks, presses, drags,
  // drops): the only ones whose per-pass input the end of a pass clears. Every step that
  // gives a state such input holds it here (holdInput).
  std::vector<state*> heldInputs;
  void holdInput(state* st);
  std::vector<std::unique_ptr<state>> free;
  uint64_t frame = 0;
  int64_t pass = 0;
  std::vector<state*> notices, typedInputs;
  std::vector<uint64_t> clickLater;
  std::unordered_set<uint64_t> kept;
  std::vector<uint64_t> revealIDs;

  // ---- Actions and shortcuts ----
  std::vector<action> actions;
  std::vector<shortcutReg> regs, nextRegs, delivered;
  std::vector<keyEvent> keys;
  std::vector<std::shared_ptr<refState>> refs;
  std::vector<std::any> parts;
  int32_t building = 0;  // open constructor scopes

  // ---- Memoised subtrees (memo.cpp) ----
  uint64_t inputSerial = 0;  // moves with every input a build may read
  uint64_t unmemoable = 0;   // moves with every build step a reused subtree could not replay
  uint64_t lastEpoch = 0;    // the pass whose tree the last full frame showed
  bool keepTree = false;     // a memoised subtree of this frame may reuse its nodes in the next
  // Memoised elements of this pass whose kept nodes hold the last frame's window positions.
  std::vector<node*> keptMemos;
  memoRec* memoBuilding = nullptr;  // the innermost memoised element whose builder runs
  bool keepPlaces = false;   // this frame's place may leave kept subtrees where they were
  uint64_t editsQueued = 0;  // moves with every edit queued on an editor
  uint64_t fieldsProcessed = 0;  // moves whenever the texts' preparation processes an editor
  // Kept subtrees, ever: laid out again from their kept measures, left placed by the place
  // pass, carried over by the commit (tests check the shortcuts were taken).
  struct {
    uint64_t relaid = 0, placed = 0, committed = 0, shifted = 0;
    uint64_t spliced = 0;  // kept spliced groups a layout took whole (memoSpliceKept)
  } keptCounts;

  // ---- Value inputs and after-input actions of the pass (value_input.cpp) ----
  std::vector<valueInput> inputs;
  size_t inputAt = 0;                  // first entry of inputs not yet looked at
  std::vector<size_t> waitingInputs;   // seen while their scope was still open
  std::vector<inputAction> afterInputs;
  size_t afterInputAt = 0;
  std::vector<size_t> waitingActions;
  bool applyingInputs = false;

  // ---- Static-text selection (textselection.cpp) ----
  textSelection selection;
  std::vector<state*> texts;  // the collected selectable texts, in tree order
  // Those of the collection before (see memoCollectKept), and the passes of both collections.
  std::vector<state*> lastTexts;
  uint64_t textsEpoch = 0, lastTextsEpoch = 0;
  // The texts whose editors may hold a caret, an anchor or a highlight that the next sync of
  // the selection has to clear: those it gave a share of the selection, the focused one and
  // those whose editors something else worked on since. Every other text's editor is clear.
  std::vector<uint64_t> textsTouched;
  // Where textPointIndex last found each end of the selection in texts; checked before use.
  mutable std::array<std::pair<uint64_t, size_t>, 2> textPointAt{};

  // ---- Commit products ----
  // Where a commit writes next in hits, labels and focusOrder (with focusScopes). Past these
  // the lists still hold the last frame's entries until the commit ends: a kept subtree whose
  // share lies where it goes in this frame leaves it in place, one whose share lies further on
  // moves it down, and one whose share was written over is committed again.
  std::array<size_t, 3> commitAt{};
  int64_t commitSpecial = 0;  // elements met whose commit a kept subtree could not carry over
  commitReach reach;          // of the walk so far, since the last kept subtree
  // Kept subtrees whose share this frame carried over while they had moved, or that hold one
  // carried so (their states keep an earlier frame's places), with where that share went and
  // the inputs of their walk.
  struct staleShare {
    node* n = nullptr;
    std::array<size_t, 3> at{};
    Rect clip;
    focusScope scope;
    uint64_t page = 0;
  };
  std::vector<staleShare> staleKept;
  bool settling = false;  // settleKept is walking: no subtree is carried over or noted
  int staleAround = 0;    // walks inside kept subtrees whose states hold an earlier frame's places
  std::vector<hitRec> hits;
  std::vector<uint64_t> focusOrder;
  std::vector<focusScope> focusScopes;
  std::unordered_map<uint64_t, groupInfo> groups;
  uint64_t modal = 0, modalLayer = 0;
  focusScope commitScope;
  uint64_t commitPage = 0;
  std::vector<webPlace> webPlaces;
  std::vector<placedWebView> webOut;
  bool webShown = false;
  std::vector<labelRec> labels;
  std::unordered_map<uint64_t, uint64_t> memberOf, groupLast, openers;
  std::vector<uint64_t> downs;

  // ---- Frame loop ----
  bool consumed = false;
  bool redraw = false, held = false;
  std::array<float, 3> painted{};
  uint64_t gen = 0;
  frameTimer repaintTimer, timer;
  Time repaintDue{};
  std::mutex wakeMu;
  Time wakeAt{};
  bool closing = false;
  bool dark = false, darkKnown = false;
  Preferences prefs;
  bool prefsKnown = false;
  Theme theme, passTheme;
  bool themeOK = false;
  uint8_t cursor = 0;
  std::unique_ptr<frameStats> stats;
  bool access = false;
  std::vector<std::string> announcements;
  bool textInputClosed = false;

  // ---- Input ----
  float pointerX = 0, pointerY = 0;
  bool pointerIn = false;
  std::vector<uint64_t> chain;
  state* pressed = nullptr;
  int64_t pressButton = 0;
  uint64_t pressDragger = 0;
  lastPressRec lastPress;
  Modifiers mods = 0;
  Time blinkStart{};
  std::unordered_map<Key, bool> byPosition;
  std::unordered_map<uint64_t, focusField> focusFields;
  textInputState ime;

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

  // ---- Menus ----
  menuState menu;
  textMenuHooks textMenu;
  void askMenu(state* st, bool button, float x, float y);
  // The owner of a context menu along a chain of IDs, innermost first; none when an
  // unselectable element comes first.
  state* menuOwner(const std::vector<uint64_t>& ids) const;
  // The owner's selectable-text scope when that is an enabled context-menu owner.
  state* menuScope(state* owner) const;
  bool menuPress(const std::vector<uint64_t>& ids, float x, float y);
  bool menuRelease();
  bool menuKey();
  void openMenuButton(state* st);
  void resolveMenu();
  void showMenu();
  void menuChosen(const shownMenu& shown, int id);
  void editMenu(state* st);
  std::vector<editItem> editCommands(state* st);

  // ---- Toasts ----
  std::vector<toast> toasts;  // live, oldest first
  uint64_t nextToast = 0;
  std::vector<Toast> toastList;  // shown in the current pass
  bool toastsPaused = false;
  uint64_t toastFrame = 0;
  int64_t toastPass = -1;
  Duration toastAge(const toast& t) const;
  int toastIndex(const std::string& id) const;
  void pauseToasts(bool paused, Time at);

  // ---- Tooltips ----
  tooltips tips;

  // ---- Drag and drop ----
  std::optional<valueDrag> drag;
  std::shared_ptr<platform::DataDragEvent> incoming;  // the data drag over the window
  uint64_t dataOver = 0, dropOver = 0;
  std::vector<transfer::Format> dropFormats, dropScratch;
  // The elements that took data drops at some time: the formats to register are gathered
  // from these, not from a walk over every element's state in every frame.
  std::vector<uint64_t> dataTargets;
  // The enabled drag source a press on `pressed` may be handed to (0: none).
  uint64_t dragAncestor(const std::vector<uint64_t>& ids, state* pressed) const;
  state* handPress(float x, float y);
  void dragMove(float x, float y);
  uint64_t valueTarget(const std::any& value, float x, float y);
  bool dragEnd();
  bool dragCancel();
  void dragScroll();
  void paintDrag(Painter& p, float width, float height);
  void startNativeDrag(state* st, float x, float y);
  void nativeDragDone();
  dragPreview dataPreview(state* st);
  state* dataTargetAt(platform::DataDragEvent& ev, float x, float y);
  bool dataDragOver(platform::DataDragEvent* ev, float x, float y);
  void clearDataOver();
  bool dataDrop(platform::DataDragEvent* ev, float x, float y);
  void syncDropFormats();
  state* dropTarget(float x, float y);
  bool fileDrag(float x, float y);
  bool fileDrop(const std::vector<std::string>& paths, float x, float y);

  // ---- Build context and states ----
  // The state of an element ID, made if missing; also whether it was already looked up in
  // this frame and pass.
  state* lookState(uint64_t id);
  std::pair<state*, bool> lookStateSeen(uint64_t id);
  // Whether the state's element is in this frame's tree (of this pass when thisPass): looked up
  // by a build, or kept in a subtree reused in it.
  bool stateSeen(const state* st, bool thisPass = true) const;
  void endPass();
  void prune();
  // Releases a state that is no longer in the map.
  void release(std::unique_ptr<state> st);
  void duplicateKey(uint64_t id, const anyKey& key);
  bool direction();
  // Marks a state changed or submitted (queued for the notice actions).
  void noteChanged(state* st);
  void noteSubmitted(state* st, Modifiers mods);

  // ---- Frame loop ----
  Time now() const;
  void surfaceFrame();
  void runFrame();
  void repaintFrame(float w, float h, float scale);
  void requestFrame();
  void scheduleAt(Time t);
  void next();
  void armTimer();
  void repaintNow();
  void close();
  const Theme& defaultTheme();
  void updateCursor();
  void exitFrame();

  // ---- Actions and shortcuts ----
  void runNoticeActions();
  void runActions();
  node* actionNode(const action& a) const;
  bool live(node* n) const;
  bool deliver(state* st, InputEvent ev);
  void routeKeys();
  void applyFocusRequests();
  bool claim(uint64_t id, Modifiers mods, Key key);

  // ---- Commit ----
  void commit(node* root, float w, float h);
  void commitElement(node* n, bool hidden, Rect clip);
  void commitChildren(node* n, bool hidden, Rect clip);
  void addHit(hitRec h);
  void addLabel(uint64_t id, const std::string& text, Rect r);
  void addFocus(uint64_t id);
  // A kept subtree under n whose commit inputs are those of the last frame, or that only
  // moved up or down while lying wholly above the clip: carries its share of the lists over,
  // tells how far down it reaches and returns true; memoCommitted notes that share after a
  // walk, with the reach of the walk.
  bool memoCommitKept(node* n, const Rect& clip, bool hidden, bool disabled, commitReach& carried);
  void memoCommitted(node* n, const Rect& clip, bool hidden, bool disabled, bool plain,
                     const std::array<size_t, 3>& from, const commitReach& reach);
  // Whether a kept subtree noted with the box, reach and layout given may take its share while
  // moved: see memoCommitKept.
  bool commitShifts(node* n, bool above, const Rect& box, float bottom, bool sameLayout, const Rect& clip);
  // Whether the states in n's kept subtree hold an earlier frame's places (see memoCommitKept).
  bool memoStale(const node* n) const;
  // Commits the kept subtrees whose share was carried over while they moved (staleKept) again
  // in place, so that their states and inline fragments hold this frame's places: for readers
  // of every element's place, such as an accessibility tree sent outside a frame; the kept
  // subtrees the place pass moved without placing them are placed first (memoSettleAll).
  void settleKept();
  // The same for the selectable texts: a kept subtree under n whose texts were prepared with
  // this scope around n, the same focus and no edits queued since is not prepared again
  // (memoPrepared notes a walk that prepared them, and whether none of them was focused or
  // processed edits then); one prepared so in this pass and carried over by the commit adds
  // the texts collected inside in the last frame (memoCollected notes a collection from
  // `from` of texts).
  bool memoPrepareKept(node* n, uint64_t scope);
  void memoPrepared(node* n, uint64_t scope, uint64_t edits, bool quiet);
  bool memoCollectKept(node* n);
  void memoCollected(node* n, size_t from);
  state* stateOf(uint64_t id) const;
  void commitTextClient(node* n);
  bool hasEditor(const state* st) const;

  // ---- Build scopes and value inputs (value_input.cpp) ----
  // Closes a constructor's scope and delivers what became due.
  void endBuild();
  // Delivers the value inputs and actions whose scope has closed (all of them when forced).
  void finalizeInputs(bool forced);
  // Empties the registrations (start of a pass, closing).
  void resetInputs();

  // ---- Text fields (editor_input.cpp, text_input_client.cpp) ----
  // A key offered to the focused text field's key hook; true when the hook handled it.
  bool textHookKey(state* f, Modifiers m, Key k);
  // A key the focused field's editor wants: queued on it (or taken by a static-text
  // selection); true when taken.
  bool textEditKey(state* f, Modifiers m, Key k);
  // Text, composition and edit commands for an element with an editor or a text client;
  // false when they are not for one.
  bool textFieldEdit(state* f, const surfaceEvent& e);
  // A primary press captured by an element with an editor.
  void editorPress(state* target, Modifiers m, int64_t clicks, int64_t button, float x, float y);
  // The text-input state of a focused element with a text client; false when it has none.
  bool clientTextInput(state* f, textInputState& out);
  // Drops a state's adapter, committing an open composition.
  void releaseAdapter(state* st);
  // Releases the adapter behind a text-input state's client.
  void releaseClient(const std::shared_ptr<void>& client);

  // ---- Static-text selection (textselection.cpp) ----
  void prepareSelectable(node* root);
  void collectSelectable(node* n, bool skip);
  void syncTextSelection();
  // The selection's ends in tree order; none without a selection or when an end's text is
  // not collected.
  std::optional<textBounds> textSelectionBounds();
  bool textSelectionIncludes(uint64_t id);
  std::optional<textPoint> textSelectionAt(uint64_t scope, float x, float y);
  void scrollTextSelection();
  bool pressTextSelection(state* st, Modifiers m, int64_t clicks, float x, float y);
  void moveTextSelection(float x, float y);
  bool textSelectionCommand(state* st, std::string_view name);
  std::vector<SelectedText> selectedTexts(uint64_t scope);
  bool textSelectionKey(state* st, Modifiers m, Key k);
  bool textSelectionMenu(state* st, float x, float y);
  bool textSelectionVisible(state* st);
  int64_t textPointIndex(uint64_t id) const;
  int compareTextPoints(const textPoint& p, const textPoint& q) const;

  // ---- Focus and scopes ----
  void setFocus(uint64_t id);
  void focusOn(state* st);
  void revealID(uint64_t id);
  bool tabStop(uint64_t id) const;
  void moveFocus(bool backward);
  // A text field that Tab lands on selects its whole text (the editor's part).
  void selectAllOnTab(uint64_t id);
  bool groupKey(Modifiers m, Key k);
  void noteGroups();
  void applyFocusBindings();
  void enterScope(node* n);
  void arrangeFocus();
  void placePopovers();

  // ---- Input ----
  bool event(const surfaceEvent& e);
  void modsChanged(Modifiers m);
  void hitChain(float x, float y, std::vector<uint64_t>& out);
  bool setHover(const std::vector<uint64_t>& next);
  void pointerMove(float x, float y);
  bool scrollbarPress(const std::vector<uint64_t>& ids, float x, float y);
  void recordPress(state* st, float x, float y);
  void pointerDown(int64_t button, Modifiers m, int64_t clicks, float x, float y);
  void pointerUp(int64_t button, int64_t clicks);
  bool scrollBy(state* st, float dx, float dy);
  void wheel(Modifiers m, bool precise, float dx, float dy);
  void webViewPress(int64_t button, float x, float y);
  void webViewTabOut(const std::shared_ptr<void>& v, bool backward);
  const Preferences& preferences();
  std::vector<uint64_t> focusChainIDs() const;
  bool claimedBy(Modifiers m, Key k, bool windowWide) const;
  bool keyDown(Modifiers m, Key k, Key physical, bool repeat);
  void keyUp(Modifiers m, Key k, Key physical);
  bool scrollKey(Modifiers m, Key k);
  void editEvent(const surfaceEvent& e);
  void updateTextInput();

  // ---- Web views ----
  void noteWebView(node* n, bool inert, Rect clip);
  std::vector<std::array<double, 4>> covers(const webPlace& p) const;
  const std::vector<placedWebView>& webViewPlacements();
  void placeWebViews();

  // ---- Accessibility ----
  void accessDetails(accessNode& a, node* n, Role r);
  void accessElement(accessTree& t, node* n, int64_t parent, bool scrolled);
  void accessInline(accessTree& t, node* n, int64_t parent, bool scrolled);
  accessTree accessTreeNow();
  void sendAccessTree();
  void accessibilityOn();
  void accessAction(const surfaceEvent& e);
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


  // ---- Icons and pictures (svg.cpp, picture.cpp) ----
  text::MaskBits rasterizeIcon();
  // The picture of the key when it is drawn; otherwise starts its draw on a task and returns
  // the latest picture of the same document at another size or colour (the caller scales it),
  // or none.
  std::shared_ptr<scene::Image> pictureFor(const pictureKey& key, const std::shared_ptr<const SVG>& svg);
  // After a paint: cancels the draws that paint no longer asked for (a picture that changed
  // size, or left the window).
  void endPictures();
  // After a frame: drops the pictures not drawn for a while and, past kPicturePixels, the
  // least recently drawn ones.
  void prunePictures();
  // Waits until every draw the last paint asked for has finished; false when there was none.
  // The next frame shows them. For drawing a finished picture of a view (tests, snapshots).
  bool waitPictures();
  // Cancels every draw (closing).
  void cancelPictures();
  text::MaskBits rasterizePath();
};

// Installs the stock widgets' steps into a new engine (layout hooks, the drag picture).
void installWidgets(engine& e);

// The constructor protocol of the element API: opens a build scope, runs the core builder,
// closes the scope (delivering the value inputs and actions that became due) and returns the
// element's handle; the zero Element outside a build pass.
template <class Core>
Element construct(const Context& ctx, Core core) {
  context* c = ctx.resolve();
  if (c == nullptr) return Element();
  engine& e = *c->rt;
  e.building++;
  node* n = core(*c);
  e.endBuild();
  return handleOf(n);
}

// A new engine for the view presenting through the host, on the process's text system.
std::unique_ptr<engine> newRuntime(std::function<void(context&)> view, ui::host* h);

// The bytes of the unchanged start and end of a text that changed from a to b, never
// splitting a UTF-8 sequence of b: what a numeric content transition keeps in place.
std::pair<size_t, size_t> rollSpan(const std::string& a, const std::string& b);

// Installs the content-transition steps of the paint walk.
void installContentHooks(engine& e);
// Installs the web-view hole of the paint walk.
void installWebViewHooks(engine& e);

// Applies the system preferences to a theme: accent colours, high contrast, text scale.
void follow(Theme& t, const Preferences& p);

}  // namespace kivo::ui
