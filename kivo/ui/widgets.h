// The stock widgets: spacers, dividers, horizontal scroll rows, images, standard and primary
// buttons, links, labelled checkboxes, progress bars,
// the overlay layer that popups are built into, and the modal dialog. Every widget is a
// builder run inside a build pass; it styles its elements from the pass's theme and keeps no
// state of its own beyond the element states.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kivo/ui/bitmap.h"
#include "kivo/ui/element.h"
#include "kivo/ui/path.h"

namespace kivo::ui {

struct context;
struct node;

// Button styles of a build scope (the context's buttonStyle).
inline constexpr uint8_t buttonStandard = 0, buttonBorderless = 1, buttonSegmented = 2;

// ---- Builders ----
// A box that takes the free space of its row or column.
node* coreSpacer(context& b);
// A 1-pixel rule across the parent: vertical in a row, horizontal otherwise.
node* coreDivider(context& b);
// A row that scrolls horizontally, its children centred across it unless aligned otherwise.
node* coreScrollHorizontal(context& b);
// An image element showing a Bitmap or an SVG, with the source's aspect ratio.
node* coreImage(context& b, std::shared_ptr<const ImageSource> source);
node* button(context& b, const std::string& label, bool primary);
void styleButton(node* n, bool primary);
node* coreLink(context& b, const std::string& text, const std::string& target);
node* coreCheckbox(context& b, bool* value, const std::string& label);
// The check mark inside a box at (x, y) of w x h.
Path checkPath(float x, float y, float w, float h);
node* coreProgress(context& b, double value);
// Builds content into the window's overlay layer, in the direction of the current parent;
// overlays opened in this frame remember the element focused when they opened.
void coreOverlay(context& b, const std::function<void()>& content);
// A dialog over a dimmed backdrop while *open; content runs with the panel as parent.
node* coreModal(context& b, bool* open, const std::function<void()>& content);

// ---- Public constructors (the zero Element outside a build pass) ----
Element Button(const Context& c, const std::string& label);
Element PrimaryButton(const Context& c, const std::string& label);
// Text that opens target when clicked: in the build's router for an in-window path, else
// through the system's URL opener when SafeToOpen allows it (otherwise a click does nothing).
Element Link(const Context& c, const std::string& text, const std::string& target);
Element Checkbox(const Context& c, bool* value, const std::string& label);
// value in 0..1 fills the bar; a negative value (or NaN) shows an indeterminate bar.
Element Progress(const Context& c, double value);
// The dialog panel, or the zero Element when *open is false.
Element Modal(const Context& c, bool* open, const std::function<void()>& content);

// Runs core inside a build scope of the context's engine and returns the node's handle.
Element constructWith(const Context& c, const std::function<node*(context&)>& core);

}  // namespace kivo::ui
