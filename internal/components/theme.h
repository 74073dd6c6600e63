// The product's one dark look: the theme every component receives, the series colours shared
// by the memory and benchmark charts, and the window frame that applies the theme and paints
// the window surface.
#pragma once

#include <array>
#include <functional>

#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

// A new theme record on every call: callers own it and may change it freely.
kivo::ui::Theme Theme();

// Series colours of the memory, placement and benchmark charts, in order.
extern const std::array<kivo::ui::Color, 4> chartPalette;
// The part of a memory estimate or bar beyond the budget, and the over-budget text.
extern const kivo::ui::Color overBudgetColor;
// The budget marker line of memory bars and its legend swatch.
extern const kivo::ui::Color budgetMarkerColor;
// Text that reports a failure (a download or a test that broke off); the theme's Danger is
// white, so a failure would read as one more grey note.
extern const kivo::ui::Color failureColor;

// The outermost element of the window: makes theme the pass's theme and builds children in a
// column that fills the window in the Surface colour. A transparent window gets a transparent
// root and, unless maximized, rounded corners that show the desktop.
kivo::ui::Element WindowFrame(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, bool transparent,
                              bool maximized, const std::function<void()>& children);

}  // namespace murlo::components
