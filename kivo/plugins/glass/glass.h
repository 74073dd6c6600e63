// Backdrop effects of the framework: a progressive blur (the backdrop blurred by a strength
// that may vary along a line, drawn as a stack of blur levels whose blurs double) and a glass
// pane (the blurred backdrop bent near the pane's rim as by a refracting bevel, re-toned,
// tinted and lit along the rim). Each effect carries its GPU programs and a CPU program with
// the same arithmetic, so that both renderers draw the same picture.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kivo/internal/scene/effect.h"
#include "kivo/internal/scene/scene.h"
#include "kivo/ui/box.h"
#include "kivo/ui/material.h"
#include "kivo/ui/paint.h"

namespace kivo::glass {

using scene::Rect;
using scene::Vec2;

// The two effects, made once for the life of the process.
const std::shared_ptr<const scene::Effect>& glassEffect();
const std::shared_ptr<const scene::Effect>& blurEffect();

// A material that blurs what lies beneath an element's background by Radius logical pixels,
// uniformly, inside the element's rounded box.
class Blur : public ui::Material {
 public:
  explicit Blur(float radius = 0) : Radius(radius) {}
  void PaintMaterial(ui::Painter& p, ui::Rect rect, ui::Radii radii) override;

  float Radius = 0;
};

// Records a blur of what lies beneath the rounded rectangle (layout units) into the painter's
// scene. With a mask, the blur's strength follows the mask's alpha along its line (from the
// From alpha to the To alpha); without one it is the same everywhere. Nothing for an empty
// rectangle or a blur not above 0 (NaN included); a blur wider than the frame's larger side
// (an infinite one included) is one that wide.
void paintBlur(ui::Painter& p, const ui::LinearGradient* mask, float x, float y, float w, float h, float blur,
               const ui::Radii& radii);

// ---- The arithmetic of the blur stack ----

// One level of a blur stack: its own blur (a standard deviation in device pixels) and the
// band of wanted blur it serves; lo -1 and hi 0 mark a uniform level.
struct blurLevel {
  float blur = 0, lo = 0, hi = 0;
  bool operator==(const blurLevel&) const = default;
};

// The levels that take a backdrop from wanted blur a to wanted blur b (a <= b), smallest
// first: each level applied over the ones below it adds up (variances add) to its hi. NaN
// counts as no blur, an infinite blur as the largest float.
std::vector<blurLevel> blurLevels(float a, float b);

// The mask's line across the rectangle: its start and end point.
std::pair<Vec2, Vec2> maskLine(const Rect& r, const ui::LinearGradient& mask);

// The part of the rectangle where the wanted blur (e at the line's start, f at its end)
// exceeds lo, snapped outward to whole pixels; nothing when empty.
std::optional<Rect> blurWanted(const Rect& r, float e, float f, float lo, std::pair<Vec2, Vec2> line);

// Computes the levels of a blur of the rectangle (device pixels) and calls emit once per
// level with the level's rectangle and its effect entry. crop lets levels shrink to where
// they have an effect (only for a box without rounded corners).
void blurOps(bool crop, const ui::LinearGradient* mask, const std::function<void(const Rect&, const scene::EffectOp&)>& emit,
             const Rect& r, float blur);

// The backdrop's premultiplied R, G, B, A at a point of the op's space, bilinear and clamped
// to the edge texels, like BackdropImage::Sample with alpha.
std::array<float, 4> sampleRGBA(const scene::BackdropImage& b, float x, float y);

// ---- CPU programs ----

// One blur level: the backdrop weighted by how much of this level the wanted blur asks for
// at each point, optionally re-toned.
class blurPixels : public scene::EffectPixels {
 public:
  void Begin(const scene::EffectOp& op, const Rect& rect, const scene::Radii& radii) override;
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override;
  void Row(int64_t x0, int64_t y, int64_t n, const scene::BackdropImage* b, std::array<float, 4>* out) const override;
  float Reach() const override { return 0; }  // a level samples the backdrop at the point itself
  // The share 0..1 of this level at (x, y).
  float weight(float x, float y) const;

 private:
  std::array<float, 4> line{}, band{}, tone{}, color{};
};

// The glass parameters of one op.
struct material {
  float blur = 0, bezel = 0, refraction = 0, low = 0, high = 0, curve = 0, saturation = 0;
  std::array<float, 4> tint{}, wideTint{};
  float rim = 0, rimWidth = 0, light = 0;
};

// The fraction of the refraction by which glass bends what lies t pixels inside its edge.
float lens(float t, float bezel);
// The smoothed outward direction of the rounded rectangle's nearest edge at p.
Vec2 normal(Vec2 p, const Rect& r, const scene::Radii& radii);

// The glass pane.
class pixels : public scene::EffectPixels {
 public:
  void Begin(const scene::EffectOp& op, const Rect& rect, const scene::Radii& radii) override;
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override;
  // The re-toned colour: luminance through the tone curve into low..high, chroma scaled.
  std::array<float, 3> tone(std::array<float, 3> c) const;

  const material& params() const { return m; }

 private:
  material m;
  Rect rect;
  scene::Radii radii{};
  float lx = 0, ly = 0;
  std::array<float, 1025> toneTable{};
  bool toneLinear = true;
};

}  // namespace kivo::glass
