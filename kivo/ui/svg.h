// SVG images and icons. An icon is drawn as a coverage mask in the text system's mask atlas,
// tinted like text; a picture keeps its own colours and is rasterised per pixel size into an
// image cached by the engine. Icons are the program's own small documents and are drawn while
// painting; a picture may come from anywhere and is drawn on a task, never in a frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "kivo/internal/svg/svg.h"
#include "kivo/ui/bitmap.h"

namespace kivo::ui {

class SVG : public ImageSource {
 public:
  std::pair<float, float> Size() const { return {w, h}; }
  std::pair<float, float> imageSize() const override { return {w, h}; }

  svg::Doc doc;
  uint64_t id = 0;  // unique in the process, never 0
  float w = 0, h = 0;
};

// Parses and compiles a document; the parser's error is returned unchanged.
base::Result<std::shared_ptr<const SVG>> ParseSVG(std::string_view data);
// ParseSVG for documents built into the program: an error stops it with "ui: " and the text.
std::shared_ptr<const SVG> MustParseSVG(std::string_view data);

// The magnifying glass of search fields, parsed once.
const std::shared_ptr<const SVG>& searchIcon();

}  // namespace kivo::ui
