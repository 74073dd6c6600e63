#include "kivo/ui/editor/color.h"

namespace kivo::editor {

Color Color::Alpha(double f) const {
  double x = A / 255.0 * f;
  Color c = *this;
  if (!(x > 0)) {  // also catches NaN, which must never reach the integer conversion
    c.A = 0;
  } else if (x >= 1) {
    c.A = 255;
  } else {
    c.A = static_cast<uint8_t>(x * 255 + 0.5);
  }
  return c;
}

}  // namespace kivo::editor
