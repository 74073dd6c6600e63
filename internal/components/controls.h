// Small controls that several product views share: the dropdown with its menu panel, the
// on/off switch, the fading one-line title, the activity spinner, the sidebar's navigation
// row, the small icon button and the gliding wheel scroll of the chat views. Each builds
// under the current parent and returns its outermost element; user actions reach the caller
// only through the bound value or the callbacks the caller attaches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kivo/ui/api.h"
#include "kivo/ui/scroll.h"
#include "kivo/ui/style/theme.h"
#include "kivo/ui/svg.h"

namespace murlo::components {

// One choice of a dropdown: the value stored when it is chosen and the text shown.
struct dropdownOption {
  std::string Value;
  std::string Label;
};

// Styles e as a floating menu panel and returns it.
kivo::ui::Element menuSurface(kivo::ui::Element e);

// A select bound to *value showing the label of the current option ("Choose a model" when
// none matches) and opening a panel with one row per option; returns the trigger.
kivo::ui::Element dropdown(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, std::string* value,
                           const std::vector<dropdownOption>& options);
// A dropdown of compute back ends: the stored value is the back end's own name ("vulkan"),
// the shown text its display name ("Vulkan"), as everywhere else the back end is written.
kivo::ui::Element backendSelect(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, std::string* value,
                                const std::vector<std::string>& backends);
// A dropdown whose options show their own values.
kivo::ui::Element selectControl(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, std::string* value,
                                const std::vector<std::string>& options);

// An on/off switch bound to *value whose knob glides between its ends; the caller labels it
// and attaches OnChange.
kivo::ui::Element searchSwitch(const kivo::ui::Context& ctx, bool* value);

// A growing one-line title that fades into `fade` at its right edge when it is cut off.
kivo::ui::Element FadingTitle(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& title,
                              kivo::ui::Color fade);

// A 16 by 16 turning arc with the progress-bar role; it repaints while it is drawn.
kivo::ui::Element activitySpinner(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme);
// The spinner of a chat whose reply is being generated.
kivo::ui::Element chatActivity(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& title);

// A sidebar row under the identity key; the caller adds its icon and text and OnClick.
kivo::ui::Element navigationRow(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& key,
                                const std::string& label, bool active, bool disabled);
// SurfaceHover for an active, hovered or keyboard-focused row, else Surface.
kivo::ui::Color navigationBackground(const kivo::ui::Theme& theme, const kivo::ui::Element& e, bool active);
// Exposes a row the user picks one of (a chat, a page) as a list item that can be chosen and
// says whether it is the chosen one; unlike a button, it keeps its own buttons in the
// accessibility tree. `status`, when given, is its description: what a mark beside its name
// shows. Returns the element.
kivo::ui::Element choosableItem(kivo::ui::Element e, bool selected, const std::string& status = "");

// A 24 by 24 button showing the icon at 16 by 16, named and tipped with label.
kivo::ui::Element iconAction(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                             const std::shared_ptr<const kivo::ui::SVG>& svg, const std::string& label, bool disabled);

// Makes the scroll container glide on the mouse wheel, with state or, when it is null, a
// state kept on the element.
void smoothChatScroll(const kivo::ui::Context& ctx, const kivo::ui::Element& e, kivo::ui::ScrollState* state);

// Secondary text at the given size, in the theme's muted colour.
kivo::ui::Element muted(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& text, float size);

// The background of the model pages' panels.
inline const kivo::ui::Color kPanelBackground = kivo::ui::Hex("#202020");

}  // namespace murlo::components
