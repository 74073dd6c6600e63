// DIP conversions, centring and flyout placement.
#include "kivo/internal/windows/geometry.h"

#include <algorithm>

namespace kivo::windows {

int64_t toPixels(int64_t v, int64_t dpi) { return (dpi * v + 48) / 96; }

int64_t toDIP(int64_t p, int64_t dpi) {
  // A DPI of zero would divide by zero below; with 96 the value comes back unchanged.
  if (dpi <= 0) dpi = 96;
  // Adding half the divisor rounds to nearest for positive values only: 3 at 192 DPI is 1.5 and
  // gives 2, while -1 at 144 DPI gives -24 / 144 = 0.
  return (p * 96 + dpi / 2) / dpi;
}

platform::Rect rectToDIP(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t dpi) {
  // Edges 1 and 2 at 144 DPI both convert to 1, so subtracting converted edges would give width 0;
  // converting the difference gives 1 wherever the rectangle stands.
  return platform::Rect{toDIP(left, dpi), toDIP(top, dpi), toDIP(right - left, dpi),
                        toDIP(bottom - top, dpi)};
}

int64_t sizingBorderHit(int64_t x, int64_t y, int64_t w, int64_t h, int64_t left, int64_t right, int64_t bottom) {
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  const bool l = x < left, r = x >= w - right, b = y >= h - bottom;
  // The bottom is tested first so that its two ends give corner codes instead of plain left or
  // right.
  if (b) return l ? 16 : r ? 17 : 15;
  return l ? 10 : r ? 11 : 0;
}

platform::Point centerIn(const platform::Rect& work, int64_t w, int64_t h) {
  return platform::Point{work.X + (work.Width - w) / 2, work.Y + (work.Height - h) / 2};
}

AxisPosition flipPosition(int64_t low, int64_t span, int64_t a, int64_t len, int64_t size,
                          int64_t p, int64_t q, int64_t gap) {
  auto fits = [&](int64_t at) { return low <= at && at + size <= low + span; };
  int64_t preferred = a + len * (p + 1) / 2 + gap - size * (q + 1) / 2;
  if (fits(preferred)) return {preferred, false};
  // Negating p, q and gap turns the preferred formula into its mirror, so the flyout lands on the
  // other side at the same distance.
  int64_t mirrored = a + len * (1 - p) / 2 - gap - size * (1 - q) / 2;
  if (fits(mirrored)) return {mirrored, true};
  return {preferred, false};
}

namespace {

// Keeps [at, at + size) inside [low, low + span), the start edge winning; returns the
// position and the (possibly cut) size, at least 1.
std::pair<int64_t, int64_t> clampAxis(int64_t at, int64_t size, int64_t low, int64_t span) {
  int64_t high = low + span;
  // The end is pulled in before the start is checked; in the other order an oversized flyout would
  // begin before low.
  if (at + size > high) at = high - size;
  if (at < low) at = low;
  int64_t length = size;
  if (at + length > high) length = high - at;
  return {at, std::max<int64_t>(1, length)};
}

}  // namespace

FlyoutPlacement Place(const platform::Flyout& flyout, const platform::Rect& anchor,
                      const platform::Size& size, const platform::Rect& work) {
  // Align 0, 1 and 2 become -1, 0 and 1, and larger values count as 2. Used as both p and q, k
  // lines up equal edges, or the centres, of anchor and flyout.
  int64_t k = std::min<int64_t>(int64_t{flyout.Align} - 1, 1);
  // (p, q, gap) of each axis by side.
  int64_t px = k, qx = k, gx = 0, py = 1, qy = -1, gy = flyout.Gap;
  switch (flyout.Side) {
    case platform::SideAbove:
      py = -1, qy = 1, gy = -flyout.Gap;
      break;
    case platform::SideAfter:
      px = 1, qx = -1, gx = flyout.Gap;
      py = k, qy = k, gy = 0;
      break;
    case platform::SideBefore:
      px = -1, qx = 1, gx = -flyout.Gap;
      py = k, qy = k, gy = 0;
      break;
    default:
      break;
  }
  AxisPosition x = flipPosition(work.X, work.Width, anchor.X, anchor.Width, size.Width, px, qx, gx);
  AxisPosition y =
      flipPosition(work.Y, work.Height, anchor.Y, anchor.Height, size.Height, py, qy, gy);
  auto [cx, w] = clampAxis(x.Position, size.Width, work.X, work.Width);
  auto [cy, h] = clampAxis(y.Position, size.Height, work.Y, work.Height);
  return FlyoutPlacement{cx, cy, w, h, x.Flipped, y.Flipped};
}

}  // namespace kivo::windows
