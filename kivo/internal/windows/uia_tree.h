// The UI Automation provider's model of a window's accessibility tree, without COM: one
// element per node matched across the content's successive trees by node ID, what each
// element answers (interfaces and patterns, properties, pattern values, the commands that
// become accessibility actions), hit testing, selection containers, and the tree update with
// the structure, property, selection, text, focus and live-region events it raises through
// an EventSink. The COM objects wrap these elements; the rules run and are tested everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/platform/surface.h"
#include "kivo/internal/windows/uia_text.h"

namespace kivo::windows::uia {

// The COM interfaces of an element, by number.
enum Interface : int {
  IfaceSimple = 0,
  IfaceFragment = 1,
  IfaceFragmentRoot = 2,
  IfaceInvoke = 3,
  IfaceToggle = 4,
  IfaceSelectionItem = 5,
  IfaceRangeValue = 6,
  IfaceValue = 7,
  IfaceExpandCollapse = 8,
  IfaceSelection = 9,
  IfaceScrollItem = 10,
  IfaceHwndOverride = 11,
  IfaceText = 12,
};
inline constexpr int kInterfaceCount = 13;

// HRESULTs of refused commands.
inline constexpr int32_t kOK = 0;
inline constexpr int32_t kElementNotEnabled = static_cast<int32_t>(0x80040200);
inline constexpr int32_t kElementNotAvailable = static_cast<int32_t>(0x80040201);
inline constexpr int32_t kInvalidOperation = static_cast<int32_t>(0x80131509);

// Property, event and structure-change ids used here.
inline constexpr int kPropName = 30005;
inline constexpr int kPropIsEnabled = 30010;
inline constexpr int kPropValueValue = 30045;
inline constexpr int kPropRangeValueValue = 30047;
inline constexpr int kPropExpandCollapseState = 30070;
inline constexpr int kPropSelectionItemIsSelected = 30079;
inline constexpr int kPropToggleState = 30086;
inline constexpr int kEventElementAddedToSelection = 20010;
inline constexpr int kEventElementRemovedFromSelection = 20011;
inline constexpr int kEventElementSelected = 20012;
inline constexpr int kEventTextSelectionChanged = 20014;
inline constexpr int kEventTextChanged = 20015;
inline constexpr int kEventLiveRegionChanged = 20024;
inline constexpr int kChildAdded = 0;
inline constexpr int kChildRemoved = 1;
inline constexpr int kChildrenInvalidated = 2;

// The ID of the node that carries live-region announcements.
inline constexpr uint64_t kAnnouncementID = ~uint64_t{0};

// ---- What a node answers ----

// Whether an element answers interface `iface`; a null node is the root.
bool supports(const platform::AccessNode* node, int iface);
// The interface of a UIA pattern id, or -1.
int patternInterface(int patternId);
int32_t controlType(platform::AccessRole role);
// The localized control type; empty for roles that take the control type's own name.
std::string_view localizedControlType(platform::AccessRole role);
// GetPropertyValue of a node's element; none for VT_EMPTY.
std::optional<Value> property(const platform::AccessNode& node, uint64_t focus, int propertyId);
// The three numbers of a node's runtime ID.
std::array<int32_t, 3> runtimeId(uint64_t id);

// Pattern values.
int32_t toggleState(const platform::AccessNode& node);           // 0 off, 1 on, 2 mixed
int32_t expandCollapseState(const platform::AccessNode& node);   // 0, 1 expanded, 3 leaf
double rangeValue(const platform::AccessNode& node);             // Now, never below Min
double smallChange(const platform::AccessNode& node);
double largeChange(const platform::AccessNode& node);

// A command's outcome: the HRESULT, and the accessibility action to send when there is one.
struct Command {
  int32_t hr = kOK;
  std::optional<platform::AccessActionKind> action;
  std::string text;  // ActionSetValue's text
};
// Sends `kind` unless the node is disabled (Invoke, Toggle, ScrollIntoView, focus).
Command act(const platform::AccessNode& node, platform::AccessActionKind kind, std::string text = "");
// Select and AddToSelection: nothing for a node already selected.
Command selectCommand(const platform::AccessNode& node);
// Expand (true) or Collapse: nothing when the node already is so; a press without CanExpand.
Command expandCommand(const platform::AccessNode& node, bool expand);
// IValueProvider SetValue.
Command setValueCommand(const platform::AccessNode& node, std::string text);
// IRangeValueProvider SetValue: one increment or decrement whatever the distance.
Command setRangeValueCommand(const platform::AccessNode& node, double value);

// The node that carries the last announcement, appended after the content's nodes.
platform::AccessNode announcementNode(const std::string& text);

// ---- The tree ----

struct Element {
  bool root = false;
  bool dead = false;
  platform::AccessNode n;
  Element* parent = nullptr;
  std::vector<Element*> children;
};

// Where the update's effects go: the UIA event functions of the COM layer.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Whether any client listens (UiaClientsAreListening).
  virtual bool listening() = 0;
  // `id` is the runtime ID the event carries; none for the root.
  virtual void structureChanged(Element* target, int type,
                                std::optional<std::array<int32_t, 3>> id) = 0;
  virtual void propertyChanged(Element* e, int propertyId, const Value& before,
                               const Value& after) = 0;
  virtual void event(Element* e, int eventId) = 0;
  // The keyboard focus moved to `e`.
  virtual void focusChanged(Element* e) = 0;
  // The element lost its node: UIA is told, and the tree lets go of it after this call.
  virtual void disconnected(Element* e) = 0;
};

class Tree {
 public:
  explicit Tree(EventSink* sink);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  Element* root() { return root_.get(); }
  // The elements in the order of the last tree's node list.
  const std::vector<std::shared_ptr<Element>>& order() const { return order_; }
  Element* find(uint64_t id) const;
  uint64_t focus() const { return focus_; }
  const std::string& announced() const { return announced_; }
  // Set while the first tree is built: it raises no events.
  bool quiet = false;

  // Brings the elements in step with the content's new tree and raises the events.
  void update(const platform::AccessTree& tree);
  // Disconnects every element and then the root.
  void destroy();

  // The nearest ancestor below the root that answers Selection, or none.
  Element* container(const Element* e) const;
  // The selected items whose container is `c`, in order.
  std::vector<Element*> chosen(const Element* c) const;
  // The last element of `order` whose screen rectangle holds the point, or none.
  Element* at(double x, double y,
              const std::function<platform::RectF(const platform::RectF&)>& toScreen) const;

 private:
  void notifyChanges(Element* e, const platform::AccessNode& before);

  EventSink* sink_;
  std::shared_ptr<Element> root_;
  std::map<uint64_t, std::shared_ptr<Element>> nodes_;
  std::vector<std::shared_ptr<Element>> order_;
  uint64_t focus_ = 0;
  std::string announced_;
};

// A node's rectangle in screen pixels: DIP bounds scaled by dpi / 96, moved to the client
// origin on the screen.
platform::RectF screenRect(const platform::RectF& bounds, double dpi, double originX,
                           double originY);

}  // namespace kivo::windows::uia
