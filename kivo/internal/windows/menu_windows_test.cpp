#include "kivo/internal/windows/menu_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Records what the window handler hears.
class Handler : public platform::WindowHandler {
 public:
  std::vector<std::string> log;
  void MenuItemClicked(int64_t id) override { log.push_back("clicked " + std::to_string(id)); }
  bool SurfaceEvent(const platform::SurfaceEvent& e) override {
    log.push_back("event " + std::to_string(e.Kind) + " " + e.Text);
    return false;
  }
  void Blurred() override {}
  void Closed() override {}
  void ClosedByPage() override {}
  void DownloadFinished(const std::string&, const std::string&, const std::optional<base::Error>&) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return ""; }
  void EnteredFullScreen() override {}
  void Focused() override {}
  void LeftFullScreen() override {}
  void LoadFailed(const std::string&, int64_t, const std::string&) override {}
  void LoadFinished() override {}
  void Maximized() override {}
  void Message(const std::string&) override {}
  void Minimized() override {}
  void Moved() override {}
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  std::shared_ptr<platform::Window> NewWindow(const platform::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override {}
  void Restored() override {}
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(platform::SchemeRequest*) override {}
  bool ShouldClose() override { return true; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string&) override {}
  void Unmaximized() override {}
  bool WillNavigate(const platform::Navigation&) override { return true; }
};

class MenuWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w.hwnd = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(w.hwnd, nullptr);
  }
  void TearDown() override {
    installMenu(table, w, nullptr);
    DestroyWindow(w.hwnd);
  }
  MenuTable table;
  MenuWindow w;
};

TEST_F(MenuWindowTest, BarFromTheMenuModel) {
  auto file = std::make_shared<platform::Menu>();
  file->Items = {Item(10, "&Copy", "copy", "CmdOrCtrl+C"), Item(11, "&Redo", "", "CmdOrCtrl+Shift+Z"),
                 Item(12, "Dark", "", "Ctrl+Hyper"), Item(13, "Small")};
  file->Items[2]->Enabled = false;
  file->Items[3]->Type = platform::MenuItemRadio;
  file->Items[3]->Checked = true;
  auto top = Item(1, "&File");
  top->Submenu = file;
  platform::Menu bar;
  bar.Items = {top};
  installMenu(table, w, &bar);
  ASSERT_NE(w.hmenu, nullptr);
  EXPECT_EQ(GetMenu(w.hwnd), w.hmenu);
  ASSERT_EQ(GetMenuItemCount(w.hmenu), 1);
  HMENU sub = GetSubMenu(w.hmenu, 0);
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
  EXPECT_THAT(items, ElementsAre("&Copy\tCtrl+C", "&Redo\tCtrl+Shift+Z", "Dark grey",
                                 "Small checked radio"));
  const uint16_t redo = static_cast<uint16_t>(GetMenuItemID(sub, 1));
  EXPECT_EQ(w.accels.at(AccelKey{0x5A, accelerator::Ctrl | accelerator::Shift}), redo);
  EXPECT_EQ(w.accels.at(AccelKey{0x43, accelerator::Ctrl}), GetMenuItemID(sub, 0));

  // An update keeps the accelerator text after the new label.
  platform::MenuItem changed = *file->Items[1];
  changed.Label = "Re&do again";
  changed.Enabled = false;
  updateMenuItem(table, changed);
  EXPECT_EQ(Text(sub, redo), "Re&do again\tCtrl+Shift+Z");
  EXPECT_TRUE(GetMenuState(sub, redo, MF_BYCOMMAND) & MF_GRAYED);

  // Commands from the bar: an edit role of native content becomes an edit command event.
  Handler handler;
  auto run = [&](uint16_t command) {
    if (const MenuEntry* entry = table.find(command)) runMenuEntry(*entry, &handler, true, nullptr);
  };
  LRESULT result = 1;
  EXPECT_TRUE(menuMessage(w, WM_COMMAND, GetMenuItemID(sub, 0), 0, run, &result));
  EXPECT_TRUE(menuMessage(w, WM_COMMAND, redo, 0, run, &result));
  EXPECT_TRUE(menuMessage(w, WM_COMMAND, 0xEEEE, 0, run, &result));  // no such entry
  EXPECT_FALSE(menuMessage(w, WM_COMMAND, MAKEWPARAM(redo, 1), 0, run, &result));  // accelerator
  EXPECT_THAT(handler.log, ElementsAre("event 14 copy", "clicked 11"));

  // Auto-hidden bars show only while revealed; a new menu replaces the entries of the old.
  w.autoHideMenu = true;
  attachMenu(w);
  EXPECT_EQ(GetMenu(w.hwnd), nullptr);
  const size_t before = table.entries().size();
  installMenu(table, w, &bar);
  EXPECT_EQ(table.entries().size(), before);
  installMenu(table, w, nullptr);
  EXPECT_TRUE(table.entries().empty());
  EXPECT_EQ(w.hmenu, nullptr);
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
