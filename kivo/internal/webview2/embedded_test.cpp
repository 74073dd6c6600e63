#include "kivo/internal/webview2/embedded.h"

#include <memory>

#include <gtest/gtest.h>

namespace kivo::webview2 {
namespace {

// Only the identity of a web view matters here.
struct stubWebView : platform::WebView {
  void CapturePage(platform::CaptureDone) override {}
  void Close() override {}
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(std::string_view) override {}
  bool IsDevToolsOpened() override { return false; }
  void LoadHTML(std::string_view, std::string_view) override {}
  void LoadURL(std::string_view) override {}
  void OpenDevTools() override {}
  void Reload(bool) override {}
  void SetBackgroundColor(platform::Color) override {}
  void SetUserScripts(const std::vector<platform::UserScript>&) override {}
  void SetZoom(double) override {}
  void TabInto(bool) override {}
  std::string URL() override { return ""; }
  double Zoom() override { return 1; }
};

auto anyView = [](const platform::WebView*) { return true; };

TEST(EmbeddedGeometryTest, PixelsAndPlacement) {
  EXPECT_EQ(toPixels(10.5, 144), 16);  // 15.75
  EXPECT_EQ(toPixels(10.3, 144), 15);  // 15.45
  EXPECT_EQ(toPixels(-1.0 / 3, 144), -1);  // -0.5: away from zero
  EXPECT_EQ(toPixels(1.0 / 3, 144), 1);
  EXPECT_DOUBLE_EQ(toDIP(15, 144), 10);

  // A page framed at (10, 20) 200x100, clipped to its lower-right part, at 150 %.
  auto g = placementOf({10, 20, 200, 100}, {50, 40, 160, 80}, 144);
  EXPECT_EQ(g.clipX, 75);
  EXPECT_EQ(g.clipY, 60);
  EXPECT_EQ(g.clipW, 240);  // 315 - 75
  EXPECT_EQ(g.clipH, 120);  // 180 - 60
  EXPECT_EQ(g.webX, -60);   // the frame's 15 minus the clip's 75
  EXPECT_EQ(g.webY, -30);
  EXPECT_EQ(g.left, 15);
  EXPECT_EQ(g.top, 30);
  EXPECT_EQ(g.right, 315);
  EXPECT_EQ(g.bottom, 180);
}

TEST(EmbeddedHitTest, LaterPlacementsWinAndCoversPassThrough) {
  auto a = std::make_shared<stubWebView>(), b = std::make_shared<stubWebView>();
  std::vector<platform::WebViewPlacement> placed = {
      {a, {0, 0, 100, 100}, {0, 0, 100, 100}, {}},
      {b, {50, 50, 100, 100}, {50, 50, 100, 100}, {{60, 60, 10, 10}}},
  };
  EXPECT_EQ(webViewAt(placed, 75, 75, anyView), b.get());  // overlap: the upper one
  EXPECT_EQ(webViewAt(placed, 65, 65, anyView), a.get());  // under b's cover: the one below
  EXPECT_EQ(webViewAt(placed, 10, 10, anyView), a.get());
  EXPECT_EQ(webViewAt(placed, 100, 10, anyView), nullptr);  // right edge is outside
  EXPECT_EQ(webViewAt(placed, 75, 75, [&](const platform::WebView* w) { return w != b.get(); }), a.get());

  std::vector<platform::WebViewPlacement> single = {{a, {0, 0, 100, 100}, {0, 0, 100, 100}, {{0, 0, 20, 20}}}};
  EXPECT_EQ(webViewAt(single, 5, 5, anyView), nullptr);  // the framework's content gets it

  EXPECT_FALSE(stackingChanged({a.get(), b.get()}, {a.get(), b.get()}));
  EXPECT_TRUE(stackingChanged({a.get(), b.get()}, {b.get(), a.get()}));
  EXPECT_TRUE(stackingChanged({a.get()}, {a.get(), b.get()}));
}

TEST(EmbeddedMouseTest, DecodeMessages) {
  auto wheel = decodeMouse(522, (uint64_t{0xFF88} << 16) | 0x0008, (int64_t{0xFFFE} << 16) | 0x0010);
  EXPECT_TRUE(wheel.wheel);
  EXPECT_EQ(static_cast<int32_t>(wheel.data), -120);
  EXPECT_EQ(wheel.keys, 8u);
  EXPECT_EQ(wheel.x, 16);
  EXPECT_EQ(wheel.y, -2);
  auto x2 = decodeMouse(523, (uint64_t{2} << 16) | 0x40, 0);
  EXPECT_TRUE(x2.down);
  EXPECT_TRUE(x2.xbutton);
  EXPECT_EQ(x2.data, 2u);
  EXPECT_EQ(x2.button, -1);
  struct {
    uint32_t msg;
    int button;
  } presses[] = {{513, 0}, {515, 0}, {516, 1}, {518, 1}, {519, 2}, {521, 2}};
  for (auto p : presses) EXPECT_EQ(decodeMouse(p.msg, 0, 0).button, p.button) << p.msg;
}

TEST(EmbeddedMouseTest, CaptureHoverAndLeave) {
  auto a = std::make_shared<stubWebView>(), b = std::make_shared<stubWebView>();
  mouseState st;
  // Move over a: hovered, pointer move sent.
  auto r = routeMouse(st, 512, 0, a.get(), false, anyView);
  EXPECT_EQ(r.target, a.get());
  EXPECT_TRUE(r.pointerMove);
  // Press: a takes the mouse; drag over b and outside: everything still goes to a.
  r = routeMouse(st, 513, 0x1, a.get(), false, anyView);
  EXPECT_TRUE(r.takeCapture);
  EXPECT_EQ(r.press, 0);
  EXPECT_EQ(routeMouse(st, 512, 0x1, b.get(), false, anyView).target, a.get());
  EXPECT_EQ(routeMouse(st, 512, 0x1, nullptr, false, anyView).target, a.get());
  // Right button down too, then left up: the capture stays while a button is held.
  r = routeMouse(st, 516, 0x3, nullptr, false, anyView);
  EXPECT_FALSE(r.takeCapture);
  EXPECT_EQ(r.press, 1);
  EXPECT_FALSE(routeMouse(st, 514, 0x2, nullptr, false, anyView).releaseCapture);
  r = routeMouse(st, 517, 0x0, nullptr, false, anyView);
  EXPECT_EQ(r.target, a.get());
  EXPECT_TRUE(r.releaseCapture);
  // Next move outside every page: a is told the mouse left; the surface takes the message.
  r = routeMouse(st, 512, 0, nullptr, false, anyView);
  EXPECT_EQ(r.leave, a.get());
  EXPECT_EQ(r.target, nullptr);
  // Pressed on native content, moving over b with the button held: b gets nothing.
  EXPECT_EQ(routeMouse(st, 512, 0x1, b.get(), true, anyView).target, nullptr);
  // X button: captured and forwarded, but no press for the framework.
  r = routeMouse(st, 523, (uint64_t{1} << 16) | 0x20, b.get(), false, anyView);
  EXPECT_EQ(r.target, b.get());
  EXPECT_TRUE(r.takeCapture);
  EXPECT_EQ(r.press, -1);
  // A closed target is not taken.
  st = {};
  EXPECT_EQ(routeMouse(st, 512, 0, b.get(), false, [](const platform::WebView*) { return false; }).target, nullptr);
}

}  // namespace
}  // namespace kivo::webview2
