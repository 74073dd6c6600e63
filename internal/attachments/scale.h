// Resampling of decoded pictures, used for previews.
#pragma once

#include "base/image.h"

namespace murlo::attachments {

using base::Image;

// Scales the whole of `src` into a new image of width × height (both at least 1) with the
// Catmull-Rom cubic kernel. When shrinking, the kernel widens with the scale factor so
// that every source pixel contributes. Colours are filtered with premultiplied alpha, so
// the colour of fully transparent pixels never bleeds into the result.
Image ScaleCatmullRom(const Image& src, int width, int height);

}  // namespace murlo::attachments
