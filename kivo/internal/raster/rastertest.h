// Small builders shared by the rasteriser's tests.
#pragma once

#include <atomic>

#include <array>
#include <cstdint>
#include <memory>

#include "kivo/internal/raster/raster.h"

namespace kivo::raster::testing {

using Px = std::array<uint8_t, 4>;  // B, G, R, A as stored

inline const scene::Color kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

inline Px pixel(const Image& img, int64_t x, int64_t y) {
  const uint8_t* p = img.Row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

inline scene::Op fillOp(scene::Rect r, scene::Color c, scene::Radii radii = {}) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = r;
  op.Color = c;
  op.Radii = radii;
  return op;
}

// The shadow of a card at `cast` with `radii`, dropped by `drop` pixels and blurred by `blur`.
inline scene::Op shadowOp(scene::Rect cast, scene::Radii radii, float drop, float blur, scene::Color c) {
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Rect = cast;
  op.Rect.Y += drop;
  op.Radii = radii;
  op.Blur = blur;
  op.Color = c;
  op.Cast = cast;
  op.CastRadii = radii;
  return op;
}

inline scene::Op clipOp(scene::Rect r, scene::Radii radii = {}) {
  scene::Op op;
  op.Kind = scene::Kind::PushClip;
  op.Rect = r;
  op.Radii = radii;
  return op;
}

inline scene::Op popOp() {
  scene::Op op;
  op.Kind = scene::Kind::PopClip;
  return op;
}

inline scene::Scene sceneOf(int64_t w, int64_t h, std::initializer_list<scene::Op> ops = {}) {
  scene::Scene s;
  s.Width = w;
  s.Height = h;
  s.Scale = 1;
  s.Ops = ops;
  return s;
}

// Renders s once into a fresh image of its size.
inline Image draw(scene::Scene& s) {
  Image img = NewImage(s.Width, s.Height);
  Render(img, s);
  return img;
}

// A CPU effect program for tests. With a backdrop it shows the backdrop's colour, opaque;
// without one it paints a ramp across the op's box (red grows left to right, green top to
// bottom, alpha 0.75), so that the point handed to Color shows in the picture.
class probe : public scene::EffectPixels {
 public:
  void Begin(const scene::EffectOp& op, const scene::Rect& rect, const scene::Radii& radii) override {
    begins++;
    blur = op.Blur;
    r = rect;
    fitted = radii;
  }
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override {
    calls++;
    if (b) {
      const std::array<float, 3> c = b->Sample(x, y);
      return {c[0], c[1], c[2], 1};
    }
    const float u = clamp01((x - r.X) / r.W), v = clamp01((y - r.Y) / r.H);
    return {u * 0.75f, v * 0.75f, 0.25f * 0.75f, 0.75f};
  }

  int begins = 0;
  mutable std::atomic<int64_t> calls{0};  // of Color, from any band
  float blur = 0;
  scene::Rect r;
  scene::Radii fitted{};
};

// An effect whose programs are probes; *made counts the programs made and *last points at
// the newest.
struct probeEffect {
  std::shared_ptr<scene::Effect> effect = std::make_shared<scene::Effect>();
  std::shared_ptr<int> made = std::make_shared<int>(0);
  std::shared_ptr<probe*> last = std::make_shared<probe*>(nullptr);

  explicit probeEffect(bool backdrop) {
    effect->Name = backdrop ? "probe-backdrop" : "probe";
    effect->Backdrop = backdrop;
    effect->Pixels = [made = made, last = last]() -> std::unique_ptr<scene::EffectPixels> {
      (*made)++;
      auto p = std::make_unique<probe>();
      *last = p.get();
      return p;
    };
  }
};

inline scene::Op effectOp(scene::Rect r, int32_t index, scene::Radii radii = {}) {
  scene::Op op;
  op.Kind = scene::Kind::Effect;
  op.Rect = r;
  op.Start = index;
  op.Radii = radii;
  return op;
}

}  // namespace kivo::raster::testing
