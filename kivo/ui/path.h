// Vector paths: moves, lines, quadratic and cubic curves and closes, in logical pixels of
// the drawing element's space. The painter flattens a path at device scale, rasterises it
// into a coverage mask cached in the text system's mask atlas under a hash of its geometry,
// and records it as one tinted glyph. Strokes have round joins and round caps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kivo/internal/scene/geom.h"

namespace kivo::ui {

struct flatPath;

struct pathCmd {
  uint8_t op = 0;  // 0 move, 1 line, 2 quadratic, 3 cubic, 4 close
  std::array<scene::Vec2, 3> pts{};
};

enum : uint8_t { pathMove = 0, pathLine = 1, pathQuad = 2, pathCubic = 3, pathClose = 4 };

class Path {
 public:
  void MoveTo(float x, float y);
  void LineTo(float x, float y);
  void QuadTo(float cx, float cy, float x, float y);
  void CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void Close();
  // A closed circle: a move, four cubic arcs and a close.
  void Circle(float cx, float cy, float r);
  // Keeps only the part from `from` to `to`, as fractions of the path's length.
  void Trim(float from, float to);

  // Into f at the given scale (device pixels), trimmed when trimming is on.
  void flatten(flatPath& f, float scale) const;

  std::vector<pathCmd> cmds;
  std::array<float, 2> trim{0, 1};
  bool trimmed = false;
};

// Segments for a curve with this control polygon (device pixels): trunc(2 √L) in 2..64.
int curveSteps(scene::Vec2 p0, scene::Vec2 p1, scene::Vec2 p2, scene::Vec2 p3);

}  // namespace kivo::ui
