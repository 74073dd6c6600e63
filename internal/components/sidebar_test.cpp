/*
 * Runs the sidebar in a headless ui::Tester and checks widths, focus, callbacks, accessibility
 * nodes and pictures. A sidebarView holds the props and records what the callbacks receive; the
 * Tester's build closure refers to it, so the view is declared before the Tester and outlives it.
 * Input goes in as clicks, keys, moves or wheel turns, and results are read from the view's
 * records and from the labels the Tester finds. The recording callbacks mostly leave the data
 * alone, so a test that needs a chat to change edits v.props itself, then calls requestFrame and
 * settle before looking again.
 */
#include "internal/components/sidebar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/runtime.h"
#include "testing/golden/golden.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// Flags and project stay at their defaults; typicalSidebar sets them afterwards by index.
domain::Conversation chat(const std::string& id, const std::string& title) {
  domain::Conversation c;
  c.ID = id;
  c.Title = title;
  return c;
}

domain::Project project(const std::string& id, const std::string& name, bool collapsed = false) {
  domain::Project p;
  p.ID = id;
  p.Name = name;
  p.Collapsed = collapsed;
  return p;
}

// A sidebar in the product frame whose callbacks write what they were called with.
struct sidebarView {
  ui::Theme theme = Theme();
  SidebarProps props;
  bool projectsOpen = true, chatsOpen = true;
  std::vector<std::string> calls;
  std::vector<float> widths;
  int resizeEnds = 0;
  // Filled by OnReorder alone, so it stays empty unless a reorder is reported.
  std::vector<std::string> order;

  // The props point at this object's two flags and the lambdas capture this, so a view must stay
  // where it was built: a copy's callbacks would still write into the original. Tests hand it on
  // by reference.
  sidebarView() {
    props.ProjectsOpen = &projectsOpen;
    props.ChatsOpen = &chatsOpen;
    // The text is captured by value because the parameter is gone by the time the callback runs.
    auto note = [this](std::string what) { return [this, what] { calls.push_back(what); }; };
    // The ID follows the word after a space: selecting chat c5 records "select c5".
    auto noteID = [this](std::string what) {
      return [this, what](const std::string& id) { calls.push_back(what + " " + id); };
    };
    props.OnNewChat = note("new chat");
    props.OnNewProject = note("new project");
    props.OnSettings = note("settings");
    props.OnModels = note("models");
    props.OnGPUWarning = note("gpu");
    props.OnShowArchived = note("show archived");
    props.OnSelectChat = noteID("select");
    props.OnArchiveChat = noteID("archive");
    props.OnPinChat = noteID("pin");
    props.OnToggleProject = noteID("toggle project");
    props.OnNewProjectChat = noteID("new chat in");
    props.OnRenameProject = noteID("rename");
    props.OnMoveChat = [this](const std::string& id, const std::string& p) { calls.push_back("move " + id + " " + p); };
    props.OnReorder = [this](const std::vector<std::string>& ids) { order = ids; };
    // Writing the width back closes the loop: the next frame is built from the new props.Width.
    // Without it the column would not follow a drag.
    props.OnResize = [this](float w) {
      widths.push_back(w);
      props.Width = w;
    };
    props.OnResizeEnd = [this] { resizeEnds++; };
  }

  // The Tester runs this to build a frame, and it reads theme and props anew, which is how changes
  // to v.props reach the screen.
  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, false, [&] {
      ui::Row(c).Fill().Children([&] { Sidebar(c, theme, props); });
    });
  }
};

// The sidebar of the pictures: a pinned chat, two projects (one folded), chats in and out of
// them, one generating and one with an unread reply.
void typicalSidebar(sidebarView& v) {
  // p2 is folded, so its chat c3 has no row in the active list.
  v.props.Projects = {project("p1", "Garden plans"), project("p2", "Tax return", true)};
  std::vector<domain::Conversation> chats = {chat("c1", "Trip to Lisbon"), chat("c2", "Tomato varieties"),
                                             chat("c3", "Receipts 2025"), chat("c4", "Rust lifetimes explained"),
                                             chat("c5", "A very long conversation title that cannot fit the row"),
                                             chat("c6", "Old notes")};
  // The flags are set by position, so the order above matters: index 0 is c1, index 3 is c4. A
  // menu test also reaches c4 as Chats[3].
  chats[0].Pinned = true;
  chats[1].ProjectID = "p1";
  chats[2].ProjectID = "p2";
  chats[4].Unread = true;
  chats[5].Archived = true;
  v.props.Chats = chats;
  v.props.ActiveChat = "c4";
  // c4 is open while c2 is the one generating, so the two states fall on different rows.
  v.props.GeneratingChat = "c2";
  v.props.GeneratingChats = {{"c2", true}};
}

// ---- Width ----

TEST(SidebarWidth, TheColumnTakesTheClampedWidthAndTheHandleSitsOnItsRightEdge) {
  sidebarView v;
  v.props.Width = 0;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
  ASSERT_TRUE(t.Find("Sidebar"));
  EXPECT_EQ(t.Find("Sidebar")->W, 248);
  auto handle = t.Find("Resize sidebar");
  ASSERT_TRUE(handle);
  // The handle lies inside the column, not beside it: 242 + 6 = 248, the width that 0 turns into.
  EXPECT_EQ(handle->X, 242);
  EXPECT_EQ(handle->W, 6);
  EXPECT_EQ(handle->H, 400);
}

TEST(SidebarWidth, NoHandleWithoutOnResize) {
  sidebarView v;
  // The view's constructor sets OnResize, so it has to be cleared before the first build.
  v.props.OnResize = nullptr;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
  EXPECT_TRUE(t.HasText("Sidebar"));
  EXPECT_FALSE(t.HasText("Resize sidebar"));
}

TEST(SidebarWidth, KeysOnTheHandleSetAndSaveTheWidth) {
  // Home and End jump to the limits and the arrows step by 10: 248 gives 238 or 258. At a limit,
  // the arrow pointing out of the range leaves the width as it is, 200 or 400.
  struct {
    float start;
    ui::Key key;
    float want;
  } cases[] = {{248, ui::KeyHome, 200}, {248, ui::KeyEnd, 400}, {248, ui::KeyLeft, 238},
               {248, ui::KeyRight, 258}, {200, ui::KeyLeft, 200}, {400, ui::KeyRight, 400}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.start);
    SCOPED_TRACE(tc.key);
    sidebarView v;
    v.props.Width = tc.start;
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
    auto h = *t.Find("Resize sidebar");
    // Three pixels in is the middle of the 6 pixel handle.
    t.Click(h.X + 3, h.Y + 100);
    ASSERT_EQ(t.Focused(), "Resize sidebar");
    // Whatever the click reported is dropped, so the counts below belong to the key alone.
    v.widths.clear();
    v.resizeEnds = 0;
    t.Key(0, tc.key);
    // One report and one end for the key, even when the width was already at its limit.
    EXPECT_EQ(v.widths, std::vector<float>{tc.want});
    EXPECT_EQ(v.resizeEnds, 1);
  }
}

TEST(SidebarWidth, ADragFollowsThePointerClampsAndSavesOnRelease) {
  sidebarView v;
  v.props.Width = 0;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 800, 400);
  auto h = *t.Find("Resize sidebar");
  float x = h.X + 3, y = h.Y + 100;
  t.Press(x, y);
  EXPECT_EQ(t.Focused(), "Resize sidebar");
  // The handle follows the pointer between moves; the width still counts from the press.
  t.Move(x + 10, y);
  // 248 + 30 = 278. Adding this offset to the 258 left by the first move would give 288.
  t.Move(x + 30, y);
  EXPECT_EQ(v.props.Width, 278);
  EXPECT_EQ(t.Find("Sidebar")->W, 278);
  // A move reports widths but does not end the resize; that waits for the release.
  EXPECT_EQ(v.resizeEnds, 0);
  // 248 - 98 = 150, which the clamp raises to 200.
  t.Move(x - 98, y);
  EXPECT_EQ(v.props.Width, 200);
  t.Release(x - 98, y);
  EXPECT_EQ(v.props.Width, 200);
  EXPECT_EQ(v.resizeEnds, 1);
}

TEST(SidebarWidth, EscapeDuringADragRestoresTheStartWithoutSaving) {
  sidebarView v;
  v.props.Width = 300;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 800, 400);
  auto h = *t.Find("Resize sidebar");
  float x = h.X + 3, y = h.Y + 100;
  t.Press(x, y);
  t.Move(x + 40, y);
  EXPECT_EQ(v.props.Width, 340);
  t.Key(0, ui::KeyEscape);
  EXPECT_EQ(v.props.Width, 300);
  // The button is still down after Escape. Letting go where 340 was reached must neither bring
  // that width back nor report an end.
  t.Release(x + 40, y);
  EXPECT_EQ(v.props.Width, 300);
  EXPECT_EQ(v.resizeEnds, 0);
}

TEST(SidebarWidth, TheHandleIsASeparatorWithTheWidthAsItsValue) {
  sidebarView v;
  v.props.Width = 320;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
  const ui::accessTree& tree = t.Access();
  // The checks sit inside the loop and would pass unseen if no node had the label; this flag rules
  // that out.
  bool found = false;
  for (const ui::accessNode& n : tree.Nodes) {
    if (n.Label != "Resize sidebar") continue;
    found = true;
    // Node roles are compared with the ui constant less 2, here and in the other role checks.
    EXPECT_EQ(n.Role, ui::RoleSeparator - 2);
    EXPECT_EQ(n.Min, 200);
    EXPECT_EQ(n.Max, 400);
    EXPECT_EQ(n.Now, 320);
  }
  EXPECT_TRUE(found);
}

// ---- Rows and menus ----

TEST(Sidebar, NavigationRowsCallTheirCallbacks) {
  sidebarView v;
  // A warning text is set so that there is a notice row to click.
  v.props.GPUWarning = "3 layers of Model A run on the CPU";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 500);
  for (const char* label : {"New conversation", "Models", "Settings", "GPU spillover notice", "New project"})
    ASSERT_TRUE(t.Click(label)) << label;
  // The record keeps the click order, so this also shows that no row set off another's callback.
  EXPECT_EQ(v.calls, (std::vector<std::string>{"new chat", "models", "settings", "gpu", "new project"}));
}

TEST(Sidebar, NewChatIsOffOnlyWhileAJobOtherThanAReplyRuns) {
  struct {
    // Busy alone disables the row; busy because of a reply does not, so a new chat can be started
    // while one is generating.
    bool busy, generating, disabled;
  } cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.busy) + std::to_string(tc.generating));
    sidebarView v;
    v.props.Busy = tc.busy;
    v.props.Generating = tc.generating;
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
    // The click's result is not asserted, as the disabled case is expected to do nothing; the
    // recorded calls decide.
    t.Click("New conversation");
    EXPECT_EQ(v.calls.empty(), tc.disabled);
  }
}

TEST(Sidebar, TheListShowsActiveOrArchivedChatsAndTheMenuSwitches) {
  sidebarView v;
  typicalSidebar(v);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 500);
  EXPECT_TRUE(t.HasText("Trip to Lisbon"));
  EXPECT_FALSE(t.HasText("Old notes"));
  // A right-click on the list's free space opens its menu there.
  auto list = *t.Find("Sidebar chats");
  t.Click(list.X + 40, list.Y + list.H - 20, 1);
  auto menu = t.Find("Sidebar options");
  ASSERT_TRUE(menu);
  // The menu's top left corner lands exactly at the pointer.
  EXPECT_EQ(menu->X, list.X + 40);
  EXPECT_EQ(menu->Y, list.Y + list.H - 20);
  EXPECT_EQ(menu->W, 210);
  ASSERT_TRUE(t.Click("Show archived chats"));
  EXPECT_EQ(v.calls, std::vector<std::string>{"show archived"});
  EXPECT_FALSE(t.HasText("Sidebar options"));

  // The callback only recorded the wish, so the test flips the flag itself. The change comes from
  // outside any input event, so a frame has to be requested and settled before the new list can be
  // checked.
  v.props.ShowArchived = true;
  t.rt().requestFrame();
  t.settle();
  EXPECT_TRUE(t.HasText("Old notes"));
  EXPECT_FALSE(t.HasText("Trip to Lisbon"));
  // The archive is shown without the project groups.
  EXPECT_FALSE(t.HasText("Projects"));
}

TEST(Sidebar, AnEmptyArchiveSaysSoAndOffersTheActiveChats) {
  sidebarView v;
  // The one chat is not archived, so the archive is empty.
  v.props.Chats = {chat("c1", "Trip to Lisbon")};
  v.props.ShowArchived = true;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
  EXPECT_TRUE(t.HasText("No chats yet"));
  auto list = *t.Find("Sidebar chats");
  t.Click(list.X + 40, list.Y + 100, 1);
  EXPECT_TRUE(t.HasText("Show active chats"));
  t.Key(0, ui::KeyEscape);
  EXPECT_FALSE(t.HasText("Sidebar options"));
}

// The keyboard's way to the list's menu: the list's Tab stop (the list itself when it holds
// nothing else to focus), the Menu key or Shift+F10 opens the menu with the focus on its row,
// Escape hands the focus back, and choosing the row puts it on the list's first stop.
TEST(Sidebar, TheKeyboardOpensTheListMenuFromTheList) {
  struct testCase {
    const char* name;
    bool archived;
    ui::Modifiers mods;
    ui::Key key;
    // The label Tab must reach. With chats it is the Projects header, as this test names no active
    // chat; with an empty archive it is the list itself.
    const char* stop;
    const char* label;
  };
  for (const testCase& tc :
       {testCase{"menu key, active chats", false, 0, ui::KeyMenu, "Projects", "Show archived chats"},
        testCase{"shift+f10, empty archive", true, ui::ModShift, ui::KeyF10, "Sidebar chats", "Show active chats"}}) {
    SCOPED_TRACE(tc.name);
    sidebarView v;
    v.props.Chats = {chat("c1", "Trip to Lisbon")};
    v.props.ShowArchived = tc.archived;
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
    // Tab walks the window's stops until the wanted one; 20 tries bound the loop, so a missing
    // stop fails the assertion instead of hanging.
    for (int i = 0; i < 20 && t.Focused() != tc.stop; i++) t.Key(0, ui::KeyTab);
    ASSERT_EQ(t.Focused(), tc.stop);

    t.Key(tc.mods, tc.key);
    auto list = *t.Find("Sidebar chats");
    auto menu = t.Find("Sidebar options");
    ASSERT_TRUE(menu);
    // Opened by key, the menu has no pointer to follow and sits at the list's left edge, 32 pixels
    // below its top.
    EXPECT_EQ(menu->X, list.X);
    EXPECT_EQ(menu->Y, list.Y + 32);
    EXPECT_EQ(t.Focused(), tc.label);
    t.Key(0, ui::KeyEscape);
    EXPECT_FALSE(t.HasText("Sidebar options"));
    EXPECT_EQ(t.Focused(), tc.stop);
    EXPECT_TRUE(v.calls.empty());

    // Escape chose nothing, so the menu is opened a second time to choose its row.
    t.Key(tc.mods, tc.key);
    ASSERT_EQ(t.Focused(), tc.label);
    t.Key(0, ui::KeyEnter);
    // Both directions go through OnShowArchived, so the record is the same whichever label was
    // chosen. The recorder leaves ShowArchived as it was, so the same stop exists afterwards.
    EXPECT_EQ(v.calls, std::vector<std::string>{"show archived"});
    EXPECT_FALSE(t.HasText("Sidebar options"));
    EXPECT_EQ(t.Focused(), tc.stop);
  }
}

// The Tab stops of the window that lie in the chat list.
std::vector<std::string> listStops(ui::Tester& t) {
  std::vector<std::string> stops;
  t.rt().focused = 0;
  auto list = *t.Find("Sidebar chats");
  for (int i = 0; i < 60; i++) {
    t.Key(0, ui::KeyTab);
    const std::string at = t.Focused();
    if (!stops.empty() && at == stops.front()) break;
    auto r = t.Find(at);
    if (r && r->Y >= list.Y && r->Y < list.Y + list.H && r->X >= list.X && r->X < list.X + list.W) stops.push_back(at);
  }
  return stops;
}

// The chat list is one Tab stop, on the open chat, and the arrows, Home, End and the page
// keys move over its rows; Enter opens a chat, Delete archives it and the focus goes to the
// row beside it.
TEST(Sidebar, TheChatListIsOneTabStopWalkedByTheArrows) {
  sidebarView v;
  typicalSidebar(v);
  // Replaces the recorder with one that also archives the chat, so its row really leaves the list
  // and the focus has to move.
  v.props.OnArchiveChat = [&](const std::string& id) {
    v.calls.push_back("archive " + id);
    for (domain::Conversation& c : v.props.Chats)
      if (c.ID == id) c.Archived = true;
  };
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 600);
  EXPECT_EQ(listStops(t), std::vector<std::string>{"Rust lifetimes explained"});
  // c5 is the last row because c6 is archived.
  const char* last = "A very long conversation title that cannot fit the row";
  // The walk takes in group headers as well as chats: Down from Trip to Lisbon reaches Projects.
  // It also goes round at both ends, so Down from c5 returns to c1 and Up from c1 to c5.
  struct step {
    ui::Key key;
    const char* focused;
  } steps[] = {
      {ui::KeyDown, last},
      {ui::KeyDown, "Trip to Lisbon"},  // round to the first row
      {ui::KeyUp, last},
      {ui::KeyHome, "Trip to Lisbon"},
      {ui::KeyDown, "Projects"},
      {ui::KeyEnd, last},
      {ui::KeyPageUp, "Trip to Lisbon"},  // the chats fit one page
      {ui::KeyPageDown, last},
  };
  for (const step& s : steps) {
    t.Key(0, s.key);
    EXPECT_EQ(t.Focused(), s.focused) << "after key " << s.key;
  }
  t.Key(0, ui::KeyEnter);
  // Selecting is only recorded: ActiveChat stays c4.
  EXPECT_EQ(v.calls, std::vector<std::string>{"select c5"});
  t.Key(0, ui::KeyDelete);
  EXPECT_EQ(v.calls.back(), "archive c5");
  EXPECT_FALSE(t.HasText(last));
  // No row lies below c5, so the focus falls back to c4.
  EXPECT_EQ(t.Focused(), "Rust lifetimes explained");
  // The last row goes: the focus takes the one above it.
  t.Key(0, ui::KeyDelete);
  EXPECT_EQ(v.calls.back(), "archive c4");
  // The project row Tax return lies between the two, but the focus goes past it to the next chat
  // up, c2.
  EXPECT_EQ(t.Focused(), "Tomato varieties");
  EXPECT_FALSE(t.HasText("Rust lifetimes explained"));
}

// A chat row's menu by the keyboard: the Menu key or Shift+F10 opens it on its first item,
// the arrows and first letters move in it, Escape gives the focus back to the row, and a
// chat pinned or moved keeps the focus on its row in its new place.
TEST(Sidebar, TheChatMenuTakesTheKeyboard) {
  sidebarView v;
  typicalSidebar(v);
  // Pins for real as well as recording, so the row changes group and the focus can be followed to
  // its new place.
  v.props.OnPinChat = [&](const std::string& id) {
    v.calls.push_back("pin " + id);
    for (domain::Conversation& c : v.props.Chats)
      if (c.ID == id) c.Pinned = true;
  };
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 600);
  // Called for where it leaves the focus; the returned labels are not needed.
  listStops(t);
  ASSERT_EQ(t.Focused(), "Rust lifetimes explained");
  t.Key(ui::ModShift, ui::KeyF10);
  ASSERT_TRUE(t.HasText("Chat options for Rust lifetimes explained"));
  EXPECT_FALSE(t.HasText("Sidebar options")) << "the row's own menu, not the list's";
  const ui::accessNode* menu = t.Node("Chat options for Rust lifetimes explained");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Role, ui::RoleMenu - 2);
  EXPECT_EQ(t.Focused(), "Archive chat");
  EXPECT_EQ(t.Node("Archive chat")->Role, ui::RoleMenuItem - 2);
  // The items are Archive, Pin, then one Move for each project, as c4 is in neither. M steps
  // through the items that start with it and goes round: Garden plans, Tax return, Garden plans.
  struct step {
    ui::Key key;
    const char* focused;
  } steps[] = {{ui::KeyDown, "Pin chat"},           {ui::KeyDown, "Move to Garden plans"},
               {ui::KeyM, "Move to Tax return"},     {ui::KeyM, "Move to Garden plans"},
               {ui::KeyHome, "Archive chat"},        {ui::KeyEnd, "Move to Tax return"},
               {ui::KeyEscape, "Rust lifetimes explained"}};
  for (const step& s : steps) {
    t.Key(0, s.key);
    EXPECT_EQ(t.Focused(), s.focused) << "after key " << s.key;
  }
  EXPECT_FALSE(t.HasText("Chat options for Rust lifetimes explained"));
  t.Key(0, ui::KeyMenu);
  // P goes straight to Pin chat, the only item here with that first letter.
  t.Key(0, ui::KeyP);
  ASSERT_EQ(t.Focused(), "Pin chat");
  t.Key(0, ui::KeyEnter);
  EXPECT_EQ(v.calls, std::vector<std::string>{"pin c4"});
  EXPECT_EQ(t.Focused(), "Rust lifetimes explained");
  auto pinned = t.Find("Trip to Lisbon"), row = t.Find("Rust lifetimes explained");
  ASSERT_TRUE(pinned && row);
  EXPECT_LT(row->Y, t.Find("Projects")->Y) << "the row moved to the pinned chats";
}

TEST(Sidebar, GroupsPinnedProjectAndOtherChats) {
  sidebarView v;
  typicalSidebar(v);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 600);
  // A label that is not found gives -1, above every real row, so a comparison fails when its
  // right-hand label is missing.
  auto y = [&](const std::string& label) {
    auto r = t.Find(label);
    return r ? r->Y : -1.0f;
  };
  // Pinned first, then the projects with their open chats, then the rest.
  EXPECT_LT(y("Pinned"), y("Trip to Lisbon"));
  EXPECT_LT(y("Trip to Lisbon"), y("Projects"));
  EXPECT_LT(y("Projects"), y("Garden plans"));
  EXPECT_LT(y("Garden plans"), y("Tomato varieties"));
  EXPECT_LT(y("Tomato varieties"), y("Tax return"));
  EXPECT_FALSE(t.HasText("Receipts 2025"));  // its project is folded
  EXPECT_LT(y("Tax return"), y("Chats"));
  EXPECT_LT(y("Chats"), y("Rust lifetimes explained"));
  // Project chats are indented.
  EXPECT_GT(t.Find("Tomato varieties")->X, t.Find("Rust lifetimes explained")->X - 1);

  // Assistive technology hears which groups and projects are open.
  std::map<std::string, uint32_t> states;
  for (const ui::accessNode& n : t.Access().Nodes)
    if (n.Role != ui::RoleText - 2) states[n.Label] = n.States;  // a row, not the title it holds
  // Both bits together mean open; accExpandable alone means folded but able to open, as for Tax
  // return.
  const uint32_t open = ui::accExpandable | ui::accExpanded;
  EXPECT_EQ(states["Projects"] & open, open);
  EXPECT_EQ(states["Chats"] & open, open);
  EXPECT_EQ(states["Garden plans"] & open, open);
  EXPECT_EQ(states["Tax return"] & open, ui::accExpandable);

  // Folding the groups hides their rows; the headers stay.
  ASSERT_TRUE(t.Click("Projects"));
  // The fold is not reported through a callback: the sidebar writes it through the pointer in
  // props.
  EXPECT_FALSE(v.projectsOpen);
  EXPECT_FALSE(t.HasText("Garden plans"));
  ASSERT_TRUE(t.Click("Chats"));
  EXPECT_FALSE(v.chatsOpen);
  EXPECT_FALSE(t.HasText("Rust lifetimes explained"));
  // A pinned chat belongs to neither of the folded groups, so it stays in view.
  EXPECT_TRUE(t.HasText("Trip to Lisbon"));
}

TEST(Sidebar, ProjectRowsFoldStartChatsAndRename) {
  sidebarView v;
  typicalSidebar(v);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 600);
  // The recorder leaves Collapsed alone, so this notes a toggle without unfolding the project.
  ASSERT_TRUE(t.Click("Tax return"));
  auto row = *t.Find("Garden plans");
  t.Move(row.X + 20, row.Y + 10);
  ASSERT_TRUE(t.Click("New chat in Garden plans"));
  t.Move(row.X + 20, row.Y + 10);
  ASSERT_TRUE(t.Click("Rename Garden plans"));
  EXPECT_EQ(v.calls, (std::vector<std::string>{"toggle project p2", "new chat in p1", "rename p1"}));
}

TEST(Sidebar, TheChatMenuPinsAndMovesBetweenProjects) {
  sidebarView v;
  typicalSidebar(v);
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 600);
  // Right-clicks a little inside the row and tells whether the menu of that very chat appeared.
  auto open = [&](const std::string& title) {
    auto r = *t.Find(title);
    t.Click(r.X + 20, r.Y + 10, 1);
    return t.HasText("Chat options for " + title);
  };
  ASSERT_TRUE(open("Rust lifetimes explained"));
  EXPECT_TRUE(t.HasText("Move to Tax return"));
  // The menu is wide enough for its longest item: icon, gap, text and the row's padding.
  {
    ui::Span s;
    s.Text = "Move to Garden plans";
    s.Size = 13;
    float natural = 0;
    // Measuring text needs a ui::Context, so a second, small Tester is built just to provide one;
    // natural is filled during its build.
    ui::Tester m([&](const ui::Context& c) { natural = ui::MeasureText(c, {s}, 0).first; }, 100, 100);
    auto row = t.Find("Move to Garden plans");
    ASSERT_TRUE(row.has_value());
    // The item needs 10 + 16 + 8 + 10 = 44 pixels besides the text itself.
    EXPECT_GE(row->W, natural + 10 + 16 + 8 + 10);
  }
  // c4 has no project to leave yet.
  EXPECT_FALSE(t.HasText("Remove from project"));
  ASSERT_TRUE(t.Click("Pin chat"));
  EXPECT_FALSE(t.HasText("Chat options for Rust lifetimes explained"));
  // Choosing an item closed the menu, so it is opened again for the next one.
  ASSERT_TRUE(open("Rust lifetimes explained"));
  ASSERT_TRUE(t.Click("Move to Garden plans"));
  ASSERT_TRUE(open("Trip to Lisbon"));
  EXPECT_TRUE(t.HasText("Unpin chat"));
  t.Key(0, ui::KeyEscape);
  // Pin and move were only recorded, so c4 is still where it was, and Escape added nothing.
  EXPECT_EQ(v.calls, (std::vector<std::string>{"pin c4", "move c4 p1"}));

  // A chat of a project can leave it; it is not offered its own project.
  v.props.Chats[3].ProjectID = "p1";
  t.rt().requestFrame();
  t.settle();
  ASSERT_TRUE(open("Rust lifetimes explained"));
  EXPECT_FALSE(t.HasText("Move to Garden plans"));
  ASSERT_TRUE(t.Click("Remove from project"));
  // Leaving a project is a move to an empty project ID; the recorder's separating space stays at
  // the end.
  EXPECT_EQ(v.calls.back(), "move c4 ");
}

TEST(Sidebar, PinAndMoveWaitForAnIdleControllerWhileArchivingWorksDuringAReply) {
  sidebarView v;
  typicalSidebar(v);
  v.props.Busy = true;
  v.props.Generating = true;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 600);
  auto r = *t.Find("Rust lifetimes explained");
  t.Click(r.X + 20, r.Y + 10, 1);
  ASSERT_TRUE(t.HasText("Chat options for Rust lifetimes explained"));
  // Both items are off, so the clicks record nothing and the menu stays open, which is why Archive
  // chat can be clicked next without another right-click.
  t.Click("Pin chat");
  t.Click("Move to Garden plans");
  EXPECT_TRUE(v.calls.empty());
  ASSERT_TRUE(t.Click("Archive chat"));
  EXPECT_EQ(v.calls, std::vector<std::string>{"archive c4"});
}

// Bad input: many chats, a project that is gone, a title far wider than the sidebar.
TEST(Sidebar, BuildsLargeAndOddListsWithoutTouchingTheProps) {
  sidebarView v;
  for (int i = 0; i < 10000; i++) v.props.Chats.push_back(chat("id" + std::to_string(i), "Chat " + std::to_string(i)));
  // No project has this ID, yet the chat must not vanish from the list.
  v.props.Chats[0].ProjectID = "gone";
  v.props.Chats[1].Title = std::string(5000, 'W');
  v.props.ActiveChat = "missing";
  // A copy taken before the first build, to compare with at the end.
  const SidebarProps before = v.props;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
  EXPECT_TRUE(t.HasText("Chat 0"));  // shown among the other chats
  // Rows far outside the view are not built, so the last chat has none until the list is scrolled.
  EXPECT_FALSE(t.HasText("Chat 9999"));
  // Scrolled to the end, the last rows are built and shown.
  ui::Time now = ui::Time{} + std::chrono::hours(1);
  // The runtime takes its time from here, so time passes only when the loop adds to it.
  t.rt().clock = [&] { return now; };
  auto list = *t.Find("Sidebar chats");
  // Each pass turns the wheel far down, moves the clock on by two seconds so that a scroll spread
  // over time can finish, and draws again.
  for (int i = 0; i < 3; i++) {
    t.Wheel(list.X + 20, list.Y + 20, 0, 1e6f);
    now += std::chrono::seconds(2);
    t.rt().requestFrame();
    t.settle();
  }
  EXPECT_TRUE(t.HasText("Chat 9999"));
  EXPECT_FALSE(t.HasText("Chat 0"));
  // Building must not sort, regroup or edit the caller's list.
  EXPECT_EQ(v.props.Chats, before.Chats);
  EXPECT_TRUE(v.calls.empty());
  EXPECT_TRUE(v.order.empty());
}

// ---- Pictures ----

TEST(SidebarGolden, GroupsAndArchive) {
  struct {
    const char* name;
    bool archived;
    const char* menuOf;  // the chat whose options menu is open, if any
  } cases[] = {{"sidebar_groups.png", false, nullptr},
               {"sidebar_archive.png", true, nullptr},
               {"sidebar_chat_menu.png", false, "Rust lifetimes explained"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    sidebarView v;
    typicalSidebar(v);
    v.props.ShowArchived = tc.archived;
    v.props.GPUWarning = "2 of 36 layers of Model A run on the CPU.";
    v.props.ModelsActive = true;
    // The spinner turns with the frame time: the picture is taken at a fixed one.
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 280, 560);
    t.rt().clock = [] { return ui::Time{} + std::chrono::hours(1); };
    // The Tester has already built a frame before the clock was replaced, so another is requested
    // to draw at the fixed time.
    t.rt().requestFrame();
    t.settle();
    if (tc.menuOf != nullptr) {
      auto r = *t.Find(tc.menuOf);
      t.Click(r.X + 20, r.Y + 10, 1);
      ASSERT_TRUE(t.HasText(std::string("Chat options for ") + tc.menuOf));
    }
    // Taken after all input, so the picture includes the menu when the case opens one.
    ui::RGBAImage img = t.Image();
    testing_golden::ExpectGoldenNear(testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/" + tc.name),
                                     TEST_BINARY_DIR, static_cast<int>(img.Width), static_cast<int>(img.Height),
                                     img.Pix, 8, 0.005);
  }
}

}  // namespace
}  // namespace murlo::components
