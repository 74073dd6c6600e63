// Effects and backdrops. An effect is a named pixel program run over a rounded rectangle of
// the frame, optionally reading a blurred copy of what lies below (its backdrop). Each effect
// is defined once with its GPU sources and a constructor of the equivalent CPU program; both
// renderers plan and read backdrops with the shared arithmetic here so that they match.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivo/internal/scene/affine.h"
#include "kivo/internal/scene/geom.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::scene {

struct BackdropImage;

struct EffectCode {
  std::string Source;
  std::vector<uint8_t> Compiled;  // may be empty
  std::string Sum;                // hex SHA-256 of the back end's full shader text for Source
};

// The CPU program of an effect. Begin runs alone before the band workers start on an op;
// Color then runs concurrently and must only read what Begin stored.
class EffectPixels {
 public:
  virtual ~EffectPixels() = default;
  virtual void Begin(const EffectOp& op, const Rect& rect, const Radii& radii) = 0;
  // Premultiplied, sRGB-encoded R, G, B, A at (x, y) of the op's space. backdrop is null when
  // the effect reads none.
  virtual std::array<float, 4> Color(float x, float y, const BackdropImage* backdrop) const = 0;
  // What Color gives at the pixel centres (x + 0.5, y + 0.5) for x from x0 to x0 + n - 1,
  // into out[0..n). A program overrides it to share the work of one row between its pixels;
  // the colours must stay exactly Color's.
  virtual void Row(int64_t x0, int64_t y, int64_t n, const BackdropImage* backdrop, std::array<float, 4>* out) const;
  // How far from the point it is asked for (op-space pixels) the backdrop samples behind a
  // colour of Color may lie, for an op without a transform; infinite when the program cannot
  // tell. A frame that changes some of the backdrop's rows keeps the colours that reach none.
  virtual float Reach() const;
};

struct Effect {
  std::string Name;
  bool Backdrop = false;
  EffectCode Metal;
  EffectCode HLSL;
  std::string GLSL;
  std::function<std::unique_ptr<EffectPixels>()> Pixels;  // empty: not drawn on the CPU
};

// The plan of one effect op's backdrop.
struct Backdrop {
  IRect Area;        // frame pixels covered
  int64_t Down = 1;  // side of the squares averaged into one texel: 1, 2, 4 or 8
  float Sigma = 0;   // blur still to apply, in texels
  int64_t Radius = 0;
  // Texels across and down: ceil(width / Down) by ceil(height / Down).
  IPoint Size() const;
};

struct BackdropImage : Backdrop {
  Affine Transform;  // the effect op's transform
  int64_t W = 0, H = 0;
  std::vector<float> Pix;  // R, G, B, A per texel, premultiplied, 0..1, rows top first
  // Names what Pix holds: a backdrop given a new number whenever its texels may have changed
  // lets a program keep what it worked out from them; 0 names nothing (kept by no one).
  uint64_t Generation = 0;

  // Bilinear R, G, B at a point of the op's space, clamped to the edge texels.
  std::array<float, 3> Sample(float x, float y) const;
};

// The backdrop plan for an effect whose bounds in frame pixels are `area`, blurred by the
// standard deviation sigma (frame pixels), in a frame of width x height.
Backdrop BackdropOf(int64_t width, int64_t height, const Rect& area, float sigma);
// The unnormalised Gaussian weight of an integer offset.
float BlurWeight(int64_t offset, float sigma);
// Signed distance from (x, y) to the rounded rectangle's edge (negative inside); the radii
// are used as given.
float SDRoundRect(const Rect& r, float x, float y, const Radii& radii);

}  // namespace kivo::scene
