// Rasterizer turns closed polygons of straight segments and cubic curves, in pixel
// coordinates, into an anti-aliased one-byte coverage mask by exact-area accumulation: each
// segment adds to a grid of cells the signed area it sweeps within each cell row, and a
// running sum along each row gives every pixel's covered fraction, with the winding rule
// applied to the sum. No edge lists and no sorting: a segment touches only the cells it
// crosses. Used for the painter's vector paths and the SVG renderer's coverage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::vec {

class Rasterizer {
 public:
  // Prepares a w x h mask: every cell 0, no open subpath. Reuses the cell storage.
  void Reset(int64_t w, int64_t h);
  // Closes the open subpath, then starts a new one at (x, y).
  void MoveTo(float x, float y);
  void LineTo(float x, float y);
  // A cubic curve from the current point, flattened into 1 to 100 segments.
  void CubeTo(float x1, float y1, float x2, float y2, float x3, float y3);
  void ClosePath();
  // Closes the open subpath and writes pixel (x, y) to dst[y*stride + x] with the nonzero
  // rule. dst must hold h rows of stride bytes (the last row needs only w). The cells are
  // left as they are; the next mask needs a Reset.
  void Mask(uint8_t* dst, int64_t stride);
  // The same with the even-odd rule.
  void MaskEvenOdd(uint8_t* dst, int64_t stride);

 private:
  void line(float x0, float y0, float x1, float y1);
  void add(int64_t row, int64_t i, float a) {
    if (i >= w) return;
    if (i < 0) i = 0;  // area left of the mask still counts for the whole row
    acc[static_cast<size_t>(row * w + i)] += a;
  }

  int64_t w = 0, h = 0;
  std::vector<float> acc;
  float penX = 0, penY = 0;
  float firstX = 0, firstY = 0;
  bool open = false;
};

}  // namespace kivo::vec
