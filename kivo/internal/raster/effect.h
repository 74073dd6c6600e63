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
  // Fills img from the frame for the plan, keeping a copy of the frame's pixels it read.
  void read(const Image& dst, const scene::Backdrop& plan);
  // Whether img is what read would make now: the same plan over the same pixels.
  bool current(const Image& dst, const scene::Backdrop& plan) const;

  scene::BackdropImage img;

  // The passes, visible for tests.
  void average(const Image& dst, int64_t row);
  void blur(float* out, const float* src, int64_t step, int64_t stride, int64_t count, int64_t line) const;

 private:
  void run(int64_t pass, int64_t count, int64_t cost);
  void line(int64_t member, int64_t i);

  std::vector<float> tmp;
  std::vector<float> weights;
  std::vector<uint8_t> source;  // the frame's pixels under the plan's area at the last read
  bool read_ = false;
  team lines;
  bool bound = false;
  const Image* dst = nullptr;
  int64_t pass = 0;
};

// An effect program whose colours are kept per pixel of the op's box while the op, its
// program's settings and its backdrop stay the same: a frame that redraws a glass pane with
// nothing changed beneath it (the caret blinking in it, a letter typed) runs no program. For
// ops without a transform, whose program is asked at pixel centres; band workers fill
// distinct rows, so the cells they write never meet.
class keptColors : public scene::EffectPixels {
 public:
  // Starts an op: the colours kept so far stay when nothing they depend on changed.
  void start(scene::EffectPixels* program, const scene::EffectOp& eo, const scene::Rect& rect,
             const scene::Radii& radii, uint64_t backdropVersion);
  void Begin(const scene::EffectOp&, const scene::Rect&, const scene::Radii&) override {}
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override;
  void Row(int64_t x0, int64_t y, int64_t n, const scene::BackdropImage* b, std::array<float, 4>* out) const override;

 private:
  scene::EffectPixels* inner = nullptr;
  std::shared_ptr<const scene::Effect> effect;
  float blur = 0;
  std::array<float, 20> params{};
  scene::Rect rect;
  scene::Radii radii{};
  uint64_t version = 0;
  IRect box;
  mutable std::vector<std::array<float, 4>> colors;
  mutable std::vector<uint8_t> known;
};

// The backdrops and kept colours of the backdrop effects of recent frames, a few at a time,
// matched by effect and backdrop area.
class effectCache {
 public:
  struct entry {
    std::shared_ptr<const scene::Effect> effect;
    IRect area;
    backdrop bd;
    uint64_t version = 0;  // counts the reads of bd
    keptColors colors;
    uint64_t used = 0;
  };
  // The entry for an op's backdrop, its backdrop brought up to date from the frame.
  entry& backdropFor(const Image& dst, const std::shared_ptr<const scene::Effect>& e, const scene::Backdrop& plan);

 private:
  std::vector<std::unique_ptr<entry>> entries;
  uint64_t clock = 0;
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
