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

// Gives a popover the keyboard of a desktop menu. The popup becomes a menu whose items are
// one Tab stop walked by Up, Down, Home and End; the focus moves to its first item that can
// be chosen when it opens (unless told otherwise); a letter or digit moves to the next item
// whose text starts with it; Tab closes it as Escape does, so that the focus goes back to
// where it was when the menu opened. Enter and Space choose, as on any button. Build the
// items with item() inside the popup, then call finish().
class keyboardMenu {
 public:
  keyboardMenu(const kivo::ui::Context& ctx, kivo::ui::Element popup, bool* open, bool focusFirst = true);
  // One item, with the text it shows; the role is a menu item unless it has one already.
  kivo::ui::Element item(kivo::ui::Element row, const std::string& text);
  void finish();

 private:
  kivo::ui::Context ctx_;
  kivo::ui::Element popup_;
  bool* open_ = nullptr;
  bool focusFirst_ = true;
  std::vector<kivo::ui::Handle>* handles_ = nullptr;  // kept on the popup, one per item
  std::vector<std::string> texts_;
  std::vector<bool> disabled_;
};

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

// A 24 by 24 button showing the icon at 16 by 16, named and tipped with label. One that is no
// Tab stop is for the pointer and assistive technology only: the keyboard reaches its action
// from the element that holds it.
kivo::ui::Element iconAction(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                             const std::shared_ptr<const kivo::ui::SVG>& svg, const std::string& label, bool disabled,
                             bool tabStop = true);

// Makes the scroll container glide on the mouse wheel, with state or, when it is null, a
// state kept on the element.
void smoothChatScroll(const kivo::ui::Context& ctx, const kivo::ui::Element& e, kivo::ui::ScrollState* state);

// Tells assistive technology the text when it appears on e, and again whenever it changes
// there: what a status shows only to the eye.
void announceNew(const kivo::ui::Context& ctx, const kivo::ui::Element& e, const std::string& text);

// Secondary text at the given size, in the theme's muted colour.
kivo::ui::Element muted(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& text, float size);

// Element keys for a list whose elements are named by a value from stored data, the model
// server or the web, where one value may come twice (two local models with one ID, a web page
// found by two searches). Two elements under one parent with one key would share one state.
// The first of each value keeps the value itself as its key, so that the state and the
// transitions of a list without repeats stay what they were; a repeat gets the value and its
// count ("id#2"), counted further while that is a value of the list or a key already given.
std::vector<std::string> distinctKeys(const std::vector<std::string>& values);

// The same for the values field(item) of a list of items.
template <class T, class Field>
std::vector<std::string> distinctKeys(const std::vector<T>& items, Field field) {
  std::vector<std::string> values;
  values.reserve(items.size());
  for (const T& item : items) values.push_back(field(item));
  return distinctKeys(values);
}

// The background of the model pages' panels.
inline const kivo::ui::Color kPanelBackground = kivo::ui::Hex("#202020");

}  // namespace murlo::components
