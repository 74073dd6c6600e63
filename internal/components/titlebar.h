// The product's own title bar (the window is frameless): a strip that moves the window when
// dragged, with the sidebar toggle at the left, the product name centred and the minimize,
// maximize or restore, and close controls at the right. What the buttons do is the caller's.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"
#include "kivo/ui/svg.h"

namespace murlo::components {

// Builds the title bar. Without onToggleSidebar no toggle is built; the title stays centred
// either way. The maximize control reads "Restore" while maximized is true. While the
// sidebar is collapsed, onNewChat (when set) gets a button beside the toggle, so that a new
// chat stays one click away with the sidebar out of sight.
kivo::ui::Element TitleBar(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, bool collapsed,
                           const std::function<void()>& onToggleSidebar, bool maximized,
                           const std::function<void()>& onMinimize, const std::function<void()>& onMaximize,
                           const std::function<void()>& onClose, const std::function<void()>& onNewChat = nullptr);

// One 40 by 36 window control showing svg at 16 by 16, named and tipped with label.
kivo::ui::Element windowControl(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                                const std::shared_ptr<const kivo::ui::SVG>& svg, const std::string& label,
                                const std::function<void()>& onClick);

}  // namespace murlo::components
