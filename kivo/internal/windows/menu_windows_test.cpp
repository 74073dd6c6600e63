#include "kivo/internal/windows/menu_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kivo/internal/windows/backend_fixture_test.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/ole_util_windows.h"
#include "kivo/internal/windows/surface_windows.h"
#include "kivo/internal/windows/tray_windows.h"

namespace kivo::windows {
namespace {

using ::testing::ElementsAre;

std::shared_ptr<platform::MenuItem> barItem(int64_t id, std::string label, std::string role = "",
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
  file->Items = {barItem(10, "&Copy", "copy", "CmdOrCtrl+C"), barItem(11, "&Redo", "", "CmdOrCtrl+Shift+Z"),
                 barItem(12, "Dark", "", "Ctrl+Hyper"), barItem(13, "Small"), barItem(14, "Gone")};
  file->Items[2]->Enabled = false;
  file->Items[3]->Type = platform::MenuItemRadio;
  file->Items[3]->Checked = true;
  file->Items[4]->Visible = false;
  auto top = barItem(1, "&File");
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

// Follows the menu loops the thread runs through what their owner window is sent, as lines of a
// log. When a loop first waits for input it types the characters of `feed` into it and then
// cancels it (both queued, so the loop reads them in that order): no test waits on time, and a
// loop that ignores the characters still ends.
class MenuLoopWatch {
 public:
  explicit MenuLoopWatch(HWND owner, std::string feed) : owner_(owner), feed_(std::move(feed)) {
    current_ = this;
    hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, Hook, nullptr, GetCurrentThreadId());
  }
  ~MenuLoopWatch() {
    if (hook_) UnhookWindowsHookEx(hook_);
    current_ = nullptr;
  }
  bool hooked() const { return hook_ != nullptr; }

  std::vector<std::string> log;

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
    const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lp);
    if (MenuLoopWatch* self = current_; code == HC_ACTION && self && m->hwnd == self->owner_) {
      self->seen(*m);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
  }

  void seen(const CWPRETSTRUCT& m) {
    switch (m.message) {
      case WM_ENTERMENULOOP:
        log.push_back(GetMenu(owner_) ? "loop, bar shown" : "loop, no bar");
        break;
      case WM_INITMENUPOPUP: {
        wchar_t text[256] = {};
        GetMenuStringW(reinterpret_cast<HMENU>(m.wParam), 0, text, 256, MF_BYPOSITION);
        log.push_back("popup " + ole::narrow(text));
        break;
      }
      case WM_MENUCHAR: {
        const int action = HIWORD(m.lResult);
        log.push_back(std::string("char ") + static_cast<char>(LOWORD(m.wParam)) +
                      (action == 1 ? " closes" : action == 0 ? " left to the system" : " other"));
        break;
      }
      case WM_ENTERIDLE:
        if (m.wParam != MSGF_MENU) break;
        log.push_back("waits");
        for (char c : feed_) PostMessageW(owner_, WM_CHAR, static_cast<WPARAM>(c), 0);
        feed_.clear();
        PostMessageW(owner_, WM_CANCELMODE, 0, 0);
        break;
      case WM_EXITMENULOOP:
        log.push_back("end");
        break;
    }
  }

  inline static MenuLoopWatch* current_ = nullptr;
  HWND owner_;
  std::string feed_;
  HHOOK hook_ = nullptr;
};

// The keys as the keyboard delivers them to the window's surface: "Alt" and "F10" pressed and
// released alone, or "Alt+X" for Alt held while the letter X is typed.
void press(HWND surface, const std::string& keys) {
  constexpr LPARAM alt = 1 << 29, up = static_cast<LPARAM>(3u << 30);
  if (keys == "F10") {
    SendMessageW(surface, WM_SYSKEYDOWN, VK_F10, 1);
    SendMessageW(surface, WM_SYSKEYUP, VK_F10, up | 1);
    return;
  }
  SendMessageW(surface, WM_SYSKEYDOWN, VK_MENU, alt | 1);
  if (keys.size() == 5) {
    const WPARAM letter = static_cast<WPARAM>(keys[4]);
    SendMessageW(surface, WM_SYSKEYDOWN, letter, alt | 1);
    SendMessageW(surface, WM_SYSCHAR, letter | 0x20, alt | 1);
    SendMessageW(surface, WM_SYSKEYUP, letter, alt | up | 1);
  }
  SendMessageW(surface, WM_SYSKEYUP, VK_MENU, alt | up | 1);
}

// The keyboard's ways into the bar, on real windows: Alt alone and F10 open the bar's loop (an
// auto-hidden bar shows for the loop only), Alt with a letter opens the menu it names, in the
// bar or, on a window that has no room for a bar, in a popup of the bar's items whose loop is
// closed by a letter naming none of them; a key the content took opens nothing.
TEST_F(MenuTest, KeyboardPathsOfTheBar) {
  auto file = std::make_shared<platform::Menu>();
  file->Items = {barItem(10, "&Open")};
  auto edit = std::make_shared<platform::Menu>();
  edit->Items = {barItem(20, "&Paste")};
  auto fileTop = barItem(1, "&File");
  fileTop->Submenu = file;
  auto editTop = barItem(2, "&Edit");
  editTop->Submenu = edit;
  platform::Menu bar;
  bar.Items = {fileTop, editTop};

  enum Kind { Shown, AutoHidden, Frameless };
  const char* const kindNames[] = {"shown bar", "auto-hidden bar", "frameless"};
  struct Case {
    Kind kind;
    std::string keys, feed;
    bool contentTakesKeys;
    std::vector<std::string> log, calls;
  };
  const std::vector<Case> cases = {
      {AutoHidden, "Alt", "", false, {"loop, bar shown", "waits", "end"}, {}},
      {AutoHidden, "F10", "", false, {"loop, bar shown", "waits", "end"}, {}},
      {Shown, "Alt", "", false, {"loop, bar shown", "waits", "end"}, {}},
      {Shown, "Alt+E", "", false, {"loop, bar shown", "popup &Paste", "waits", "end"}, {}},
      {Shown, "Alt+F", "o", false, {"loop, bar shown", "popup &Open", "waits", "end"}, {"clicked 10"}},
      {Shown, "Alt+Q", "", false, {"loop, bar shown", "char q left to the system", "end"}, {}},
      {Shown, "Alt+E", "", true, {}, {}},
      {Frameless, "Alt+E", "", false, {"loop, no bar", "popup &File", "popup &Paste", "waits", "end"}, {}},
      {Frameless, "Alt+F", "o", false,
       {"loop, no bar", "popup &File", "popup &Open", "waits", "end"}, {"clicked 10"}},
      {Frameless, "Alt+Q", "", false, {"loop, no bar", "popup &File", "char q closes", "end"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kindNames[c.kind]) + ", " + c.keys + " then \"" + c.feed + "\"");
    test::windowRecorder h;
    h.takeKeys = c.contentTakesKeys;
    platform::WindowOptions o = surfaceOptions();
    o.AutoHideMenu = c.kind == AutoHidden;
    o.Frameless = c.kind == Frameless;
    std::shared_ptr<window> w = open(o, h);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->surface);
    w->SetMenu(&bar);
    ASSERT_NE(w->hmenu, nullptr);
    EXPECT_EQ(GetMenu(w->hwnd) != nullptr, c.kind == Shown);
    pump();
    {
      MenuLoopWatch watch(w->hwnd, c.feed);
      ASSERT_TRUE(watch.hooked());
      press(w->surface->hwnd, c.keys);
      pump();
      EXPECT_EQ(watch.log, c.log);
    }
    EXPECT_EQ(GetMenu(w->hwnd) != nullptr, c.kind == Shown);  // an auto-hidden bar hides again
    EXPECT_EQ(w->menuKey.popup, nullptr);
    EXPECT_EQ(h.calls, c.calls);
    w->Close();
    pump();
  }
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
