/*
 * Turns a saved width into a usable one, testing 0 before the clamp, which would make it 200.
 */
#include "internal/components/sidebar_width.h"

#include <algorithm>
#include <cmath>

namespace murlo::components {

float ClampSidebarWidth(float width) {
  if (width == 0 || std::isnan(width)) return 248;
  return std::clamp(width, 200.0f, 400.0f);
}

}  // namespace murlo::components
