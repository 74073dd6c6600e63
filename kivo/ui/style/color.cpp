/*
 * Parses, blends and converts colours held as bytes with an optional fixed-point extension.
 * fromWide decides whether a colour needs the extension: it quantises the components first and
 * judges the rounded values. Mix works on the bytes while neither side is extended and otherwise
 * goes through mixWide to fromWide, so a blend can lose the extension again. wideSet turns visible
 * extensions into floats for the scene.
 */
#include "kivo/ui/style/color.h"

#include <cmath>
#include <string>

#include "base/strconv.h"
#include "base/strings.h"
#include "kivo/internal/gamut/gamut.h"

namespace kivo::ui {
namespace {

constexpr float kWideUnit = 8192;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t unitByte(double v) {
  // Written as a negation so that NaN also gives 0; converting NaN to an integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(v * 255 + 0.5);
}

// Expects t within 0..1, which Mix ensures; outside it the sum could leave the range of a byte.
uint8_t lerpByte(uint8_t a, uint8_t b, float t) {
  return static_cast<uint8_t>(static_cast<float>(a) * (1 - t) + static_cast<float>(b) * t + 0.5f);
}

std::array<float, 4> wideFloats(const Color& c) {
  return {c.wide.R / kWideUnit, c.wide.G / kWideUnit, c.wide.B / kWideUnit, c.A / 255.0f};
}

}  // namespace

base::Result<Color> parseHex(std::string_view s) {
  auto fail = [&] { return base::Error("ui: invalid color " + base::strconv::Quote(s)); };
  std::string_view t = base::strings::TrimSpace(s);
  if (!t.empty() && t[0] == '#') t.remove_prefix(1);
  // Must come before the loop, since d has room for eight digits.
  if (t.size() > 8) return fail();
  int d[8] = {};
  for (size_t i = 0; i < t.size(); i++) {
    d[i] = hexDigit(t[i]);
    if (d[i] < 0) return fail();
  }
  auto b = [&](int i) { return static_cast<uint8_t>(d[i] * 16 + d[i + 1]); };
  // A single digit stands for itself twice, d * 16 + d: A is 10 and gives 170.
  auto one = [&](int i) { return static_cast<uint8_t>(d[i] * 17); };
  switch (t.size()) {
    case 3: return Color(one(0), one(1), one(2), 255);
    case 4: return Color(one(0), one(1), one(2), one(3));
    case 6: return Color(b(0), b(2), b(4), 255);
    case 8: return Color(b(0), b(2), b(4), b(6));
    default: return fail();
  }
}

Color Hex(std::string_view s) {
  auto r = parseHex(s);
  if (!r.Ok()) base::Fatal(r.Err().Text());
  return r.Value();
}

uint8_t alphaByte(float a, float f) {
  float x = a / 255 * f;
  if (!(x > 0)) return 0;
  if (x >= 1) return 255;
  return static_cast<uint8_t>(x * 255 + 0.5f);
}

Color Color::Alpha(float f) const {
  Color c = *this;
  c.A = alphaByte(A, f);
  return c;
}

Color Color::Mix(const Color& b, float t) const {
  if (!(t > 0)) t = 0;  // NaN mixes nothing in
  if (t > 1) t = 1;
  uint8_t alpha = lerpByte(A, b.A, t);
  Color out;
  if (wide.none() && b.wide.none()) {
    out = Color(lerpByte(R, b.R, t), lerpByte(G, b.G, t), lerpByte(B, b.B, t), alpha);
  } else {
    out = mixWide(t, *this, b);
  }
  // Alpha is blended apart from the channels and set last, because mixWide returns an opaque
  // colour.
  out.A = alpha;
  return out;
}

Color Color::gray() const {
  // The weights add up to 1 and apply to the encoded bytes, so white stays 255 and pure red gives
  // 54.
  auto y = static_cast<uint8_t>(0.2126 * R + 0.7152 * G + 0.0722 * B + 0.5);
  return Color(y, y, y, A);
}

std::array<float, 3> Color::extended() const {
  if (!wide.none()) return {wide.R / kWideUnit, wide.G / kWideUnit, wide.B / kWideUnit};
  return {R / 255.0f, G / 255.0f, B / 255.0f};
}

Color fromWide(float r, float g, float b) {
  float in[3] = {r, g, b};
  int16_t q[3];
  double f[3];
  bool inside = true;
  for (int i = 0; i < 3; i++) {
    if (!std::isfinite(in[i])) return Color(0, 0, 0, 255);
    double v = std::round(static_cast<double>(in[i]) * kWideUnit);
    // Holds the value within int16_t, symmetrically, which limits a component to just under 4
    // either way.
    v = std::clamp(v, -32767.0, 32767.0);
    q[i] = static_cast<int16_t>(v);
    f[i] = v / kWideUnit;
    // Allows about half an 8-bit step beyond each end: 1.001 becomes 8200 / 8192, which is less
    // than 1 + 1/512, and counts as inside.
    if (f[i] < -1.0 / 512 || f[i] > 1 + 1.0 / 512) inside = false;
  }
  if (inside) {
    auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
    return Color(byte(f[0]), byte(f[1]), byte(f[2]), 255);
  }
  // Maps in linear light through Oklch to find the nearest bytes for display, then encodes them.
  auto lab = gamut::Oklab(gamut::Decode(f[0]), gamut::Decode(f[1]), gamut::Decode(f[2]));
  auto lch = gamut::Oklch(lab[0], lab[1], lab[2]);
  auto lin = gamut::Map(gamut::SRGB, lch[0], lch[1], lch[2]);
  Color c(unitByte(gamut::Encode(lin[0])), unitByte(gamut::Encode(lin[1])), unitByte(gamut::Encode(lin[2])), 255);
  // Keeps the quantised colour, not the mapped one. At least one component is non-zero here, as
  // black counts as inside, so none() is false.
  c.wide = wideRGB{q[0], q[1], q[2]};
  return c;
}

Color mixWide(float t, const Color& a, const Color& b) {
  auto x = a.extended(), y = b.extended();
  return fromWide(x[0] + (y[0] - x[0]) * t, x[1] + (y[1] - x[1]) * t, x[2] + (y[2] - x[2]) * t);
}

std::pair<scene::WideColors, bool> wideSet(const Color* color, const Color* color2, const Color* border) {
  scene::WideColors w;
  auto take = [&](const Color* c, std::array<float, 4>& dst, uint8_t bit) {
    // Absent, plain and fully transparent colours leave both their entry and their bit unset.
    if (c == nullptr || c->wide.none() || c->A == 0) return;
    dst = wideFloats(*c);
    w.Set |= bit;
  };
  take(color, w.Color, scene::WideColor);
  take(color2, w.Color2, scene::WideColor2);
  take(border, w.Border, scene::WideBorder);
  return {w, w.Set != 0};
}

}  // namespace kivo::ui
