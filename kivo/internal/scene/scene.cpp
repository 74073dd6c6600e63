/*
 * Keeps the display list's records and the small computations readers share. Images get their
 * identity and version here, and decoded pictures become premultiplied RGBA through NewImage,
 * which ends in NewImageRGBA. Canvases are walked depth first with one list of those already met.
 * Corner radii pass through FitRadii, both for an op's own box and for the box inside its border.
 */
#include "kivo/internal/scene/scene.h"

#include <algorithm>
#include <cmath>

namespace kivo::scene {
namespace {

// Relaxed order is enough because only uniqueness matters; the added 1 makes the first ID 1.
std::atomic<uint64_t> image_counter{0};

// Visits canvases depth first; `seen` is a short list (a frame shows few canvases), so a
// frame without canvases allocates nothing.
void visit(Image* img, std::vector<const Image*>& seen, const std::function<void(Image&)>& fn) {
  if (!img || !img->Scene) return;
  if (std::find(seen.begin(), seen.end(), img) != seen.end()) return;
  // Marked before descending, so a canvas that reaches itself stops at the check above. fn must
  // not alter the Ops of a canvas still being walked, since the loop holds iterators into them.
  seen.push_back(img);
  for (const Op& op : img->Scene->Ops)
    if (op.Kind == Kind::Image && op.Image && op.Image->Scene) visit(op.Image.get(), seen, fn);
  fn(*img);
}

}  // namespace

Image::Image() : id_(image_counter.fetch_add(1, std::memory_order_relaxed) + 1) {}

void Image::Resize(int64_t w, int64_t h) {
  if (W != w || H != h) {
    W = w;
    H = h;
  }
  // A negative side counts as 0 here, though W and H keep the value given.
  size_t need = static_cast<size_t>(std::max<int64_t>(w, 0)) * static_cast<size_t>(std::max<int64_t>(h, 0)) * 4;
  // Within capacity the old bytes stay, laid out for the old width, so the caller has to redraw
  // them. Growing takes a fresh zeroed buffer instead of copying pixels.
  if (Pix.capacity() >= need) {
    Pix.resize(need);
  } else {
    Pix = std::vector<uint8_t>(need);
  }
  version_++;
}

// Size, scale, clear colour, text parameters and atlases are left as they were.
void Scene::Reset() {
  Ops.clear();
  Glyphs.clear();
  Effects.clear();
  Wide.clear();
  Canvases.clear();
  Scrolls.clear();
  Kept.clear();
}

void Scene::EachCanvas(const std::function<void(Image&)>& fn) const {
  std::vector<const Image*> seen;
  for (const auto& c : Canvases) visit(c.get(), seen, fn);
  for (const Op& op : Ops)
    if (op.Kind == Kind::Image && op.Image && op.Image->Scene) visit(op.Image.get(), seen, fn);
}

Radii FitRadii(const Rect& r, const Radii& radii) {
  float f = 1;
  auto side = [&f](float sum, float length) {
    // The sum > 0 test keeps the division valid. For 80 + 80 on a side of 100, f becomes 0.625 and
    // each radius 50.
    if (sum > 0 && sum > length) f = std::min(f, length / sum);
  };
  side(radii[0] + radii[1], r.W);  // top
  side(radii[2] + radii[3], r.W);  // bottom
  side(radii[3] + radii[0], r.H);  // left
  side(radii[2] + radii[1], r.H);  // right
  Radii out;
  for (int i = 0; i < 4; i++) out[i] = std::max(radii[i] * f, 0.0f);
  return out;
}

InnerBox InnerRadii(const Rect& r, const Radii& radii, const std::array<float, 4>& w) {
  const float top = w[0], right = w[1], bottom = w[2], left = w[3];
  Rect in{r.X + left, r.Y + top, r.W - left - right, r.H - top - bottom};
  bool continuous = false;
  for (float v : radii) continuous = continuous || v < 0;
  const float side[4][2] = {{top, left}, {top, right}, {bottom, right}, {bottom, left}};
  Radii ir;
  for (int i = 0; i < 4; i++)
    ir[i] = std::max(std::fabs(radii[i]) - std::max(side[i][0], side[i][1]), 0.0f);
  // Fitting turns negative radii into 0, so it works on magnitudes and the continuous sign goes
  // back on afterwards.
  ir = FitRadii(in, ir);
  if (continuous)
    for (float& v : ir) v = -v;
  return InnerBox{in, ir};
}

Radii Corners(const Op& op) {
  Radii r = FitRadii(op.Rect, op.Radii);
  if (op.Continuous)
    for (float& v : r) v = -v;
  return r;
}

bool HasBorder(const Op& op) {
  if (op.BorderColor.A == 0) return false;
  for (float w : op.Border)
    if (w > 0) return true;
  return false;
}

std::shared_ptr<Image> NewImageRGBA(int64_t w, int64_t h, std::vector<uint8_t> pix) {
  auto img = std::make_shared<Image>();
  img->W = w;
  img->H = h;
  img->Pix = std::move(pix);
  return img;
}

std::shared_ptr<Image> NewImage(Picture p) {
  int64_t w = std::max<int64_t>(p.Bounds.Dx(), 0), h = std::max<int64_t>(p.Bounds.Dy(), 0);
  if (p.Format == PixelFormat::RGBA && p.Bounds.Min == IPoint{} && p.Stride == 4 * w &&
      p.Pix.size() >= static_cast<size_t>(4 * w * h)) {
    return NewImageRGBA(w, h, std::move(p.Pix));
  }
  std::vector<uint8_t> out(static_cast<size_t>(w * h * 4));
  const int64_t bpp = p.Format == PixelFormat::Gray ? 1 : 4;
  for (int64_t y = 0; y < h; y++) {
    for (int64_t x = 0; x < w; x++) {
      // x and y count from Bounds.Min, so the offset needs no correction for the origin.
      size_t si = static_cast<size_t>(y * p.Stride + x * bpp);
      if (si + bpp > p.Pix.size()) continue;  // a short buffer reads as transparent
      uint8_t* d = &out[static_cast<size_t>((y * w + x) * 4)];
      const uint8_t* s = &p.Pix[si];
      switch (p.Format) {
        case PixelFormat::RGBA:
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
          break;
        case PixelFormat::NRGBA: {
          // 16-bit premultiplication, as the source-copy of a straight-alpha picture into a
          // premultiplied one rounds.
          uint32_t a = uint32_t{s[3]} * 0x101;
          // The largest product, 65535 * 65535, still fits in 32 unsigned bits. A channel of 128
          // at alpha 128 gives 16512 >> 8 = 64.
          for (int k = 0; k < 3; k++) d[k] = static_cast<uint8_t>(((uint32_t{s[k]} * 0x101) * a / 0xffff) >> 8);
          d[3] = s[3];
          break;
        }
        case PixelFormat::Gray:
          d[0] = d[1] = d[2] = s[0];
          d[3] = 255;
          break;
      }
    }
  }
  return NewImageRGBA(w, h, std::move(out));
}

}  // namespace kivo::scene
