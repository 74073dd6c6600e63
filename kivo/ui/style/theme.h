// Design tokens: the colours, sizes and font every built-in widget and the painter read, the
// built-in light and dark themes, and the package's named colour palette.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kivo/ui/style/color.h"

namespace kivo::ui {

struct Theme {
  bool Dark = false;
  Color Background, Surface, SurfaceHover, SurfacePressed, Border, Text, TextMuted, Accent, AccentHover,
      AccentPressed, AccentText, Danger, Warning, Success, Selection, Focus, Inverse, InverseText, Scrollbar;
  float ScrollbarWidth = 0, Radius = 0, Spacing = 0, FontSize = 0;
  std::string Font;  // family list; empty for the platform's interface font

  // n spacing units; a Spacing of 0 or less counts as 4.
  float Space(float n) const;
  // ScrollbarWidth, or 6 when it is 0 or less.
  float scrollbarWidth() const;
  // (surface, text) of inverted surfaces such as tooltips: Inverse and InverseText, falling
  // back to Text and Background while they are the zero colour.
  std::pair<Color, Color> inverse() const;

  friend bool operator==(const Theme&, const Theme&) = default;
};

// Fresh records each call; callers may change them freely.
Theme LightTheme();
Theme DarkTheme();

struct NamedColor {
  std::string_view Name;
  ui::Color Color;
};

// The twelve named colours, in their fixed order ("red" … "black").
const std::array<NamedColor, 12>& Palette();
// The palette colour of that exact name.
std::optional<Color> PaletteColor(std::string_view name);

}  // namespace kivo::ui
