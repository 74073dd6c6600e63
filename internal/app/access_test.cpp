// The window as a keyboard and a screen reader meet it: Tab and Shift+Tab walks of the chat
// view and the pages, and the names, values and states of the accessibility tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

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
using testing::CataloguedModel;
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

// Whether the element is one of the message list's, or was when it was last built.
bool inMessages(ui::Tester& t, uint64_t id) {
  static std::set<uint64_t> seen;
  for (uint64_t up = id; up != 0;) {
    ui::state* st = t.rt().stateOf(up);
    if (st == nullptr) break;
    if (const ui::accessNode* n = nodeWithID(t.Access(), up); n != nullptr && n->Label == "Chat messages") {
      seen.insert(id);
      return true;
    }
    up = st->parent;
  }
  return seen.count(id) != 0;
}

// Walks the window by Tab (or Shift+Tab) from nothing focused until the focus comes back to
// where it began, checking at every stop that the tree speaks of the focused element by a
// name. Returns the focused elements in order; a stop reached twice ends the walk.
std::vector<uint64_t> tabWalk(ui::Tester& t, bool backward, const std::function<void()>& atStop = nullptr) {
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
    inMessages(t, id);  // noted while it is built
    if (atStop) atStop();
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
  auto reachedOrInGroup = [&](uint64_t id) {
    if (reached.count(id)) return true;
    auto it = t.rt().memberOf.find(id);
    return it != t.rt().memberOf.end() && groupsReached.count(it->second) != 0;
  };
  for (const ui::accessNode& n : tree.Nodes) {
    if (n.States & ui::accDisabled) continue;
    // A control to focus or press; a container's press (a list's context menu) is the
    // pointer's way to what its items offer.
    const ui::Role r = n.Role + 2;
    const bool container = r == ui::RoleScrollArea || r == ui::RoleList || r == ui::RoleGroup || r == ui::RoleDialog ||
                           r == ui::RolePopup || r == ui::RoleMenu;
    if (!(n.Actions & ui::accCanFocus) && !(!container && (n.Actions & ui::accCanPress))) continue;
    if (reachedOrInGroup(n.ID)) continue;
    // A button that takes no focus is the pointer's way to what the keyboard does from the
    // element that holds it (a chat row's Archive and More options): that one is reached.
    if (!(n.Actions & ui::accCanFocus)) {
      bool holder = false;
      for (int64_t p = n.Parent; p >= 0 && !holder; p = tree.Nodes[static_cast<size_t>(p)].Parent)
        holder = reachedOrInGroup(tree.Nodes[static_cast<size_t>(p)].ID);
      if (holder) continue;
    }
    ADD_FAILURE() << "\"" << n.Label << "\" (role " << int(n.Role) << ") is never reached by Tab";
  }
  std::vector<uint64_t> backward = tabWalk(t, true);
  std::reverse(backward.begin(), backward.end());
  // The message list builds the rows near what it shows: Shift+Tab, which scrolls it up row by
  // row, meets rows that Tab, entering it where it shows its end, never had built. Those rows
  // aside, both walks meet the same stops in the same order.
  auto messages = [&](const std::vector<uint64_t>& walk, const std::vector<uint64_t>& other) {
    std::vector<uint64_t> out;
    for (uint64_t id : walk)
      if (std::find(other.begin(), other.end(), id) != other.end()) out.push_back(id);
    return out;
  };
  for (const std::vector<uint64_t>* walk : {&forward, &backward}) {
    const std::vector<uint64_t>& other = walk == &forward ? backward : forward;
    for (uint64_t id : *walk)
      if (std::find(other.begin(), other.end(), id) == other.end()) {
        EXPECT_TRUE(inMessages(t, id)) << describe(t.Access(), id) << " is met by one walk only";
      }
  }
  EXPECT_EQ(messages(backward, forward), messages(forward, backward));
}

TEST(Keyboard, TabAndShiftTabWalkEveryControlOfTheChatViewOnce) {
  Controller ctl;
  busyChat(*ctl);
  auto t = windowOf(*ctl);
  expectWholeWalk(*t);
  // The hover-only controls are on the walk: an image's remove button, a message's actions;
  // a chat row's buttons are pressed by the pointer and reached from the row by the keyboard.
  for (const char* name : {"Remove image beach.png", "Copy message 1", "Edit message 1",
                           "Steer staged message 01HSTAGED0000000000000000A"}) {
    const ui::accessNode* n = t->Node(name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_TRUE(n->States & ui::accFocusable) << name;
  }
  for (const char* name : {"Archive Trip to Lisbon", "More options for Trip to Lisbon"}) {
    const ui::accessNode* n = t->Node(name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_FALSE(n->States & ui::accFocusable) << name;
    EXPECT_TRUE(n->Actions & ui::accCanPress) << name;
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

// The archived chats are a keyboard's reach away: Tab to the chat list (its stop is the open
// chat), Home to its first stop, the list's menu by the Menu key or Shift+F10, and the list
// switches between archived and active chats with the focus on its first stop.
TEST(Keyboard, TheChatListMenuSwitchesToArchivedChatsWithoutAPointer) {
  Controller ctl;
  testing::quickQuestion(*ctl);
  testing::addChat(*ctl, "Old notes", {testing::message("user", "Hello")}).Archived = true;
  auto t = windowOf(*ctl);
  ASSERT_FALSE(t->HasText("Old notes"));
  for (int i = 0; i < 40 && t->Focused() != "Quick question"; i++) t->Key(0, ui::KeyTab);
  ASSERT_EQ(t->Focused(), "Quick question");
  t->Key(0, ui::KeyHome);
  ASSERT_EQ(t->Focused(), "Projects");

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
  EXPECT_EQ(t->Focused(), "Projects");
}

// ==== The whole window by keyboard, state by state ====

// The index of the node with the ID in the tree, or -1.
int64_t indexOf(const ui::accessTree& tree, uint64_t id) {
  for (size_t i = 0; i < tree.Nodes.size(); i++)
    if (tree.Nodes[i].ID == id) return static_cast<int64_t>(i);
  return -1;
}

// Whether node i lies inside a node of the role (itself included).
bool inside(const ui::accessTree& tree, int64_t i, ui::Role role) {
  for (; i >= 0; i = tree.Nodes[static_cast<size_t>(i)].Parent)
    if (tree.Nodes[static_cast<size_t>(i)].Role == role - 2) return true;
  return false;
}

// The focused element is shown: it has a visible part, and one in the message list lies
// clear of the floating composer.
void expectFocusShown(ui::Tester& t) {
  const uint64_t id = t.rt().focused;
  ASSERT_NE(id, 0u) << "the focus is lost";
  ui::state* st = t.rt().stateOf(id);
  ASSERT_NE(st, nullptr);
  EXPECT_GT(st->vw, 0) << t.Focused() << " is out of sight";
  EXPECT_GT(st->vh, 0) << t.Focused() << " is out of sight";
  const ui::accessTree& tree = t.Access();
  bool inList = false;
  for (int64_t i = indexOf(tree, id); i >= 0 && !inList; i = tree.Nodes[static_cast<size_t>(i)].Parent)
    inList = tree.Nodes[static_cast<size_t>(i)].Label == "Chat messages";
  std::optional<ui::Rect> composer = t.Find("Composer"), list = t.Find("Chat messages");
  if (!inList || !composer || !list) return;
  // The panel's top: the composer's column less its top padding. An element taller than the
  // part above it shows from its top.
  const float top = composer->Y + 12;
  if (st->h > top - list->Y) {
    EXPECT_GE(st->vy, list->Y - 0.5f) << t.Focused() << " shows not from its top";
    return;
  }
  EXPECT_LE(st->vy + st->vh, top + 0.5f) << t.Focused() << " lies under the composer";
}

// Focuses the element as assistive technology does (shown, and scrolled into view).
void focusAt(ui::Tester& t, uint64_t id) {
  t.rt().focusOn(t.rt().stateOf(id));
  t.rt().requestFrame();
  t.settle();
}

// What a screen reader meets, read in order: every container and control has a name, no two
// lists share one, no item is read by its bullet, and a dialog is named by a heading it shows.
std::vector<std::string> readTree(ui::Tester& t) {
  const ui::accessTree& tree = t.Access();
  std::vector<std::string> read;
  std::set<std::string> lists;
  for (size_t i = 0; i < tree.Nodes.size(); i++) {
    const ui::accessNode& n = tree.Nodes[i];
    read.push_back(std::to_string(int(n.Role)) + " " + n.Label);
    if (n.Role == ui::RoleText - 2) continue;
    // Controls, and the containers a reader announces by name; a group, a list, a table and
    // its rows and cells are read by what they hold.
    const ui::Role r = n.Role + 2;
    const bool holder = r == ui::RoleGroup || r == ui::RoleList || r == ui::RoleTable || r == ui::RoleRow ||
                        r == ui::RoleCell || r == ui::RoleColumnHeader || r == ui::RoleListItem || r == ui::RoleTree;
    if (!holder) {
      EXPECT_FALSE(n.Label.empty()) << "a node of role " << int(r) << " without a name, under \""
                                    << (n.Parent >= 0 ? tree.Nodes[static_cast<size_t>(n.Parent)].Label : "") << "\"";
    }
    for (const char* bullet : {"\u2022", "\u25E6", "\u25AA"}) EXPECT_NE(n.Label.rfind(bullet, 0), 0u) << n.Label;
    if (r == ui::RoleList && !n.Label.empty()) {
      EXPECT_TRUE(lists.insert(n.Label).second) << "two lists named \"" << n.Label << "\"";
    }
    if (n.Role == ui::RoleDialog - 2) {
      bool titled = false;
      for (size_t j = i + 1; j < tree.Nodes.size(); j++) {
        int64_t up = tree.Nodes[j].Parent;
        while (up > static_cast<int64_t>(i)) up = tree.Nodes[static_cast<size_t>(up)].Parent;
        if (up != static_cast<int64_t>(i)) continue;
        if (tree.Nodes[j].Role == ui::RoleHeading - 2 && tree.Nodes[j].Label == n.Label) titled = true;
      }
      EXPECT_TRUE(titled) << "the dialog \"" << n.Label << "\" is not named by its heading";
    }
  }
  return read;
}

// Opens a menu from the focused element with the keys: the focus goes into the menu, Down
// moves within it, and Escape closes it with the focus back on the element.
void expectKeyboardMenu(ui::Tester& t, ui::Modifiers mods, ui::Key key) {
  const uint64_t opener = t.rt().focused;
  const std::string name = t.Focused();
  SCOPED_TRACE("the menu of " + name);
  t.Key(mods, key);
  const ui::accessTree& tree = t.Access();
  int64_t at = indexOf(tree, t.rt().focused);
  ASSERT_GE(at, 0);
  ASSERT_TRUE(inside(tree, at, ui::RoleMenu)) << "the focus stayed outside the menu, on " << t.Focused();
  const ui::Role item = tree.Nodes[static_cast<size_t>(at)].Role + 2;
  EXPECT_TRUE(item == ui::RoleMenuItem || item == ui::RoleMenuItemRadio || item == ui::RoleMenuItemCheckbox)
      << t.Focused() << " is no menu item";
  const std::string first = t.Focused();
  t.Key(0, ui::KeyDown);
  EXPECT_NE(t.Focused(), first);
  EXPECT_TRUE(inside(t.Access(), indexOf(t.Access(), t.rt().focused), ui::RoleMenu));
  expectFocusShown(t);
  t.Key(0, ui::KeyEscape);
  EXPECT_EQ(t.rt().focused, opener) << "Escape left the focus on " << t.Focused();
  for (const ui::accessNode& n : t.Access().Nodes) EXPECT_NE(n.Role, ui::RoleMenu - 2) << n.Label << " stays open";
}

// Every group the Tab walk reached is walked by the arrows: the arrow moves to another
// member, the opposite arrow comes back.
void expectGroupsWalkedByArrows(ui::Tester& t, const std::vector<uint64_t>& stops) {
  for (uint64_t id : stops) {
    // Copies: every commit makes the engine's group tables anew.
    auto m = t.rt().memberOf.find(id);
    if (m == t.rt().memberOf.end()) continue;
    const uint64_t group = m->second;
    auto g = t.rt().groups.find(group);
    ASSERT_NE(g, t.rt().groups.end());
    const bool across = (g->second.orient & 2) == 0;
    size_t members = 0;
    for (const auto& [member, in] : t.rt().memberOf) members += in == group;
    if (members < 2) continue;
    focusAt(t, id);
    const std::string name = t.Focused();
    SCOPED_TRACE("the group entered on " + name);
    t.Key(0, across ? ui::KeyRight : ui::KeyDown);
    EXPECT_NE(t.rt().focused, id);
    ASSERT_NE(t.rt().memberOf.count(t.rt().focused), 0u) << t.Focused() << " left the group";
    EXPECT_EQ(t.rt().memberOf.at(t.rt().focused), group);
    expectFocusShown(t);
    t.Key(0, across ? ui::KeyLeft : ui::KeyUp);
    EXPECT_EQ(t.Focused(), name);
  }
}

// One state of the window: Tab and Shift+Tab over it, every stop shown, its groups by the
// arrows, its menus by the keyboard, its tree read in order, and what was told meanwhile.
struct windowState {
  const char* name;
  std::function<void(Controller&)> setup;
  // Steps taken once the window is up (a send that is refused, a dialog opened).
  std::function<void(desktop&, ui::Tester&)> act;
  // Labels of elements whose menu the keyboard opens, with the keys that open it.
  std::vector<std::tuple<const char*, ui::Modifiers, ui::Key>> menus;
  std::vector<std::string> told;
};

TEST(Keyboard, TheWholeWindowInEachState) {
  const domain::Model catalogued = CataloguedModel();
  const std::string longReply = [] {
    std::string r;
    for (int i = 1; i <= 30; i++) r += "Step " + std::to_string(i) + ": tape, paint and wait for the coat to dry.\n\n";
    return r + "- matte for walls\n  - gloss for trim\n\n" + testing::kReply;
  }();
  std::vector<windowState> states = {
      {"the first start",
       [](Controller&) {},
       [](desktop&, ui::Tester& t) {
         ASSERT_TRUE(t.Click("Message"));
         t.Type("hello");
         t.Key(0, ui::KeyEnter);
       },
       {{"Choose model", 0, ui::KeyEnter}},
       {"Download this model in Models before sending."}},
      {"a chat with a long reply",
       [&](Controller& ctl) {
         busyChat(*ctl);
         domain::Conversation* chat = ctl->active();
         ASSERT_NE(chat, nullptr);
         chat->Messages.push_back(testing::message("user", "And the trim?"));
         chat->Messages.push_back(testing::message("assistant", longReply));
       },
       nullptr,
       {{"Choose model", 0, ui::KeyEnter}, {"Painting the bedroom", ui::ModShift, ui::KeyF10}},
       {}},
      {"the Models page",
       [](Controller& ctl) {
         testing::quickQuestion(*ctl);
         testing::openModelsTab(*ctl, "Library");
       },
       nullptr,
       {{"Quick question", 0, ui::KeyMenu}},
       {}},
      {"the Settings page",
       [](Controller& ctl) {
         testing::quickQuestion(*ctl);
         ctl->settingsOpen = true;
       },
       nullptr,
       {{"Quick question", 0, ui::KeyMenu}},
       {}},
      {"a dialog",
       [](Controller& ctl) {
         testing::quickQuestion(*ctl);
         ctl->memoryWarningText = "Needs about 40 GiB; 16 GiB are free.";
         ctl->memoryWarningAction = modelAction{ctl->state.Settings.SelectedModel, false};
       },
       [](desktop& d, ui::Tester& t) {
         ASSERT_TRUE(t.Click("Message"));
         d.memoryWarningOpen = true;
         t.rt().requestFrame();
         t.settle();
       },
       {},
       {}},
  };
  for (const windowState& state : states) {
    SCOPED_TRACE(state.name);
    Controller ctl(std::string(state.name) == "the first start" ? std::vector<domain::Model>{catalogued}
                                                                  : std::vector<domain::Model>{});
    state.setup(ctl);
    auto t = windowOf(*ctl);
    t->host().told.clear();
    if (state.act) state.act(*ctl, *t);
    EXPECT_EQ(t->host().told, state.told);

    // Tab and Shift+Tab reach every control, each stop shown.
    std::vector<uint64_t> stops = tabWalk(*t, false, [&] { expectFocusShown(*t); });
    expectWholeWalk(*t);
    expectGroupsWalkedByArrows(*t, stops);
    for (const auto& [label, mods, key] : state.menus) {
      for (uint64_t id : stops) {
        focusAt(*t, id);
        if (t->Focused() == label) break;
      }
      ASSERT_EQ(t->Focused(), label);
      expectKeyboardMenu(*t, mods, key);
    }
    std::vector<std::string> read = readTree(*t);
    EXPECT_FALSE(read.empty());

    if (std::string(state.name) == "a dialog") {
      // Escape closes it, with the focus back where it was when it opened.
      focusAt(*t, stops.front());
      t->Key(0, ui::KeyEscape);
      EXPECT_FALSE(ctl->memoryWarningOpen);
      EXPECT_EQ(t->Focused(), "Message");
    }
  }
}

// A page that leaves with the control the focus was on takes the focus: "Manage models"
// from the picker lands on the Models page's open tab.
TEST(Keyboard, ManageModelsPutsTheFocusOnTheModelsPage) {
  Controller ctl;
  testing::quickQuestion(*ctl);
  auto t = windowOf(*ctl);
  for (int i = 0; i < 60 && t->Focused() != "Choose model"; i++) t->Key(0, ui::KeyTab);
  ASSERT_EQ(t->Focused(), "Choose model");
  t->Key(0, ui::KeyEnter);
  t->Key(0, ui::KeyM);
  ASSERT_EQ(t->Focused(), "Manage models");
  t->Key(0, ui::KeyEnter);
  EXPECT_TRUE(ctl->modelsOpen);
  EXPECT_EQ(t->Focused(), "Library");
}

// The node of the given role named `label`, or none.
const ui::accessNode* nodeOf(ui::Tester& t, ui::Role role, const std::string& label) {
  for (const ui::accessNode& n : t.Access().Nodes)
    if (n.Role == role - 2 && n.Label == label) return &n;
  return nullptr;
}

bool checked(const ui::accessNode* n) { return n != nullptr && (n->States & ui::accChecked) != 0; }

// A download that fails in the background is told at once, wherever the window is, and
// Models shows it as a status; a setup failure there is a status too.
TEST(ScreenReader, FailuresAreToldAndAreStatuses) {
  Controller ctl;
  testing::quickQuestion(*ctl);
  auto t = windowOf(*ctl);
  t->host().told.clear();
  ctl->downloads.failure = "Gemma: connection reset";
  t->rt().requestFrame();
  t->settle();
  EXPECT_EQ(t->host().told, std::vector<std::string>{"Download failed: Gemma: connection reset"});
  t->host().told.clear();
  t->rt().requestFrame();
  t->settle();
  EXPECT_TRUE(t->host().told.empty()) << "told once";

  ctl->failure = "engine exited with status 1";
  ctl->modelFailure = true;
  testing::openModelsTab(*ctl, "Library");
  t->rt().requestFrame();
  t->settle();
  const ui::accessNode* download = nodeOf(*t, ui::RoleStatus, "Download failed: Gemma: connection reset");
  EXPECT_NE(download, nullptr);
  const ui::accessNode* setup = nodeOf(*t, ui::RoleStatus, "Model setup failed: engine exited with status 1");
  EXPECT_NE(setup, nullptr);
}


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
