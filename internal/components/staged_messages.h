// The queue of messages waiting behind a running reply, shown as a stack of slim cards tucked
// under the top of the composer's input panel. Each card can send its message at once
// (steering: the running reply stops first), be deleted, be taken back into the field or be
// moved to the front.
#pragma once

#include <memory>
#include <string>

#include "internal/components/composer.h"
#include "internal/domain/attachment.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"
#include "kivo/ui/svg.h"

namespace murlo::components {

// Builds the stack of props.Staged; nothing when it is empty.
void stagedMessages(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ComposerProps& props);
// A 24 by 24 icon button of a card; the caller adds its tooltip and action.
kivo::ui::Element stagedAction(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                               const std::shared_ptr<const kivo::ui::SVG>& icon, const std::string& label);
// A 28 by 28 thumbnail of a staged image.
void stagedThumbnail(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const domain::Attachment& image);

// A one-line preview of a staged text: white space runs as one space, none at the ends, and
// "Image message" when nothing remains.
std::string stagedPreview(const std::string& text);

}  // namespace murlo::components
