// A row of square image thumbnails: the images attached to the draft (with remove buttons)
// and those of a user message. Each picture is decoded and scaled once and kept with its
// thumbnail while it stays on screen.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/attachment.h"
#include "kivo/ui/api.h"
#include "kivo/ui/bitmap.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

// Builds the strip under the current parent; without onRemove the thumbnails sit at the end
// of the row and have no remove buttons.
void ImageStrip(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                const std::vector<domain::Attachment>& images,
                const std::function<void(const std::string&)>& onRemove, float size);

// The thumbnail picture of an attachment, or none when its bytes do not decode.
std::shared_ptr<kivo::ui::Bitmap> thumbnailBitmap(const domain::Attachment& image);

}  // namespace murlo::components
