// The window as a keyboard and a screen reader meet it: Tab and Shift+Tab walks of the chat
// view and the pages, and the names, values and states of the accessibility tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "internal/app/desktop.h"
#include "internal/app/run.h"
#include "internal/app/testenv_test.h"
#include "internal/app/window_states_test.h"
#include "internal/components/model_card.h"
#include "kivo/ui/access.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace murlo::app {
namespace {

namespace ui = kivo::ui;
using testing::Controller;

std::unique_ptr<ui::Tester> windowOf(desktop& d) {
  auto t = std::make_unique<ui::Tester>([&d](const ui::Context& ctx) { d.view(ctx); }, kWindowWidth, kWindowHeight);
  t->Access();
  t->Move(kWindowWidth - 2, kWindowHeight - 2);  // off every control, so nothing shows by hover
  return t;
}

const ui::accessNode* nodeWithID(const ui::accessTree& tree, uint64_t id) {
  for (const ui::accessNode& n : tree.Nodes)
    if (n.ID == id) return &n;
  return nullptr;
}

std::string describe(const ui::accessTree& tree, uint64_t id) {
  const ui::accessNode* n = nodeWithID(tree, id);
  return n == nullptr ? "element " + std::to_string(id) + " (not in the tree)" : "\"" + n->Label + "\"";
}

// A chat with everything a reply and the composer can hold: a sidebar of chats in a project,
// a reply with thinking, a web search and its sources, two images attached to the draft and a
// staged message.
void busyChat(desktop& d) {
  testing::someChats(d);
  testing::selectLocalModel(d, true);
  domain::Message reply = testing::message("assistant", testing::kReply);
  reply.AppendReasoning("The user wants to paint a room.");
  reply.CompleteThinking(3.2);
  domain::WebSource src{"How much paint do I need?", "https://example.com/paint", "One litre covers 10 m².", true, ""};
  reply.RecordToolActivity(domain::ToolActivity{"web-1-0", "web_search", "", "completed", "", {src}});
  reply.Sources = {src};
  domain::Conversation& chat =
      testing::addChat(d, "Painting the bedroom", {testing::message("user", "How do I paint my bedroom?"), reply});
  d.state.Settings.ActiveChat = chat.ID;
  d.draft = "Which one is sharper?";
  d.images = {testing::picture("beach.png", 240, 180, 60), testing::picture("forest.png", 60, 200, 90)};
  domain::StagedMessage staged;
  staged.ID = "01HSTAGED0000000000000000A";
  staged.Text = "Then crop the best one";
  staged.CreatedAt = testing::fixtureTime();
  d.state.Staged[chat.ID].push_back(staged);
}

// Walks the window by Tab (or Shift+Tab) from nothing focused until the focus comes back to
// where it began, checking at every stop that the tree speaks of the focused element by a
// name. Returns the focused elements in order; a stop reached twice ends the walk.
std::vector<uint64_t> tabWalk(ui::Tester& t, bool backward) {
  t.rt().focused = 0;
  std::vector<uint64_t> walked;
  for (int i = 0; i < 500; i++) {
    t.Key(backward ? ui::ModShift : 0, ui::KeyTab);
    const uint64_t id = t.rt().focused;
    const ui::accessTree& tree = t.Access();
    if (id == 0) {
      ADD_FAILURE() << "Tab left nothing focused after " << walked.size() << " stops";
      break;
    }
    if (!walked.empty() && id == walked.front()) break;
    if (std::find(walked.begin(), walked.end(), id) != walked.end()) {
      ADD_FAILURE() << describe(tree, id) << " reached twice";
      break;
    }
    walked.push_back(id);
    const ui::accessNode* n = nodeWithID(tree, id);
    if (n == nullptr) {
      ADD_FAILURE() << "the focused " << describe(tree, id) << " after " << (walked.size() > 1 ? describe(tree, walked[walked.size() - 2]) : "the start");
      continue;
    }
    EXPECT_EQ(tree.Focus, id) << "the tree's focus is not on " << describe(tree, id);
    EXPECT_FALSE(n->Label.empty()) << "an element of role " << int(n->Role) << " without a name";
    EXPECT_FALSE(n->States & ui::accDisabled) << n->Label;
  }
  return walked;
}

// Every control the tree offers to act on (press or focus) is reached once by Tab, and
// Shift+Tab walks the same stops in the exact reverse order.
void expectWholeWalk(ui::Tester& t) {
  std::vector<uint64_t> forward = tabWalk(t, false);
  const ui::accessTree& tree = t.Access();
  std::set<uint64_t> reached(forward.begin(), forward.end());
  // A group (a tab list) is one stop; the arrow keys reach the rest of its members.
  std::set<uint64_t> groupsReached;
  for (uint64_t id : forward)
    if (auto it = t.rt().memberOf.find(id); it != t.rt().memberOf.end()) groupsReached.insert(it->second);
  for (const ui::accessNode& n : tree.Nodes) {
    if (n.States & ui::accDisabled) continue;
    // A control to focus or press; a container's press (a list's context menu) is the
    // pointer's way to what its items offer.
    const bool container = n.Role == ui::RoleScrollArea - 2 || n.Role == ui::RoleList - 2 || n.Role == ui::RoleGroup - 2;
    if (!(n.Actions & ui::accCanFocus) && !(!container && (n.Actions & ui::accCanPress))) continue;
    if (auto it = t.rt().memberOf.find(n.ID); it != t.rt().memberOf.end() && groupsReached.count(it->second)) continue;
    EXPECT_TRUE(reached.count(n.ID)) << "\"" << n.Label << "\" (role " << int(n.Role) << ") is never reached by Tab";
  }
  std::vector<uint64_t> backward = tabWalk(t, true);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, forward);
}

TEST(Keyboard, TabAndShiftTabWalkEveryControlOfTheChatViewOnce) {
  Controller ctl;
  busyChat(*ctl);
  auto t = windowOf(*ctl);
  expectWholeWalk(*t);
  // The hover-only controls are on the walk: an image's remove button, a message's actions
  // and a chat row's buttons.
  for (const char* name : {"Remove image beach.png", "Copy message 1", "Edit message 1", "Archive Trip to Lisbon",
                           "More options for Trip to Lisbon", "Steer staged message 01HSTAGED0000000000000000A"}) {
    const ui::accessNode* n = t->Node(name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_TRUE(n->States & ui::accFocusable) << name;
  }
}

TEST(Keyboard, TabAndShiftTabWalkTheModelsAndSettingsPages) {
  for (const char* page : {"models", "settings"}) {
    SCOPED_TRACE(page);
    Controller ctl;
    testing::quickQuestion(*ctl);
    if (std::string(page) == "models")
      testing::openModelsTab(*ctl, "Library");
    else
      ctl->settingsOpen = true;
    auto t = windowOf(*ctl);
    expectWholeWalk(*t);
  }
}

// The archived chats are a keyboard's reach away: Tab to the chat list, its menu by the Menu
// key or Shift+F10, and the list switches between archived and active chats.
TEST(Keyboard, TheChatListMenuSwitchesToArchivedChatsWithoutAPointer) {
  Controller ctl;
  testing::quickQuestion(*ctl);
  testing::addChat(*ctl, "Old notes", {testing::message("user", "Hello")}).Archived = true;
  auto t = windowOf(*ctl);
  ASSERT_FALSE(t->HasText("Old notes"));
  for (int i = 0; i < 40 && t->Focused() != "Sidebar chats"; i++) t->Key(0, ui::KeyTab);
  ASSERT_EQ(t->Focused(), "Sidebar chats");

  t->Key(ui::ModShift, ui::KeyF10);
  ASSERT_EQ(t->Focused(), "Show archived chats");
  t->Key(0, ui::KeyEnter);
  EXPECT_TRUE(ctl->showArchived);
  EXPECT_TRUE(t->HasText("Old notes"));
  EXPECT_FALSE(t->HasText("Quick question"));
  EXPECT_EQ(t->Focused(), "Sidebar chats");

  t->Key(0, ui::KeyMenu);
  ASSERT_EQ(t->Focused(), "Show active chats");
  t->Key(0, ui::KeyEnter);
  EXPECT_FALSE(ctl->showArchived);
  EXPECT_TRUE(t->HasText("Quick question"));
  EXPECT_FALSE(t->HasText("Old notes"));
}

// The node of the given role named `label`, or none.
const ui::accessNode* nodeOf(ui::Tester& t, ui::Role role, const std::string& label) {
  for (const ui::accessNode& n : t.Access().Nodes)
    if (n.Role == role - 2 && n.Label == label) return &n;
  return nullptr;
}

bool checked(const ui::accessNode* n) { return n != nullptr && (n->States & ui::accChecked) != 0; }

// What is chosen, open or new is in the tree, not only in colours: the picker's model and
// whether its menu is open, the model it uses, the open chat and page, the unread chat and
// the Models page's tab.
TEST(ScreenReader, ChosenOpenAndNewThingsAreStates) {
  Controller ctl;
  testing::quickQuestion(*ctl);
  testing::secondLocalModel(*ctl);
  testing::addChat(*ctl, "Old chat", {testing::message("user", "Hello")}).Unread = true;
  auto t = windowOf(*ctl);

  const ui::accessNode* picker = nodeOf(*t, ui::RoleComboBox, "Choose model");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->Value.rfind("Tiny Chat 1B · ", 0), 0u) << picker->Value;
  EXPECT_TRUE(picker->States & ui::accExpandable);
  EXPECT_FALSE(picker->States & ui::accExpanded);
  ASSERT_TRUE(t->Click("Choose model"));
  EXPECT_TRUE(nodeOf(*t, ui::RoleComboBox, "Choose model")->States & ui::accExpanded);
  EXPECT_TRUE(checked(nodeOf(*t, ui::RoleMenuItemRadio, "Use Tiny Chat 1B")));
  const ui::accessNode* second = nodeOf(*t, ui::RoleMenuItemRadio, "Use Second Chat 3B");
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(checked(second));
  t->Key(0, ui::KeyEscape);
  EXPECT_FALSE(ctl->modelMenuOpen);

  struct {
    const char* row;
    bool selected;
    const char* description;
  } rows[] = {{"Quick question", true, ""}, {"Old chat", false, "New response"}, {"Models", false, ""},
              {"Settings", false, ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    const ui::accessNode* n = nodeOf(*t, ui::RoleListItem, r.row);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->States & ui::accSelectable);
    EXPECT_EQ(checked(n), r.selected);
    EXPECT_EQ(n->Description, r.description);
  }

  ASSERT_TRUE(t->Click("Models"));
  ASSERT_TRUE(ctl->modelsOpen);
  EXPECT_TRUE(checked(nodeOf(*t, ui::RoleListItem, "Models")));
  EXPECT_FALSE(checked(nodeOf(*t, ui::RoleListItem, "Settings")));
  // The tabs are a tab list whose open tab is selected; the arrow keys move between them.
  const std::vector<ui::accessNode>& nodes = t->Access().Nodes;
  auto list = std::find_if(nodes.begin(), nodes.end(), [](const ui::accessNode& n) { return n.Role == ui::RoleTabList - 2; });
  ASSERT_NE(list, nodes.end());
  const ui::accessNode* library = nodeOf(*t, ui::RoleTab, "Library");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->Parent, list - nodes.begin());
  EXPECT_TRUE(checked(library));
  const ui::accessNode* memory = nodeOf(*t, ui::RoleTab, "Memory charts");
  ASSERT_NE(memory, nullptr);
  EXPECT_FALSE(checked(memory));
  EXPECT_EQ(memory->Description, "Memory usage");  // what the tab reads
  ASSERT_TRUE(t->Click("Library"));
  t->Key(0, ui::KeyRight);
  EXPECT_EQ(ctl->modelsTab, "Memory usage");
  EXPECT_EQ(t->Focused(), "Memory charts");
  EXPECT_TRUE(checked(nodeOf(*t, ui::RoleTab, "Memory charts")));
  EXPECT_FALSE(checked(nodeOf(*t, ui::RoleTab, "Library")));
}

// Names say what the window shows: fixed names that speak an ID or a role keep it and carry
// the visible text as their description; layout boxes are not spoken; messages count from
// one; a tip that repeats a name is not read twice; titles are headings.
TEST(ScreenReader, NamesCarryWhatTheWindowShows) {
  Controller ctl;
  testing::quickQuestion(*ctl);
  ctl->state.Settings.ActiveChat =
      testing::addChat(*ctl, "Answered", {testing::message("user", "Hi"), testing::message("assistant", "Hello")}).ID;
  auto t = windowOf(*ctl);
  const ui::accessNode* title = t->Node("Window title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->Description, "Murlo");
  for (const char* box : {"Sidebar viewport", "Main panel", "Conversation content", "Message actions 1"}) {
    EXPECT_TRUE(t->HasText(box)) << box;
    EXPECT_EQ(t->Node(box), nullptr) << box << " is spoken";
  }
  EXPECT_NE(nodeOf(*t, ui::RoleGroup, "User message 1"), nullptr);
  EXPECT_NE(nodeOf(*t, ui::RoleGroup, "Assistant message 2"), nullptr);
  EXPECT_EQ(t->Node("User message 0"), nullptr);
  const ui::accessNode* collapse = t->Node("Collapse sidebar");
  ASSERT_NE(collapse, nullptr);
  EXPECT_EQ(collapse->Description, "");

  ctl->projectEditorOpen = true;
  t->settle();
  const ui::accessNode* dialog = nodeOf(*t, ui::RoleDialog, "New project");
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(nodeOf(*t, ui::RoleHeading, "New project"), nullptr);
  t->Key(0, ui::KeyEscape);
  ASSERT_FALSE(ctl->projectEditorOpen);

  testing::openModelsTab(*ctl, "Library");
  t->settle();
  const domain::Model& tiny = ctl->state.Settings.LocalModels.front();
  const ui::accessNode* details = t->Node("Model details " + tiny.ID);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->Description, components::modelDetails(tiny));
  const ui::accessNode* card = t->Node("Model card " + tiny.ID);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->Description, tiny.Name);
  const ui::accessNode* heading = nodeOf(*t, ui::RoleHeading, "Models");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->Level, 1);

  ctl->modelsOpen = false;
  ctl->settingsOpen = true;
  t->settle();
  for (auto [text, level] : {std::pair<const char*, int64_t>{"Settings", 1}, {"Model runtime", 2}, {"Web search", 2}}) {
    const ui::accessNode* h = nodeOf(*t, ui::RoleHeading, text);
    ASSERT_NE(h, nullptr) << text;
    EXPECT_EQ(h->Level, level) << text;
  }
}

}  // namespace
}  // namespace murlo::app
