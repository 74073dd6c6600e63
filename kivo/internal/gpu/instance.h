// The GPU instance format and draw batches: what the builder hands the renderer each frame.
// Every scene op becomes one or more instanced quads of one fixed-size record; a batch is one
// instanced draw of consecutive records under one scissor, clip mask, texture and blend mode.
// The record layout is a GPU buffer format (the renderer's input layout reads it field by
// field), so its size and offsets are fixed and checked below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kivo/internal/scene/effect.h"

namespace kivo::gpu {

using Vec4 = std::array<float, 4>;

// Shader kinds, stored in Params[0].
constexpr float KindFill = 0;      // filled, bordered, gradient or striped rounded box; also holes
constexpr float KindShadow = 1;    // box shadow, outer or inset
constexpr float KindGlyph = 2;     // grayscale glyph from the mask atlas
constexpr float KindColor = 3;     // colour glyph from the colour atlas
constexpr float KindImage = 4;     // the batch's image
constexpr float KindSubpixel = 5;  // subpixel glyph from the colour atlas
constexpr float KindEffect = 6;    // a scene effect's own pixel program

// Clip modes, stored in Transform1[3].
constexpr float ClipAnalytic = 0;   // Clip is the innermost clip's box in device pixels, ClipRadii its radii
constexpr float ClipMasked = 1;     // Clip places the clip mask (left, top, width, height)
constexpr float ClipLocalMask = 2;  // Clip is a square box in the instance's own space; ClipRadii
                                    // places the enclosing clip's mask
constexpr float ClipNone = 3;       // no clip test (written only when the builder's ClipSkip is on)

// One quad: fourteen vectors of four floats. Colours are straight RGBA; radii and border
// widths keep the display list's corner and side orders; a negative radius is a continuous
// corner of that size.
struct Instance {
  Vec4 Rect{};        // x, y, width, height in the instance's own pixels
  Vec4 Radii{};       // corner radii, or a glyph's text gamma ratios
  Vec4 Inner{};       // a second box's radii, or text contrast and boost, or effect parameters
  Vec4 Color{};       // first colour, or effect parameters
  Vec4 Color2{};      // gradient end colour, or effect parameters
  Vec4 Border{};      // border colour, or effect parameters
  Vec4 Grad{};        // gradient points or stripes, or effect parameters
  Vec4 UV{};          // texture box, border widths, second box, or backdrop area
  Vec4 Clip{};        // by clip mode
  Vec4 ClipRadii{};   // by clip mode
  Vec4 Params{};      // kind, flag, mode or sigma, opacity
  Vec4 Transform0{};  // A, C, X, 1 when transformed
  Vec4 Transform1{};  // B, D, Y, clip mode
  Vec4 Transform2{};  // G, H, 0, 0
};
static_assert(sizeof(Instance) == 224);
static_assert(offsetof(Instance, Color) == 48 && offsetof(Instance, UV) == 112 && offsetof(Instance, Params) == 160 &&
              offsetof(Instance, Transform2) == 208);

// A device-pixel rectangle, right and bottom exclusive.
struct Scissor {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

  bool Empty() const { return Left >= Right || Top >= Bottom; }
  // Width times height, 0 when empty.
  int64_t Area() const {
    return Empty() ? 0 : (int64_t{Right} - Left) * (int64_t{Bottom} - Top);
  }
  bool operator==(const Scissor&) const = default;
};

// Shader classes: specialised paths a renderer may pick per batch.
enum Class : uint8_t {
  ClassGeneral = 0,   // transformed instances, effects, and everything when classes are off
  ClassPlain = 1,     // untransformed plain fill or hole, opacity 1, no border
  ClassFill = 2,      // any other untransformed fill or hole
  ClassShadow = 3,    // untransformed shadow
  ClassGlyph = 4,     // untransformed mask glyph
  ClassSubpixel = 5,  // untransformed subpixel glyph
  ClassImage = 6,     // untransformed image or colour glyph
};
constexpr int kClasses = 7;

// One instanced draw of Count instances from Start.
struct Batch {
  int64_t Start = 0, Count = 0;
  gpu::Scissor Scissor;
  uint64_t Image = 0;     // texture of the images drawn, 0 for none
  uint64_t ClipMask = 0;  // texture of the clip mask read in clip modes 1 and 2, 0 for none
  // The effect whose program draws the batch, null for the standard program. Owned by the
  // scene that was built, which outlives the renderer's use of the batches.
  const scene::Effect* Effect = nullptr;
  int64_t Backdrop = 0;  // 1-based index into Builder::Backdrops to compute first, 0 for none
  bool Hole = false;     // erase the target by the coverage
  bool Opaque = false;   // opaque cores covering the scissor: blending may be skipped
  gpu::Class Class = ClassGeneral;
  bool Continuous = false;  // some instance has continuous corners
};

// The constants of one backdrop pass (downsampling or one blur axis).
struct Pass {
  std::array<int32_t, 2> Origin{}, Limit{}, Shift{}, Dir{};
  int32_t Down = 0, Radius = 0;
  float Sigma = 0;
  uint32_t pad = 0;
};
static_assert(sizeof(Pass) == 48);
static_assert(offsetof(Pass, Down) == 32 && offsetof(Pass, Sigma) == 40);

}  // namespace kivo::gpu
