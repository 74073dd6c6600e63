// The arithmetic of the Windows layer's geometry, kept apart from the system calls so that it
// is the same everywhere and testable: conversions between device-independent pixels (DIP,
// 1/96 inch) and device pixels at a DPI, centring a window in a work area, and the placement
// of a flyout next to its anchor.
#pragma once

#include <cstdint>

#include "kivo/internal/platform/platform.h"

namespace kivo::windows {

// DIP to device pixels where the layer converts itself: (dpi × v + 48) / 96 in whole numbers,
// rounding halves up for positive values.
int64_t toPixels(int64_t v, int64_t dpi);

// Device pixels to DIP: (p × 96 + dpi / 2) / dpi, each division truncating toward zero.
int64_t toDIP(int64_t p, int64_t dpi);

// A device rectangle given by its edges as DIP; width and height are converted from the
// differences of the edges.
platform::Rect rectToDIP(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t dpi);

// The top-left corner that centres a w × h window in `work` (halves truncated toward zero, so a
// window larger than the work area sticks out equally on both sides).
platform::Point centerIn(const platform::Rect& work, int64_t w, int64_t h);

// The sizing border that the point (x, y) of a w × h window lies on, as a WM_NCHITTEST code:
// HTLEFT (10), HTRIGHT (11), HTBOTTOM (15), HTBOTTOMLEFT (16) or HTBOTTOMRIGHT (17), for
// borders `left`, `right` and `bottom` pixels thick inside the window; 0 on none of them.
int64_t sizingBorderHit(int64_t x, int64_t y, int64_t w, int64_t h, int64_t left, int64_t right, int64_t bottom);

// Where a flyout goes: device pixels, and per axis whether the opposite side was used.
struct FlyoutPlacement {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  bool FlippedX = false, FlippedY = false;
  bool operator==(const FlyoutPlacement&) const = default;
};

// One axis of a placement: the preferred position a + len × (p + 1) / 2 + gap − size × (q + 1) / 2
// when it fits in [low, low + span), else its mirror when that fits, else the preferred one.
// p and q are −1, 0 or 1.
struct AxisPosition {
  int64_t Position = 0;
  bool Flipped = false;
};
AxisPosition flipPosition(int64_t low, int64_t span, int64_t a, int64_t len, int64_t size,
                          int64_t p, int64_t q, int64_t gap);

// Places a flyout of `size` next to `anchor` inside `work`, all in the same pixel units, by the
// flyout's Side and Align and its Gap (already in those units); then clamps it into the work
// area, the start edge winning, cutting the size to what is left (never below 1).
FlyoutPlacement Place(const platform::Flyout& flyout, const platform::Rect& anchor,
                      const platform::Size& size, const platform::Rect& work);

}  // namespace kivo::windows
