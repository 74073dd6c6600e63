/*
 * Tests how accessibility nodes turn into UI Automation answers, and how a Tree keeps one element
 * per node ID across updates. The model tests call functions on hand-built nodes and compare
 * interface lists, property values and commands, mostly as text. The tree tests pass successive
 * node lists to Tree::update and read back what a Recorder collected; events from building the
 * starting list are drained with Take before the update under test. Parents are indexes into the
 * node list while lookups, focus and events go by ID, so inserting a node into a case can shift
 * the parent numbers after it.
 */
#include "kivo/internal/windows/uia_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace kivo::windows::uia {
namespace {

using namespace platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// `parent` is an index into the list the node is placed in, not an ID, and -1 puts it at the top:
// in {Node(1, -1), Node(2, 0)} node 2 is the child of node 1.
AccessNode Node(uint64_t id, int64_t parent, AccessRole role = RoleGroup, AccessStates states = 0,
                AccessActions actions = 0) {
  AccessNode n;
  n.ID = id;
  n.Parent = parent;
  n.Role = role;
  n.States = states;
  n.Actions = actions;
  return n;
}

// Strings are quoted, so an empty one reads "" and cannot be mistaken for the bare word that the
// optional overload prints for a missing value.
std::string Show(const Value& v) {
  switch (v.kind) {
    case Value::I4: return fmt::format("{}", v.i4);
    case Value::Bool: return v.b ? "true" : "false";
    case Value::Str: return "\"" + v.str + "\"";
    case Value::R8: return fmt::format("{}", v.r8);
    default: return "?";
  }
}

std::string Show(const std::optional<Value>& v) { return v ? Show(*v) : "empty"; }

// The root is tested first because its element carries ID 0, which would otherwise print like a
// node's.
std::string Name(const Element* e) { return e->root ? "root" : fmt::format("{}", e->n.ID); }

// Records what the tree raises, one line per event.
class Recorder : public EventSink {
 public:
  // The tree learns through listening() whether anyone wants events; tests clear this flag to
  // check that it then raises none.
  bool listen = true;
  std::vector<std::string> events;
  // Kept apart from `events` and untouched by Take, so IDs add up over all updates of a test until
  // it clears them itself.
  std::vector<uint64_t> disconnects;

  bool listening() override { return listen; }
  void structureChanged(Element* target, int type,
                        std::optional<std::array<int32_t, 3>> id) override {
    // `type` indexes this array, so it has to be 0, 1 or 2. Of the three-part runtime id only the
    // middle word is printed, the low half of the node ID: node 3 shows as 3, and an ID of all
    // ones as -1.
    const char* kinds[] = {"added", "removed", "invalidated"};
    events.push_back(fmt::format("{} {} {}", kinds[type], Name(target),
                                 id ? fmt::format("{}", (*id)[1]) : "-"));
  }
  void propertyChanged(Element* e, int id, const Value& before, const Value& after) override {
    events.push_back(fmt::format("{} {} {}->{}", Name(e), id, Show(before), Show(after)));
  }
  void event(Element* e, int id) override { events.push_back(fmt::format("{} event {}", Name(e), id)); }
  void focusChanged(Element* e) override { events.push_back("focus " + Name(e)); }
  void disconnected(Element* e) override {
    // The element must already be marked dead when the sink hears of it, while its ID must still
    // be readable.
    EXPECT_TRUE(e->dead);
    disconnects.push_back(e->n.ID);
  }
  // Leaves the list empty, so each call returns just the events raised since the previous one.
  std::vector<std::string> Take() { return std::exchange(events, {}); }
};

AccessTree TreeOf(std::vector<AccessNode> nodes, uint64_t focus = 0,
                  std::vector<std::string> announcements = {}) {
  return AccessTree{std::move(nodes), focus, std::move(announcements)};
}

// Role, states and actions each decide part of the answer: a list offers selection only with
// StateSelectable, a password input loses the text interface, and a checkbox with CanPress toggles
// instead of invoking.
TEST(UIAModelTest, InterfacesByRoleStatesAndActions) {
  struct Case {
    const char* name;
    AccessNode node;
    std::vector<int> want;  // beyond Simple and Fragment
  };
  const Case cases[] = {
      {"pressable button", Node(1, -1, RoleButton, 0, CanPress | CanScrollIntoView),
       {IfaceInvoke, IfaceScrollItem}},
      {"checkbox never invokes", Node(1, -1, RoleCheckbox, 0, CanPress), {IfaceToggle}},
      {"selectable list item", Node(1, -1, RoleListItem, StateSelectable), {IfaceSelectionItem}},
      {"plain list item", Node(1, -1, RoleListItem), {}},
      {"selectable list", Node(1, -1, RoleList, StateSelectable), {IfaceSelection}},
      {"combo box", Node(1, -1, RoleComboBox), {IfaceValue, IfaceExpandCollapse}},
      {"text input", Node(1, -1, RoleTextInput), {IfaceValue, IfaceText}},
      {"password input", Node(1, -1, RoleTextInput, StatePassword), {IfaceValue}},
      {"meter", Node(1, -1, RoleMeter), {IfaceRangeValue}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    // Starts at 2 because Simple and Fragment hold the first two indexes and are checked
    // separately below. Interfaces are gathered in ascending order, so `want` has to list them in
    // that order too.
    for (int i = 2; i < kInterfaceCount; i++) {
      if (supports(&c.node, i)) got.push_back(i);
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_TRUE(supports(&c.node, IfaceSimple) && supports(&c.node, IfaceFragment)) << c.name;
  }
  std::vector<int> root;
  for (int i = 0; i < kInterfaceCount; i++) {
    // A null node stands for the root, which has no AccessNode behind it but offers the two
    // window-level interfaces as well.
    if (supports(nullptr, i)) root.push_back(i);
  }
  EXPECT_THAT(root, ElementsAre(IfaceSimple, IfaceFragment, IfaceFragmentRoot, IfaceHwndOverride));
  EXPECT_EQ(patternInterface(10014), IfaceText);
  EXPECT_EQ(patternInterface(10004), -1);  // Grid: not offered
}

TEST(UIAModelTest, Properties) {
  AccessNode heading12 = Node(1, -1, RoleHeading);
  // UI Automation's heading levels end at 9, whose value is 80059, so level 12 is reported as
  // level 9. Level 0 means no level is known and gives no value.
  heading12.Level = 12;
  AccessNode heading0 = Node(1, -1, RoleHeading);
  // ID 7 matches the focused ID passed to property() below, which is what makes the focus case
  // true.
  AccessNode item = Node(7, -1, RoleTreeItem, StateFocusable | StateSortDescending);
  item.Level = 2;
  item.PosInSet = 3;
  item.SetSize = 0;
  item.Description = "details";
  // Has both texts so that the help text case shows the placeholder winning; `item` has no
  // placeholder and falls back to its description.
  AccessNode input = Node(1, -1, RoleTextInput, StatePassword | StateDisabled | StateInvalid);
  input.Placeholder = "Search";
  input.Description = "unused";
  AccessNode slider = Node(1, -1, RoleSlider, StateVertical);
  struct Case {
    const char* name;
    AccessNode node;
    int property;
    std::string want;
  };
  // The numbers are UI Automation property IDs. Two of them state the opposite of the node's flag:
  // 30010 is "is enabled" and 30103 "is data valid", so StateDisabled and StateInvalid both come
  // out as false.
  const Case cases[] = {
      {"heading level 12", heading12, 30173, "80059"},
      {"heading has no Level", heading12, 30154, "empty"},
      {"heading level 0", heading0, 30173, "empty"},
      {"heading type", heading0, 30004, "\"heading\""},
      {"switch type", Node(1, -1, RoleSwitch), 30004, "\"toggle switch\""},
      {"button type", Node(1, -1, RoleButton), 30004, "empty"},
      {"control type", Node(1, -1, RoleSpinButton), 30003, "50016"},
      {"tree item level", item, 30154, "2"},
      {"position in set", item, 30152, "3"},
      {"no set size", item, 30153, "empty"},
      {"focus", item, 30008, "true"},
      {"sorted", item, 30026, "\"descending\""},
      {"full description", item, 30159, "\"details\""},
      {"help from placeholder", input, 30013, "\"Search\""},
      {"help from description", item, 30013, "\"details\""},
      {"password", input, 30019, "true"},
      {"disabled", input, 30010, "false"},
      {"invalid", input, 30103, "false"},
      {"no label", input, 30005, "empty"},
      {"vertical slider", slider, 30023, "2"},
      {"orientation of others", input, 30023, "empty"},
      {"status is polite", Node(1, -1, RoleStatus), 30135, "1"},
      {"announcement is polite", announcementNode("x"), 30135, "1"},
      {"dialog", Node(1, -1, RoleAlertDialog), 30174, "true"},
      {"framework", input, 30024, "\"Kivo\""},
      {"unknown id", input, 30001, "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(property(c.node, 7, c.property)), c.want) << c.name;

  // A runtime id is 3 (UiaAppendRuntimeId), then the low and the high half of the node ID as
  // signed words: 5 * 2^32 + 7 gives 7 and 5, and all ones give -1 and -1.
  EXPECT_THAT(runtimeId((uint64_t{5} << 32) | 7), ElementsAre(3, 7, 5));
  EXPECT_THAT(runtimeId(~uint64_t{0}), ElementsAre(3, -1, -1));
}

TEST(UIAModelTest, RangeValuesAndCommands) {
  AccessNode slider = Node(1, -1, RoleSlider, 0, CanIncrement);
  slider.Max = 50;
  // Below the range on purpose: the reported value is held at the lower end, 0. Without a step,
  // the small change is a hundredth of the range, 50 / 100 = 0.5, and the large one a tenth, 5. A
  // step of 7 exceeds that tenth, so both changes become 7.
  slider.Now = -3;
  EXPECT_EQ(rangeValue(slider), 0);
  EXPECT_EQ(smallChange(slider), 0.5);
  EXPECT_EQ(largeChange(slider), 5);
  slider.Step = 7;
  EXPECT_EQ(smallChange(slider), 7);
  EXPECT_EQ(largeChange(slider), 7);

  // A failure hides the action. The cast to unsigned makes the code print as 0x8..., since an
  // HRESULT failure is negative. Actions print as their enum numbers, so reordering that enum
  // changes the expected texts, and one without text ends in a space.
  auto show = [](const Command& c) {
    if (c.hr != kOK) return fmt::format("{:#x}", static_cast<uint32_t>(c.hr));
    return c.action ? fmt::format("action {} {}", *c.action, c.text) : std::string("nothing");
  };
  // Copied from the slider with its actions removed, so only the lack of CanIncrement can explain
  // the refusal.
  AccessNode fixed = slider;
  fixed.Actions = 0;
  AccessNode disabled = Node(1, -1, RoleButton, StateDisabled, CanPress);
  AccessNode collapsed = Node(1, -1, RoleDisclosure);
  AccessNode expanded = Node(1, -1, RoleTreeItem, StateExpanded, CanExpand);
  AccessNode selected = Node(1, -1, RoleTab, StateChecked);
  AccessNode input = Node(1, -1, RoleTextInput, 0, CanSetValue);
  struct Case {
    const char* name;
    Command got;
    std::string want;
  };
  // A range request becomes a single step in its direction, however far away the target is: -1000
  // gives one action 3. NaN is neither above nor below the current value and gives nothing.
  // 0x80131509 is UI Automation's "invalid operation" and 0x80040200 its "element not enabled".
  // Expanding a node that lacks CanExpand falls back to action 0.
  const Case cases[] = {
      {"range up", setRangeValueCommand(slider, 10), "action 2 "},
      {"range down by a lot", setRangeValueCommand(slider, -1000), "action 3 "},
      {"range unchanged", setRangeValueCommand(slider, -3), "nothing"},
      {"range NaN", setRangeValueCommand(slider, std::nan("")), "nothing"},
      {"range without CanIncrement", setRangeValueCommand(fixed, 10), "0x80131509"},
      {"disabled invoke", act(disabled, ActionPress), "0x80040200"},
      {"expand without CanExpand", expandCommand(collapsed, true), "action 0 "},
      {"expand when expanded", expandCommand(expanded, true), "nothing"},
      {"collapse", expandCommand(expanded, false), "action 7 "},
      {"select selected", selectCommand(selected), "nothing"},
      {"select", selectCommand(collapsed), "action 0 "},
      {"set value", setValueCommand(input, "héllo"), "action 4 héllo"},
      {"set value unoffered", setValueCommand(collapsed, "x"), "0x80131509"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.got), c.want) << c.name;

  // Mixed wins over checked when both flags are set: 2 is the indeterminate toggle state.
  EXPECT_EQ(toggleState(Node(1, -1, RoleCheckbox, StateChecked | StateMixed)), 2);
  // A tree item with neither flag is a leaf, 3; with StateExpandable alone it is collapsed, 0.
  EXPECT_EQ(expandCollapseState(Node(1, -1, RoleTreeItem)), 3);
  EXPECT_EQ(expandCollapseState(Node(1, -1, RoleTreeItem, StateExpandable)), 0);
}

TEST(UIATreeTest, ElementsFollowNodeIDs) {
  Recorder rec;
  // The tree keeps the sink's address, so the recorder is declared first and thus destroyed last.
  Tree tree(&rec);
  tree.update(TreeOf({Node(1, -1), Node(2, 0, RoleButton), Node(3, 0)}));
  Element* two = tree.find(2);
  Element* three = tree.find(3);
  ASSERT_TRUE(two && three);
  EXPECT_EQ(two->parent, tree.find(1));
  EXPECT_THAT(tree.root()->children, ElementsAre(tree.find(1)));

  // 2 changes role, label and parent; 3 disappears.
  AccessNode moved = Node(2, -1, RoleLink);
  moved.Label = "go";
  tree.update(TreeOf({Node(1, -1), moved}));
  // Pointer equality is the point here: a client holding the element for ID 2 keeps a live one
  // even though role, label and parent all changed.
  EXPECT_EQ(tree.find(2), two);
  EXPECT_EQ(two->parent, tree.root());
  EXPECT_EQ(two->n.Role, RoleLink);
  EXPECT_EQ(tree.find(3), nullptr);
  EXPECT_THAT(rec.disconnects, ElementsAre(3));

  // A node that comes back gets a new element.
  tree.update(TreeOf({Node(1, -1), moved, Node(3, 0)}));
  // The old pointer `three` is not compared, because its element may have been freed and the new
  // one may sit at the same address.
  ASSERT_NE(tree.find(3), nullptr);
  EXPECT_FALSE(tree.find(3)->dead);

  // A parent index that does not precede the node counts as top level.
  tree.update(TreeOf({Node(1, 1), Node(2, 5)}));
  EXPECT_THAT(tree.root()->children, ElementsAre(tree.find(1), tree.find(2)));

  tree.destroy();
  // The two 3s come from the two updates that dropped node 3; destroy then disconnects 1, 2 and
  // finally the root with ID 0.
  EXPECT_THAT(rec.disconnects, ElementsAre(3, 3, 1, 2, 0));
  EXPECT_TRUE(tree.root()->dead);
}

// Node lists that give one ID to two nodes: the later node takes the ID over, and the earlier
// node's element is disconnected at once instead of living on outside the tree.
TEST(UIATreeTest, AnIDTakenOverDisconnectsTheEarlierElement) {
  struct Case {
    const char* name;
    std::vector<std::vector<AccessNode>> trees;
    std::vector<uint64_t> disconnects;  // after the last tree
    std::vector<uint64_t> top;          // the root's children then, by ID
  };
  // In the third case node 2 names index 0 as its parent, but the last node has taken ID 1 from
  // that element, so 2 moves to the top and stands before the new 1. In the last case 3 is
  // disconnected twice: once when taken over, once when the second list drops the surviving
  // element.
  const Case cases[] = {
      {"twice in one list", {{Node(5, -1), Node(5, -1)}}, {5}, {5}},
      {"a kept element taken over", {{Node(1, -1), Node(2, 0)}, {Node(1, -1), Node(2, 0), Node(2, -1)}}, {2}, {1, 2}},
      {"the child of a taken-over node goes to the top", {{Node(1, -1), Node(2, 0), Node(1, -1)}}, {1}, {2, 1}},
      {"taken over, then gone", {{Node(3, -1), Node(3, -1)}, {Node(4, -1)}}, {3, 3}, {4}},
  };
  for (const auto& c : cases) {
    Recorder rec;
    Tree tree(&rec);
    // Shared ownership keeps dropped elements readable, so their `dead` flag can still be checked
    // after the tree has let go of them.
    std::vector<std::shared_ptr<Element>> seen;
    for (const auto& nodes : c.trees) {
      tree.update(TreeOf(nodes));
      seen.insert(seen.end(), tree.order().begin(), tree.order().end());
      // Every element handed out is either the one of its ID now or dead.
      for (const auto& e : seen) EXPECT_TRUE(e->dead || tree.find(e->n.ID) == e.get()) << c.name << " " << e->n.ID;
      for (const auto& e : tree.order()) EXPECT_FALSE(e->dead) << c.name;
    }
    EXPECT_EQ(rec.disconnects, c.disconnects) << c.name;
    std::vector<uint64_t> top;
    for (const Element* e : tree.root()->children) top.push_back(e->n.ID);
    EXPECT_EQ(top, c.top) << c.name;
    tree.destroy();
    // Covers elements from every list, whether they were dropped on the way or lived until
    // destroy.
    for (const auto& e : seen) EXPECT_TRUE(e->dead) << c.name;
  }
}

TEST(UIATreeTest, StructureEvents) {
  struct Case {
    const char* name;
    std::vector<AccessNode> before, after;
    std::vector<std::string> want;
  };
  // An addition is raised on the new element, but a removal on the parent with the child's id,
  // because the child is already gone: "removed 1 3". More than one change under a parent
  // collapses into a single "invalidated" carrying the parent's own id, or none for the root. A
  // move counts as one removal and one addition under different parents, so it is not collapsed.
  const Case cases[] = {
      {"one added", {Node(1, -1), Node(2, 0)}, {Node(1, -1), Node(2, 0), Node(3, 0)},
       {"added 3 3"}},
      {"one removed", {Node(1, -1), Node(2, 0), Node(3, 0)}, {Node(1, -1), Node(2, 0)},
       {"removed 1 3"}},
      {"one added, one removed", {Node(1, -1), Node(2, 0)}, {Node(1, -1), Node(3, 0)},
       {"invalidated 1 1"}},
      {"two added at the top", {Node(1, -1)}, {Node(1, -1), Node(2, -1), Node(3, -1)},
       {"invalidated root -"}},
      {"reordered", {Node(1, -1), Node(2, 0), Node(3, 0)}, {Node(1, -1), Node(3, 0), Node(2, 0)},
       {}},
      {"moved to another parent", {Node(1, -1), Node(2, -1), Node(3, 0)},
       {Node(1, -1), Node(2, -1), Node(3, 1)}, {"removed 1 3", "added 3 3"}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    Tree tree(&rec);
    tree.update(TreeOf(c.before));
    rec.Take();
    tree.update(TreeOf(c.after));
    // Compared without order, since events under different parents may come in either sequence.
    EXPECT_THAT(rec.Take(), ::testing::UnorderedElementsAreArray(c.want)) << c.name;
  }
}

TEST(UIATreeTest, ChangeEvents) {
  AccessNode list = Node(1, -1, RoleList, StateSelectable | StateMultiSelectable);
  AccessNode single = Node(1, -1, RoleList, StateSelectable);
  // Parent 0 means the list has to be the first node of each case that uses these items.
  auto item = [](uint64_t id, bool selected) {
    return Node(id, 0, RoleListItem, StateSelectable | (selected ? StateChecked : 0));
  };
  AccessNode slider = Node(1, -1, RoleSlider);
  // Now starts below Min, so the old value is reported as 10 rather than 5 and the change to 20
  // reads 10->20.
  slider.Min = 10;
  slider.Now = 5;
  AccessNode slid = slider;
  slid.Now = 20;
  AccessNode input = Node(1, -1, RoleTextInput);
  AccessNode typed = input;
  typed.Value = "ab";
  // Moves the caret behind the two typed characters, which adds the selection event 20014 to the
  // text event 20015.
  typed.SelStart = typed.SelEnd = 2;
  AccessNode styled = input;
  AccessTextRun serif;
  serif.Family = "Serif";
  // The text itself stays the same, so a change of runs alone must raise the text event without a
  // value change.
  styled.TextRuns = {serif};
  AccessNode tree = Node(1, -1, RoleTreeItem);
  AccessNode open = Node(1, -1, RoleTreeItem, StateExpanded);
  AccessNode renamed = Node(1, -1, RoleCheckbox, StateMixed | StateDisabled);
  renamed.Label = "new";

  struct Case {
    const char* name;
    std::vector<AccessNode> before, after;
    std::vector<std::string> want;
  };
  // Selection events depend on what else is selected: 20012 says the item is now the only one,
  // 20010 that it joined others, 20011 that it left them. In a single list the item losing
  // selection gets just its property change, as the 20012 on the new item already implies the
  // rest.
  const Case cases[] = {
      {"checkbox to mixed, renamed, disabled", {Node(1, -1, RoleCheckbox, StateChecked)},
       {renamed},
       {"1 30005 \"\"->\"new\"", "1 30010 true->false", "1 30086 1->2"}},
      {"first selected in a multiple list", {list, item(2, false), item(3, false)},
       {list, item(2, true), item(3, false)},
       {"2 30079 false->true", "2 event 20012"}},
      {"second selected in a multiple list", {list, item(2, true), item(3, false)},
       {list, item(2, true), item(3, true)},
       {"3 30079 false->true", "3 event 20010"}},
      {"unselected in a multiple list", {list, item(2, true), item(3, true)},
       {list, item(2, true), item(3, false)},
       {"3 30079 true->false", "3 event 20011"}},
      {"selection moves in a single list", {single, item(2, true), item(3, false)},
       {single, item(2, false), item(3, true)},
       {"2 30079 true->false", "3 30079 false->true", "3 event 20012"}},
      {"range value reported at least Min", {slider}, {slid}, {"1 30047 10->20"}},
      {"typing", {input}, {typed},
       {"1 30045 \"\"->\"ab\"", "1 event 20015", "1 event 20014"}},
      {"restyled", {input}, {styled}, {"1 event 20015"}},
      {"expanded", {tree}, {open}, {"1 30070 3->1"}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    Tree t(&rec);
    t.update(TreeOf(c.before));
    rec.Take();
    t.update(TreeOf(c.after));
    // Unlike the structure events, these are compared in order.
    EXPECT_EQ(rec.Take(), c.want) << c.name;
  }
}

TEST(UIATreeTest, FocusAnnouncementsAndSilence) {
  Recorder rec;
  Tree tree(&rec);
  tree.quiet = true;  // the first tree, built while accessibility is switched on
  tree.update(TreeOf({Node(1, -1), Node(2, 0)}, 2));
  tree.quiet = false;
  EXPECT_THAT(rec.Take(), IsEmpty());
  // A quiet update still stores the focus, so the next one can tell that it moved from 2 to 1.
  EXPECT_EQ(tree.focus(), 2u);

  tree.update(TreeOf({Node(1, -1), Node(2, 0)}, 1));
  EXPECT_THAT(rec.Take(), ElementsAre("focus 1"));
  tree.update(TreeOf({Node(1, -1), Node(2, 0)}, 9));  // focus on a node not in the tree
  EXPECT_THAT(rec.Take(), IsEmpty());
  // The ID is kept even though no element has it, and no event is raised because there is nothing
  // to raise it on.
  EXPECT_EQ(tree.focus(), 9u);

  // Both announcements go into the label of one extra element under the root, joined by a space.
  // Its ID is all ones, hence 18446744073709551615 as a name and -1 as the low word.
  tree.update(TreeOf({Node(1, -1)}, 9, {"Saved", "3 files"}));
  std::vector<std::string> got = rec.Take();
  // Has to stop the test on failure, because the iterator range below needs at least two entries.
  // The structure events may swap places, but the live region event 20024 must come last, once its
  // element has been added.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_THAT(std::vector(got.begin(), got.begin() + 2),
              UnorderedElementsAre("removed 1 2", "added 18446744073709551615 -1"));
  EXPECT_EQ(got[2], "18446744073709551615 event 20024");
  Element* note = tree.find(kAnnouncementID);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->n.Label, "Saved 3 files");
  EXPECT_EQ(note->parent, tree.root());
  // Without new announcements the element stays in place and raises nothing.
  tree.update(TreeOf({Node(1, -1)}, 9));
  EXPECT_THAT(rec.Take(), IsEmpty());
  EXPECT_EQ(tree.find(kAnnouncementID), note);

  // Nobody listening: no events, but vanished nodes still lose their elements.
  rec.listen = false;
  // Drops the entry that node 2 left when it vanished above.
  rec.disconnects.clear();
  AccessNode renamed = Node(1, -1);
  renamed.Label = "x";
  // Adds a node, renames another and moves the focus at once; each would raise an event if someone
  // were listening.
  tree.update(TreeOf({Node(5, -1), renamed}, 5));
  EXPECT_THAT(rec.Take(), IsEmpty());
  EXPECT_THAT(rec.disconnects, IsEmpty());
  tree.update(TreeOf({renamed}));
  EXPECT_THAT(rec.disconnects, ElementsAre(5));
}

TEST(UIATreeTest, HitTestingAndSelectionContainers) {
  Recorder rec;
  Tree tree(&rec);
  AccessNode outer = Node(1, -1, RoleList, StateSelectable);
  outer.Bounds = {0, 0, 100, 100};
  AccessNode a = Node(2, 0, RoleListItem, StateSelectable | StateChecked);
  a.Bounds = {10, 10, 40, 20};
  AccessNode group = Node(3, 0, RoleGroup);
  // The point (35, 15) lies in both rectangles, so the later sibling must win there, while (15,
  // 15) lies only in `a`.
  group.Bounds = {30, 10, 40, 20};  // overlaps a
  AccessNode inner = Node(4, 2 + 0, RoleTree, StateSelectable);  // child of group (index 2)
  AccessNode b = Node(5, 3, RoleTreeItem, StateChecked);
  AccessNode c = Node(6, 2, RoleTreeItem, StateChecked);  // in the group, not in the tree
  tree.update(TreeOf({outer, a, group, inner, b, c}));

  // 144 DPI is 1.5 times 96, so a node coordinate is scaled by 1.5 and moved to the origin (1000,
  // 2000): (35, 15) becomes (1052.5, 2022.5).
  auto toScreen = [](const RectF& r) { return screenRect(r, 144, 1000, 2000); };
  EXPECT_EQ(tree.at(1000 + 35 * 1.5, 2000 + 15 * 1.5, toScreen), tree.find(3));  // later sibling
  EXPECT_EQ(tree.at(1000 + 15 * 1.5, 2000 + 15 * 1.5, toScreen), tree.find(2));
  EXPECT_EQ(tree.at(1000 + 90 * 1.5, 2000 + 90 * 1.5, toScreen), tree.find(1));
  EXPECT_EQ(tree.at(1000 + 150 * 1.5, 2000, toScreen), nullptr);

  EXPECT_EQ(tree.container(tree.find(5)), tree.find(4));
  // The container is the nearest selectable ancestor: the plain group is passed over, and node 6
  // belongs to the outer list.
  EXPECT_EQ(tree.container(tree.find(6)), tree.find(1));
  EXPECT_EQ(tree.container(tree.find(1)), nullptr);
  // Node 5 is missing although it is a checked descendant, because the inner tree is its
  // container. Each selected item is thus listed by one container only.
  EXPECT_THAT(tree.chosen(tree.find(1)), ElementsAre(tree.find(2), tree.find(6)));
  EXPECT_THAT(tree.chosen(tree.find(4)), ElementsAre(tree.find(5)));
}

}  // namespace
}  // namespace kivo::windows::uia
