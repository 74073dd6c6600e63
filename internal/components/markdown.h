// Model-written text (a reply's body, a thinking stretch, the text before a tool call) drawn
// by the framework's Markdown view with the product's typography and colours, and with a
// gentle reveal while the text still streams.
#pragma once

#include <string_view>

#include "kivo/ui/api.h"
#include "kivo/ui/markdown/view.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

// Kept on the view's root element: the options handed to the Markdown view every frame, and
// the window theme their Markdown theme was built from.
struct markdownState {
  kivo::markdown::Options options;
  kivo::ui::Theme theme;
};

// The Markdown theme of the product for a window theme: only the fields the product sets;
// the Markdown view fills the rest from its defaults.
kivo::markdown::Theme markdownTheme(const kivo::ui::Theme& theme);

// Builds the view of text into the current parent; streaming treats text as still arriving.
// Returns the labelled root column.
kivo::ui::Element markdownView(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, std::string_view text,
                               bool streaming);
// markdownView of finished text.
kivo::ui::Element Markdown(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, std::string_view text);

}  // namespace murlo::components
