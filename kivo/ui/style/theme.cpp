/*
 * Supplies the built-in themes, the named palette and the fallbacks for theme fields left unset.
 * LightTheme and DarkTheme fill a default Theme by value, leaving ScrollbarWidth, Inverse and
 * InverseText at zero. Space, scrollbarWidth and inverse then substitute at read time, without
 * writing the substitute back into the record.
 */
#include "kivo/ui/style/theme.h"

namespace kivo::ui {

float Theme::Space(float n) const { return n * (Spacing > 0 ? Spacing : 4); }

float Theme::scrollbarWidth() const { return ScrollbarWidth > 0 ? ScrollbarWidth : 6; }

std::pair<Color, Color> Theme::inverse() const {
  // The two halves fall back separately: a dark theme that sets only Inverse still gets its
  // Background, #18181b, as the text.
  return {Inverse.IsZero() ? Text : Inverse, InverseText.IsZero() ? Background : InverseText};
}

Theme LightTheme() {
  Theme t;
  t.Dark = false;
  t.Background = Hex("#ffffff");
  t.Surface = Hex("#f4f4f5");
  t.SurfaceHover = Hex("#e9e9ec");
  t.SurfacePressed = Hex("#dddde1");
  t.Border = Hex("#d9d9de");
  t.Text = Hex("#18181b");
  t.TextMuted = Hex("#71717a");
  t.Accent = Hex("#2563eb");
  t.AccentHover = Hex("#1d4ed8");
  t.AccentPressed = Hex("#1e40af");
  t.AccentText = Hex("#ffffff");
  t.Danger = Hex("#dc2626");
  t.Warning = Hex("#d97706");
  t.Success = Hex("#16a34a");
  // Selection and Focus repeat the Accent, #2563eb = (37, 99, 235), with lower alpha. They are
  // separate values, so changing Accent leaves them as they are.
  t.Selection = RGBA(37, 99, 235, 64);
  t.Focus = RGBA(37, 99, 235, 140);
  t.Scrollbar = RGBA(0, 0, 0, 82);
  t.Radius = 6;
  t.Spacing = 4;
  t.FontSize = 14;
  return t;
}

Theme DarkTheme() {
  Theme t;
  t.Dark = true;
  t.Background = Hex("#18181b");
  t.Surface = Hex("#27272a");
  t.SurfaceHover = Hex("#323236");
  t.SurfacePressed = Hex("#3c3c41");
  t.Border = Hex("#3f3f46");
  t.Text = Hex("#f4f4f5");
  t.TextMuted = Hex("#a1a1aa");
  t.Accent = Hex("#3b82f6");
  t.AccentHover = Hex("#60a5fa");
  t.AccentPressed = Hex("#2563eb");
  t.AccentText = Hex("#ffffff");
  t.Danger = Hex("#ef4444");
  t.Warning = Hex("#f59e0b");
  t.Success = Hex("#22c55e");
  // Selection is the Accent, #3b82f6, but Focus is built on the lighter AccentHover, #60a5fa =
  // (96, 165, 250).
  t.Selection = RGBA(59, 130, 246, 102);
  t.Focus = RGBA(96, 165, 250, 153);
  t.Scrollbar = RGBA(255, 255, 255, 89);
  t.Radius = 6;
  t.Spacing = 4;
  t.FontSize = 14;
  return t;
}

// The Name views point at string literals, so a copied entry stays valid. The size is part of the
// type: with fewer than 12 entries the rest would have empty names, and PaletteColor("") would
// find one.
const std::array<NamedColor, 12>& Palette() {
  // Parsed once, on first use, from the same texts the design documents use.
  static const std::array<NamedColor, 12> palette = {{
      {"red", Hex("#ef4444")},
      {"orange", Hex("#f97316")},
      {"yellow", Hex("#eab308")},
      {"green", Hex("#22c55e")},
      {"teal", Hex("#14b8a6")},
      {"blue", Hex("#3b82f6")},
      {"indigo", Hex("#6366f1")},
      {"purple", Hex("#a855f7")},
      {"pink", Hex("#ec4899")},
      {"brown", Hex("#92400e")},
      {"gray", Hex("#71717a")},
      {"black", Hex("#000000")},
  }};
  return palette;
}

std::optional<Color> PaletteColor(std::string_view name) {
  // The comparison is by exact bytes, so "Red" does not find "red".
  for (const auto& e : Palette())
    if (e.Name == name) return e.Color;
  return std::nullopt;
}

}  // namespace kivo::ui
