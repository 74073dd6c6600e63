// The Catmull-Rom scaler: a separable two-pass filter (rows, then columns) in single
// precision on premultiplied colours.
#include "internal/attachments/scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace murlo::attachments {
namespace {

// One premultiplied pixel, red, green, blue, alpha, each 0 to 255. The compiler's vector
// type does the four channels in one instruction where the machine allows; each lane is
// still one multiply and one add, rounded the same way everywhere.
typedef float Pixel __attribute__((vector_size(16)));

// The Catmull-Rom kernel (B = 0, C = 0.5 of the Mitchell-Netravali family); zero from 2 on.
constexpr double kSupport = 2;

double CatmullRom(double t) {
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  return ((-0.5 * t + 2.5) * t - 4) * t + 2;
}

// For each destination coordinate, the source coordinates it draws from and their weights,
// normalised to sum to 1.
struct Taps {
  std::vector<int> first;   // first source coordinate, per destination coordinate
  std::vector<int> count;   // number of taps, per destination coordinate
  std::vector<int> offset;  // index of the first weight in `weight`
  std::vector<float> weight;
};

Taps MakeTaps(int dst_size, int src_size) {
  const double scale = static_cast<double>(src_size) / dst_size;
  double half_width = kSupport, arg_scale = 1;
  if (scale > 1) {
    half_width *= scale;
    arg_scale = 1 / scale;
  }
  Taps taps;
  taps.first.resize(static_cast<size_t>(dst_size));
  taps.count.resize(static_cast<size_t>(dst_size));
  taps.offset.resize(static_cast<size_t>(dst_size));
  std::vector<double> w;
  for (int x = 0; x < dst_size; x++) {
    // Pixel centres sit at half-integers in both images.
    const double center = (x + 0.5) * scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::floor(center - half_width)));
    const int hi = std::min(src_size, static_cast<int>(std::ceil(center + half_width)));
    w.clear();
    int first = -1;
    double total = 0;
    for (int s = lo; s < hi; s++) {
      const double t = std::abs(center - s) * arg_scale;
      const double k = t < kSupport ? CatmullRom(t) : 0;
      if (first < 0) {
        if (k == 0) continue;
        first = s;
      }
      w.push_back(k);
      total += k;
    }
    while (!w.empty() && w.back() == 0) w.pop_back();
    if (first < 0 || total == 0) {
      // Cannot happen for a kernel that is 1 at its centre, but a zero sum must not divide.
      first = std::clamp(static_cast<int>(std::lround(center)), 0, src_size - 1);
      w.assign(1, 1.0);
      total = 1;
    }
    taps.first[static_cast<size_t>(x)] = first;
    taps.count[static_cast<size_t>(x)] = static_cast<int>(w.size());
    taps.offset[static_cast<size_t>(x)] = static_cast<int>(taps.weight.size());
    for (double k : w) taps.weight.push_back(static_cast<float>(k / total));
  }
  return taps;
}

uint8_t ToByte(float v) {
  if (!(v > 0)) return 0;  // also catches NaN
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

}  // namespace

Image ScaleCatmullRom(const Image& src, int width, int height) {
  const Taps across = MakeTaps(width, src.Width);
  const Taps down = MakeTaps(height, src.Height);
  const size_t dst_w = static_cast<size_t>(width);
  const size_t src_w = static_cast<size_t>(src.Width);

  // Pass 1: each source row filtered to the destination width, premultiplied.
  std::vector<Pixel> rows(static_cast<size_t>(src.Height) * dst_w);
  std::vector<Pixel> line(src_w);
  for (int y = 0; y < src.Height; y++) {
    const uint8_t* s = src.Row(y);
    for (size_t x = 0; x < src_w; x++, s += 4) {
      const float a = s[3];
      Pixel p = {static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
                 0.0f};
      p *= a / 255.0f;
      p[3] = a;
      line[x] = p;
    }
    Pixel* out = rows.data() + static_cast<size_t>(y) * dst_w;
    for (size_t x = 0; x < dst_w; x++) {
      const float* wt = across.weight.data() + across.offset[x];
      const Pixel* in = line.data() + across.first[x];
      const int n = across.count[x];
      // Two running sums, even and odd taps, so that additions need not wait on each other.
      Pixel even = {0, 0, 0, 0}, odd = {0, 0, 0, 0};
      int k = 0;
      for (; k + 1 < n; k += 2) {
        even += wt[k] * in[k];
        odd += wt[k + 1] * in[k + 1];
      }
      if (k < n) even += wt[k] * in[k];
      out[x] = even + odd;
    }
  }

  // Pass 2: columns, then back to straight alpha and bytes.
  Image dst;
  dst.Width = width;
  dst.Height = height;
  dst.Stride = dst_w * 4;
  std::vector<uint8_t> pix(dst.Stride * static_cast<size_t>(height));
  std::vector<Pixel> acc(dst_w);
  for (int y = 0; y < height; y++) {
    std::fill(acc.begin(), acc.end(), Pixel{0, 0, 0, 0});
    const size_t yy = static_cast<size_t>(y);
    const float* wt = down.weight.data() + down.offset[yy];
    for (int k = 0; k < down.count[yy]; k++) {
      const Pixel* in = rows.data() + static_cast<size_t>(down.first[yy] + k) * dst_w;
      const float w = wt[k];
      for (size_t x = 0; x < dst_w; x++) acc[x] += w * in[x];
    }
    uint8_t* out = pix.data() + yy * dst.Stride;
    for (size_t x = 0; x < dst_w; x++, out += 4) {
      // The kernel's negative lobes can push values outside [0, alpha]; clamp before
      // undoing the premultiplication.
      const float a = std::clamp(acc[x][3], 0.0f, 255.0f);
      const uint8_t alpha = ToByte(a);
      if (alpha == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      for (int c = 0; c < 3; c++) out[c] = ToByte(std::clamp(acc[x][c], 0.0f, a) * 255.0f / a);
      out[3] = alpha;
    }
  }
  dst.Pix = std::make_shared<const std::vector<uint8_t>>(std::move(pix));
  return dst;
}

}  // namespace murlo::attachments
