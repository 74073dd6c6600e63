// SVG documents for the painter's icons and pictures: Parse turns the bytes of a document
// into an immutable Doc; Draw and DrawRotated draw it into premultiplied RGBA pixels. A Doc
// may be drawn from several tasks at once; each drawing takes its scratch state from a
// process-wide pool. Unsupported content is skipped, never reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "kivo/internal/scene/geom.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::svg {

struct compiled;

// A view of premultiplied 8-bit RGBA pixels: Pix points at the pixel of Rect.Min, rows are
// Stride bytes apart, and the image is Rect.Dx() by Rect.Dy() pixels.
struct RGBA {
  uint8_t* Pix = nullptr;
  int64_t Stride = 0;
  scene::IRect Rect;

  // A tightly packed w by h image.
  static RGBA Of(uint8_t* pix, int64_t w, int64_t h) { return RGBA{pix, 4 * w, scene::IRect::Of(0, 0, w, h)}; }
};

class Doc {
 public:
  Doc() = default;

  // The intrinsic size in pixels, never negative.
  std::pair<double, double> Size() const;
  // Whether a fill, stroke or gradient stop takes the colour passed to Draw.
  bool UsesCurrentColor() const;
  // Maps the view box onto the whole target and composites the drawing over it. With
  // stretch the view box fills the target on both axes whatever its preserveAspectRatio.
  void Draw(const RGBA& target, scene::Color current, bool stretch) const;
  // Lays the document out in a w by h box, centres the box on the target and turns it by
  // angle degrees (clockwise on screen) about the target's centre.
  void DrawRotated(const RGBA& target, scene::Color current, double w, double h, double angle) const;

 private:
  friend base::Result<Doc> Parse(std::string_view data);
  std::shared_ptr<const compiled> c_;
};

// Reads and compiles a document. Errors: "svg: too many elements", "svg: no svg element",
// "svg: style sheets too complex", "svg: too much geometry", "svg: too many nested layers",
// and "svg: " followed by the XML reader's message. The limits bound the time and memory a
// hostile document (an image in a reply) can take to read and to draw.
base::Result<Doc> Parse(std::string_view data);

}  // namespace kivo::svg
