/*
 * Turns accessibility nodes into UI Automation answers and keeps a persistent element for each
 * node ID from one tree to the next. The free functions are stateless: they map a node's role,
 * states and actions to interfaces, property values and commands. Tree::update rebuilds the links,
 * reusing elements whose ID is still present, then compares old with new and reports the
 * differences through the sink. Structure events come first, then changes within kept elements,
 * disconnections, focus and the live region. Elements that leave the tree are marked dead before
 * the sink hears of it.
 */
#include "kivo/internal/windows/uia_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/strings.h"

namespace kivo::windows::uia {

using platform::AccessNode;
using namespace platform;  // roles, states and actions

namespace {

// An empty `localized` ends up as no value at all, which leaves the name to the control type.
struct RoleInfo {
  int32_t type;
  std::string_view localized;
};

// By AccessRole value.
constexpr RoleInfo kRoles[] = {
    {50026, ""},              // Group
    {50020, ""},              // Text
    {50000, ""},              // Button
    {50005, ""},              // Link
    {50002, ""},              // Checkbox
    {50013, ""},              // Radio
    {50000, "toggle switch"}, // Switch
    {50015, ""},              // Slider
    {50012, ""},              // ProgressBar
    {50004, ""},              // TextInput
    {50006, ""},              // Image
    {50008, ""},              // List
    {50033, ""},              // ScrollArea
    {50033, "dialog"},        // Dialog
    {50033, "popup"},         // Popup
    {50022, ""},              // Tooltip
    {50003, ""},              // Select
    {50018, ""},              // TabList
    {50019, ""},              // Tab
    {50038, ""},              // Separator
    {50017, ""},              // Status
    {50036, ""},              // Table
    {50029, ""},              // Row
    {50025, ""},              // Cell
    {50035, ""},              // ColumnHeader
    {50023, ""},              // Tree
    {50024, ""},              // TreeItem
    {50007, ""},              // ListItem
    {50000, "menu button"},   // MenuButton
    {50021, ""},              // Toolbar
    {50026, "radio group"},   // RadioGroup
    {50000, ""},              // ToggleButton
    {50003, ""},              // ComboBox
    {50000, ""},              // Disclosure
    {50012, ""},              // Meter
    {50016, ""},              // SpinButton
    {50000, ""},              // ValueButton
    {50033, "alert dialog"},  // AlertDialog
    {50009, ""},              // Menu
    {50010, ""},              // MenuBar
    {50011, ""},              // MenuItem
    {50011, ""},              // MenuItemCheckbox
    {50011, ""},              // MenuItemRadio
    {50020, "heading"},       // Heading
};

// A role past the end of the table is answered as a Group. The table is indexed by the role's
// value, so its rows must keep the order of the enum.
const RoleInfo& roleInfo(AccessRole role) {
  return role < std::size(kRoles) ? kRoles[role] : kRoles[RoleGroup];
}

bool oneOf(AccessRole role, std::initializer_list<AccessRole> roles) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

Value boolValue(bool b) {
  Value v;
  v.kind = Value::Bool;
  v.b = b;
  return v;
}

Value i4Value(int32_t i) {
  Value v;
  v.kind = Value::I4;
  v.i4 = i;
  return v;
}

Value strValue(std::string s) {
  Value v;
  v.kind = Value::Str;
  v.str = std::move(s);
  return v;
}

Value r8Value(double d) {
  Value v;
  v.kind = Value::R8;
  v.r8 = d;
  return v;
}

// Empty text is reported as having no value, not as an empty string.
std::optional<Value> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return strValue(s);
}

// Decides whether formatting alone raises a text-changed event. A field left out of this
// comparison would change without any client being told.
bool runsEqual(const std::vector<AccessTextRun>& a, const std::vector<AccessTextRun>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    const AccessTextRun &x = a[i], &y = b[i];
    if (x.Start != y.Start || x.End != y.End || x.Family != y.Family || x.Size != y.Size ||
        x.Weight != y.Weight || x.Italic != y.Italic || x.Underline != y.Underline ||
        x.Strikethrough != y.Strikethrough || std::memcmp(x.Color, y.Color, 4) != 0 ||
        std::memcmp(x.Background, y.Background, 4) != 0 || x.Link != y.Link ||
        x.Heading != y.Heading) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The root has no node, so the interfaces that need no node are settled before the null check and
// the role rules run only on real nodes.
bool supports(const AccessNode* node, int iface) {
  if (iface == IfaceSimple || iface == IfaceFragment) return true;
  if (iface == IfaceFragmentRoot || iface == IfaceHwndOverride) return node == nullptr;
  if (!node) return false;
  const AccessRole r = node->Role;
  switch (iface) {
    // The excluded roles answer Toggle, SelectionItem or ExpandCollapse instead, so a pressable
    // checkbox offers Toggle but not Invoke.
    case IfaceInvoke:
      return (node->Actions & CanPress) &&
             !oneOf(r, {RoleCheckbox, RoleRadio, RoleSwitch, RoleSelect, RoleTab, RoleMenuButton,
                        RoleToggleButton, RoleDisclosure});
    case IfaceToggle:
      return oneOf(r, {RoleCheckbox, RoleSwitch, RoleToggleButton, RoleMenuItemCheckbox,
                       RoleMenuItemRadio});
    case IfaceSelectionItem:
      // Radios, tabs and tree items are selectable by role alone, but a row or list item needs the
      // state as well, since many lists and tables are plain content.
      return oneOf(r, {RoleRadio, RoleTab, RoleTreeItem}) ||
             (oneOf(r, {RoleRow, RoleListItem}) && (node->States & StateSelectable));
    case IfaceRangeValue:
      return oneOf(r, {RoleSlider, RoleProgressBar, RoleMeter, RoleSpinButton});
    case IfaceValue:
      return oneOf(r, {RoleTextInput, RoleSelect, RoleComboBox, RoleValueButton});
    case IfaceExpandCollapse:
      return oneOf(r, {RoleSelect, RoleTreeItem, RoleMenuButton, RoleComboBox, RoleDisclosure});
    case IfaceSelection:
      return oneOf(r, {RoleList, RoleTable, RoleTree}) && (node->States & StateSelectable);
    case IfaceScrollItem:
      return node->Actions & CanScrollIntoView;
    case IfaceText:
      return r == RoleTextInput && !(node->States & StatePassword);
    default:
      return false;
  }
}

int patternInterface(int patternId) {
  switch (patternId) {
    case 10000: return IfaceInvoke;
    case 10001: return IfaceSelection;
    case 10002: return IfaceValue;
    case 10003: return IfaceRangeValue;
    case 10005: return IfaceExpandCollapse;
    case 10010: return IfaceSelectionItem;
    case 10014: return IfaceText;
    case 10015: return IfaceToggle;
    case 10017: return IfaceScrollItem;
    default: return -1;
  }
}

int32_t controlType(AccessRole role) { return roleInfo(role).type; }

std::string_view localizedControlType(AccessRole role) { return roleInfo(role).localized; }

std::optional<Value> property(const AccessNode& n, uint64_t focus, int propertyId) {
  // The announcement node has the Text role, so only its ID shows that it is a live region.
  const bool announcement = n.ID == kAnnouncementID;
  switch (propertyId) {
    case 30003: return i4Value(controlType(n.Role));
    case 30004: return nonEmpty(std::string(localizedControlType(n.Role)));
    case 30005: return nonEmpty(n.Label);
    case 30008: return boolValue(n.ID == focus);
    case 30009: return boolValue(n.States & StateFocusable);
    case 30010: return boolValue(!(n.States & StateDisabled));
    // The placeholder wins over the description, which stays readable through 30159 in either
    // case.
    case 30013: return nonEmpty(!n.Placeholder.empty() ? n.Placeholder : n.Description);
    case 30019: return boolValue(n.States & StatePassword);
    case 30022: return boolValue(n.States & StateOffscreen);
    case 30023:
      if (n.Role != RoleSlider) return std::nullopt;
      return i4Value((n.States & StateVertical) ? 2 : 1);
    case 30024: return strValue("Kivo");
    case 30026:
      if (n.States & StateSortAscending) return strValue("ascending");
      if (n.States & StateSortDescending) return strValue("descending");
      return std::nullopt;
    case 30103: return boolValue(!(n.States & StateInvalid));
    case 30135:
      if (n.Role == RoleStatus || announcement) return i4Value(1);
      return std::nullopt;
    // Positions, set sizes and levels count from 1; anything lower means the node has none.
    case 30152:
      if (n.PosInSet < 1) return std::nullopt;
      return i4Value(static_cast<int32_t>(n.PosInSet));
    case 30153:
      if (n.SetSize < 1) return std::nullopt;
      return i4Value(static_cast<int32_t>(n.SetSize));
    case 30154:
      // A heading's level is answered through 30173 instead, so it isn't taken for a depth in a
      // hierarchy.
      if (n.Level < 1 || n.Role == RoleHeading) return std::nullopt;
      return i4Value(static_cast<int32_t>(n.Level));
    case 30159: return nonEmpty(n.Description);
    case 30173:
      if (n.Role != RoleHeading || n.Level < 1) return std::nullopt;
      // Levels above 9 share the last value: level 2 gives 80052 and level 12 gives 80059.
      return i4Value(static_cast<int32_t>(80050 + std::min<int64_t>(n.Level, 9)));
    case 30174: return boolValue(n.Role == RoleDialog || n.Role == RoleAlertDialog);
    default: return std::nullopt;
  }
}

// Splits the ID into its low and high halves, keeping every bit so that different IDs stay
// different: 0x100000002 gives {3, 2, 1}. Going through uint32_t keeps the bit pattern, so a half
// with its top bit set comes out negative.
std::array<int32_t, 3> runtimeId(uint64_t id) {
  return {3, static_cast<int32_t>(static_cast<uint32_t>(id)),
          static_cast<int32_t>(static_cast<uint32_t>(id >> 32))};
}

// Mixed is tested first, so it wins over a checked state set at the same time.
int32_t toggleState(const AccessNode& n) {
  if (n.States & StateMixed) return 2;
  return (n.States & StateChecked) ? 1 : 0;
}

// Only a tree item can be a leaf; the other roles report 0 whenever they aren't expanded.
int32_t expandCollapseState(const AccessNode& n) {
  if (n.States & StateExpanded) return 1;
  if (n.Role == RoleTreeItem && !(n.States & StateExpandable)) return 3;
  return 0;
}

double rangeValue(const AccessNode& n) { return std::max(n.Now, n.Min); }

// Without a positive step, a hundredth of the range is used: 0 to 50 gives 0.5.
double smallChange(const AccessNode& n) { return n.Step > 0 ? n.Step : (n.Max - n.Min) / 100; }

// The larger of the two keeps a big step from exceeding the large change: with a step of 8 over 0
// to 50 the result is 8, not 5.
double largeChange(const AccessNode& n) { return std::max(smallChange(n), (n.Max - n.Min) / 10); }

// The last check of the commands below. They test first whether the node can do the action at all,
// so a disabled node without that ability reports kInvalidOperation, not kElementNotEnabled.
Command act(const AccessNode& n, AccessActionKind kind, std::string text) {
  if (n.States & StateDisabled) return {kElementNotEnabled, std::nullopt, ""};
  return {kOK, kind, std::move(text)};
}

Command selectCommand(const AccessNode& n) {
  // The default Command is success without an action, even when the node is disabled.
  if (n.States & StateChecked) return {};
  return act(n, ActionPress);
}

Command expandCommand(const AccessNode& n, bool expand) {
  if (((n.States & StateExpanded) != 0) == expand) return {};
  // A press merely flips the state, which is enough here because the line above has established
  // that the state differs from the one asked for.
  if (!(n.Actions & CanExpand)) return act(n, ActionPress);
  return act(n, expand ? ActionExpand : ActionCollapse);
}

Command setValueCommand(const AccessNode& n, std::string text) {
  if (!(n.Actions & CanSetValue)) return {kInvalidOperation, std::nullopt, ""};
  return act(n, ActionSetValue, std::move(text));
}

Command setRangeValueCommand(const AccessNode& n, double value) {
  if (!(n.Actions & CanIncrement)) return {kInvalidOperation, std::nullopt, ""};
  if (value > n.Now) return act(n, ActionIncrement);
  if (value < n.Now) return act(n, ActionDecrement);
  return {};  // equal, or a NaN on either side
}

AccessNode announcementNode(const std::string& text) {
  AccessNode n;
  n.ID = kAnnouncementID;
  // Makes the node top level, whatever its place in the list.
  n.Parent = -1;
  n.Role = RoleText;
  n.Bounds = {0, 0, 1, 1};
  n.Label = text;
  return n;
}

// The origin is already in pixels, so it is added after scaling. At 144 dpi the scale is 1.5, and
// X 10 with W 100 and an origin of 200 becomes X 215 with W 150.
platform::RectF screenRect(const platform::RectF& b, double dpi, double originX, double originY) {
  const double scale = dpi / 96;
  return {b.X * scale + originX, b.Y * scale + originY, b.W * scale, b.H * scale};
}

// ---- Tree ----

Tree::Tree(EventSink* sink) : sink_(sink), root_(std::make_shared<Element>()) {
  root_->root = true;
}

// Tells the sink nothing; destroy has to be called beforehand if clients are to be disconnected.
Tree::~Tree() = default;

Element* Tree::find(uint64_t id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.get();
}

void Tree::update(const platform::AccessTree& handed) {
  // The last text is kept when a tree brings no announcements, so its node stays in later trees
  // and keeps its element.
  if (!handed.Announcements.empty()) announced_ = base::strings::Join(handed.Announcements, " ");
  const std::vector<AccessNode>* nodeList = &handed.Nodes;
  std::vector<AccessNode> withAnnouncement;
  if (!announced_.empty()) {
    // The handed tree is const, so the node list is copied to append to it. That cost starts with
    // the first announcement.
    withAnnouncement = handed.Nodes;
    withAnnouncement.push_back(announcementNode(announced_));
    nodeList = &withAnnouncement;
  }
  // Read once, so one update raises either all of its events or none. Disconnections don't depend
  // on it.
  const bool listening = !quiet && sink_->listening();

  // `old` keeps the previous elements alive while their pointers are still compared and named in
  // events. Whatever remains in it after the loop below has lost its node.
  std::map<uint64_t, std::shared_ptr<Element>> old = std::move(nodes_);
  nodes_.clear();
  std::vector<std::pair<Element*, std::vector<Element*>>> oldChildren;
  // Child lists are copied before the rebuild clears them, as the structure comparison needs both
  // versions.
  oldChildren.emplace_back(root_.get(), root_->children);
  struct Kept {
    Element* e;
    AccessNode before;
  };
  std::vector<Kept> kept;
  std::vector<std::shared_ptr<Element>> order;
  order.reserve(nodeList->size());
  for (const AccessNode& n : *nodeList) {
    std::shared_ptr<Element> e;
    if (auto it = old.find(n.ID); it != old.end()) {
      e = std::move(it->second);
      // Erasing the entry means a second node with the same ID gets a fresh element instead of
      // sharing this one.
      old.erase(it);
      oldChildren.emplace_back(e.get(), e->children);
      // The old node moves into `kept` before `e->n` is overwritten; notifyChanges compares the
      // two.
      kept.push_back({e.get(), std::move(e->n)});
    } else {
      e = std::make_shared<Element>();
    }
    e->n = n;
    e->children.clear();
    // A later node with the same ID takes it over: the earlier node's element leaves the tree
    // and is disconnected below, so that no element outlives the node it stood for.
    if (auto it = nodes_.find(n.ID); it != nodes_.end()) it->second->dead = true;
    nodes_[n.ID] = e;
    order.push_back(std::move(e));
  }

  // Parents precede their children; any other parent index, or one naming a node whose ID was
  // taken over, is read as top level, so that no list can make the parent chain loop.
  root_->children.clear();
  // Parent is an index into the node list, so dead elements have to stay in `order` until this
  // loop is done; removing them earlier would shift the indexes. Requiring p < i rules out cycles:
  // node 3 naming parent 5 goes under the root.
  for (size_t i = 0; i < order.size(); i++) {
    if (order[i]->dead) continue;
    const int64_t p = order[i]->n.Parent;
    Element* parent = p >= 0 && p < static_cast<int64_t>(i) && !order[p]->dead ? order[p].get() : root_.get();
    order[i]->parent = parent;
    parent->children.push_back(order[i].get());
  }
  std::vector<std::shared_ptr<Element>> displaced;
  for (auto& e : order) {
    if (e->dead) displaced.push_back(e);
  }
  // Displaced elements are dropped from all three lists before any event, so none is raised on
  // them. `displaced` keeps them alive until they are disconnected.
  std::erase_if(order, [](const std::shared_ptr<Element>& e) { return e->dead; });
  std::erase_if(kept, [](const Kept& k) { return k.e->dead; });
  std::erase_if(oldChildren, [](const auto& entry) { return entry.first->dead; });
  order_ = std::move(order);

  if (listening) {
    // Covers the root and the elements that were kept. A new subtree is thus announced by its
    // topmost element alone, and a mere change of order raises nothing.
    for (const auto& [parent, before] : oldChildren) {
      const std::vector<Element*>& after = parent->children;
      std::vector<Element*> removed, added;
      for (Element* c : before) {
        if (std::find(after.begin(), after.end(), c) == after.end()) removed.push_back(c);
      }
      for (Element* c : after) {
        if (std::find(before.begin(), before.end(), c) == before.end()) added.push_back(c);
      }
      const std::optional<std::array<int32_t, 3>> parentID =
          parent->root ? std::nullopt : std::optional(runtimeId(parent->n.ID));
      // Two or more differences become one invalidation, so a child replaced by another (one
      // removed, one added) is reported this way too.
      if (removed.size() + added.size() >= 2) {
        sink_->structureChanged(parent, kChildrenInvalidated, parentID);
      } else if (added.size() == 1) {
        // An addition is raised on the child itself, a removal on the parent, because the removed
        // child is no longer in the tree.
        sink_->structureChanged(added[0], kChildAdded, runtimeId(added[0]->n.ID));
      } else if (removed.size() == 1) {
        sink_->structureChanged(parent, kChildRemoved, runtimeId(removed[0]->n.ID));
      }
    }
    for (const Kept& k : kept) notifyChanges(k.e, k.before);
  }

  // Happens whether or not anyone listens. The flag is set first so that the sink, or anyone still
  // holding the element, can tell it has no node.
  for (auto& [id, e] : old) {
    e->dead = true;
    sink_->disconnected(e.get());
  }
  old.clear();
  for (auto& e : displaced) sink_->disconnected(e.get());

  // The new focus is stored even if no element has that ID or nobody listens, so the event isn't
  // raised later for an old move. By now nodes_ holds the new tree, so a node that has just
  // appeared can take the focus.
  if (handed.Focus != focus_) {
    focus_ = handed.Focus;
    if (Element* e = find(focus_); e && listening) sink_->focusChanged(e);
  }
  // Fires for each tree that brings announcements, even if the text repeats; a text merely carried
  // over stays silent.
  if (Element* e = find(kAnnouncementID); e && listening && !handed.Announcements.empty()) {
    sink_->event(e, kEventLiveRegionChanged);
  }
}

// Expects `e->n` to hold the new node already and the links to be rebuilt, since container and
// chosen read them. The new node alone decides which patterns are compared.
void Tree::notifyChanges(Element* e, const AccessNode& before) {
  const AccessNode& now = e->n;
  if (before.Label != now.Label) {
    sink_->propertyChanged(e, kPropName, strValue(before.Label), strValue(now.Label));
  }
  const bool wasDisabled = before.States & StateDisabled, isDisabled = now.States & StateDisabled;
  if (wasDisabled != isDisabled) {
    sink_->propertyChanged(e, kPropIsEnabled, boolValue(!wasDisabled), boolValue(!isDisabled));
  }
  // Toggle, selection and range value exclude one another here, and the first two read the same
  // checked state under different properties. The checks after this chain are separate because a
  // node can need several: a tree item may report both selection and expansion.
  if (supports(&now, IfaceToggle)) {
    if (toggleState(before) != toggleState(now)) {
      sink_->propertyChanged(e, kPropToggleState, i4Value(toggleState(before)),
                             i4Value(toggleState(now)));
    }
  } else if (supports(&now, IfaceSelectionItem)) {
    const bool was = before.States & StateChecked, is = now.States & StateChecked;
    if (was != is) {
      sink_->propertyChanged(e, kPropSelectionItemIsSelected, boolValue(was), boolValue(is));
      Element* c = container(e);
      if (c && (c->n.States & StateMultiSelectable)) {
        if (is) {
          // chosen already counts `e`, so a size of 1 means it is the sole selection. If two items
          // are selected in one update, both see a count of 2 and both are reported as added.
          sink_->event(e, chosen(c).size() < 2 ? kEventElementSelected
                                               : kEventElementAddedToSelection);
        } else {
          sink_->event(e, kEventElementRemovedFromSelection);
        }
      } else if (is) {
        sink_->event(e, kEventElementSelected);
      }
    }
  } else if (supports(&now, IfaceRangeValue)) {
    if (!(before.Now == now.Now)) {
      sink_->propertyChanged(e, kPropRangeValueValue, r8Value(rangeValue(before)),
                             r8Value(rangeValue(now)));
    }
  }
  if (supports(&now, IfaceValue) && before.Value != now.Value) {
    sink_->propertyChanged(e, kPropValueValue, strValue(before.Value), strValue(now.Value));
  }
  // A text input whose value changed raises this event on top of the value property change; a
  // formatting change raises only this one.
  if (supports(&now, IfaceText)) {
    if (before.Value != now.Value || !runsEqual(before.TextRuns, now.TextRuns)) {
      sink_->event(e, kEventTextChanged);
    }
    if (before.SelStart != now.SelStart || before.SelEnd != now.SelEnd) {
      sink_->event(e, kEventTextSelectionChanged);
    }
  }
  if (supports(&now, IfaceExpandCollapse) &&
      (before.States & StateExpanded) != (now.States & StateExpanded)) {
    sink_->propertyChanged(e, kPropExpandCollapseState, i4Value(expandCollapseState(before)),
                           i4Value(expandCollapseState(now)));
  }
}

// order_ keeps the elements alive while the sink is called. The root object survives, marked dead
// and without children, so root() stays a valid pointer.
void Tree::destroy() {
  for (const std::shared_ptr<Element>& e : order_) {
    e->dead = true;
    sink_->disconnected(e.get());
  }
  root_->dead = true;
  sink_->disconnected(root_.get());
  nodes_.clear();
  order_.clear();
  root_->children.clear();
}

// Ancestors without Selection are passed over, so an item inside a group still finds its list. In
// nested containers an item belongs to the innermost one.
Element* Tree::container(const Element* e) const {
  for (Element* p = e->parent; p && !p->root; p = p->parent) {
    if (supports(&p->n, IfaceSelection)) return p;
  }
  return nullptr;
}

// Scans the whole tree and climbs from each selected item. A null `c` gives the selected items
// that have no container.
std::vector<Element*> Tree::chosen(const Element* c) const {
  std::vector<Element*> out;
  for (const std::shared_ptr<Element>& e : order_) {
    if ((e->n.States & StateChecked) && supports(&e->n, IfaceSelectionItem) && container(e.get()) == c) {
      out.push_back(e.get());
    }
  }
  return out;
}

Element* Tree::at(double x, double y,
                  const std::function<platform::RectF(const platform::RectF&)>& toScreen) const {
  // Parents come before their children in the list, so going backwards finds a child before the
  // parent around it, and a later sibling before an earlier one that it overlaps.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    if (toScreen((*it)->n.Bounds).Contains(x, y)) return it->get();
  }
  return nullptr;
}

}  // namespace kivo::windows::uia
