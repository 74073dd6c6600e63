/*
 * Checks the dark menu bar against a real window and real GDI drawing. The fixture builds a hidden
 * window with a menu and a memory bitmap; item records made by hand send the drawing into that
 * bitmap, where the tests count pixels by colour. The other tests check which messages are taken
 * over, when a bar counts as dark, and where its rectangle lies.
 */
#include "kivo/internal/windows/dark_menu_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kivo/internal/windows/dark_menu.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {
namespace {

// A top-level window with a two-item bar, and a 64 x 20 bitmap to paint items into.
class DarkMenuWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KivoDarkMenuTest";
    // Runs again for every test. Once the class exists the call fails, and the first registration
    // stays in use.
    RegisterClassW(&wc);
    menu = CreateMenu();
    AppendMenuW(menu, MF_STRING, 1, L"&File");
    AppendMenuW(menu, MF_STRING, 2, L"&Edit");
    hwnd = CreateWindowExW(0, L"KivoDarkMenuTest", L"test", WS_OVERLAPPEDWINDOW, 10, 10, 400, 300,
                           nullptr, menu, wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    BITMAPINFO bi{};
    // The negative height makes the bitmap top-down, with 32 bits per pixel, so pixel i starts at
    // byte 4 * i without row padding.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -20, 1, 32, BI_RGB};
    bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels),
                              nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
  }
  void TearDown() override {
    // The DC goes first, since a bitmap cannot be deleted while it is selected into one. The menu
    // needs no call of its own: DestroyWindow destroys the menu attached to the window.
    DeleteDC(dc);
    DeleteObject(bitmap);
    DestroyWindow(hwnd);
  }

  // The item message's record for the item at `position`, painted over the whole bitmap.
  std::vector<unsigned char> ItemRecord(uint32_t state, uint32_t position) {
    // Written by byte offset in the 64-bit layout, where handles take 8 bytes: state at 16, DC at
    // 32, rectangle at 40 to 55, menu at 64, DC again at 72, item position at 88. The rest stays
    // zero.
    std::vector<unsigned char> rec(96, 0);
    auto put = [&](size_t at, auto v) { std::memcpy(rec.data() + at, &v, sizeof v); };
    put(16, state);
    put(32, reinterpret_cast<uint64_t>(dc));
    put(40, int32_t{0});
    put(44, int32_t{0});
    put(48, int32_t{64});
    put(52, int32_t{20});
    put(64, reinterpret_cast<uint64_t>(menu));
    put(72, reinterpret_cast<uint64_t>(dc));
    put(88, position);
    return rec;
  }

  // Pixels by colour (COLORREF) in the bitmap.
  int Count(COLORREF color) const {
    int n = 0;
    for (int i = 0; i < 64 * 20; i++) {
      const uint8_t* p = pixels + 4 * i;
      // The bitmap stores blue, green, red, so the bytes are swapped to form a COLORREF. The
      // comparison adds 1 or 0.
      n += RGB(p[2], p[1], p[0]) == color;
    }
    return n;
  }

  HWND hwnd = nullptr;
  HMENU menu = nullptr;
  HBITMAP bitmap = nullptr;
  HDC dc = nullptr;
  uint8_t* pixels = nullptr;
};

TEST_F(DarkMenuWindowsTest, ItemsPaintedInTheirState) {
  struct Case {
    const char* name;
    uint32_t state;
    COLORREF background, text;
  };
  const Case cases[] = {
      {"normal", 0, 0x202020, 0xFFFFFF},
      {"hot", kItemHot, 0x363636, 0xFFFFFF},
      {"open", kItemSelected, 0x4D4D4D, 0xFFFFFF},
      {"disabled, under the pointer", kItemDisabled | kItemHot, 0x202020, 0x6D6D6D},
  };
  for (const Case& c : cases) {
    // The grey filling differs from every expected colour, so a pixel still 0x999999 at the end
    // shows a spot the item did not paint.
    std::memset(pixels, 0x99, 64 * 20 * 4);
    std::vector<unsigned char> rec = ItemRecord(c.state, 1);
    // Starts at -1 so that the later check for 0 proves the handler wrote it.
    LRESULT result = -1;
    ASSERT_TRUE(darkMenuMessage(hwnd, true, kDrawMenuBarItemMessage, 0,
                                reinterpret_cast<LPARAM>(rec.data()), &result))
        << c.name;
    EXPECT_EQ(result, 0) << c.name;
    // Of the 1280 pixels, more than 640 must be background, yet not all of them, or the label is
    // missing.
    const int background = Count(c.background);
    // The label's pixels: everything that is not background (anti-aliased edges included).
    EXPECT_GT(background, 64 * 20 / 2) << c.name;
    EXPECT_LT(background, 64 * 20) << c.name << ": no label drawn";
    EXPECT_GT(Count(c.text), 0) << c.name;
    EXPECT_EQ(Count(0x999999), 0) << c.name;
  }
}

TEST_F(DarkMenuWindowsTest, OnlyADarkBarIsPaintedHere) {
  std::vector<unsigned char> rec = ItemRecord(0, 0);
  LRESULT result = 0;
  for (UINT m : {UINT{kDrawMenuBarMessage}, UINT{kDrawMenuBarItemMessage}, UINT{WM_NCPAINT}}) {
    EXPECT_FALSE(darkMenuMessage(hwnd, false, m, 0, reinterpret_cast<LPARAM>(rec.data()), &result))
        << m;
  }
  // Even with a dark bar, messages outside the menu and frame set must fall through to the
  // window's own handling.
  EXPECT_FALSE(darkMenuMessage(hwnd, true, WM_PAINT, 0, 0, &result));
  EXPECT_TRUE(darkMenuMessage(hwnd, true, WM_NCACTIVATE, TRUE, 0, &result));

  platform::WindowOptions options;
  window w(nullptr, &options, nullptr);  // the record alone: no backend needed
  w.hwnd = hwnd;
  w.hmenu = menu;
  EXPECT_TRUE(darkMenuBar(w, true, false));
  EXPECT_FALSE(darkMenuBar(w, false, false));
  EXPECT_FALSE(darkMenuBar(w, true, true));  // high contrast: the system draws
  w.autoHideMenu = true;                     // hidden until Alt
  EXPECT_FALSE(darkMenuBar(w, true, false));
}

TEST_F(DarkMenuWindowsTest, BarRectangleInWindowCoordinates) {
  RECT bar{};
  ASSERT_TRUE(menuBarRect(hwnd, &bar));
  RECT window{};
  GetWindowRect(hwnd, &window);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  // The bar sits inside the frame, below the caption and above the client area.
  EXPECT_GT(bar.bottom, bar.top);
  EXPECT_GT(bar.top, 0);
  // The client area's origin, taken relative to the window's top, is the lower limit for where the
  // bar may start.
  EXPECT_LT(bar.top, origin.y - window.top);
  EXPECT_GE(bar.left, 0);
  EXPECT_LE(bar.right, window.right - window.left);
}

}  // namespace
}  // namespace kivo::windows
