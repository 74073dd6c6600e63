#include "kivo/internal/windows/menu_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kivo/internal/windows/backend_fixture_test.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/ole_util_windows.h"
#include "kivo/internal/windows/tray_windows.h"

namespace kivo::windows {
namespace {

using ::testing::ElementsAre;

std::shared_ptr<platform::MenuItem> Item(int64_t id, std::string label, std::string role = "",
                                         std::string accel = "") {
  auto item = std::make_shared<platform::MenuItem>();
  item->ID = id;
  item->Label = std::move(label);
  item->Role = std::move(role);
  item->Accelerator = std::move(accel);
  item->Enabled = true;
  item->Visible = true;
  return item;
}

std::string Text(HMENU menu, UINT command) {
  wchar_t buf[256] = {};
  GetMenuStringW(menu, command, buf, 256, MF_BYCOMMAND);
  return ole::narrow(buf);
}

// The bars of the backend's own windows, built, updated and run through the code the program
// runs.
class MenuTest : public test::BackendTest {};

TEST_F(MenuTest, WindowBarsFromTheMenuModel) {
  auto file = std::make_shared<platform::Menu>();
  file->Items = {Item(10, "&Copy", "copy", "CmdOrCtrl+C"), Item(11, "&Redo", "", "CmdOrCtrl+Shift+Z"),
                 Item(12, "Dark", "", "Ctrl+Hyper"), Item(13, "Small"), Item(14, "Gone")};
  file->Items[2]->Enabled = false;
  file->Items[3]->Type = platform::MenuItemRadio;
  file->Items[3]->Checked = true;
  file->Items[4]->Visible = false;
  auto top = Item(1, "&File");
  top->Submenu = file;
  platform::Menu bar;
  bar.Items = {top};

  test::windowRecorder h;
  platform::WindowOptions o = surfaceOptions();
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  w->SetMenu(&bar);
  ASSERT_NE(w->hmenu, nullptr);
  EXPECT_EQ(GetMenu(w->hwnd), w->hmenu);
  ASSERT_EQ(GetMenuItemCount(w->hmenu), 1);
  HMENU sub = GetSubMenu(w->hmenu, 0);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(GetMenuItemCount(sub), 4);
  std::vector<std::string> items;
  for (int i = 0; i < 4; i++) {
    const UINT command = GetMenuItemID(sub, i);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    GetMenuItemInfoW(sub, command, FALSE, &info);
    items.push_back(Text(sub, command) + ((info.fState & MFS_GRAYED) ? " grey" : "") +
                    ((info.fState & MFS_CHECKED) ? " checked" : "") +
                    ((info.fType & MFT_RADIOCHECK) ? " radio" : ""));
  }
  EXPECT_THAT(items, ElementsAre("&Copy\tCtrl+C", "&Redo\tCtrl+Shift+Z", "Dark grey", "Small checked radio"));
  const UINT copy = GetMenuItemID(sub, 0), redo = GetMenuItemID(sub, 1);
  EXPECT_EQ(w->accels.at(0x5A << 8 | (accelerator::Ctrl | accelerator::Shift)), redo);
  EXPECT_EQ(w->accels.at(0x43 << 8 | accelerator::Ctrl), copy);

  // An update keeps the accelerator text after the new label.
  platform::MenuItem changed = *file->Items[1];
  changed.Label = "Re&do again";
  changed.Enabled = false;
  backend->UpdateMenuItem(&changed);
  EXPECT_EQ(Text(sub, redo), "Re&do again\tCtrl+Shift+Z");
  EXPECT_TRUE(GetMenuState(sub, redo, MF_BYCOMMAND) & MF_GRAYED);

  // Commands from the bar: an edit role of native content becomes an edit command event.
  SendMessageW(w->hwnd, WM_COMMAND, copy, 0);
  SendMessageW(w->hwnd, WM_COMMAND, redo, 0);
  SendMessageW(w->hwnd, WM_COMMAND, 0xEEEE, 0);  // no such entry
  ASSERT_EQ(h.of(platform::EditCommand).size(), 1u);
  EXPECT_EQ(h.of(platform::EditCommand)[0].Text, "copy");
  EXPECT_THAT(h.calls, ElementsAre("clicked 11"));

  // Auto-hidden bars show only while revealed; a new menu retires the command numbers of the
  // bar it replaces.
  w->autoHideMenu = true;
  attachMenu(*w);
  EXPECT_EQ(GetMenu(w->hwnd), nullptr);
  w->SetMenu(&bar);
  SendMessageW(w->hwnd, WM_COMMAND, redo, 0);
  w->SetMenu(nullptr);  // no application menu either: no bar
  EXPECT_EQ(w->hmenu, nullptr);
  EXPECT_THAT(h.calls, ElementsAre("clicked 11"));
  w->Close();
}

TEST(TrayTest, ShellRecordAddModifyRemove) {
  HWND app = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  std::vector<std::string> log;
  TrayIcon::Callbacks callbacks;
  callbacks.Clicked = [&] { log.push_back("clicked"); };
  callbacks.RightClicked = [&] { log.push_back("right"); };
  callbacks.NotificationClicked = [&](const std::string& id) { log.push_back("note " + id); };
  MenuTable menus;
  TrayIcon tray(app, 7, &menus, callbacks);

  NOTIFYICONDATAW bare = tray.data(0);
  EXPECT_EQ(bare.cbSize, 976u);
  EXPECT_EQ(bare.uFlags, static_cast<UINT>(NIF_MESSAGE));
  EXPECT_EQ(bare.uID, 7u);
  EXPECT_EQ(bare.uCallbackMessage, static_cast<UINT>(WM_APP + 3));

  tray.icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  tray.temporary = true;  // the handle is the system's: not destroyed
  tray.tip = std::string(200, 'x');
  NOTIFYICONDATAW full = tray.data(NIF_INFO);
  EXPECT_EQ(full.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP | NIF_INFO));
  EXPECT_EQ(std::wstring(full.szTip), std::wstring(127, L'x'));

  tray.add();
  EXPECT_TRUE(tray.added);
  tray.message(WM_LBUTTONUP);
  tray.message(WM_RBUTTONUP);  // no menu: nothing shown
  tray.message(WM_MOUSEMOVE);
  tray.notification = "n1";
  tray.temporary = false;
  tray.message(NIN_BALLOONUSERCLICK);  // the balloon ends by NIM_MODIFY
  EXPECT_EQ(tray.notification, "");
  EXPECT_TRUE(tray.added);
  EXPECT_THAT(log, ElementsAre("clicked", "right", "note n1"));
  tray.temporary = true;
  tray.Destroy();
  EXPECT_FALSE(tray.added);
  EXPECT_NE(tray.icon, nullptr);
  DestroyWindow(app);
}

}  // namespace
}  // namespace kivo::windows
