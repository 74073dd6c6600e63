// The element API: constructors that create elements under the current parent, the window
// content adapters (View, Render), and the Context methods views call while building.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/input.h"
#include "kivo/ui/keys.h"
#include "kivo/ui/style/theme.h"

namespace kivo::ui {

struct Span;
class SpanList;
class SVG;
class Bitmap;

// ---- Constructors (the zero Element outside a build pass) ----
Element Box(const Context& c);
Element Column(const Context& c);
Element Row(const Context& c);
Element Scroll(const Context& c);
Element ScrollHorizontal(const Context& c);
Element Text(const Context& c, const std::string& text);
Element RichText(const Context& c, const std::vector<Span>& spans);
// The same for spans shared with their maker, which keeps the list and may grow it for a later
// element (see SpanList): the element holds the list, not a copy of its spans.
Element RichText(const Context& c, std::shared_ptr<const SpanList> spans);
Element Icon(const Context& c, std::shared_ptr<const SVG> svg);
Element Image(const Context& c, std::shared_ptr<Bitmap> bitmap);
Element Image(const Context& c, std::shared_ptr<const SVG> svg);
Element Spacer(const Context& c);
Element Divider(const Context& c);
// A box whose children are built by fn only when revision changed or something fn may read
// did (theme, inherited text style, locale, direction, fonts, input, focus, scroll offsets
// inside); otherwise it keeps the children, callbacks and layout of the last frame. The
// revision must change whenever fn would build something else.
Element Memo(const Context& c, uint64_t revision, const std::function<void()>& fn);
// The unstyled behaviour of a button: a centred row that takes presses, focus and hover.
Element ButtonBase(const Context& c);
// The toggle base bound to *value (a switch for assistive technology).
Element SwitchBase(const Context& c, bool* value);
// A checkbox base bound to *value.
Element CheckboxBase(const Context& c, bool* value);
// A modal dialog in the overlay while *open: content receives the backdrop and the panel.
// Returns the panel, or the zero Element when closed.
Element DialogBase(const Context& c, bool* open, const std::function<void(Element, Element)>& content);
// A popover attached below the anchor while *open, dismissed by Escape or a press outside.
Element PopoverBase(const Context& c, const Element& anchor, bool* open, const std::function<void(Element)>& content);

// A select: a trigger that opens a list of string choices.
class SelectParts {
 public:
  Element Trigger;
  Element Item(const std::string& value) const;
  Element Popup(const std::function<void(Element)>& content) const;
  bool Open() const;
  uint32_t part = 0;
};
SelectParts SelectBase(const Context& c, std::string* selected);

// ---- Context methods ----
void After(const Context& c, std::chrono::nanoseconds d);
// Queues a text for assistive technology to speak (a live announcement) with this frame's
// accessibility tree; the same text queued again in the same frame is spoken once.
void Announce(const Context& c, const std::string& text);
void AnimationFrame(const Context& c);
std::string Locale(const Context& c);
std::chrono::steady_clock::time_point Now(const Context& c);
Preferences ContextPreferences(const Context& c);
Element Root(const Context& c);
void SetTheme(const Context& c, const Theme& t);
std::array<float, 2> Size(const Context& c);
const Theme* ThemeOf(const Context& c);
void WriteClipboard(const Context& c, const std::string& text);
// The size of the spans laid out within maxWidth.
std::pair<float, float> MeasureText(const Context& c, const std::vector<Span>& spans, float maxWidth);
// A shortcut of the window (at the root) or of the current parent element.
void OnShortcut(const Context& c, Modifiers mods, Key key, std::function<void()> fn);
bool Shortcut(const Context& c, Modifiers mods, Key key);
// Keeps focus in step with *field: the member whose value equals *field gets the focus, and
// focus moved by the user writes the member's value back (zero when it left all members).
template <class T>
void BindFocus(const Context& c, T* field, T zero);
void bindFocus(const Context& c, const void* key, std::function<anyKey()> get, std::function<void(const anyKey&)> set,
               anyKey zero);

template <class T>
void BindFocus(const Context& c, T* field, T zero) {
  bindFocus(
      c, field, [field] { return anyKey(*field); },
      [field](const anyKey& v) {
        if constexpr (std::is_same_v<T, std::string>) {
          if (auto* p = std::get_if<std::string>(&v.v)) *field = *p;
        } else if constexpr (std::is_same_v<T, bool>) {
          if (auto* p = std::get_if<bool>(&v.v)) *field = *p;
        } else {
          if (auto* p = std::get_if<int64_t>(&v.v)) *field = static_cast<T>(*p);
        }
      },
      anyKey(zero));
}

// An RGBA image: Width x Height pixels, 4 bytes each, rows of 4 x Width bytes.
struct RGBAImage {
  int64_t Width = 0, Height = 0;
  std::vector<uint8_t> Pix;
};

// Renders the view offscreen at width x height logical pixels and the scale.
RGBAImage Render(std::function<void(const Context&)> view, int width, int height, float scale);
// Render, for a caller with more to do with the picture: `use` gets it while what drew it (a
// few megabytes in many blocks, slow to give back) is let go on a thread; returns when both
// are done.
void Render(std::function<void(const Context&)> view, int width, int height, float scale,
            const std::function<void(RGBAImage)>& use);
// Loads the text engine and the default font on a thread, as a window does while it appears,
// for a caller with other work to do before it renders; a render that needs them meanwhile
// waits for them. Joined when the returned thread goes.
std::jthread PreloadText();

}  // namespace kivo::ui
