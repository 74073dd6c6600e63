// Computed styles and the value parsers of SVG: paints, colours, numbers, opacities,
// lengths, dash arrays, preserveAspectRatio, view boxes and the view-box matrix. A value that
// does not parse leaves the property as it was; nothing reports an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/internal/svg/geom.h"
#include "kivo/internal/svg/xml.h"

namespace kivo::svg {

// Straight (not premultiplied) colour, channels in 0..1.
struct rgba {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const rgba&) const = default;
};

// Paint kinds as written and as resolved.
enum : uint8_t { paintNone = 0, paintColor = 1, paintCurrent = 2, paintRef = 3 };

struct paintSpec {
  uint8_t kind = paintNone;
  rgba color;          // kind 1; the fallback colour of kind 3
  std::string id;      // kind 3: the referenced element
  uint8_t fallback = paintNone;  // kind 3: used when the reference is no gradient
};

struct style {
  paintSpec fill, stroke;
  double fillOpacity = 1, strokeOpacity = 1;
  bool fillEvenOdd = false, clipEvenOdd = false;
  double strokeWidth = 1;
  double miterLimit = 4;
  uint8_t cap = 0, join = 0;
  std::vector<double> dashes;
  double dashOffset = 0;
  rgba color;
  bool colorSet = false;
  bool visible = true;
  bool strokeFirst = false;
  double opacity = 1;
  bool display = true;
  std::string clipPath, mask;
  bool maskAlpha = false;
  paintSpec stopColor;
  double stopOpacity = 1;

  // Copies one property's computed value from the parent.
  void inherit(std::string_view prop, const style& parent);
};

// The parent style of the root element.
style initialStyle();
style computeStyle(const elem& e, const style& parent, double vw, double vh);

std::pair<paintSpec, bool> parsePaint(std::string_view text);
// The id of a local reference url(#id), or empty.
std::string urlID(std::string_view text);
std::pair<rgba, bool> parseColor(std::string_view text);
std::pair<rgba, bool> parseHex(std::string_view digits);
// The arguments of a colour function, with the slash form; false when malformed.
std::pair<std::vector<std::string_view>, bool> colorArgs(std::string_view text);
std::pair<rgba, bool> parseRGB(std::string_view args);
std::pair<rgba, bool> parseHSL(std::string_view args);
std::optional<double> parseNumber(std::string_view text);
double parseOpacity(std::string_view text, double fallback);
// In user units; percentages of ref.
std::optional<double> parseLength(std::string_view text, double ref);
std::vector<double> parseDashes(std::string_view text, double ref);

struct aspect {
  bool none = false;
  double ax = 0.5, ay = 0.5;
  bool slice = false;
  bool operator==(const aspect&) const = default;
};
aspect parseAspect(std::string_view text);
std::pair<box, bool> parseViewBox(std::string_view text);
// Maps the view box vb onto a w x h viewport.
matrix viewBoxTransform(bool none, bool slice, const box& vb, double ax, double ay, double w, double h);

// Entries of the named-colour table.
size_t namedColorCount();

}  // namespace kivo::svg
