// A synthetic chat frame at 1180 x 820 for the renderers' benchmarks: sidebar rows, text
// runs from a hand-filled atlas, a code block, thumbnails, ten blurred shadows, nested
// rounded clips; about 600 ops. The CPU rasteriser and the GPU builder draw the same frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "kivo/internal/scene/atlas.h"
#include "kivo/internal/scene/scene.h"

namespace chatscene {

using kivo::scene::Color;
using kivo::scene::Kind;
using kivo::scene::Op;
using kivo::scene::Rect;
namespace scene = kivo::scene;

constexpr int64_t kW = 1180, kH = 820;

// A hand-filled mask atlas: 96 glyph cells of 8 x 14 texels, each a different blob of
// strokes with soft edges, as rasterised text would look.
inline std::shared_ptr<scene::Atlas> glyphAtlas() {
  auto a = std::make_shared<scene::Atlas>(256, 1);
  std::vector<uint8_t> cell(8 * 14);
  for (int g = 0; g < 96; g++) {
    for (int y = 0; y < 14; y++) {
      for (int x = 0; x < 8; x++) {
        // Two strokes whose position depends on the glyph: vertical and diagonal.
        float v = 1.5f - std::fabs(x - 1.5f - (g % 5));
        float d = 1.2f - std::fabs((x - 4) - (y - 7) * 0.3f * ((g % 3) - 1));
        float cov = std::max(v, d);
        if (y < 2 + g % 3 || y > 11) cov = 0;
        cov = std::min(std::max(cov, 0.0f), 1.0f);
        cell[y * 8 + x] = static_cast<uint8_t>(cov * 255 + 0.5f);
      }
    }
    auto p = a->Alloc(8, 14);
    a->Put(p.X, p.Y, 8, 14, cell.data(), 8);
  }
  return a;
}

struct Chat {
  scene::Scene s;
  std::vector<scene::Glyph> cells;  // the atlas cells by glyph number
  size_t caret = 0;                 // index of the caret op
  size_t streamLine = 0;            // index where the streamed line's op goes
  Op streamOp;                      // the streamed line's glyph-run op
};

inline Op fill(Rect r, Color c, float radius = 0) {
  Op op;
  op.Kind = Kind::Fill;
  op.Rect = r;
  op.Color = c;
  op.Radii = {radius, radius, radius, radius};
  return op;
}

inline Op clip(Rect r, float radius) {
  Op op = fill(r, {}, radius);
  op.Kind = Kind::PushClip;
  return op;
}

inline Op pop() {
  Op op;
  op.Kind = Kind::PopClip;
  return op;
}

inline Op shadow(Rect caster, float radius, float blur, float dy) {
  Op op;
  op.Kind = Kind::Shadow;
  op.Rect = {caster.X, caster.Y + dy, caster.W, caster.H};
  op.Radii = {radius, radius, radius, radius};
  op.Blur = blur;
  op.Color = {0, 0, 0, 60};
  op.Cast = caster;
  op.CastRadii = op.Radii;
  return op;
}

// Appends a glyph run of n glyphs (advance 7.5 pixels) at (x, y) and returns its op.
inline Op text(Chat& c, float x, float y, int n, Color color, int seed) {
  Op op;
  op.Kind = Kind::Glyphs;
  op.Start = static_cast<int32_t>(c.s.Glyphs.size());
  for (int i = 0; i < n; i++) {
    if ((i * 7 + seed) % 9 == 0) continue;  // a space
    scene::Glyph g = c.cells[static_cast<size_t>((i * 31 + seed * 17) % 96)];
    g.X = x + i * 7.5f;
    g.Y = y;
    g.Color = color;
    c.s.Glyphs.push_back(g);
  }
  op.End = static_cast<int32_t>(c.s.Glyphs.size());
  return op;
}

inline std::shared_ptr<scene::Image> thumbnail(int seed) {
  std::vector<uint8_t> pix(64 * 64 * 4);
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      uint8_t* p = &pix[(y * 64 + x) * 4];
      p[0] = static_cast<uint8_t>(x * 4 + seed * 40);
      p[1] = static_cast<uint8_t>(y * 4);
      p[2] = static_cast<uint8_t>((x ^ y) * 4);
      p[3] = 255;
    }
  }
  return scene::NewImageRGBA(64, 64, std::move(pix));
}

// Appends a line of n glyphs at (x, y) as `spans` glyph-run ops, as rich text is painted
// one run per styled span.
inline void line(Chat& c, float x, float y, int n, int spans, Color color, int seed) {
  const int per = (n + spans - 1) / spans;
  for (int k = 0; k < spans && k * per < n; k++) {
    const Color col = (k % 3 == 1) ? Color{static_cast<uint8_t>(color.R * 3 / 4), color.G, 255, 255} : color;
    c.s.Ops.push_back(text(c, x + k * per * 7.5f, y, std::min(per, n - k * per), col, seed * 7 + k));
  }
}

inline Chat chatFrame() {
  Chat c;
  scene::Scene& s = c.s;
  s.Width = kW;
  s.Height = kH;
  s.Scale = 1;
  s.Clear = {24, 25, 29, 255};
  s.MaskAtlas = glyphAtlas();
  for (int g = 0; g < 96; g++) {
    scene::Glyph gl;
    gl.U = static_cast<uint16_t>((g % 28) * 9);
    gl.V = static_cast<uint16_t>((g / 28) * 16);
    gl.W = gl.UW = 8;
    gl.H = gl.VH = 14;
    c.cells.push_back(gl);
  }
  const Color text1{232, 233, 236, 255}, text2{150, 153, 160, 255}, panel{32, 33, 38, 255};
  auto& ops = s.Ops;
  // Sidebar: panel, search box, section headers, 24 chat rows with icon, title, time,
  // preview and an unread badge on some.
  ops.push_back(fill({0, 0, 280, 820}, panel));
  ops.push_back(fill({279, 0, 1, 820}, {48, 50, 56, 255}));
  ops.push_back(fill({12, 12, 256, 32}, {44, 46, 52, 255}, 8));
  ops.push_back(fill({20, 20, 16, 16}, text2, 8));
  line(c, 44, 21, 14, 1, text2, 1);
  ops.push_back(clip({0, 56, 280, 764}, 0));
  for (int i = 0; i < 24; i++) {
    const float y = 60 + i * 32.0f;
    if (i % 8 == 0) {
      line(c, 16, y, 10, 1, text2, 200 + i);
      continue;
    }
    if (i == 3) ops.push_back(fill({8, y, 264, 30}, {58, 61, 70, 255}, 6));
    if (i == 9) ops.push_back(fill({8, y, 264, 30}, {44, 46, 52, 255}, 6));
    ops.push_back(fill({16, y + 7, 16, 16}, {static_cast<uint8_t>(90 + i * 5), 120, static_cast<uint8_t>(200 - i * 4), 255}, 4));
    line(c, 40, y + 1, 20, 2, text1, i);
    line(c, 226, y + 1, 5, 1, text2, i + 30);
    line(c, 40, y + 15, 28, 4, text2, i + 50);
    if (i % 4 == 1) {
      ops.push_back(fill({250, y + 15, 14, 12}, {80, 140, 250, 255}, 6));
      line(c, 253, y + 14, 1, 1, text1, i);
    }
  }
  ops.push_back(pop());
  // Title bar with three buttons.
  ops.push_back(fill({280, 0, 900, 48}, {28, 29, 34, 255}));
  line(c, 300, 16, 30, 2, text1, 7);
  for (int b = 0; b < 3; b++) {
    ops.push_back(fill({1040 + b * 44.0f, 10, 32, 28}, {44, 46, 52, 255}, 8));
    line(c, 1052 + b * 44.0f, 17, 1, 1, text1, b);
  }
  // Chat area: outer rounded clip, inner scrolled list clip.
  ops.push_back(clip({288, 52, 884, 660}, 14));
  ops.push_back(clip({296, 56, 868, 652}, 10));
  int shadows = 0;
  float y = 40;  // scrolled: the first message is partly hidden
  for (int m = 0; m < 8; m++) {
    const bool user = m % 2 == 0;
    const int lines = user ? 2 : 5;
    const float w = user ? 420 : 760, x = user ? 1150 - w : 340;
    const float h = 20.0f + lines * 18;
    const Rect bubble{x, y, w, h};
    if (user && shadows < 8) {
      ops.push_back(shadow(bubble, 14, 12 + m * 2.0f, 3));
      shadows++;
    }
    if (!user) {
      ops.push_back(fill({308, y + 4, 24, 24}, {120, 90, 220, 255}, 12));  // avatar
      line(c, 312, y + 9, 1, 1, text1, m);
    }
    Op b = fill(bubble, user ? Color{52, 60, 86, 255} : Color{38, 40, 46, 255}, 14);
    b.Border = {1, 1, 1, 1};
    b.BorderColor = {60, 63, 72, 255};
    ops.push_back(b);
    for (int l = 0; l < lines; l++) line(c, x + 16, y + 10 + l * 18, user ? 52 : 96, user ? 4 : 8, text1, m * 10 + l);
    if (!user) {
      for (int a = 0; a < 3; a++) {  // copy, retry, sources
        ops.push_back(fill({x + a * 30.0f, y + h + 4, 24, 20}, {44, 46, 52, 255}, 6));
        line(c, x + 8 + a * 30.0f, y + h + 7, 1, 1, text2, a);
      }
      y += 26;
    }
    y += h + 14;
    if (m == 3) {
      // A highlighted code block: header with a copy button, fourteen lines of tokens.
      const Rect code{340, y, 760, 14 * 16 + 40};
      ops.push_back(fill(code, {18, 19, 22, 255}, 10));
      ops.push_back(fill({340, y, 760, 28}, {30, 31, 36, 255}, 0));
      line(c, 352, y + 7, 10, 1, text2, 3);
      ops.push_back(fill({1040, y + 4, 52, 20}, {44, 46, 52, 255}, 6));
      line(c, 1046, y + 7, 5, 1, text1, 4);
      for (int l = 0; l < 14; l++) {
        line(c, 348, y + 34 + l * 16, 3, 1, {90, 92, 100, 255}, l);
        line(c, 378, y + 34 + l * 16, 30 + (l * 7) % 50, 8, {static_cast<uint8_t>(120 + l * 8), 200, 160, 255}, l + 90);
      }
      y += code.H + 14;
    }
    if (m == 5) {
      for (int t = 0; t < 4; t++) {
        Op img;
        img.Kind = Kind::Image;
        img.Image = thumbnail(t);
        img.Rect = {340 + t * 108.0f, y, 96, 96};
        img.Src = {0, 0, 64, 64};
        img.Radii = {10, 10, 10, 10};
        ops.push_back(img);
        line(c, 344 + t * 108.0f, y + 100, 10, 1, text2, t);
      }
      y += 124;
    }
  }
  c.streamLine = ops.size();
  c.streamOp = text(c, 356, y - 40, 90, text1, 99);  // appended by the streaming frame
  ops.push_back(pop());
  ops.push_back(pop());
  // Composer with two shadows (the last two of ten), text, buttons and the caret.
  const Rect composer{300, 724, 860, 84};
  ops.push_back(shadow(composer, 18, 24, 6));
  ops.push_back(shadow(composer, 18, 6, 1));
  Op comp = fill(composer, {40, 42, 48, 255}, 18);
  comp.Border = {1, 1, 1, 1};
  comp.BorderColor = {70, 72, 80, 255};
  ops.push_back(comp);
  line(c, 320, 740, 60, 3, text1, 11);
  for (int b = 0; b < 3; b++) {
    ops.push_back(fill({316 + b * 36.0f, 772, 28, 26}, {52, 54, 62, 255}, 8));
    line(c, 326 + b * 36.0f, 778, 1, 1, text2, b);
  }
  c.caret = ops.size();
  ops.push_back(fill({320 + 60 * 7.5f, 738, 2, 18}, {230, 230, 235, 255}));
  ops.push_back(fill({1108, 768, 36, 30}, {52, 110, 235, 255}, 15));
  return c;
}

}  // namespace chatscene
