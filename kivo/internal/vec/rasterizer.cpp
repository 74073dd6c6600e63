/*
 * Path calls end up as straight segments in line(), which adds signed area to acc; the two mask
 * calls later sum each row into coverage bytes. MoveTo, LineTo and CubeTo share the pen position.
 * Both mask calls close the open subpath first, since an unclosed outline would leave the running
 * sum nonzero up to the row's end. Reset must come first to size acc, as w and h start at 0.
 */
#include "kivo/internal/vec/rasterizer.h"

#include <algorithm>
#include <cmath>

namespace kivo::vec {
namespace {

// Float to cell index without undefined behaviour for huge or NaN coordinates.
int64_t cell(float v) {
  if (!(v == v)) return 0;
  // The limit of 2^50 leaves room for the small index sums in line() without int64 overflow.
  if (v > 1e15f) return int64_t{1} << 50;
  if (v < -1e15f) return -(int64_t{1} << 50);
  return static_cast<int64_t>(v);
}

}  // namespace

void Rasterizer::Reset(int64_t width, int64_t height) {
  w = std::max<int64_t>(width, 0);
  h = std::max<int64_t>(height, 0);
  acc.assign(static_cast<size_t>(w * h), 0.0f);
  open = false;
}

void Rasterizer::MoveTo(float x, float y) {
  ClosePath();
  penX = firstX = x;
  penY = firstY = y;
  open = true;
}

void Rasterizer::LineTo(float x, float y) {
  float x0 = penX, y0 = penY;
  penX = x;
  penY = y;
  line(x0, y0, x, y);
}

void Rasterizer::line(float x0, float y0, float x1, float y1) {
  float d = 1;
  if (y1 < y0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    d = -1;
  }
  // Horizontal segments sweep no height and add nothing; the negated test also drops NaN heights.
  if (!(y1 - y0 > 0) || y1 <= 0 || y0 >= static_cast<float>(h)) return;
  const float s = (x1 - x0) / (y1 - y0);
  float x = x0, top = y0;
  int64_t y = cell(std::floor(y0));
  // Rows above the mask are skipped by sliding the start along the slope: from (0, -2) to (4, 2)
  // the walk begins at x = 2, y = 0.
  if (y < 0) {
    y = 0;
    x = x0 + (0 - y0) * s;
    top = 0;
  }
  const int64_t end = std::min(h, cell(std::ceil(y1)));
  for (; y < end; y++) {
    const float fy = static_cast<float>(y);
    const float dy = std::min(fy + 1, y1) - std::max(fy, top);
    const float xnext = x + dy * s;
    const float a = dy * d;
    const float xa = std::min(x, xnext), xb = std::max(x, xnext);
    const int64_t i0 = cell(std::floor(xa)), i1 = cell(std::ceil(xb));
    if (i1 <= i0 + 1) {
      // m is the mean distance from the cell's left edge: a full-height vertical edge at x = 0.5
      // adds 0.5 to its cell and 0.5 to the next, so later pixels sum to 1.
      const float m = (x + xnext) / 2 - static_cast<float>(i0);
      add(y, i0, a * (1 - m));
      add(y, i0 + 1, a * m);
    } else {
      // The shares of a row add up to a: x running from 0 to 8 gives 1/16 to cell 0, 1/8 to each
      // of cells 1 to 7 and 1/16 to cell 8.
      const float r = 1 / (xb - xa);
      const float f0 = xa - static_cast<float>(i0);
      const float a0 = 0.5f * r * (1 - f0) * (1 - f0);
      const float f1 = xb - static_cast<float>(i1) + 1;
      const float am = 0.5f * r * f1 * f1;
      add(y, i0, a * a0);
      if (i1 == i0 + 2) {
        add(y, i0 + 1, a * (1 - a0 - am));
      } else {
        const float a1 = r * (1.5f - f0);
        add(y, i0 + 1, a * (a1 - a0));
        // Cells beyond the mask are dropped, so stop there rather than walk a huge span.
        const int64_t last = std::min(i1 - 2, w - 1);
        for (int64_t i = std::max<int64_t>(i0 + 2, 0); i <= last; i++) add(y, i, a * r);
        if (i0 + 2 < 0) {
          // Cells left of the mask fold into column 0 one by one; a span absurdly far to the
          // left is folded in one step instead of looping for ever.
          const int64_t n = std::min<int64_t>(i1 - 2, -1) - (i0 + 2) + 1;
          if (n <= (int64_t{1} << 16)) {
            for (int64_t k = 0; k < n; k++) add(y, 0, a * r);
          } else {
            add(y, 0, a * r * static_cast<float>(n));
          }
        }
        const float a2 = a1 + static_cast<float>(i1 - i0 - 3) * r;
        add(y, i1 - 1, a * (1 - a2 - am));
      }
      add(y, i1, a * am);
    }
    x = xnext;
  }
}

void Rasterizer::CubeTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  const float x0 = penX, y0 = penY;
  const float ax = x0 - 2 * x1 + x2, ay = y0 - 2 * y1 + y2;
  const float bx = x1 - 2 * x2 + x3, by = y1 - 2 * y2 + y3;
  const float dd = std::max(ax * ax + ay * ay, bx * bx + by * by);
  // Below the cap this keeps each chord within a quarter pixel of the curve. For a quarter circle
  // of radius 100 the inner root is about 46, and the root of 3 * 46 is 11.7, so 12 segments.
  double n = std::ceil(std::sqrt(3 * std::sqrt(static_cast<double>(dd))));
  if (!(n >= 2)) n = 1;  // NaN too
  if (n > 100) n = 100;
  const int count = static_cast<int>(n);
  for (int i = 1; i <= count; i++) {
    const float t = static_cast<float>(i) / static_cast<float>(count);
    const float u = 1 - t;
    const float c0 = u * u * u, c1 = 3 * u * u * t, c2 = 3 * u * t * t, c3 = t * t * t;
    LineTo(c0 * x0 + c1 * x1 + c2 * x2 + c3 * x3, c0 * y0 + c1 * y1 + c2 * y2 + c3 * y3);
  }
}

void Rasterizer::ClosePath() {
  if (!open) return;
  LineTo(firstX, firstY);
  open = false;
}

void Rasterizer::Mask(uint8_t* dst, int64_t stride) {
  ClosePath();
  for (int64_t y = 0; y < h; y++) {
    float sum = 0;
    const float* row = acc.data() + y * w;
    uint8_t* out = dst + y * stride;
    for (int64_t x = 0; x < w; x++) {
      sum += row[x];
      // The sign only tells the drawing direction, and overlaps that sum to 2 are cut to 1.
      float c = std::min(std::fabs(sum), 1.0f);
      out[x] = c > 0 ? static_cast<uint8_t>(c * 255 + 0.5f) : 0;  // NaN reads as 0
    }
  }
}

void Rasterizer::MaskEvenOdd(uint8_t* dst, int64_t stride) {
  ClosePath();
  for (int64_t y = 0; y < h; y++) {
    float sum = 0;
    const float* row = acc.data() + y * w;
    uint8_t* out = dst + y * stride;
    for (int64_t x = 0; x < w; x++) {
      sum += row[x];
      float c = std::fabs(sum);
      // Folds the sum with period 2: 1.5 gives 0.5, 2 gives 0 and 3 gives 1.
      c = c - 2 * std::trunc(c / 2);
      float cov = c > 1 ? 2 - c : c;
      out[x] = cov > 0 ? static_cast<uint8_t>(cov * 255 + 0.5f) : 0;  // NaN reads as 0
    }
  }
}

}  // namespace kivo::vec
