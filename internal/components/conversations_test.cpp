/*
 * Drives the chat list through a headless window and checks what a user would notice: row
 * positions, focus, spoken labels and the callbacks that fire. A listView holds the chats and
 * settings a test changes before it creates a Tester, whose build function renders the list again
 * from that same object. Presses, moves and keys sent to the Tester reach the rows, and the
 * resulting selections, archives and orders land in the fixture's vectors. Those callbacks only
 * record, so the chats keep their first order and state throughout a test.
 */
#include "internal/components/conversations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "kivo/ui/access.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// A list of n chats "Chat 0".. in a 300 wide window; callbacks write what they got.
struct listView {
  // The Tester's build lambda refers to the fixture, so each test declares its listView before the
  // Tester and keeps it alive as long.
  ui::Theme theme = Theme();
  std::vector<domain::Conversation> chats;
  std::string active;
  bool disabled = false;
  ConversationActions actions;
  std::vector<std::string> selected, archived;
  std::vector<std::vector<std::string>> orders;

  // IDs and titles differ on purpose: tests find a row by its title, "Chat 2", and expect
  // callbacks to deliver its ID, "id2". A mix-up of the two would therefore show.
  explicit listView(int n) {
    for (int i = 0; i < n; i++) {
      domain::Conversation c;
      c.ID = "id" + std::to_string(i);
      c.Title = "Chat " + std::to_string(i);
      chats.push_back(c);
    }
    // Both lambdas capture this, so a listView must stay where it was constructed; a copy would
    // still write into the first object's vectors.
    actions.OnSelect = [this](const std::string& id) { selected.push_back(id); };
    actions.OnArchive = [this](const std::string& id) { archived.push_back(id); };
  }

  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, false, [&] {
      ui::Column(c).Width(260).Padding({10}).Children([&] {
        // The new order is noted but not applied to chats. After a drop or an Alt move the next
        // pass shows the old order again, and later expectations count from there.
        ReorderChats(
            c, theme, chats, active, disabled, [this](const std::vector<std::string>& ids) { orders.push_back(ids); },
            &actions);
      });
    });
  }

  // Turns positions into the IDs a reorder should report: ids({0, 2, 1}) gives id0, id2, id1.
  std::vector<std::string> ids(std::vector<int> order) const {
    std::vector<std::string> out;
    for (int i : order) out.push_back("id" + std::to_string(i));
    return out;
  }
};

// Gives the top edge of a row. The result of Find is dereferenced unchecked, so the row must be in
// the window.
float rowY(ui::Tester& t, int i) { return t.Find("Chat " + std::to_string(i))->Y; }

// The gap lies between rows only, so n rows take n * 30 - 2: one row is 28 high and five are 5 *
// 30 - 2 = 148.
TEST(ReorderChats, ListHeightFollowsTheRowPitch) {
  struct {
    int n;
    float h;
  } cases[] = {{1, 28}, {5, 148}};
  for (const auto& tc : cases) {
    listView v(tc.n);
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
    EXPECT_EQ(t.Find("Chat list")->H, tc.h) << tc.n;
    EXPECT_EQ(rowY(t, tc.n - 1) - rowY(t, 0), (tc.n - 1) * 30.0f);
  }
  // An empty list takes no room at all.
  listView v(0);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  auto empty = t.Find("Chat list");
  // Either outcome passes: the list may be left out altogether or be present with no height.
  EXPECT_TRUE(!empty || empty->H == 0);
}

TEST(ReorderChats, APressThatMovesLessThanFourSelectsOnceAndFourStartsADrag) {
  struct {
    float move;
    bool drags;
  } cases[] = {{3, false}, {4, true}};
  // The two distances sit on either side of kChatDragThreshold: 3 is still a click, while exactly
  // 4 already drags. Four pixels are far less than half a row, so that drop reports the unchanged
  // order instead of staying silent.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.move);
    listView v(5);
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
    auto r = *t.Find("Chat 2");
    float x = r.X + 40, y = r.Y + 14;
    t.Press(x, y);
    t.Move(x, y + tc.move);
    t.Release(x, y + tc.move);
    if (tc.drags) {
      EXPECT_TRUE(v.selected.empty());
      EXPECT_EQ(v.orders.size(), 1u);  // dropped where it was
    } else {
      EXPECT_EQ(v.selected, std::vector<std::string>{"id2"});
      EXPECT_TRUE(v.orders.empty());
    }
  }
}

TEST(ReorderChats, DraggingTheFirstRowTwoAndAHalfRowsDownMovesItToThirdPlace) {
  listView v(5);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  // A clock set by hand makes the glide predictable: time stands still until the test adds to now,
  // which the lambda reads by reference.
  ui::Time now = ui::Time{} + std::chrono::hours(1);
  t.rt().clock = [&] { return now; };
  float top0 = rowY(t, 0);
  float x = t.Find("Chat 0")->X + 40, y = top0 + 10;
  t.Press(x, y);
  // The first move of 20 passes the threshold and starts the drag; the next one sets the distance
  // that counts, measured from the press and not from this point.
  t.Move(x, y + 20);
  t.Move(x, y + 75);  // 2.5 rows: rounds to 3
  // The dragged row follows the pointer at once; rows 1 to 3 glide up a place.
  EXPECT_EQ(rowY(t, 0), top0 + 75);
  // One second is meant to outlast the glide. The requested frame then lays the rows out at the
  // new time, and settle lets the window come to rest before positions are read.
  now += std::chrono::seconds(1);
  t.rt().requestFrame();
  t.settle();
  // Rows 1, 2 and 3 end at offsets 0, 30 and 60, which leaves the place at 90 open for the dragged
  // row. Row 4 lies beyond the target and stays at 120.
  for (int i : {1, 2, 3}) EXPECT_EQ(rowY(t, i), top0 + (i - 1) * 30.0f) << i;
  EXPECT_EQ(rowY(t, 4), top0 + 120);
  EXPECT_EQ(t.Focused(), "Chat 0");
  t.Release(x, y + 75);
  // Nothing is reported while the pointer moves; the release sends one order, and it doesn't count
  // as a click on the row as well.
  ASSERT_EQ(v.orders.size(), 1u);
  EXPECT_EQ(v.orders[0], v.ids({1, 2, 3, 0, 4}));
  EXPECT_TRUE(v.selected.empty());
}

TEST(ReorderChats, ADragStaysWithinTheListAndEscapeCancelsIt) {
  // Both distances go far past the ends, so the target must be clamped: row 3 lands first and row
  // 1 lands last.
  struct {
    int row;
    float by;
    std::vector<int> order;
  } cases[] = {{3, -1000, {3, 0, 1, 2, 4}}, {1, 1000, {0, 2, 3, 4, 1}}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.row);
    listView v(5);
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
    float top = rowY(t, 0);
    auto r = *t.Find("Chat " + std::to_string(tc.row));
    float x = r.X + 40, y = r.Y + 10;
    t.Press(x, y);
    t.Move(x, y + tc.by);
    float y0 = rowY(t, tc.row);
    // The row itself is held back too, not only its target: its top stays between the first place
    // and the fifth, 4 * 30 = 120 lower.
    EXPECT_GE(y0, top);
    EXPECT_LE(y0, top + 4 * 30);
    t.Release(x, y + tc.by);
    ASSERT_EQ(v.orders.size(), 1u);
    EXPECT_EQ(v.orders[0], v.ids(tc.order));
  }

  listView v(5);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  float top2 = rowY(t, 2);
  auto r = *t.Find("Chat 2");
  // The pointer goes down 60, two whole rows, so without Escape the release would report a move.
  // After the cancel that release must not turn into a selection either.
  t.Press(r.X + 40, r.Y + 10);
  t.Move(r.X + 40, r.Y + 70);
  t.Key(0, ui::KeyEscape);
  t.Release(r.X + 40, r.Y + 70);
  EXPECT_TRUE(v.orders.empty());
  EXPECT_TRUE(v.selected.empty());
  EXPECT_EQ(rowY(t, 2), top2);
}

TEST(ReorderChats, AltArrowsMoveTheFocusedChatOnePlace) {
  listView v(3);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  // Keys go to the focused row, and the click is what gives Chat 1 the focus.
  ASSERT_TRUE(t.Click("Chat 1"));
  ASSERT_EQ(t.Focused(), "Chat 1");
  // Each key starts from the unchanged list 0, 1, 2, so Alt+Up gives 1, 0, 2 and doesn't undo the
  // step before it.
  t.Key(ui::ModAlt, ui::KeyDown);
  t.Key(ui::ModAlt, ui::KeyUp);
  ASSERT_EQ(v.orders.size(), 2u);
  EXPECT_EQ(v.orders[0], v.ids({0, 2, 1}));
  EXPECT_EQ(v.orders[1], v.ids({1, 0, 2}));
  // At the ends there is nowhere to go.
  ASSERT_TRUE(t.Click("Chat 0"));
  // Unlike a drag dropped in its own place, a key press that can't move the row reports nothing,
  // so the count stays at two.
  t.Key(ui::ModAlt, ui::KeyUp);
  EXPECT_EQ(v.orders.size(), 2u);
}

TEST(ReorderChats, EnterOnAFocusedRowSelectsIt) {
  listView v(3);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  ASSERT_TRUE(t.Click("Chat 2"));
  // The click that gave the focus has already selected id2; clearing leaves only what Enter adds.
  v.selected.clear();
  t.Key(0, ui::KeyEnter);
  EXPECT_EQ(v.selected, std::vector<std::string>{"id2"});
}

TEST(ReorderChats, PressingTheRowButtonsDoesNotStartADrag) {
  listView v(3);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  auto r = *t.Find("Chat 1");
  // The row's buttons show on hover, so the pointer has to be over the row before one is looked
  // up.
  t.Move(r.X + 40, r.Y + 10);
  auto b = *t.Find("Archive Chat 1");
  t.Press(b.X + 5, b.Y + 5);
  // This goes 35 down, well past the drag threshold, then back onto the button. The release there
  // still archives, while a drag begun by the row would have left an entry in orders.
  t.Move(b.X + 5, b.Y + 40);
  t.Move(b.X + 5, b.Y + 5);
  t.Release(b.X + 5, b.Y + 5);
  EXPECT_TRUE(v.orders.empty());
  EXPECT_TRUE(v.selected.empty());
  EXPECT_EQ(v.archived, std::vector<std::string>{"id1"});
  // The options button opens the row's menu, whose row archives too.
  t.Move(r.X + 40, r.Y + 10);
  ASSERT_TRUE(t.Click("More options for Chat 1"));
  ASSERT_TRUE(t.HasText("Chat options for Chat 1"));
  ASSERT_TRUE(t.Click("Archive chat"));
  EXPECT_FALSE(t.HasText("Chat options for Chat 1"));
  // The same ID appears twice, once from the button and once from the menu, because the recorded
  // archive leaves the chat in the list.
  EXPECT_EQ(v.archived, (std::vector<std::string>{"id1", "id1"}));
}

TEST(ReorderChats, ADisabledListNeitherSelectsNorDragsAndLocksItsButtons) {
  listView v(3);
  v.disabled = true;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  auto r = *t.Find("Chat 1");
  t.Press(r.X + 40, r.Y + 10);
  t.Move(r.X + 40, r.Y + 60);
  t.Release(r.X + 40, r.Y + 60);
  // The last argument picks the right button, which on an unlocked row opens the options menu.
  t.Click(r.X + 40, r.Y + 10, 1);
  EXPECT_TRUE(v.orders.empty());
  EXPECT_TRUE(v.selected.empty());
  EXPECT_FALSE(t.HasText("Chat options for Chat 1"));
  // Its buttons, shown on hover, do nothing either.
  t.Move(r.X + 40, r.Y + 10);
  t.Click("Archive Chat 1");
  EXPECT_TRUE(v.archived.empty());
  // Starting from false makes the test fail as well when no node carries the row's label.
  bool rowDisabled = false;
  for (const ui::accessNode& n : t.Access().Nodes)
    if (n.Label == "Chat 1") rowDisabled = (n.States & ui::accDisabled) != 0;
  EXPECT_TRUE(rowDisabled);
}

TEST(ConversationRow, GeneratingRowsShowASpinnerAndKeepTheirMenuShut) {
  listView v(3);
  v.chats[1].Unread = true;
  v.chats[2].Unread = true;
  // Chat 2 generates in the background through the map and Chat 0 in the foreground through
  // GeneratingChat; either is enough for a spinner. Chat 1 stays idle as the unlocked row to
  // compare with.
  v.actions.GeneratingChats = {{"id2", true}};
  v.actions.GeneratingChat = "id0";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  EXPECT_TRUE(t.HasText("Generating Chat 0"));
  EXPECT_TRUE(t.HasText("Generating Chat 2"));
  EXPECT_FALSE(t.HasText("New response Chat 2"));  // the spinner wins over the marker
  EXPECT_TRUE(t.HasText("New response Chat 1"));
  // The same right-click goes to a locked row and an unlocked one, so the missing menu of Chat 0
  // can't be put down to the click itself.
  for (int i : {0, 1}) {
    auto r = *t.Find("Chat " + std::to_string(i));
    t.Click(r.X + 40, r.Y + 10, 1);
  }
  EXPECT_FALSE(t.HasText("Chat options for Chat 0"));
  EXPECT_TRUE(t.HasText("Chat options for Chat 1"));
  // Shift+F10 on a focused row opens its menu like a right-click.
  t.Key(0, ui::KeyEscape);
  ASSERT_TRUE(t.Click("Chat 1"));
  t.Key(ui::ModShift, ui::KeyF10);
  EXPECT_TRUE(t.HasText("Chat options for Chat 1"));
}

// Each row is an item of the list that holds its own buttons, so that focus on one of them
// is spoken; the active chat is the selected item, and the marks beside a title speak as
// its description.
TEST(ConversationRow, RowsAreListItemsThatHoldTheirButtonsAndSayTheirState) {
  listView v(3);
  v.active = "id1";
  v.chats[2].Unread = true;
  v.actions.GeneratingChats = {{"id0", true}};
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  // Returns the node with its index, since Parent refers to a node by its position in Nodes. Text
  // nodes are passed over because a title's text can carry the same label as its row. Roles are
  // compared as the ui constant minus two.
  auto nodeOf = [&](const std::string& label) -> std::pair<int64_t, const ui::accessNode*> {
    const std::vector<ui::accessNode>& nodes = t.Access().Nodes;
    for (size_t i = 0; i < nodes.size(); i++)
      if (nodes[i].Label == label && nodes[i].Role != ui::RoleText - 2) return {static_cast<int64_t>(i), &nodes[i]};
    return {-1, nullptr};
  };
  auto [list, listNode] = nodeOf("Chat list");
  ASSERT_NE(listNode, nullptr);
  EXPECT_EQ(listNode->Role, ui::RoleList - 2);
  struct {
    const char* title;
    bool selected;
    const char* description;
  } rows[] = {{"Chat 0", false, "Generating response"}, {"Chat 1", true, ""}, {"Chat 2", false, "New response"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title);
    auto [row, n] = nodeOf(r.title);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Role, ui::RoleListItem - 2);
    EXPECT_EQ(n->Parent, list);
    EXPECT_TRUE(n->States & ui::accSelectable);
    // Selection of a list item is read from the checked state; being selectable at all is a
    // separate flag that each row has.
    EXPECT_EQ((n->States & ui::accChecked) != 0, r.selected);
    EXPECT_EQ(n->Description, r.description);  // the tip only repeats the title
    // Buttons to press, but no Tab stops: the keyboard has Delete and the Menu key on the row.
    for (const std::string& action : {std::string("Archive "), std::string("More options for ")}) {
      auto [button, b] = nodeOf(action + r.title);
      ASSERT_NE(b, nullptr) << action;
      EXPECT_EQ(b->Parent, row);
      EXPECT_EQ(b->Role, ui::RoleButton - 2);
      EXPECT_TRUE((b->Actions & ui::accCanPress) || (b->States & ui::accDisabled));  // locked while generating
      EXPECT_FALSE(b->States & ui::accFocusable);
    }
  }
  // The rows are one Tab stop, and the window has no other: Tab stays on the row, never on
  // its buttons or another row.
  ASSERT_TRUE(t.Click("Chat 2"));
  // Focus holds a node's ID, not the index that Parent uses.
  EXPECT_EQ(t.Access().Focus, nodeOf("Chat 2").second->ID);
  t.Key(0, ui::KeyTab);
  EXPECT_EQ(t.Focused(), "Chat 2");
}

TEST(ConversationRow, ArchivedChatsOfferRestore) {
  listView v(1);
  v.chats[0].Archived = true;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 300, 400);
  auto r = *t.Find("Chat 0");
  // Restoring goes through OnArchive too, both from the menu and from the hover button, so the
  // callback's owner has to look at the chat to tell which way it goes.
  t.Click(r.X + 40, r.Y + 10, 1);
  ASSERT_TRUE(t.Click("Restore chat"));
  t.Move(r.X + 40, r.Y + 10);
  ASSERT_TRUE(t.Click("Restore Chat 0"));
  EXPECT_EQ(v.archived, (std::vector<std::string>{"id0", "id0"}));
}

}  // namespace
}  // namespace murlo::components
