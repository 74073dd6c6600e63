/*
 * Parses SVG presentation values into numbers, colours, paints and view-box transforms, and builds
 * an element's style from them. computeStyle() copies the parent's style, resets what does not
 * inherit, then applies the element's declarations in order, so a later one wins. The value
 * parsers report bad input through an empty optional, a false flag, a fallback or an empty result,
 * and computeStyle() decides from that whether the old value stays. currentColor and url()
 * references are only recorded here as a kind and an id, not resolved.
 */
#include "kivo/internal/svg/style.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/strings.h"

namespace kivo::svg {
namespace {

// ---- named colours ----

struct named {
  // Points at a string literal, so the views used as keys in namedColors() stay valid for the
  // whole run.
  std::string_view name;
  // Red in the high byte, then green, then blue, with no alpha; parseColor() adds alpha 1.
  uint32_t rgb;
};

// The named colours of CSS Color 4 ("transparent" is handled apart).
constexpr named kNamed[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// The map is built on the first call and shared afterwards. Keys are lower case, so a caller has
// to lower the name before looking it up.
const std::unordered_map<std::string_view, uint32_t>& namedColors() {
  static const std::unordered_map<std::string_view, uint32_t> m = [] {
    std::unordered_map<std::string_view, uint32_t> out;
    for (const named& n : kNamed) out.emplace(n.name, n.rgb);
    return out;
  }();
  return m;
}

// ---- properties ----

enum prop {
  // A new property needs an enumerator here, a name in propOf(), and a case in both
  // style::inherit() and computeStyle().
  pFill,
  pFillOpacity,
  pFillRule,
  pStroke,
  pStrokeWidth,
  pStrokeOpacity,
  pStrokeLinecap,
  pStrokeLinejoin,
  pStrokeMiterlimit,
  pStrokeDasharray,
  pStrokeDashoffset,
  pOpacity,
  pColor,
  pDisplay,
  pVisibility,
  pPaintOrder,
  pClipPath,
  pClipRule,
  pMask,
  pMaskType,
  pStopColor,
  pStopOpacity,
  pUnknown,
};

// The match is exact and case-sensitive. A name not in the table gives pUnknown, which both
// switches on the result ignore.
prop propOf(std::string_view name) {
  static const std::unordered_map<std::string_view, prop> m = {
      {"fill", pFill},
      {"fill-opacity", pFillOpacity},
      {"fill-rule", pFillRule},
      {"stroke", pStroke},
      {"stroke-width", pStrokeWidth},
      {"stroke-opacity", pStrokeOpacity},
      {"stroke-linecap", pStrokeLinecap},
      {"stroke-linejoin", pStrokeLinejoin},
      {"stroke-miterlimit", pStrokeMiterlimit},
      {"stroke-dasharray", pStrokeDasharray},
      {"stroke-dashoffset", pStrokeDashoffset},
      {"opacity", pOpacity},
      {"color", pColor},
      {"display", pDisplay},
      {"visibility", pVisibility},
      {"paint-order", pPaintOrder},
      {"clip-path", pClipPath},
      {"clip-rule", pClipRule},
      {"mask", pMask},
      {"mask-type", pMaskType},
      {"stop-color", pStopColor},
      {"stop-opacity", pStopOpacity},
  };
  auto it = m.find(name);
  return it == m.end() ? pUnknown : it->second;
}

// The comma counts like white space, so "1,,2" and "1 2" split into the same two pieces and an
// empty item between commas is not noticed.
bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

// Non-empty pieces of s between separator bytes.
std::vector<std::string_view> split(std::string_view s, bool (*sep)(char)) {
  // The pieces are views into s and must not outlive the text behind it.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) i++;
    const size_t from = i;
    while (i < s.size() && !sep(s[i])) i++;
    if (i > from) out.push_back(s.substr(from, i - from));
  }
  return out;
}

// Unlike separator(), leaves commas inside a word, for keyword lists where only white space
// divides.
bool wsOnly(char c) { return kSpace.find(c) != std::string_view::npos; }

double clampUnit(double v) { return std::clamp(v, 0.0, 1.0); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- value parsers ----

std::optional<double> parseNumber(std::string_view text) {
  // The scanner must be done once the number is read, so text with a unit or percent sign fails.
  // Callers that allow a percent sign strip it first.
  const std::string_view t = base::strings::Trim(text, kSpace);
  scanner sc(t);
  auto v = sc.number();
  if (!v || !sc.done()) return std::nullopt;
  return v;
}

// Takes a number or a percentage and clamps it to 0..1: "50%" gives 0.5 and "150%" gives 1. Text
// that is no number returns the fallback unclamped.
double parseOpacity(std::string_view text, double fallback) {
  bool pct = false;
  if (!text.empty() && text.back() == '%') {
    pct = true;
    text.remove_suffix(1);
  }
  auto v = parseNumber(text);
  if (!v) return fallback;
  return clampUnit(pct ? *v / 100 : *v);
}

// Converts to pixels at 96 to the inch, so "1in", "2.54cm" and "72pt" all give 96. A percentage is
// taken of ref, which the caller chooses to suit the property. Negative lengths are returned as
// they are, so callers that can't use them must check.
std::optional<double> parseLength(std::string_view text, double ref) {
  const std::string_view t = base::strings::Trim(text, kSpace);
  scanner sc(t);
  auto v = sc.number();
  if (!v) return std::nullopt;
  const double n = *v;
  // Whatever follows the number is the unit. Lowering it is what lets "Q" and "PX" match.
  const std::string unit = base::strings::ToLowerASCII(t.substr(sc.pos));
  if (unit.empty() || unit == "px") return n;
  if (unit == "%") return ref * n / 100;
  if (unit == "in") return 96 * n;
  if (unit == "cm") return 96 * n / 2.54;
  if (unit == "mm") return 96 * n / 25.4;
  // A quarter of a millimetre, hence 25.4 * 4 to the inch.
  if (unit == "q") return 96 * n / 101.6;
  if (unit == "pt") return 4 * n / 3;
  if (unit == "pc") return 16 * n;
  // The em is fixed at 16 pixels and the ex at 8; no font size is consulted.
  if (unit == "em" || unit == "rem") return 16 * n;
  if (unit == "ex") return 8 * n;
  return std::nullopt;
}

// Returns either an empty list, meaning a solid line, or one that meets what dash() requires: an
// even count, no negative entry and a positive sum.
std::vector<double> parseDashes(std::string_view text, double ref) {
  if (text == "none") return {};
  std::vector<double> out;
  double sum = 0;
  for (std::string_view piece : split(text, separator)) {
    auto v = parseLength(piece, ref);
    // One bad or negative entry discards the whole list, not just that entry.
    if (!v || *v < 0) return {};
    out.push_back(*v);
    sum += *v;
  }
  // All-zero patterns end here as solid lines; dash() takes a remainder by the sum and could not
  // work with 0. The negated test also catches a sum that is not a number.
  if (!(sum > 0)) return {};
  // An odd list is repeated once so that dashes and gaps alternate: "5,3,2" becomes 5 3 2 5 3 2. n
  // is fixed beforehand because out grows inside the loop.
  if (out.size() % 2 == 1) {
    const size_t n = out.size();
    for (size_t i = 0; i < n; i++) out.push_back(out[i]);
  }
  return out;
}

// Expects the digits without the "#", in either case. Only 3, 4, 6 or 8 digits are accepted, and
// the forms with 3 and 6 keep alpha 1.
std::pair<rgba, bool> parseHex(std::string_view digits) {
  // Has to come before the loop, since d holds just eight digits.
  if (digits.size() > 8) return {rgba{}, false};
  int d[8];
  for (size_t i = 0; i < digits.size(); i++) {
    d[i] = hexDigit(digits[i]);
    if (d[i] < 0) return {rgba{}, false};
  }
  double ch[4] = {0, 0, 0, 1};
  if (digits.size() == 3 || digits.size() == 4) {
    // Times 17 doubles the digit: 8 becomes 136, which is 0x88, and f becomes 255.
    for (size_t i = 0; i < digits.size(); i++) ch[i] = d[i] * 17 / 255.0;
  } else if (digits.size() == 6 || digits.size() == 8) {
    for (size_t i = 0; i < digits.size() / 2; i++) ch[i] = (d[2 * i] * 16 + d[2 * i + 1]) / 255.0;
  } else {
    return {rgba{}, false};
  }
  return {rgba{ch[0], ch[1], ch[2], ch[3]}, true};
}

// Splits the inside of a colour function into its arguments, so that "1 2 3 / 0.5" and "1,2,3,0.5"
// both give four pieces. The pieces are views into text. The count is left for the caller to
// check.
std::pair<std::vector<std::string_view>, bool> colorArgs(std::string_view text) {
  // Splitting on the separators and treating every "/" as a piece of its own gives the
  // same pieces as spacing the slashes out first.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) i++;
    if (i >= text.size()) break;
    if (text[i] == '/') {
      out.push_back(text.substr(i, 1));
      i++;
      continue;
    }
    const size_t from = i;
    while (i < text.size() && !separator(text[i]) && text[i] != '/') i++;
    out.push_back(text.substr(from, i - from));
  }
  // The one place a slash is accepted is before the alpha, as the fourth of five pieces; it is
  // dropped so that alpha ends up at index 3.
  if (out.size() == 5 && out[3] == "/") {
    out.erase(out.begin() + 3);
    return {out, true};
  }
  for (std::string_view p : out) {
    if (p == "/") return {{}, false};
  }
  return {out, true};
}

// Each argument may be a number or a percentage, independently of the others. Colour channels are
// scaled from 0..255 and alpha from 0..1, and out-of-range values are clamped, not refused: "300,
// 0, 0" is full red.
std::pair<rgba, bool> parseRGB(std::string_view argText) {
  auto [args, ok] = colorArgs(argText);
  if (!ok || (args.size() != 3 && args.size() != 4)) return {rgba{}, false};
  double ch[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    const bool pct = !a.empty() && a.back() == '%';
    if (pct) a.remove_suffix(1);
    auto v = parseNumber(a);
    if (!v) return {rgba{}, false};
    if (pct) ch[i] = *v / 100;
    else ch[i] = i < 3 ? *v / 255 : *v;
    ch[i] = clampUnit(ch[i]);
  }
  return {rgba{ch[0], ch[1], ch[2], ch[3]}, true};
}

// The hue may carry an angle unit and wraps round the circle, while saturation and lightness must
// be percentages. Without a unit the hue is in degrees.
std::pair<rgba, bool> parseHSL(std::string_view argText) {
  auto [args, ok] = colorArgs(argText);
  if (!ok || (args.size() != 3 && args.size() != 4)) return {rgba{}, false};
  std::string_view h = args[0];
  double factor = 1;
  // "grad" must stand before "rad", because it ends with it: the other way round "100grad" would
  // be cut to "100g" and fail as a number.
  static constexpr std::pair<std::string_view, double> units[] = {
      {"deg", 1}, {"grad", 0.9}, {"rad", 57.29577951308232}, {"turn", 360}};
  for (const auto& [u, f] : units) {
    if (h.ends_with(u)) {
      h.remove_suffix(u.size());
      factor = f;
      break;
    }
  }
  auto hv = parseNumber(h);
  if (!hv) return {rgba{}, false};
  // fmod keeps the sign of its input, so -120 stays -120 and needs the added turn to become 240.
  double hue = std::fmod(*hv * factor, 360);
  if (hue < 0) hue += 360;
  double sl[2];
  for (int i = 0; i < 2; i++) {
    std::string_view a = args[static_cast<size_t>(i) + 1];
    if (a.empty() || a.back() != '%') return {rgba{}, false};
    a.remove_suffix(1);
    auto v = parseNumber(a);
    if (!v) return {rgba{}, false};
    sl[i] = clampUnit(*v / 100);
  }
  double alpha = 1;
  if (args.size() == 4) {
    std::string_view a = args[3];
    const bool pct = !a.empty() && a.back() == '%';
    if (pct) a.remove_suffix(1);
    auto v = parseNumber(a);
    if (!v) return {rgba{}, false};
    alpha = clampUnit(pct ? *v / 100 : *v);
  }
  const double s = sl[0], l = sl[1];
  // Gives one channel, with n 0 for red, 8 for green and 4 for blue. For hue 120, saturation 1 and
  // lightness 0.5, k is 4, 0 and 8, and the channels come out as 0, 1 and 0, pure green.
  auto f = [&](double n) {
    const double k = std::fmod(n + hue / 30, 12);
    return l - s * std::min(l, 1 - l) * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return {rgba{f(0), f(8), f(4), alpha}, true};
}

// Reads hex, rgb(), hsl(), "transparent" and the named colours. The colour in a failed result is a
// placeholder, so the flag must be tested first. currentColor is not known here; callers handle it
// before calling.
std::pair<rgba, bool> parseColor(std::string_view text) {
  std::string_view t = base::strings::Trim(text, kSpace);
  // An ICC colour after the sRGB one is cut off, so "#ff0000 icc-color(...)" reads as "#ff0000".
  if (const size_t icc = t.find("icc-color("); icc != std::string_view::npos && icc > 0) t = base::strings::Trim(t.substr(0, icc), kSpace);
  if (t.empty()) return {rgba{}, false};
  if (t[0] == '#') return parseHex(t.substr(1));
  // low has to live until the function returns, since the function name and arguments below are
  // views into it.
  const std::string low = base::strings::ToLowerASCII(t);
  const size_t open = low.find('(');
  if (open != std::string::npos && open > 0 && low.back() == ')') {
    const std::string_view fn = std::string_view(low).substr(0, open);
    // The 2 stands for both parentheses: "rgb(1,2,3)" has size 10 and open 3, which leaves the
    // five characters "1,2,3". The check on the last byte keeps the length from going below zero.
    const std::string_view args = std::string_view(low).substr(open + 1, low.size() - open - 2);
    if (fn == "rgb" || fn == "rgba") return parseRGB(args);
    if (fn == "hsl" || fn == "hsla") return parseHSL(args);
    return {rgba{}, false};
  }
  // Handled apart because the table holds no alpha.
  if (low == "transparent") return {rgba{0, 0, 0, 0}, true};
  const auto& names = namedColors();
  auto it = names.find(low);
  if (it == names.end()) return {rgba{}, false};
  const uint32_t v = it->second;
  // Takes the bytes apart from the top: 0xff8c00 gives 255, 140 and 0, each divided by 255.
  return {rgba{((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0, 1}, true};
}

// Returns the id from a reference such as url("#a"), here "a". An empty string means there is no
// usable reference, which covers "none", a missing parenthesis and a target that does not start
// with "#".
std::string urlID(std::string_view text) {
  const std::string_view t = base::strings::Trim(text, kSpace);
  if (!t.starts_with("url(")) return {};
  const size_t close = t.find(')');
  if (close == std::string_view::npos) return {};
  std::string_view in = base::strings::Trim(t.substr(4, close - 4), kSpace);
  while (!in.empty() && (in.front() == '"' || in.front() == '\'')) in.remove_prefix(1);
  while (!in.empty() && (in.back() == '"' || in.back() == '\'')) in.remove_suffix(1);
  if (!in.starts_with("#")) return {};
  return std::string(in.substr(1));
}

// Sorts a paint into none, currentColor, a reference with optional fallback, or a plain colour. A
// default paintSpec stands for none. As p may be half filled in on failure, it is to be used only
// when the flag is true.
std::pair<paintSpec, bool> parsePaint(std::string_view text) {
  paintSpec p;
  if (text == "none") return {p, true};
  if (base::strings::EqualFoldASCII(text, "currentColor")) {
    p.kind = paintCurrent;
    return {p, true};
  }
  if (text.starts_with("url(")) {
    p.id = urlID(text);
    if (p.id.empty()) return {p, false};
    p.kind = paintRef;
    // The ")" is sure to be there, as urlID() would otherwise have returned an empty id.
    const std::string_view fb = base::strings::Trim(text.substr(text.find(')') + 1), kSpace);
    if (fb.empty()) return {p, true};
    auto [f, ok] = parsePaint(fb);
    // A fallback may be none, currentColor or a colour, but not a second reference. "url(#g) red"
    // thus keeps id "g" with red beside it, while a bad fallback rejects the whole paint.
    if (!ok || f.kind == paintRef) return {p, false};
    p.fallback = f.kind;
    p.color = f.color;
    return {p, true};
  }
  auto [c, ok] = parseColor(text);
  p.kind = paintColor;
  p.color = c;
  return {p, ok};
}

// Reads values such as "xMidYMin slice", here ax 0.5, ay 0 and slice set. A leading "defer" is
// skipped, and a malformed alignment gives the default aspect instead of an error.
aspect parseAspect(std::string_view text) {
  std::vector<std::string_view> w = split(text, wsOnly);
  if (!w.empty() && w[0] == "defer") w.erase(w.begin());
  aspect a;
  if (w.empty()) return a;
  if (w[0] == "none") {
    a.none = true;
    return a;
  }
  auto align = [](std::string_view s) -> double {
    if (s == "Min") return 0;
    if (s == "Mid") return 0.5;
    if (s == "Max") return 1;
    // Lies outside the valid 0..1 and so marks an unknown word for the check below.
    return -1;
  };
  const std::string_view f = w[0];
  // The fixed layout is "x", three letters, "Y", three letters; the size test makes the indexing
  // and both substr calls valid.
  if (f.size() != 8 || f[0] != 'x' || f[4] != 'Y') return aspect{};
  const double ax = align(f.substr(1, 3)), ay = align(f.substr(5, 3));
  if (ax < 0 || ay < 0) return aspect{};
  a.ax = ax;
  a.ay = ay;
  // A second word other than "slice" means the whole box is to fit.
  a.slice = w.size() > 1 && w[1] == "slice";
  return a;
}

std::pair<box, bool> parseViewBox(std::string_view text) {
  const std::vector<double> n = numbers(text);
  // The width and height are divisors in viewBoxTransform(), so both must be above zero; the
  // negated form also refuses values that are not numbers.
  if (n.size() != 4 || !(n[2] > 0) || !(n[3] > 0)) return {box{}, false};
  return {box{n[0], n[1], n[2], n[3]}, true};
}

// Maps the view box vb onto an area of w by h. With none set the axes scale separately; otherwise
// one scale serves both, the larger for slice and the smaller without it, and ax and ay share out
// the space left over. An empty box gives a default matrix.
matrix viewBoxTransform(bool none, bool slice, const box& vb, double ax, double ay, double w, double h) {
  if (vb.w <= 0 || vb.h <= 0) return matrix{};
  const double sx = w / vb.w, sy = h / vb.h;
  if (none) return matrix{sx, 0, 0, sy, -vb.x * sx, -vb.y * sy};
  const double s = slice ? std::max(sx, sy) : std::min(sx, sy);
  // For a 100 by 50 box in 200 by 200 the scales are 2 and 4. Fitting uses 2 and leaves 100
  // vertically, so ay 0.5 shifts by 50. Slicing uses 4 and overflows by 200 horizontally, so ax
  // 0.5 shifts by -100.
  return matrix{s, 0, 0, s, (w - vb.w * s) * ax - vb.x * s, (h - vb.h * s) * ay - vb.y * s};
}

// ---- computed style ----

style initialStyle() {
  // Sets only the fields whose start value is opaque black; the others keep the defaults of style.
  style s;
  s.fill.kind = paintColor;
  s.fill.color = rgba{0, 0, 0, 1};
  s.stopColor.kind = paintColor;
  s.stopColor.color = rgba{0, 0, 0, 1};
  return s;
}

// Copies one property from p. It matters even for properties that computeStyle() has already
// copied, since an earlier declaration on the same element may have replaced them.
void style::inherit(std::string_view name, const style& p) {
  switch (propOf(name)) {
    case pFill: fill = p.fill; break;
    case pFillOpacity: fillOpacity = p.fillOpacity; break;
    case pFillRule: fillEvenOdd = p.fillEvenOdd; break;
    case pStroke: stroke = p.stroke; break;
    case pStrokeWidth: strokeWidth = p.strokeWidth; break;
    case pStrokeOpacity: strokeOpacity = p.strokeOpacity; break;
    case pStrokeLinecap: cap = p.cap; break;
    case pStrokeLinejoin: join = p.join; break;
    case pStrokeMiterlimit: miterLimit = p.miterLimit; break;
    case pStrokeDasharray: dashes = p.dashes; break;
    case pStrokeDashoffset: dashOffset = p.dashOffset; break;
    case pOpacity: opacity = p.opacity; break;
    // colorSet goes along with the colour, so that the pair still tells whether a colour was ever
    // given.
    case pColor:
      color = p.color;
      colorSet = p.colorSet;
      break;
    case pDisplay: display = p.display; break;
    case pVisibility: visible = p.visible; break;
    case pPaintOrder: strokeFirst = p.strokeFirst; break;
    case pClipPath: clipPath = p.clipPath; break;
    case pClipRule: clipEvenOdd = p.clipEvenOdd; break;
    case pMask: mask = p.mask; break;
    case pMaskType: maskAlpha = p.maskAlpha; break;
    case pStopColor: stopColor = p.stopColor; break;
    case pStopOpacity: stopOpacity = p.stopOpacity; break;
    case pUnknown: break;
  }
}

// vw and vh are the sizes that percentages refer to. A declaration that fails to parse mostly
// leaves the value from the parent or from an earlier declaration; dasharray, clip-path and mask
// are cleared instead.
style computeStyle(const elem& e, const style& parent, double vw, double vh) {
  style s = parent;
  // From here to stopOpacity are the properties that do not inherit. display is among them, so a
  // child of an undisplayed element still computes to true, and the result alone does not say
  // whether an ancestor is hidden.
  s.opacity = 1;
  s.display = true;
  s.clipPath.clear();
  s.mask.clear();
  s.maskAlpha = false;
  s.stopColor = paintSpec{};
  s.stopColor.kind = paintColor;
  s.stopColor.color = rgba{0, 0, 0, 1};
  s.stopOpacity = 1;
  // Percentages of lengths that are neither horizontal nor vertical refer to this normalised
  // diagonal: 300 by 400 gives about 353.6, and a square gives its side.
  const double diag = std::sqrt((vw * vw + vh * vh) / 2);

  for (const decl& d : e.props) {
    const std::string_view v = d.value;
    // Tested before the switch, so the keyword works for every known property and no value parser
    // sees it.
    if (v == "inherit") {
      s.inherit(d.name, parent);
      continue;
    }
    switch (propOf(d.name)) {
      case pFill:
      case pStroke: {
        auto [p, ok] = parsePaint(v);
        // Only an accepted paint is moved in, so an invalid one leaves the earlier paint in force.
        if (ok) (propOf(d.name) == pFill ? s.fill : s.stroke) = std::move(p);
        break;
      }
      // Passing the current value as the fallback is what makes an unreadable opacity change
      // nothing.
      case pFillOpacity: s.fillOpacity = parseOpacity(v, s.fillOpacity); break;
      case pStrokeOpacity: s.strokeOpacity = parseOpacity(v, s.strokeOpacity); break;
      case pOpacity: s.opacity = parseOpacity(v, s.opacity); break;
      case pStopOpacity: s.stopOpacity = parseOpacity(v, s.stopOpacity); break;
      case pFillRule:
      case pClipRule: {
        bool& rule = propOf(d.name) == pFillRule ? s.fillEvenOdd : s.clipEvenOdd;
        if (v == "evenodd") rule = true;
        else if (v == "nonzero") rule = false;
        break;
      }
      case pStrokeWidth:
        // Zero is a valid width; a negative one is ignored.
        if (auto w = parseLength(v, diag); w && *w >= 0) s.strokeWidth = *w;
        break;
      // The codes for cap, and for join below, are the ones stroker switches on.
      case pStrokeLinecap:
        if (v == "butt") s.cap = 0;
        else if (v == "round") s.cap = 1;
        else if (v == "square") s.cap = 2;
        break;
      case pStrokeLinejoin:
        // "miter-clip" and "arcs" are drawn as plain miters.
        if (v == "miter" || v == "miter-clip" || v == "arcs") s.join = 0;
        else if (v == "round") s.join = 1;
        else if (v == "bevel") s.join = 2;
        break;
      case pStrokeMiterlimit:
        // stroker expects a limit of at least 1, so smaller values are dropped here.
        if (auto m = parseNumber(v); m && *m >= 1) s.miterLimit = *m;
        break;
      // An invalid list yields an empty one, so it turns inherited dashes off and does not keep
      // them.
      case pStrokeDasharray: s.dashes = parseDashes(v, diag); break;
      case pStrokeDashoffset:
        // Negative offsets are kept, since dash() wraps them into the pattern.
        if (auto o = parseLength(v, diag)) s.dashOffset = *o;
        break;
      case pColor:
        // On the color property itself the keyword would refer to its own value, so the inherited
        // colour simply stays.
        if (base::strings::EqualFoldASCII(v, "currentColor")) break;
        if (auto [c, ok] = parseColor(v); ok) {
          s.color = c;
          s.colorSet = true;
        }
        break;
      case pDisplay: s.display = v != "none"; break;
      case pVisibility:
        // Visibility inherits, unlike display, so a child can make itself visible again under a
        // hidden parent.
        if (v == "visible") s.visible = true;
        else if (v == "hidden" || v == "collapse") s.visible = false;
        break;
      case pPaintOrder: {
        s.strokeFirst = false;
        // Only which of fill and stroke comes first matters: "markers stroke" puts the stroke
        // first, while "normal" names neither and leaves the fill first.
        for (std::string_view w : split(v, wsOnly)) {
          if (w == "fill" || w == "stroke") {
            s.strokeFirst = w == "stroke";
            break;
          }
        }
        break;
      }
      // "none" or an unusable reference gives an empty id, which removes the clip path; mask works
      // the same way.
      case pClipPath: s.clipPath = urlID(v); break;
      case pMask: s.mask = urlID(v); break;
      case pMaskType: s.maskAlpha = v == "alpha"; break;
      case pStopColor:
        if (base::strings::EqualFoldASCII(v, "currentColor")) {
          // Starting from a fresh paintSpec keeps nothing of the previous paint. The value goes to
          // parseColor(), not parsePaint(), so "none" and url() are refused and the old stop
          // colour stays.
          s.stopColor = paintSpec{};
          s.stopColor.kind = paintCurrent;
        } else if (auto [c, ok] = parseColor(v); ok) {
          s.stopColor = paintSpec{};
          s.stopColor.kind = paintColor;
          s.stopColor.color = c;
        }
        break;
      case pUnknown: break;
    }
  }
  return s;
}

// Counts the map and not the table, so a name listed twice in kNamed would count once.
size_t namedColorCount() { return namedColors().size(); }

}  // namespace kivo::svg
