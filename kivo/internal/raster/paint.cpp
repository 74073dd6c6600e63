/*
 * Evaluates paints and composites single-colour runs. A painter premultiplies an op's two colours
 * once, and at() then mixes them for each point by its place in a stripe period or along a
 * gradient. The Oklab mix starts from values the constructor got from oklab() and returns through
 * fromOklab(). blendSpan rounds its colour to bytes once and applies the same integer arithmetic
 * to each pixel of the run. dash works alone, turning a border point into a coverage along its
 * nearest side.
 */
#include "kivo/internal/raster/paint.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo::raster {

void blendSpan(uint8_t* row, int64_t x0, int64_t x1, float cov, const RGBAf& k) {
  if (x1 <= x0) return;
  const float a = k[3] * cov;
  // The negated test returns for a NaN alpha as well as for zero.
  if (!(a > 0)) return;
  const uint8_t src[4] = {to8(k[2] * cov), to8(k[1] * cov), to8(k[0] * cov),
                          static_cast<uint8_t>(a >= 1 ? 255 : static_cast<uint32_t>(a * 255 + 0.5f))};
  uint8_t* p = row + 4 * x0;
  const size_t n = static_cast<size_t>(x1 - x0) * 4;
  if (src[3] == 255) {
    // One pixel, then doubling copies.
    std::memcpy(p, src, 4);
    size_t done = 4;
    while (done < n) {
      // The chunk is never longer than what is already written, so memcpy's ranges do not overlap:
      // five pixels grow as 4, 8, 16, then 20 bytes.
      size_t c = done < n - done ? done : n - done;
      std::memcpy(p + done, p, c);
      done += c;
    }
    return;
  }
  const uint32_t inva = 255 - src[3];
  const uint32_t s0 = src[0], s1 = src[1], s2 = src[2], s3 = src[3];
  size_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time in 16-bit lanes: over's products and sums stay below 65536 (at most
  // 255 * 255 + 254 + 128) and its result below 512, which packing caps at 255 as over does.
  const __m128i sv = _mm_setr_epi16(src[0], src[1], src[2], src[3], src[0], src[1], src[2], src[3]);
  const __m128i ia = _mm_set1_epi16(static_cast<int16_t>(inva)), half = _mm_set1_epi16(128), zero = _mm_setzero_si128();
  auto lanes = [&](__m128i d) {
    const __m128i t = _mm_mullo_epi16(d, ia);
    // Adding t / 256 before the final shift by 8 divides by 255 with rounding: d = 200 and ia =
    // 127 give t = 25400, u = 25499 and then 100, where the exact quotient is 99.6.
    const __m128i u = _mm_add_epi16(t, _mm_srli_epi16(_mm_add_epi16(t, half), 8));
    return _mm_add_epi16(sv, _mm_srli_epi16(_mm_add_epi16(u, half), 8));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i lo = lanes(_mm_unpacklo_epi8(d, zero)), hi = lanes(_mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
  }
#endif
  // Finishes the up to three pixels left by the vector loop, or the whole run without SSE2.
  for (; i < n; i += 4) {
    p[i + 0] = over(s0, p[i + 0], inva);
    p[i + 1] = over(s1, p[i + 1], inva);
    p[i + 2] = over(s2, p[i + 2], inva);
    p[i + 3] = over(s3, p[i + 3], inva);
  }
}

float toLinear(float v) {
  if (v <= 0.04045f) return v / 12.92f;
  return static_cast<float>(std::pow(static_cast<double>((v + 0.055f) / 1.055f), 2.4));
}

// Negative input takes the linear branch and stays negative; painter::at clamps it afterwards.
float toSRGB(float v) {
  if (v <= 0.0031308f) return 12.92f * v;
  return 1.055f * static_cast<float>(std::pow(static_cast<double>(std::max(v, 0.0f)), 0.4166666666666667)) - 0.055f;
}

std::array<float, 3> oklab(uint8_t R, uint8_t G, uint8_t B) {
  const float r = toLinear(static_cast<float>(R) / 255), g = toLinear(static_cast<float>(G) / 255),
              b = toLinear(static_cast<float>(B) / 255);
  const float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
  const float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
  const float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
  const float l_ = static_cast<float>(std::cbrt(static_cast<double>(l)));
  const float m_ = static_cast<float>(std::cbrt(static_cast<double>(m)));
  const float s_ = static_cast<float>(std::cbrt(static_cast<double>(s)));
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

// Runs oklab backwards: the first matrix recovers the cube roots, cubing undoes them, and the
// second matrix gives linear RGB. The result is not clamped and can leave 0..1.
std::array<float, 3> fromOklab(float L, float a, float b) {
  const float l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  const float m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  const float s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {toSRGB(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s),
          toSRGB(-1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s),
          toSRGB(-0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s)};
}

painter::painter(const scene::Op& op, float opacity) : kind_(op.Paint), g_(op.Gradient), ox_(op.Rect.X), oy_(op.Rect.Y) {
  auto pm = [opacity](scene::Color c) {
    float a = static_cast<float>(c.A) / 255 * opacity;
    return RGBAf{static_cast<float>(c.R) / 255 * a, static_cast<float>(c.G) / 255 * a,
                 static_cast<float>(c.B) / 255 * a, a};
  };
  c1_ = pm(op.Color);
  c2_ = pm(op.Color2);
  if (kind_ == scene::Paint::Oklab) {
    lab1_ = oklab(op.Color.R, op.Color.G, op.Color.B);
    lab2_ = oklab(op.Color2.R, op.Color2.G, op.Color2.B);
    // Weighting by alpha keeps a transparent end from tinting the mix: halfway from opaque red to
    // transparent blue, at() divides half of red's values by alpha 0.5 and gets red back.
    for (float& v : lab1_) v *= c1_[3];
    for (float& v : lab2_) v *= c2_[3];
  }
}

RGBAf painter::at(float px, float py) const {
  if (kind_ == scene::Paint::Solid) return c1_;
  if (kind_ == scene::Paint::Stripes) {
    float t = (px - ox_) * g_[0] + (py - oy_) * g_[1];
    // Using floor rather than truncation also wraps points before the origin into the period: t =
    // -3 with period 10 becomes 7.
    t = t - static_cast<float>(std::floor(static_cast<double>(t / g_[3]))) * g_[3];
    // Signed distance to the stripe, negative inside; the last term measures to the next period's
    // stripe. With width 4 and period 10, t = 2 gives -2 (first colour), t = 7 gives 3 (second),
    // and t = 9.8 gives 0.2, a 0.3 share of the first.
    const float d = std::min(std::max(-t, t - g_[2]), g_[3] - t);
    const float m = clamp01(0.5f - d);
    return {c1_[0] * m + c2_[0] * (1 - m), c1_[1] * m + c2_[1] * (1 - m), c1_[2] * m + c2_[2] * (1 - m),
            c1_[3] * m + c2_[3] * (1 - m)};
  }
  const float dx = g_[2] - g_[0], dy = g_[3] - g_[1];
  const float l = dx * dx + dy * dy;
  // Projects the point onto the gradient line. Coinciding ends give 0, and the lower bound on the
  // divisor covers ends that nearly coincide.
  const float f = l <= 0 ? 0 : clamp01(((px - g_[0]) * dx + (py - g_[1]) * dy) / std::max(l, 0.0001f));
  const float A = c1_[3] * (1 - f) + c2_[3] * f;
  if (kind_ == scene::Paint::Linear) {
    return {c1_[0] * (1 - f) + c2_[0] * f, c1_[1] * (1 - f) + c2_[1] * f, c1_[2] * (1 - f) + c2_[2] * f, A};
  }
  if (A <= 0) return {0, 0, 0, 0};
  const float L = (lab1_[0] * (1 - f) + lab2_[0] * f) / A;
  const float a = (lab1_[1] * (1 - f) + lab2_[1] * f) / A;
  const float b = (lab1_[2] * (1 - f) + lab2_[2] * f) / A;
  const auto rgb = fromOklab(L, a, b);
  // Clamping before multiplying keeps each channel at or below alpha, as premultiplied colours
  // require.
  return {clamp01(rgb[0]) * A, clamp01(rgb[1]) * A, clamp01(rgb[2]) * A, A};
}

float dash(const scene::Rect& r, float px, float py, const std::array<float, 4>& widths) {
  const float ex = px - r.X, ey = py - r.Y;
  // Distances are counted in border widths, so where two sides meet the change falls on the
  // corner's diagonal even when their widths differ.
  const float top = widths[0] > 0 ? ey / widths[0] : 1e9f;
  const float right = widths[1] > 0 ? (r.W - ex) / widths[1] : 1e9f;
  const float bottom = widths[2] > 0 ? (r.H - ey) / widths[2] : 1e9f;
  const float left = widths[3] > 0 ? ex / widths[3] : 1e9f;
  // s runs clockwise along the chosen side of length L: rightwards on top, down the right,
  // leftwards at the bottom, up the left.
  float s, L, w;
  if (top <= right && top <= bottom && top <= left) {
    s = ex, L = r.W, w = widths[0];
  } else if (right <= bottom && right <= left) {
    s = ey, L = r.H, w = widths[1];
  } else if (bottom <= left) {
    s = r.W - ex, L = r.W, w = widths[2];
  } else {
    s = r.H - ey, L = r.H, w = widths[3];
  }
  // Fits n dashes and n - 1 equal gaps, each close to three widths long, so the side starts and
  // ends with a dash. L = 100 and w = 2 give n = 9 and 17 segments of about 5.88.
  const float n = std::max(std::floor((L / (3 * w) + 1) * 0.5f + 0.5f), 1.0f);
  const float seg = L / (2 * n - 1);
  const float k = std::floor(s / seg);
  const float rem = s - seg * k;
  float dd = std::min(rem, seg - rem);
  if (k - 2 * std::floor(k / 2) < 0.5f) dd = -dd;  // inside a dash
  return clamp01(0.5f - dd);
}

}  // namespace kivo::raster
