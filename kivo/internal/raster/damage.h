// Renderer: the retained CPU renderer of one window. It owns the frame buffer and a private
// copy of the previous frame's display list; each frame it compares the new scene with that
// copy, redraws only the rectangles that changed and returns them, so that the platform can
// present only what changed. The whole frame is redrawn when nothing is remembered, the size,
// clear colour or text contrast and gamma changed, an atlas was replaced or lost its change
// log, or the damage reaches half the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kivo/internal/raster/draw.h"
#include "kivo/internal/raster/image.h"
#include "kivo/internal/scene/atlas.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

// Where an atlas stood when a frame was remembered.
struct atlasMark {
  std::shared_ptr<scene::Atlas> atlas;
  uint64_t gen = 0;
  uint64_t version = 0;

  // Stores a; a missing atlas leaves the two numbers as they were.
  void set(const std::shared_ptr<scene::Atlas>& a);
  // The rectangles changed since the mark into out, and false when the atlas cannot list
  // them (replaced, appeared, disappeared, new generation, or log too short).
  bool changes(const std::shared_ptr<scene::Atlas>& a, std::vector<IRect>& out) const;
};

// Adds r to the damage list: merges it into the first entry within 8 pixels, else appends
// it; more than 8 entries collapse into their union.
void addRect(std::vector<IRect>& list, const IRect& r);
// The integer cover of a float rectangle with one pixel of margin for anti-aliasing.
IRect outset(const scene::Rect& r);

class Renderer {
 public:
  // Draws the frame into Image and returns the damage: only pixels inside the returned
  // rectangles changed. The list is reused by the next call.
  const std::vector<IRect>& Render(Scene& s);
  // Frees the pixel buffer and forgets everything; the next Render redraws all.
  void Release();
  // Appends one integer rectangle per op to out: what the op may touch, cut by its clips.
  std::vector<IRect>& opBounds(const Scene& s, std::vector<IRect>& out);

  raster::Image Image;  // after every Render, the complete current frame

 private:
  friend void Render(raster::Image& dst, Scene& s);

  bool whole(const Scene& s);
  bool diff(const Scene& s);
  bool same(size_t i, const Scene& s, size_t j) const;
  void addBackdrops(const Scene& s);
  void remember(const Scene& s);
  void resize(const Scene& s);

  drawer d;
  bool valid = false;
  int64_t w = 0, h = 0;
  scene::Color clear;
  scene::TextParams text;  // they turn every glyph's coverage into pixels
  std::vector<Op> ops;
  std::vector<scene::Glyph> glyphs;
  std::vector<scene::EffectOp> effects;
  std::vector<IRect> bounds, next;
  std::vector<uint64_t> versions;
  atlasMark mask, color;
  std::vector<IRect> damage;
  std::vector<IRect> clips;
  std::vector<IRect> maskChanges, colorChanges;  // this frame's atlas changes, for same()
};

}  // namespace kivo::raster
