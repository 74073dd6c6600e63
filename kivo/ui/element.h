// The view's side of the element tree: Element handles (valid for the pass that made them),
// the public build context Context, Services usable from any task, Handle (a control kept
// across passes) and Local (per-element memory of any type).
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kivo/internal/scene/geom.h"
#include "kivo/transfer/transfer.h"
#include "kivo/ui/anykey.h"

namespace kivo::ui {

struct engine;
struct node;
struct context;

// The arena of one engine as handles see it: handles whose generation is not the owner's
// current one are stale. Retired (engine cleared) when the pass counter's low 32 bits wrap.
struct elementOwner {
  engine* rt = nullptr;
  uint32_t generation = 0;
};

class Handle;
class Painter;
class SVG;
class Bitmap;
class Context;
struct ScrollState;
struct ElementTransition;
struct InputEvent;
struct accessNode;
struct Span;
struct Color;
struct ContentTransition;
class Menu;
class Material;
struct SelectedText;
using Rect = scene::Rect;

struct Element {
 public:
  Element() = default;
  Element(std::shared_ptr<elementOwner> owner, uint32_t slot, uint32_t gen)
      : owner_(std::move(owner)), slot_(slot), gen_(gen) {}

  // The node of this pass, or none (stale, zero, closed engine or outside a frame). Under the
  // engine's handle checks a stale handle stops the program.
  node* resolve() const;
  // The same without the handle check: for the engine's own look at handles it kept.
  node* peek() const;
  bool zero() const { return owner_ == nullptr; }
  bool operator==(const Element& o) const { return owner_ == o.owner_ && slot_ == o.slot_ && gen_ == o.gen_; }
  const std::shared_ptr<elementOwner>& owner() const { return owner_; }

  // Builds the element's children: fn runs with this element as the current parent.
  Element Children(const std::function<void()>& fn) const;
  // Binds a Handle to this element in this pass.
  Element Bind(const Handle& h) const;

  // ---- Layout ----
  Element Width(float px) const;
  Element Height(float px) const;
  Element Size(float w, float h) const;
  Element MinWidth(float px) const;
  Element MinHeight(float px) const;
  Element MaxWidth(float px) const;
  Element MaxHeight(float px) const;
  Element MaxWidthPercent(float pct) const;
  Element Fill() const;
  Element FillWidth() const;
  Element FillHeight() const;
  Element Grow(float f) const;
  Element Shrink(float f) const;
  Element AspectRatio(float r) const;
  Element Gap(float px) const;
  Element Wrap() const;
  Element Justify(uint8_t a) const;
  Element AlignItems(uint8_t a) const;
  Element AlignSelf(uint8_t a) const;
  Element Padding(std::initializer_list<float> v) const;
  Element Margin(std::initializer_list<float> v) const;
  Element BorderWidth(std::initializer_list<float> v) const;
  Element PaddingStart(float px) const;
  Element Top(float px) const;
  Element Bottom(float px) const;
  Element Left(float px) const;
  Element LeftPercent(float pct) const;
  Element Right(float px) const;
  Element Absolute() const;
  Element Attach(uint8_t parentAnchor, uint8_t anchor) const;
  Element AttachTo(const Element& target, uint8_t targetAnchor, uint8_t anchor) const;
  Element Clip() const;
  Element Direction(uint8_t dir) const;
  Element TrackScroll(ScrollState* s) const;
  Element ScrollIntoView() const;
  // The bands along a scroll box's edges (top, right, bottom, left, as for Padding) that
  // something floats over: its scroll bars keep out of them, and an element scrolled into
  // view lands in the part between them.
  Element ScrollbarInsets(std::initializer_list<float> v) const;

  // ---- Paint ----
  Element Background(const ui::Color& c) const;
  Element Border(float width, const ui::Color& c) const;
  Element BorderColor(const ui::Color& c) const;
  Element BorderStartWidth(float px) const;
  Element Radius(std::initializer_list<float> v) const;
  Element Shadow(float x, float y, float blur, float spread, const ui::Color& c) const;
  Element Opacity(float o) const;
  Element Draw(std::function<void(Painter&, Rect)> fn) const;
  Element DrawOver(std::function<void(Painter&, Rect)> fn) const;
  Element Fit(uint8_t f) const;
  Element Rotate(float degrees) const;
  Element Translate(float x, float y) const;
  Element Transition(const ElementTransition& t) const;
  Element Cursor(uint8_t c) const;
  Element FocusRing(bool show) const;
  Element ContentTransition(const ui::ContentTransition& t) const;
  // The element's background painted by code; a builder first builds the material for this
  // element.
  Element Material(std::shared_ptr<ui::Material> m) const;
  float Animate(const anyKey& key, std::chrono::nanoseconds d, float target) const;

  // Lays the element's in-flow children out as items of its parent's flex layout, in its
  // place: each lands where it would as the parent's own child, to the bit. The element itself
  // takes no room; it sits at the parent's origin with a box that reaches its children's far
  // corner, which the pointer passes through. For a plain box (a Memo's) in a flex parent: its own size, padding, border,
  // margins and direction are not used, nor its out-of-flow children laid out. A kept Memo
  // spliced into a column that grows downwards is skipped whole by the column's layout, so a
  // long run of kept siblings split into such groups is laid out in steps per group.
  Element Splice() const;

  // ---- Text ----
  Element Font(const std::string& family) const;
  Element FontSize(float size) const;
  Element Bold() const;
  Element TextColor(const ui::Color& c) const;
  Element LineHeight(float factor) const;
  Element FixedLineHeight(float px) const;
  Element TextAlign(uint8_t a) const;
  Element FontFeatures(std::initializer_list<std::string> features) const;
  Element Ellipsis(const std::string& s) const;
  Element NoWrap() const;
  Element SingleLine() const;
  Element Selectable() const;
  Element Unselectable() const;
  // A text area's minimum and maximum visible lines (0: the default), for this build.
  Element Lines(int min, int max) const;
  // The text a field shows while it is empty; it stays until set again.
  Element Placeholder(const std::string& text) const;
  // What "copy" writes for a selection inside this selectable box, instead of its plain text.
  Element CopyData(std::function<transfer::Data(const std::vector<SelectedText>&)> fn) const;
  // The pieces of the static-text selection inside this selectable box, in tree order.
  std::vector<SelectedText> SelectedTexts() const;

  // ---- Input and accessibility ----
  Element Focusable() const;
  Element Disabled(bool d) const;
  Element DragWindow() const;
  Element PassThrough() const;
  Element HandleInput(std::function<bool(const InputEvent&)> fn) const;
  Element AutoFocus() const;
  Element Focus() const;
  Element Label(const std::string& text) const;
  Element Role(uint8_t r) const;
  Element Checked(bool c) const;
  Element Level(int64_t level) const;
  Element Range(double min, double max, double value) const;
  Element Step(double step) const;
  Element Access(std::function<void(accessNode&)> fill) const;
  // A hint under a form field; on any element, its accessible description (texts of several
  // calls are joined with line feeds).
  Element Description(const std::string& text) const;
  // Opens a focus group: one Tab stop whose members are walked with the arrow keys
  // (orientation bit 1 left/right, bit 2 up/down); selects clicks the member focus lands on.
  Element FocusGroup(uint8_t orientation, bool selects = false) const;
  // Marks this element as the member of a focus binding that stands for `value`.
  Element FocusBind(const void* field, const anyKey& value) const;

  // ---- Callbacks ----
  Element OnClick(std::function<void()> fn) const;
  Element OnChange(std::function<void()> fn) const;
  Element OnSubmit(std::function<void()> fn) const;
  Element OnShortcut(uint8_t mods, uint16_t key, std::function<void()> fn) const;
  // Makes the element a menu button whose menu the builder describes.
  Element Menu(const std::function<void(ui::Menu&)>& builder) const;
  // The menu shown on a secondary click or the menu key over the element.
  Element ContextMenu(const std::function<void(ui::Menu&)>& builder) const;
  // A text tip shown above the element while the pointer rests on it or it has keyboard focus.
  Element Tooltip(const std::string& text) const;
  // Makes the element a file-drop target: the paths dropped on it, in the pass after the drop.
  std::vector<std::string> DroppedFiles() const;
  // Makes the element a drop target for data in the formats: in the pass after a drop, the
  // data, the operation and true.
  std::tuple<transfer::Data, transfer::Operation, bool> DropData(const std::vector<transfer::Format>& formats,
                                                                 transfer::Operation operations) const;

  // ---- Queries ----
  uint64_t ID() const;
  Rect Bounds() const;
  std::tuple<bool, float, float> PointerPosition() const;
  bool Hovered() const;
  bool Highlighted() const;
  bool Clicked() const;
  bool DoubleClicked() const;
  bool RightClicked() const;
  bool Pressed() const;
  bool Changed() const;
  bool Shortcut(uint8_t mods, uint16_t key) const;
  bool FocusVisible() const;
  bool FocusWithin() const;
  bool IsDisabled() const;
  bool Dismissed() const;
  bool PressedOutside() const;

 private:
  std::shared_ptr<elementOwner> owner_;
  uint32_t slot_ = 0, gen_ = 0;
};

// The handle of a node of the current pass (the zero handle for a node outside the arena).
Element handleOf(const node* n);

// A weak reference to a window's engine, usable from any task.
struct engineRef {
  std::mutex mu;
  engine* rt = nullptr;  // cleared when the engine is destroyed
};

class Services {
 public:
  Services() = default;
  explicit Services(std::shared_ptr<engineRef> owner) : owner_(std::move(owner)) {}

  // Asks the window for a new frame (also after the engine closed; the host decides).
  void Invalidate() const;
  void WriteClipboard(const std::string& text) const;
  void WriteClipboardData(const transfer::Data& data) const;

 private:
  std::shared_ptr<engineRef> owner_;
};

// The public build context of one window. Copies are cheap and refer to the same context.
class Context {
 public:
  Context() = default;

  // The build context of the pass being built, or none.
  context* resolve() const;
  // The engine when it is alive and not closed (inside a frame or not), or none.
  engine* live() const;
  bool operator==(const Context& o) const { return p_ == o.p_; }

  void Key(anyKey key) const;

  struct core {
    engine* rt = nullptr;
    ui::Services services;
  };
  explicit Context(std::shared_ptr<core> p) : p_(std::move(p)) {}
  const std::shared_ptr<core>& ptr() const { return p_; }
  ui::Services Services() const { return p_ ? p_->services : ui::Services(); }

 private:
  std::shared_ptr<core> p_;
};

// The engine's public Context for a build context (an empty one without an engine). The
// reference stays valid as long as the engine: callbacks may keep it.
const Context& makeContext(context* c);

struct localValue;

// The value stored under `key` in the element's state, made with init() the first time this
// element, key and type meet; none when the element does not resolve.
void* localSlot(const Element& e, const anyKey& key, const std::type_info& type,
                const std::function<std::shared_ptr<void>()>& make);

template <class Init, class T = std::decay_t<std::invoke_result_t<Init>>>
T* Local(const Element& e, const anyKey& key, Init init) {
  return static_cast<T*>(localSlot(e, key, typeid(T), [&] { return std::static_pointer_cast<void>(std::make_shared<T>(init())); }));
}

struct refState;

struct handleState {
  std::vector<std::shared_ptr<refState>> bindings;
  bool pending = false;
};

// A control kept across passes: bound to one element per window in every pass, it remembers
// the element's ID between passes. Copies share their bindings.
class Handle {
 public:
  // Focuses the bound control (in ctx's window when given); waits for a binding when none.
  void Focus() const;
  void Focus(const Context& ctx) const;
  void Focus(std::initializer_list<Context> ctxs) const;
  // The committed layout box of the bound control in ctx's window, or zeros.
  std::array<float, 4> Bounds(const Context& ctx) const;
  // Whether the bound control in ctx's window has the focus, or contains it.
  bool Focused(const Context& ctx) const;
  bool FocusWithin(const Context& ctx) const;

  std::shared_ptr<refState> binding(engine* e, bool create) const;
  std::shared_ptr<handleState>& statePtr() const { return st_; }

 private:
  mutable std::shared_ptr<handleState> st_;
};

struct refState {
  Context window;
  Element element;
  uint64_t id = 0;
  bool requested = false;
  bool closed = false;
};

// Whether a link may be handed to the system: http, https and mailto only.
bool SafeToOpen(std::string_view url);

}  // namespace kivo::ui
