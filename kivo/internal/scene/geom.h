// Plane geometry shared by every reader and writer of the display list: float rectangles in
// device pixels of an op's space, integer pixel rectangles (half-open), and a float vector.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kivo::scene {

struct Vec2 {
  float X = 0, Y = 0;
  bool operator==(const Vec2&) const = default;
};

// A float rectangle: top-left corner and size.
struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;

  // Half-open: X <= x < X+W and Y <= y < Y+H. A NaN coordinate is outside.
  bool Contains(float x, float y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }
  // Width or height not above zero (NaN included).
  bool Empty() const { return !(W > 0) || !(H > 0); }
  // The overlap of two rectangles; an empty rectangle when they do not meet.
  Rect Intersect(const Rect& o) const {
    float x0 = std::max(X, o.X), y0 = std::max(Y, o.Y);
    float x1 = std::min(X + W, o.X + o.W), y1 = std::min(Y + H, o.Y + o.H);
    if (!(x1 > x0) || !(y1 > y0)) return Rect{};
    return Rect{x0, y0, x1 - x0, y1 - y0};
  }
  bool operator==(const Rect&) const = default;
};

struct IPoint {
  int64_t X = 0, Y = 0;
  bool operator==(const IPoint&) const = default;
};

// An integer pixel rectangle: Min inside, Max outside. Empty when Min is not below Max on
// either axis.
struct IRect {
  IPoint Min, Max;

  static IRect Of(int64_t x0, int64_t y0, int64_t x1, int64_t y1) { return IRect{{x0, y0}, {x1, y1}}; }
  int64_t Dx() const { return Max.X - Min.X; }
  int64_t Dy() const { return Max.Y - Min.Y; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  // Both non-empty and each one's Min below the other's Max on both axes.
  bool Overlaps(const IRect& o) const {
    return !Empty() && !o.Empty() && Min.X < o.Max.X && o.Min.X < Max.X && Min.Y < o.Max.Y &&
           o.Min.Y < Max.Y;
  }
  // The overlap, or (0,0)-(0,0) when the two do not overlap.
  IRect Intersect(const IRect& o) const {
    IRect r{{std::max(Min.X, o.Min.X), std::max(Min.Y, o.Min.Y)},
            {std::min(Max.X, o.Max.X), std::min(Max.Y, o.Max.Y)}};
    if (r.Empty()) return IRect{};
    return r;
  }
  // The bounding box; an empty operand is ignored.
  IRect Union(const IRect& o) const {
    if (o.Empty()) return *this;
    if (Empty()) return o;
    return IRect{{std::min(Min.X, o.Min.X), std::min(Min.Y, o.Min.Y)},
                 {std::max(Max.X, o.Max.X), std::max(Max.Y, o.Max.Y)}};
  }
  // Every edge of this rectangle lies within o; an empty rectangle lies inside anything.
  bool In(const IRect& o) const {
    if (Empty()) return true;
    return o.Min.X <= Min.X && Max.X <= o.Max.X && o.Min.Y <= Min.Y && Max.Y <= o.Max.Y;
  }
  // Corners put in order so that Min <= Max.
  IRect Canon() const {
    return IRect{{std::min(Min.X, Max.X), std::min(Min.Y, Max.Y)},
                 {std::max(Min.X, Max.X), std::max(Min.Y, Max.Y)}};
  }
  bool operator==(const IRect&) const = default;
};

// Float to integer without undefined behaviour: NaN gives 0 and values beyond +-2^62 are held
// there, so that sums of two results never overflow either.
inline int64_t SatInt(double v) {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  if (!(v == v)) return 0;
  if (v >= kLimit) return int64_t{1} << 62;
  if (v <= -kLimit) return -(int64_t{1} << 62);
  return static_cast<int64_t>(v);
}

}  // namespace kivo::scene
