// The resolved text style of an element: what layout and text painting read after
// inheritance from the ancestors.
#pragma once

#include <cstdint>
#include <string>

#include "kivo/ui/style/color.h"

namespace kivo::ui {

// Bits of textStyle::set: which properties the element sets itself.
enum : uint32_t {
  textSetSelection = 0x4000,  // selection colour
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
};

}  // namespace kivo::ui
