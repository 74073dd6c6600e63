// Atlas: one pixel buffer into which many small images (glyphs, joined runs, path and icon
// masks) are packed on shelves: horizontal bands of fixed height filled left to right.
// Persistent shelves grow from the top edge down; per-frame (transient) shelves grow from the
// bottom edge up and are dropped by the owner at each frame start, so one-frame images never
// fragment the persistent area. Every entry keeps one empty pixel to its right and below it
// so that bilinear sampling at an entry's edge never picks up a neighbour.
//
// The owner (the text system) writes between frames; renderers only read, and learn what
// changed from the generation (pixels moved or wiped), the version (any change) and a bounded
// log of written rectangles.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo/internal/scene/geom.h"

namespace kivo::scene {

struct atlasChange {
  uint64_t version;  // the atlas version right after the write
  IRect r;           // gutter included, clamped to the atlas
};

struct shelf {
  int64_t y = 0;  // first row
  int64_t h = 0;  // height in rows, gutter included
  int64_t x = 0;  // first free column
};

struct AtlasPlace {
  int64_t X = 0, Y = 0;
  bool OK = false;
};

class Atlas {
 public:
  static constexpr int64_t kMaxSide = 4096;
  static constexpr size_t kLogLimit = 512;  // trimmed to the newest kLogKeep past this
  static constexpr size_t kLogKeep = 256;
  static constexpr size_t kMaxRects = 32;  // more changed rectangles come back as one union

  // A zero-filled size x size atlas of bpp bytes per pixel, generation 1, version 0.
  Atlas(int64_t size, int64_t bpp);

  int64_t BPP, W, H;
  std::vector<uint8_t> Pix;  // W*H*BPP bytes, rows of W*BPP bytes, top row first

  uint64_t Generation() const { return gen_; }
  uint64_t Version() const { return version_; }

  // Room for a w x h entry (plus gutter) on the persistent or the per-frame shelves. On
  // failure nothing changes.
  AtlasPlace Alloc(int64_t w, int64_t h) { return alloc(shelves_, false, w, h); }
  AtlasPlace AllocTransient(int64_t w, int64_t h) { return alloc(transient_, true, w, h); }
  // Drops the per-frame shelves; their pixels stay until overwritten. Changes neither the
  // generation nor the version.
  void DropTransient();
  // Copies w x h pixels from pix (rows `stride` bytes apart) to (x, y), clears the gutter
  // and logs the change. A rectangle outside the atlas is ignored.
  void Put(int64_t x, int64_t y, int64_t w, int64_t h, const uint8_t* pix, int64_t stride);
  // Doubles each side (at most 4096) keeping the persistent rows; false at the limit.
  bool Grow();
  // Re-places the entries (gutter excluded), tallest first, on fresh persistent shelves and
  // moves their pixels; returns their new corners in the given order, or false with the
  // atlas untouched when they do not fit (or one lies outside the atlas).
  bool Repack(const std::vector<IRect>& rects, std::vector<IPoint>* corners);
  // All pixels zero, no shelves.
  void Reset();
  // What changed since a reader saw (gen, version): fills `out` (cleared first) with the
  // changed rectangles and returns false, or returns true when the reader must re-read
  // everything.
  bool Changes(uint64_t gen, uint64_t version, std::vector<IRect>* out) const;

  // Layout, for tests and for the owner's bookkeeping.
  const std::vector<shelf>& Shelves() const { return shelves_; }
  const std::vector<shelf>& TransientShelves() const { return transient_; }
  int64_t Bottom() const { return bottom_; }
  int64_t Top() const { return top_; }
  size_t LogSize() const { return log_.size(); }

 private:
  AtlasPlace alloc(std::vector<shelf>& list, bool transient, int64_t w, int64_t h);
  void wiped();

  uint64_t gen_ = 1;
  uint64_t version_ = 0;
  std::vector<atlasChange> log_;
  std::vector<shelf> shelves_;
  std::vector<shelf> transient_;
  int64_t bottom_ = 0;
  int64_t top_;
};

}  // namespace kivo::scene
