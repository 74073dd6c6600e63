// Embedded web views: pages composed into a surface window's content. The arithmetic and the
// decisions are here (pixel rounding, where each placement's visuals and bounds go, which web
// view gets the mouse at a point, when the visual tree must be rebuilt, and how one mouse
// message is routed: hover, capture, presses and leave notices); the Windows glue applies
// them to DirectComposition visuals and composition controllers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "kivo/internal/platform/surface.h"

namespace kivo::webview2 {

// A length in device-independent pixels as device pixels, rounded half away from zero.
int64_t toPixels(double dip, uint32_t dpi);
// Device pixels as device-independent pixels, unrounded.
double toDIP(double pixels, uint32_t dpi);

// Where one placement puts its visuals and its controller, in device pixels.
struct placementGeometry {
  float clipW = 0, clipH = 0;  // the clip visual's clip rectangle, from its origin
  float clipX = 0, clipY = 0;  // the clip visual's translation
  float webX = 0, webY = 0;    // the page visual's translation inside the clip visual
  int64_t left = 0, top = 0, right = 0, bottom = 0;  // the controller's bounds
};
placementGeometry placementOf(const platform::RectF& frame, const platform::RectF& clip, uint32_t dpi);

// The web view that gets the mouse at (x, y) in DIP: the last placement whose clip holds the
// point outside all of its covers, among those `eligible` accepts; none otherwise.
const platform::WebView* webViewAt(const std::vector<platform::WebViewPlacement>& placed, double x,
                                   double y, const std::function<bool(const platform::WebView*)>& eligible);

// Whether the clip visuals must be attached again: the stacking order differs.
bool stackingChanged(const std::vector<const platform::WebView*>& before,
                     const std::vector<const platform::WebView*>& after);

// ---- Mouse ----

inline constexpr uint32_t kWM_MOUSEMOVE = 512;
inline constexpr uint32_t kWM_MOUSEWHEEL = 522;
inline constexpr uint32_t kWM_MOUSEHWHEEL = 526;
// The browser's mouse event kind for "the mouse left".
inline constexpr uint32_t kMouseLeave = 675;

// One mouse message taken apart.
struct mouseMessage {
  int32_t x = 0, y = 0;  // the signed words of lParam (screen coordinates for the wheels)
  bool wheel = false;
  uint32_t data = 0;     // wheel delta (signed, as its bits) or X button number
  uint32_t keys = 0;     // the low word of wParam
  bool down = false;     // a button down or double-click
  bool xbutton = false;
  int button = -1;       // 0 left, 1 right, 2 middle for the presses the framework is told of
  bool up = false;       // a button up
};
mouseMessage decodeMouse(uint32_t msg, uint64_t wParam, int64_t lParam);

// The surface's mouse routing state.
struct mouseState {
  const platform::WebView* hover = nullptr;
  const platform::WebView* capture = nullptr;
};

// What to do with one mouse message.
struct mouseRoute {
  const platform::WebView* leave = nullptr;   // tell it the mouse left
  const platform::WebView* target = nullptr;  // none: the surface handles the message itself
  bool pointerMove = false;  // send the content a PointerMove
  bool takeCapture = false;  // the target takes the mouse (SetCapture)
  int press = -1;            // send the content a WebViewPress with this button
  bool releaseCapture = false;
};

// Routes message `msg`: `hit` is the web view under the point, `contentButtons` whether a
// button is held on the surface's own content, `usable` whether a web view is open and has a
// composition controller.
mouseRoute routeMouse(mouseState& st, uint32_t msg, uint64_t wParam, const platform::WebView* hit,
                      bool contentButtons, const std::function<bool(const platform::WebView*)>& usable);

}  // namespace kivo::webview2
