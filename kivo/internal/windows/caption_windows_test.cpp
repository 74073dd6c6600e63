/*
 * Checks that PNG bytes become an icon of the requested size and that platform cursors map to the
 * system's own cursor handles. The icon test makes its picture with squarePNG and measures each
 * result with iconWidth.
 */
#include "kivo/internal/windows/caption_windows.h"

#include <gtest/gtest.h>

#include "kivo/internal/windows/png_codec.h"
#include "kivo/internal/windows/surface_windows.h"

namespace kivo::windows {
namespace {

std::string squarePNG(int side) {
  std::vector<uint8_t> px(static_cast<size_t>(side) * side * 4, 0);
  // Pixels are four bytes in RGBA order, so setting the first and last of each gives opaque red.
  for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 3] = 255;
  base::Result<std::string> png = encodePNG(base::Image::FromRGBA(side, side, std::move(px)));
  EXPECT_TRUE(png.Ok());
  return png.Ok() ? *png : std::string();
}

// The width of an icon's colour bitmap.
LONG iconWidth(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return -1;
  BITMAP bm{};
  // A monochrome icon has no colour bitmap; its mask stacks two pictures in height, but the width
  // is still the icon's.
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  // GetIconInfo makes new bitmaps that the caller owns, so they must be deleted here or each
  // measurement leaks them.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bm.bmWidth;
}

TEST(IconTest, FromPNG) {
  const std::string png = squarePNG(256);
  base::Result<HICON> full = iconFromPNG(png, 0);
  ASSERT_TRUE(full.Ok()) << full.Err().Text();
  EXPECT_EQ(iconWidth(*full), 256) << "size 0 takes the picture's own";
  DestroyIcon(*full);
  base::Result<HICON> small = iconFromPNG(png, 16);
  ASSERT_TRUE(small.Ok()) << small.Err().Text();
  EXPECT_EQ(iconWidth(*small), 16);
  DestroyIcon(*small);

  base::Result<HICON> bad = iconFromPNG("not a picture", 16);
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Err().Text().rfind("png: ", 0), 0u) << bad.Err().Text();
}

TEST(CursorTest, SystemCursorsLoadedOnce) {
  // System cursors are shared: loading one again gives the same handle, so handles can be compared
  // and are not destroyed.
  const HCURSOR arrow = LoadCursorW(nullptr, wideResource(IDC_ARROW));
  EXPECT_EQ(cursorHandle(platform::CursorDefault), arrow);
  EXPECT_EQ(cursorHandle(static_cast<platform::Cursor>(20)), arrow) << "no row: the arrow";
  EXPECT_EQ(cursorHandle(platform::CursorNone), nullptr) << "hides the pointer";
  EXPECT_EQ(cursorHandle(platform::CursorText), LoadCursorW(nullptr, wideResource(IDC_IBEAM)));
  EXPECT_EQ(cursorHandle(platform::CursorGrab), cursorHandle(platform::CursorPointer));
  EXPECT_EQ(cursorHandle(platform::CursorRowResize),
            LoadCursorW(nullptr, wideResource(IDC_SIZENS)));
}

}  // namespace
}  // namespace kivo::windows
