// The effect pass: effect ops run their effect's CPU pixel program over their rounded box,
// and effects that read what lies below them get a backdrop, a downsampled and blurred float
// copy of the frame as drawn up to the op.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kivo/internal/raster/image.h"
#include "kivo/internal/raster/team.h"
#include "kivo/internal/scene/effect.h"

namespace kivo::raster {

// Turns a rectangle of the frame into the float texels of a BackdropImage: one averaged texel
// per Down x Down block, then a separable Gaussian, every pass rounded to multiples of 1/255.
// Its storage only grows, so reading a backdrop no larger than one seen before allocates
// nothing.
class backdrop {
 public:
  // Fills img from the frame for the plan.
  void read(const Image& dst, const scene::Backdrop& plan);

  scene::BackdropImage img;

  // The passes, visible for tests.
  void average(const Image& dst, int64_t row);
  void blur(float* out, const float* src, int64_t step, int64_t stride, int64_t count, int64_t line) const;

 private:
  void run(int64_t pass, int64_t count, int64_t cost);
  void line(int64_t member, int64_t i);

  std::vector<float> tmp;
  std::vector<float> weights;
  team lines;
  bool bound = false;
  const Image* dst = nullptr;
  int64_t pass = 0;
};

// The CPU programs of the effects a drawer has met, one per effect, made on first need and
// kept for the drawer's life. The entry holds the effect itself so that its identity cannot be
// taken over by another effect while the program lives.
class effectPrograms {
 public:
  // The program of e, or null when e is missing or has no CPU program.
  scene::EffectPixels* pixels(const std::shared_ptr<const scene::Effect>& e);

 private:
  struct entry {
    std::shared_ptr<const scene::Effect> effect;
    std::unique_ptr<scene::EffectPixels> program;
  };
  std::vector<entry> fx;
};

}  // namespace kivo::raster
