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
// nothing. A read with the plan of the last one works only what changed: a texel row whose
// block rows hold the pixels of a block row of the last read (in place, or where the frame's
// pixels moved from) takes that row's texels, which the passes would make again bit for bit.
class backdrop {
 public:
  // Fills img from the frame for the plan, keeping a copy of the frame's pixels it read.
  // moved: how far down the frame's pixels moved since the last read, where they moved.
  void read(const Image& dst, const scene::Backdrop& plan, int64_t moved = 0);
  // Whether img is what read would make now: the same plan over the same pixels.
  bool current(const Image& dst, const scene::Backdrop& plan) const;
  // Whether the last read was of this plan: its copy of the frame's pixels covers the area
  // the plan reads.
  bool holds(const scene::Backdrop& plan) const;
  // Writes into dst, over `to` (cut to the last read's area), the frame's pixels that read
  // kept, as they lie now that the frame's pixels inside `moved` moved down by dy (those
  // outside it stayed). Appends to rest what it cannot bring back: pixels inside `moved` that
  // came from outside it or from outside the read's area.
  void restore(Image& dst, IRect to, const IRect& moved, int64_t dy, std::vector<IRect>& rest) const;

  scene::BackdropImage img;
  uint64_t reads = 0;             // reads so far
  std::vector<uint64_t> changed;  // per texel row of img: the read that last changed it

 private:
  void run(int64_t pass, int64_t count, int64_t cost);
  void line(int64_t member, int64_t i);
  void average(const Image& dst, int64_t row, float* out);
  // Blurs a line of count texels, step floats apart; lines lie stride apart.
  void blur(float* out, const float* src, int64_t step, int64_t stride, int64_t count, int64_t line) const;
  // Blurs row r of the across texels down the columns into img.
  void blurDown(int64_t r);
  // Whether texel row r's block rows now hold what texel row o's held at the last read.
  bool sameRows(int64_t r, int64_t o) const;

  std::vector<float> averaged, across;  // the passes' texels of this read
  std::vector<float> was, wasAcross;    // the last read's blurred and across texels
  std::vector<float> weights;
  std::vector<uint8_t> source, wasSource;  // the frame's pixels under the plan's area, now and last read
  std::vector<int64_t> origin;  // per texel row: the last read's row whose across texels it repeats, or -1
  std::vector<int64_t> blurFrom;  // per texel row: the last read's row whose blurred texels it repeats, or -1
  std::vector<int64_t> work;      // the rows the first passes work
  std::vector<int64_t> columns;  // the rows the pass down the columns works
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
  // Starts an op: the colours kept so far stay when nothing they depend on changed. With a
  // backdrop, whose rows may have changed since the last start, only the rows of colours
  // that reach a changed texel row are dropped.
  void start(scene::EffectPixels* program, const scene::EffectOp& eo, const scene::Rect& rect,
             const scene::Radii& radii, const backdrop* bd);
  void Begin(const scene::EffectOp&, const scene::Rect&, const scene::Radii&) override {}
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override;
  void Row(int64_t x0, int64_t y, int64_t n, const scene::BackdropImage* b, std::array<float, 4>* out) const override;
  // The bytes (stored order, alpha 255) that the kept colours of row y from x0 to x0 + n - 1
  // write where they cover their pixels fully, or null when a colour of the row is missing or
  // not opaque. The pane's inside is then a copy of these bytes instead of a copy of the
  // colours and a conversion per pixel, frame after frame.
  const uint8_t* Opaque(int64_t x0, int64_t y, int64_t n) const;

 private:
  scene::EffectPixels* inner = nullptr;
  std::shared_ptr<const scene::Effect> effect;
  float blur = 0;
  std::array<float, 20> params{};
  scene::Rect rect;
  scene::Radii radii{};
  uint64_t version = 0;
  IRect box;
  // Colours and bytes are read only where known and rows say they were written: they are
  // left uninitialised, so that the band workers fault in their pages as they fill them
  // instead of one thread clearing them all first.
  mutable std::unique_ptr<std::array<float, 4>[]> colors;
  mutable std::vector<uint8_t> known;
  // Per row of the box: whether bytes hold the row (rowBytes), its colours are all known but
  // some is not opaque (rowMixed), or neither is known yet. Band workers touch distinct rows.
  enum : uint8_t { rowUnknown, rowBytes, rowMixed };
  mutable std::vector<uint8_t> rows;
  mutable std::unique_ptr<uint8_t[]> bytes;
  size_t room = 0;  // pixels colors and bytes hold

  // Drops the rows whose colours reach a texel row bd changed since version; false when the
  // program cannot tell how far its colours reach.
  bool keepRows(const backdrop& bd) const;
};

// The backdrops and kept colours of the backdrop effects of recent frames, a few at a time,
// matched by effect and backdrop area.
class effectCache {
 public:
  struct entry {
    std::shared_ptr<const scene::Effect> effect;
    IRect area;
    backdrop bd;
    keptColors colors;
    uint64_t used = 0;
  };
  // The entry for an op's backdrop, its backdrop brought up to date from the frame, whose
  // pixels moved down by `moved` since the last frame where they moved.
  entry& backdropFor(const Image& dst, const std::shared_ptr<const scene::Effect>& e, const scene::Backdrop& plan,
                     int64_t moved = 0);
  // The entry for an effect and backdrop area, as it stands, or null.
  entry* find(const std::shared_ptr<const scene::Effect>& e, const IRect& area);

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
