/*
 * Checks menus from preparation to clicks: item numbering, role defaults and role submenus, radio
 * groups and check boxes, the registry of prepared items, the actions of roles, zoom steps and
 * dialog texts. Items made by item() are bare records until NewMenu prepares them, so the tests
 * build them first, prepare them, then read the records or the platform snapshot. Where a running
 * application is needed, the body runs inside RunAndQuit and the results are read from the
 * headless platform or the fake content. Expected numbers such as 1, 300 and 512 count
 * preparations, so they rely on the registry being empty when a test starts.
 */
#include "kivo/menu.h"

#include <gtest/gtest.h>

#include "kivo/documents.h"
#include "kivo/locale.h"
#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::FakeContent;
using test::Framework;

class Menus : public Framework {};

std::shared_ptr<MenuItem> item(std::string label = "", MenuRole role = "", MenuItemType type = "") {
  auto i = std::make_shared<MenuItem>();
  i->Label = std::move(label);
  i->Role = std::move(role);
  i->Type = std::move(type);
  return i;
}

// Writes each separator as "-", so an expected list also pins where the groups split.
std::vector<std::string> labels(const std::shared_ptr<Menu>& m) {
  std::vector<std::string> out;
  for (const auto& i : m->Items()) out.push_back(i->Type == "separator" ? "-" : i->Label);
  return out;
}

TEST_F(Menus, PreparationNumbersItemsAndAppliesRoleDefaults) {
  auto copy = item("", "copy");
  auto own = item("Copy text", "copy");
  auto parent = item("Parent");
  parent->Submenu = {item("Child")};
  auto toggle = item("Odd", "", "toggle");
  auto about = item("", "about");
  auto m = NewMenu({copy, own, parent, toggle, about});

  EXPECT_EQ(copy->uid, 1);
  EXPECT_EQ(own->uid, 2);
  EXPECT_EQ(copy->Label, "Copy");
  EXPECT_EQ(copy->roleLabel, "Copy");
  EXPECT_EQ(copy->Accelerator, "CmdOrCtrl+C");
  EXPECT_EQ(own->Label, "Copy text");
  // An empty roleLabel records that the label is the program's own and did not come from the role.
  EXPECT_EQ(own->roleLabel, "");
  EXPECT_EQ(parent->Type, "submenu");
  // A fresh item keeps its empty type; it is preparation that turns it into "normal", as copy
  // shows on the next line.
  EXPECT_EQ(item()->Type, "");
  EXPECT_EQ(copy->Type, "normal");
  EXPECT_TRUE(about->Hidden);

  std::shared_ptr<platform::Menu> snap = menuSnapshot(m);
  // The hidden "about" item still counts here: it stays in the snapshot and is only marked as not
  // visible.
  ASSERT_EQ(snap->Items.size(), 5u);
  EXPECT_EQ(snap->Items[0]->ID, 1);
  EXPECT_EQ(snap->Items[2]->Type, platform::MenuItemSubmenu);
  EXPECT_EQ(snap->Items[2]->Submenu->Items.at(0)->Label, "Child");
  EXPECT_EQ(snap->Items[3]->Type, platform::MenuItemNormal);  // unknown type
  EXPECT_FALSE(snap->Items[4]->Visible);
  EXPECT_TRUE(snap->Items[0]->Enabled);

  // Put into a second menu, an item keeps its number.
  NewMenu({copy});
  EXPECT_EQ(copy->uid, 1);
}

TEST_F(Menus, RoleMenusWithoutADocumentKind) {
  auto file = item("", "fileMenu");
  auto edit = item("", "editMenu");
  auto window = item("", "windowMenu");
  NewMenu({file, edit, window});
  EXPECT_EQ(labels(file->sub), (std::vector<std::string>{"Exit"}));
  EXPECT_EQ(labels(edit->sub), (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste",
                                                         "Delete", "-", "Select All"}));
  EXPECT_EQ(labels(window->sub), (std::vector<std::string>{"Minimize", "Close Window"}));
  EXPECT_EQ(defaultMenu(), nullptr);

  internal::registerDocumentKind([](const MenuRole&, const std::shared_ptr<Window>&) {}, nullptr);
  // The role's children are laid out when NewMenu prepares the item, so a new item is needed to
  // see the effect of the document kind.
  auto docFile = item("", "fileMenu");
  NewMenu({docFile});
  std::vector<std::string> l = labels(docFile->sub);
  // Asserted rather than expected, because reading l[8] from a shorter list would be out of
  // bounds.
  ASSERT_EQ(l.size(), 11u);
  EXPECT_EQ(l.back(), "Exit");
  EXPECT_EQ(l[8], "Close");
  ASSERT_NE(defaultMenu(), nullptr);
  EXPECT_EQ(defaultMenu()->Items().size(), 2u);
}

TEST_F(Menus, RadioGroupsAndCheckBoxes) {
  auto a = item("a", "", "radio");
  auto b = item("b", "", "radio");
  auto c = item("c", "", "radio");
  auto apart = item("apart", "", "radio");
  auto box = item("box", "", "checkbox");
  box->Checked = true;
  std::vector<std::string> clicks;
  box->Click = [&](const std::shared_ptr<MenuItem>& i, const std::shared_ptr<Window>&) {
    clicks.push_back(i->IsChecked() ? "box checked" : "box unchecked");
  };
  // Two checked items in one group is a state SetChecked would not leave behind; it proves that
  // checking c clears the whole group and not just one item.
  a->Checked = b->Checked = true;
  RunAndQuit([&] {
    // The normal item between c and apart ends the first radio group, so apart forms a group of
    // its own.
    App.SetMenu(NewMenu({a, b, c, item("normal"), apart, box}));
    apart->Checked = true;
    c->SetChecked(true);
    // The check box flips before its Click runs: it starts checked, so the handler already sees it
    // unchecked.
    headless->Handler()->MenuItemClicked(box->uid);
    headless->Handler()->MenuItemClicked(99);  // nobody
  });
  EXPECT_FALSE(a->IsChecked());
  EXPECT_FALSE(b->IsChecked());
  EXPECT_TRUE(c->IsChecked());
  EXPECT_TRUE(apart->IsChecked());  // another group
  EXPECT_EQ(clicks, (std::vector<std::string>{"box unchecked"}));
  // The changed item first, then the rest of its group; then the check box.
  std::vector<int64_t> updated;
  for (const auto& u : headless->UpdatedItems()) updated.push_back(u.ID);
  EXPECT_EQ(updated, (std::vector<int64_t>{c->uid, a->uid, b->uid, box->uid}));
}

TEST_F(Menus, ClicksOfDroppedItemsAreIgnoredAndTheRegistryIsPurged) {
  int clicks = 0;
  int64_t id;
  {
    auto gone = item("gone");
    gone->Click = [&](const std::shared_ptr<MenuItem>&, const std::shared_ptr<Window>&) { clicks++; };
    NewMenu({gone});
    id = gone->uid;
  }
  // Both the temporary menu and the item are gone by now; only the number is left, and a click on
  // it must find no item.
  menuItemClicked(id, nullptr);
  EXPECT_EQ(clicks, 0);

  std::vector<std::shared_ptr<MenuItem>> kept;
  // The dropped item above took number 1, so i equals the number each new item gets. The odd ones
  // from 3 to 299 are kept alive, 149 in all.
  for (int i = 2; i <= 300; i++) {
    auto it = item();
    if (i % 2) kept.push_back(it);
    NewMenu({it});
  }
  EXPECT_EQ(internal::menuRegistrySize(), 300u);  // the 300th registration purges nothing
  for (int i = 301; i <= 512; i++) NewMenu({item()});
  // At the 512th, every entry of an item that no longer exists went; the 512th itself is gone
  // too, as its menu was a temporary.
  EXPECT_EQ(internal::menuRegistrySize(), kept.size() + 1);
}

TEST_F(Menus, RolesActOnTheWindow) {
  auto content = std::make_shared<FakeContent>();
  RunAndQuit([&] {
    auto native = NewWindow({.Content = content});
    auto page = NewWindow({});
    auto& pn = nativeOf(page);

    // Of these four roles only "copy" and "bold" reach the content as edit commands; "reload" and
    // "zoomIn" must add none to the list checked below.
    for (const char* role : {"copy", "bold", "reload", "zoomIn"}) performRole(role, native);
    EXPECT_EQ(content->devToolsToggles, 0);
    performRole("toggleDevTools", native);
    EXPECT_EQ(content->devToolsToggles, 1);
    std::vector<std::string> commands;
    for (const auto& ev : content->events) {
      if (ev.Kind == platform::EditCommand) commands.push_back(ev.Text);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"copy", "bold"}));

    // In a page window the role names are translated to the browser's command names, so
    // "alignCenter" becomes "justifyCenter" and "pasteAndMatchStyle" becomes a plain "paste".
    for (const char* role : {"copy", "pasteAndMatchStyle", "strikethrough", "alignCenter"}) {
      performRole(role, page);
    }
    EXPECT_EQ(pn.Evals(), (std::vector<std::string>{
                              R"(document.execCommand("copy"))", R"(document.execCommand("paste"))",
                              R"(document.execCommand("strikeThrough"))",
                              R"(document.execCommand("justifyCenter"))"}));
    performRole("zoomIn", page);
    EXPECT_DOUBLE_EQ(pn.Zoom(), 1.1);
    performRole("toggleDevTools", page);
    EXPECT_TRUE(pn.IsDevToolsOpened());
    performRole("zoom", page);
    EXPECT_TRUE(page->IsMaximized());
    performRole("togglefullscreen", page);
    EXPECT_TRUE(page->IsFullScreen());
    performRole("minimize", page);
    EXPECT_TRUE(page->IsMinimized());
    // Closing comes last for this window, because it destroys it; pn is not used after this point.
    performRole("close", page);
    EXPECT_TRUE(page->Destroyed());
    performRole("copy", page);  // gone: nothing
    performRole("about", native);
  });
}

TEST_F(Menus, QuitWorksWithoutAWindow) {
  // The run ends only because the role quits the application, so its return is already part of the
  // proof.
  ASSERT_TRUE(RunApp([] { performRole("quit", nullptr); }).Ok());
}

// A factor just below a step counts as being on it: 1.0995 zooms in to 1.25, not 1.1. Factors
// beyond the ends come back to them, so 7.0 gives 5.0 and 0.1 gives 0.25 when zooming in, while
// 5.0 and 0.25 stay put at their own end.
TEST(ZoomLadder, StepsMustExceedTheCurrentFactor) {
  struct Case {
    double from;
    bool in;
    double want;
  } cases[] = {{1.0, true, 1.1},   {1.0995, true, 1.25}, {5.0, true, 5.0},  {0.3, false, 0.25},
               {0.25, false, 0.25}, {1.0, false, 0.9},   {7.0, true, 5.0}, {0.1, true, 0.25}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(zoomStep(c.from, c.in), c.want) << c.from;
}

TEST_F(Menus, PlatformTextsComeFromTheCatalogue) {
  platform::Texts t = platformTexts("en");
  EXPECT_EQ(t.OK, "OK");
  EXPECT_EQ(t.Cancel, "Cancel");
  EXPECT_EQ(t.SelectFolder, "Select Folder");
  // The explicit length 7 keeps the trailing zero character after the six characters of "About ";
  // a plain literal would be cut off before it.
  EXPECT_EQ(t.About, std::string("About \0", 7));
  RunAndQuit([] {});
  EXPECT_EQ(platform::CurrentTexts()->Open, "Open");
}

}  // namespace
}  // namespace kivo
