// The resolved text style of an element: what layout and text painting read after
// inheritance from the ancestors.
#pragma once

#include <cstdint>
#include <string>

#include "kivo/ui/style/color.h"

namespace kivo::ui {

// Bits of textStyle::set: which properties the element sets itself.
enum : uint32_t {
  textSetFamily = 0x1,
  textSetSize = 0x2,
  textSetWeight = 0x4,
  textSetItalic = 0x8,
  textSetColor = 0x10,
  textSetLineHeight = 0x20,
  textSetAlign = 0x40,
  textSetUnderline = 0x80,
  textSetStrike = 0x100,
  textSetLetterSpacing = 0x200,
  textSetFeatures = 0x400,
  textSetDecoColor = 0x800,
  textSetDecoThickness = 0x1000,
  textSetBackground = 0x2000,
  textSetSelection = 0x4000,  // selection colour
  textSetLang = 0x8000,
};

struct textStyle {
  uint32_t set = 0;
  std::string family;
  float size = 0;
  int weight = 0;
  bool italic = false;
  Color color;
  float lineHeight = 0;
  bool fixedLineHeight = false;
  uint8_t align = 0;
  bool underline = false, wavy = false, strike = false;
  float letterSpacing = 0;
  std::string features, lang;
  Color decoColor;
  float decoThick = 0;
  Color background;
  Color selection;

  bool operator==(const textStyle&) const = default;
};

}  // namespace kivo::ui
