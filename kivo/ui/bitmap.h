// Bitmaps: raster images for image elements, with half-size levels built on first need so
// that a shrunk image is drawn from the level that leaves 1 to 2 source pixels per device
// pixel.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "kivo/internal/scene/scene.h"

namespace kivo::ui {

// What an image element shows: a Bitmap or an SVG.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual std::pair<float, float> imageSize() const = 0;
};

// How an image fills its box; values above FitNone behave as FitNone.
enum Fit : uint8_t {
  FitContain = 0,
  FitCover = 1,
  FitFill = 2,
  FitScaleDown = 3,
  FitNone = 4,
};

class Bitmap : public ImageSource {
 public:
  std::pair<int, int> Size() const { return {w, h}; }
  std::pair<float, float> imageSize() const override { return {static_cast<float>(w), static_cast<float>(h)}; }
  // Replaces the pixels with a picture of the same or another size; the levels go stale and
  // are rebuilt in place when next drawn.
  void Update(scene::Picture p);
  // Nearest-neighbour sampling when the bitmap is not shrunk.
  void Pixelated(bool on) { pixelated = on; }

  // The level to draw when one device pixel covers f source pixels.
  std::shared_ptr<scene::Image> smaller(float f);

  std::shared_ptr<scene::Image> img;
  int w = 0, h = 0;
  std::vector<std::shared_ptr<scene::Image>> levels;
  int fresh = 0;
  bool pixelated = false;
};

std::shared_ptr<Bitmap> NewBitmap(scene::Picture p);

// A new image of half the size (rounded up, at least 1 x 1) and the 2 x 2 box filter.
std::shared_ptr<scene::Image> halve(const scene::Image& src);
void halveInto(scene::Image& dst, const scene::Image& src);

struct fitted {
  float x = 0, y = 0, w = 0, h = 0;   // the drawn part of the box
  float u = 0, v = 0, uw = 0, vh = 0;  // its source as fractions of the image
};
fitted fitIn(uint8_t fit, float x, float y, float w, float h, float iw, float ih);

}  // namespace kivo::ui
