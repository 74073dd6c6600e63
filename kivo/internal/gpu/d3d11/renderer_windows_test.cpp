#include <windows.h>

#include <gtest/gtest.h>

#include "kivo/internal/gpu/d3d11/renderer.h"

namespace kivo::d3d11 {
namespace {

TEST(NewRenderer, NeedsAWindow) {
  auto r = newRenderer(0, false);
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Err().Text(), "d3d11: no window");
}

TEST(Renderer, DrawsAndPresentsFrames) {
  HWND w = CreateWindowExW(0, L"STATIC", L"kivo d3d11 test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  auto r = newRenderer(reinterpret_cast<uintptr_t>(w), false);
  if (!r.Ok()) {
    const std::string& t = r.Err().Text();
    DestroyWindow(w);
    if (t == "d3d11: cannot create a device: 0x887a0004") GTEST_SKIP() << "Wine without a display has no Direct3D adapter";
    if (t.find("not yet implemented feature") != std::string::npos)
      GTEST_SKIP() << "Wine's shader compiler cannot call user-defined functions";
    FAIL() << t;
  }
  scene::Scene s;
  EXPECT_TRUE((*r)->Render(s).Ok());  // no size: nothing drawn
  s.Width = 64, s.Height = 48;
  s.Clear = {255, 255, 255, 255};
  scene::Op op;
  op.Rect = {4, 4, 20, 10};
  op.Color = {200, 0, 0, 255};
  op.Radii = {3, 3, 3, 3};
  s.Ops.push_back(op);
  for (int i = 0; i < 3; i++) {
    auto st = (*r)->Render(s);
    ASSERT_TRUE(st.Ok()) << st.Err().Text();
  }
  s.Width = 80;  // a resized frame
  auto st = (*r)->Render(s);
  ASSERT_TRUE(st.Ok()) << st.Err().Text();
  EXPECT_NE((*r)->FrameInfo().find("instances"), std::string::npos);
  (*r)->Release();
  DestroyWindow(w);
}

}  // namespace
}  // namespace kivo::d3d11
