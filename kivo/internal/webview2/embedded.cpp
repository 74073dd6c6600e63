/*
 * Pure calculations with no Windows calls, so they can be tested on any system. placementOf builds
 * on toPixels, and routeMouse on decodeMouse; the answer of webViewAt is meant to go into
 * routeMouse as `hit`. The only state is the mouseState the caller passes in, which must be the
 * same object from message to message, since hover and capture carry over.
 */
#include "kivo/internal/webview2/embedded.h"

#include <cmath>

namespace kivo::webview2 {

int64_t toPixels(double dip, uint32_t dpi) {
  double px = std::round(dip * static_cast<double>(dpi) / 96.0);  // half away from zero
  // NaN and infinities become 0, and huge values are clamped, because converting a double outside
  // the int64_t range is undefined.
  if (!std::isfinite(px)) return 0;
  if (px >= 9.2e18) return INT64_MAX;
  if (px <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(px);
}

// A dpi of 0 counts as 96, which avoids a division by zero.
double toDIP(double pixels, uint32_t dpi) { return pixels * 96.0 / static_cast<double>(dpi == 0 ? 96 : dpi); }

// Edges are rounded first and sizes taken as their differences, so neighbours sharing an edge meet
// on the same pixel. At 144 dpi, X 10.3 and W 10.3 give edges 15 and 31, hence a width of 16,
// where rounding the width alone would give 15.
placementGeometry placementOf(const platform::RectF& frame, const platform::RectF& clip, uint32_t dpi) {
  int64_t cl = toPixels(clip.X, dpi), ct = toPixels(clip.Y, dpi);
  int64_t cr = toPixels(clip.X + clip.W, dpi), cb = toPixels(clip.Y + clip.H, dpi);
  int64_t fl = toPixels(frame.X, dpi), ft = toPixels(frame.Y, dpi);
  placementGeometry g;
  g.clipW = static_cast<float>(cr - cl);
  g.clipH = static_cast<float>(cb - ct);
  g.clipX = static_cast<float>(cl);
  g.clipY = static_cast<float>(ct);
  g.webX = static_cast<float>(fl - cl);
  g.webY = static_cast<float>(ft - ct);
  g.left = fl;
  g.top = ft;
  g.right = toPixels(frame.X + frame.W, dpi);
  g.bottom = toPixels(frame.Y + frame.H, dpi);
  return g;
}

const platform::WebView* webViewAt(const std::vector<platform::WebViewPlacement>& placed, double x,
                                   double y, const std::function<bool(const platform::WebView*)>& eligible) {
  // Backwards, since later placements lie on top.
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (!it->Clip.Contains(x, y)) continue;
    bool covered = false;
    for (const auto& c : it->Covers) {
      if (c.Contains(x, y)) {
        covered = true;
        break;
      }
    }
    if (covered) continue;  // the native content above the page takes it, or a page below
    if (eligible(it->WebView.get())) return it->WebView.get();
  }
  return nullptr;
}

bool stackingChanged(const std::vector<const platform::WebView*>& before,
                     const std::vector<const platform::WebView*>& after) {
  return before != after;
}

mouseMessage decodeMouse(uint32_t msg, uint64_t wParam, int64_t lParam) {
  mouseMessage m;
  // Going through int16_t keeps the sign: 0xFFFE becomes -2, not 65534.
  m.x = static_cast<int16_t>(static_cast<uint16_t>(lParam & 0xFFFF));
  m.y = static_cast<int16_t>(static_cast<uint16_t>((lParam >> 16) & 0xFFFF));
  m.keys = static_cast<uint32_t>(wParam & 0xFFFF);
  uint16_t high = static_cast<uint16_t>((wParam >> 16) & 0xFFFF);
  m.wheel = msg == kWM_MOUSEWHEEL || msg == kWM_MOUSEHWHEEL;
  m.xbutton = msg >= 523 && msg <= 525;
  if (m.wheel) m.data = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(high)));
  if (m.xbutton) m.data = high;
  switch (msg) {
    case 513: case 515: m.down = true; m.button = 0; break;
    case 516: case 518: m.down = true; m.button = 1; break;
    case 519: case 521: m.down = true; m.button = 2; break;
    case 523: case 525: m.down = true; break;
    case 514: case 517: case 520: case 524: m.up = true; break;
    default: break;
  }
  return m;
}

mouseRoute routeMouse(mouseState& st, uint32_t msg, uint64_t wParam, const platform::WebView* hit,
                      bool contentButtons, const std::function<bool(const platform::WebView*)>& usable) {
  mouseRoute r;
  // A captured view gets the message wherever the pointer is; a button held on the surface's own
  // content shuts out all views.
  const platform::WebView* target = st.capture ? st.capture : (contentButtons ? nullptr : hit);
  // Hover is updated before the target is checked, so the old view gets its leave notice even when
  // no view takes the message.
  if (target != st.hover) {
    if (st.hover && usable(st.hover)) r.leave = st.hover;
    st.hover = target;
  }
  if (!target || !usable(target)) return r;
  r.target = target;
  mouseMessage m = decodeMouse(msg, wParam, 0);
  if (msg == kWM_MOUSEMOVE) r.pointerMove = true;
  if (m.down) {
    if (!st.capture) {
      st.capture = target;
      r.takeCapture = true;
    }
    r.press = m.button;  // none for the X buttons
  }
  // The mask holds the mouse button flags and leaves out Shift and Control. With wParam 0x2 after
  // a left button up, the right button is still down and the capture stays.
  if (m.up && (wParam & 0x73) == 0) {
    st.capture = nullptr;
    r.releaseCapture = true;
  }
  return r;
}

}  // namespace kivo::webview2
