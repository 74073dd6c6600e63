/*
 * Checks menu construction, command numbering and key lookup without a native menu system.
 * RecordingSink stands in for the system and logs each call as a line of text, so one comparison
 * covers the order of calls, the handles, numbers, labels and states. The tests then compare the
 * MenuTable and the accelerator table with what the log shows.
 */
#include "kivo/internal/windows/menu_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kivo::windows {
namespace {

using ::testing::ElementsAre;

// Records what a menu construction asks of the system, one line a call.
class RecordingSink : public MenuSink {
 public:
  uintptr_t Create(bool bar) override {
    // Handles count up from 1 in order of creation, which lets the expected log name menus by
    // number.
    log.push_back(std::string(bar ? "bar " : "popup ") + std::to_string(++menus));
    return menus;
  }
  void AppendSeparator(uintptr_t menu) override { log.push_back(std::to_string(menu) + " ---"); }
  void AppendPopup(uintptr_t menu, uintptr_t sub, std::string_view label, bool enabled) override {
    log.push_back(std::to_string(menu) + " [" + std::string(label) + "] -> " +
                  std::to_string(sub) + (enabled ? "" : " grey"));
  }
  void AppendItem(uintptr_t menu, uint16_t command, std::string_view label, bool enabled,
                  bool checked) override {
    log.push_back(std::to_string(menu) + " #" + std::to_string(command) + " " + std::string(label) +
                  (enabled ? "" : " grey") + (checked ? " checked" : ""));
  }
  // Only the radio flag is logged, as the label and the other states already appear in the
  // AppendItem line.
  void SetItemInfo(uintptr_t menu, uint16_t command, std::string_view, bool, bool,
                   bool radio) override {
    log.push_back(std::to_string(menu) + " #" + std::to_string(command) + (radio ? " radio" : ""));
  }

  uintptr_t menus = 0;
  std::vector<std::string> log;
};

// Items start enabled and visible; buildMenu would leave out an invisible one, and a test clears
// the flags it needs cleared.
std::shared_ptr<platform::MenuItem> Item(int64_t id, std::string label, std::string accel = "",
                                         int64_t type = platform::MenuItemNormal) {
  auto item = std::make_shared<platform::MenuItem>();
  item->ID = id;
  item->Type = type;
  item->Label = std::move(label);
  item->Accelerator = std::move(accel);
  item->Enabled = true;
  item->Visible = true;
  return item;
}

TEST(MenuModelTest, BuildsBarsWithAcceleratorsAndSubmenus) {
  auto edit = std::make_shared<platform::Menu>();
  // Covers a separator, an accelerator that does not parse, a hidden item, two items with the same
  // keys, and a key name whose shown text differs from its input ("Plus" becomes "+").
  edit->Items = {Item(10, "Undo", "CmdOrCtrl+Z"), Item(11, "Redo", "CmdOrCtrl+Shift+Z"),
                 Item(0, "", "", platform::MenuItemSeparator), Item(12, "Odd", "Ctrl+Hyper"),
                 Item(13, "Hidden", "Ctrl+H"), Item(14, "Find", "Ctrl+F"),
                 Item(15, "Find again", "Ctrl+F"), Item(16, "Wide", "Ctrl+Shift+Plus"),
                 Item(17, "Big", "Alt+F4"), Item(18, "Media", "MediaPlayPause"),
                 Item(19, "Tiny", "Ctrl+Num7", platform::MenuItemRadio)};
  // Indexes count the separator: 4 is Hidden, 5 is Find and 6 is Find again.
  edit->Items[4]->Visible = false;
  edit->Items[5]->Enabled = false;
  edit->Items[6]->Checked = true;
  auto editItem = Item(2, "&Edit", "", platform::MenuItemSubmenu);
  editItem->Submenu = edit;
  platform::Menu bar;
  bar.Items = {Item(1, "&Quit", "Alt+F4"), editItem};

  MenuTable table;
  RecordingSink sink;
  AccelTable accels;
  const int64_t owner = table.newOwner();
  EXPECT_EQ(buildMenu(table, sink, bar, true, owner, &accels), 1u);
  // Hidden uses up no number, so Odd is #4 and Find #5. The line that attaches popup 2 comes last
  // because the submenu is filled before it is appended to the bar.
  EXPECT_THAT(sink.log, ElementsAre("bar 1", "1 #1 &Quit\tAlt+F4", "popup 2",
                                    "2 #2 Undo\tCtrl+Z", "2 #3 Redo\tCtrl+Shift+Z", "2 ---",
                                    "2 #4 Odd", "2 #5 Find\tCtrl+F grey",
                                    "2 #6 Find again\tCtrl+F checked", "2 #7 Wide\tCtrl+Shift++",
                                    "2 #8 Big\tAlt+F4", "2 #9 Media\tMediaPlayPause",
                                    "2 #10 Tiny\tCtrl+Num7", "2 #10 radio", "1 [&Edit] -> 2"));
  // Modifier 2 is Ctrl, 4 is Alt and 8 is Shift. Nine items have usable keys but seven entries
  // remain: Find again (6) replaces Find (5) on Ctrl+F, and Big (8) in the submenu replaces &Quit
  // (1) on Alt+F4.
  EXPECT_EQ(accels, (AccelTable{{{0x5A, 2}, 2},
                                {{0x5A, 2 | 8}, 3},
                                {{0x46, 2}, 6},
                                {{0xBB, 2 | 8}, 7},
                                {{0x73, 4}, 8},
                                {{0xB3, 0}, 9},
                                {{0x67, 2}, 10}}));
  const MenuEntry* redo = table.find(3);
  ASSERT_NE(redo, nullptr);
  EXPECT_EQ(redo->uid, 11);
  EXPECT_EQ(redo->menu, 2u);
  EXPECT_EQ(redo->accel, "Ctrl+Shift+Z");
  EXPECT_TRUE(table.find(10)->radio);
  EXPECT_EQ(table.find(4)->accel, "");  // Ctrl+Hyper does not parse

  // A second tree under another owner; dropping the first leaves the second.
  platform::Menu popup;
  popup.Items = {Item(20, "Copy")};
  popup.Items[0]->Role = "copy";
  const int64_t other = table.newOwner();
  // A null accelerator table is allowed; the items still get their numbers.
  buildMenu(table, sink, popup, false, other, nullptr);
  table.drop(owner);
  // Owner 0 must remove nothing, so the Copy entry survives this call.
  table.drop(0);
  ASSERT_EQ(table.entries().size(), 1u);
  // Numbering went on from 10 although the first tree was dropped afterwards.
  EXPECT_EQ(table.entries().begin()->first, 11);
  EXPECT_EQ(table.entries().begin()->second.role, "copy");
}

TEST(MenuModelTest, CommandNumbersWrapAndSkipNumbersInUse) {
  MenuTable table;
  const int64_t keep = table.newOwner(), drop = table.newOwner();
  auto owned = [](int64_t owner) {
    MenuEntry e;
    e.owner = owner;
    return e;
  };
  EXPECT_EQ(table.add(owned(keep)), 1);
  EXPECT_EQ(table.add(owned(keep)), 2);
  // Takes the rest of the range, 3 to 0xEFFF, for the owner that is dropped later.
  for (int i = 3; i <= kMaxCommand; i++) table.add(owned(drop));
  EXPECT_EQ(table.entries().size(), size_t{kMaxCommand});
  // The failed call tries every number once and so leaves the counter back at 0xEFFF, which the
  // last check relies on.
  EXPECT_EQ(table.add(owned(drop)), 0);  // every number taken
  table.drop(drop);
  EXPECT_EQ(table.add(owned(keep)), 3);  // after 0xEFFF: 1 and 2 are still in use
}

TEST(MenuModelTest, VirtualKeys) {
  // -1 stands for no code. The refused names probe the edges: F numbers outside 1 to 24, a leading
  // zero, two digits after Num, an uppercase letter, and a letter outside ASCII.
  const std::pair<const char*, int> cases[] = {
      {"a", 0x41}, {"z", 0x5A}, {"0", 0x30}, {"9", 0x39}, {"F1", 0x70}, {"F24", 0x87},
      {"Num0", 0x60}, {"Num9", 0x69}, {"Enter", 0x0D}, {"+", 0xBB}, {"\\", 0xDC},
      {"ScrollLock", 0x91}, {"F25", -1}, {"F0", -1}, {"F01", -1}, {"Num10", -1},
      {"A", -1}, {"é", -1}, {"Hyper", -1},
  };
  for (const auto& [key, code] : cases) {
    std::optional<uint32_t> vk = virtualKey(key);
    // The key name is added to the failure message, since all cases share this one line.
    EXPECT_EQ(vk ? static_cast<int>(*vk) : -1, code) << key;
  }
}

}  // namespace
}  // namespace kivo::windows
