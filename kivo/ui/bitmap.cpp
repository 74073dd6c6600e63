// === images: bitmaps with half-size levels, fitting into the content box, the image op.
#include "kivo/ui/bitmap.h"

#include <cmath>

#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

std::shared_ptr<Bitmap> NewBitmap(scene::Picture p) {
  auto b = std::make_shared<Bitmap>();
  b->img = scene::NewImage(std::move(p));
  b->w = static_cast<int>(b->img->W);
  b->h = static_cast<int>(b->img->H);
  return b;
}

// Levels depend only on the image size, so a same-size picture keeps them and just resets fresh to
// 0, which makes smaller refill them. Another size drops them, because their dimensions no longer
// match.
void Bitmap::Update(scene::Picture p) {
  auto next = scene::NewImage(std::move(p));
  // Keep the identity of the full-size image so renderers re-upload rather than leak.
  if (img && next->W == img->W && next->H == img->H) {
    img->Pix = std::move(next->Pix);
    img->Changed();
  } else {
    img = std::move(next);
    levels.clear();
  }
  w = static_cast<int>(img->W);
  h = static_cast<int>(img->H);
  fresh = 0;
}

void halveInto(scene::Image& dst, const scene::Image& src) {
  int64_t sw = src.W, sh = src.H;
  for (int64_t i = 0; i < dst.H; i++) {
    // Clamping to the last row and column repeats the edge of an odd-sized source: with sh 3, row
    // i = 1 reads rows 2 and 2, never row 3.
    int64_t y0 = std::min(2 * i, sh - 1), y1 = std::min(2 * i + 1, sh - 1);
    for (int64_t j = 0; j < dst.W; j++) {
      int64_t x0 = std::min(2 * j, sw - 1), x1 = std::min(2 * j + 1, sw - 1);
      const uint8_t* a = &src.Pix[static_cast<size_t>((y0 * sw + x0) * 4)];
      const uint8_t* b = &src.Pix[static_cast<size_t>((y0 * sw + x1) * 4)];
      const uint8_t* c = &src.Pix[static_cast<size_t>((y1 * sw + x0) * 4)];
      const uint8_t* d = &src.Pix[static_cast<size_t>((y1 * sw + x1) * 4)];
      uint8_t* o = &dst.Pix[static_cast<size_t>((i * dst.W + j) * 4)];
      // Adding 2 before dividing by 4 rounds the mean to nearest instead of down.
      for (int k = 0; k < 4; k++) o[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k] + 2) / 4);
    }
  }
}

std::shared_ptr<scene::Image> halve(const scene::Image& src) {
  int64_t w = std::max<int64_t>((src.W + 1) / 2, 1), h = std::max<int64_t>((src.H + 1) / 2, 1);
  auto dst = scene::NewImageRGBA(w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4)));
  halveInto(*dst, src);
  return dst;
}

// Walks down the levels from the full image, building or refilling each from the one above. Levels
// below index fresh match the current pixels; the others are stale. A factor under 2, or NaN,
// gives the full image.
std::shared_ptr<scene::Image> Bitmap::smaller(float f) {
  if (!img || img->Scene || !(f >= 2)) return img;
  // The number of whole halvings: f = 5 has log2 of about 2.3, so 2 halvings, leaving 1.25 source
  // pixels per device pixel.
  int n = static_cast<int>(std::trunc(std::log2(f)));
  std::shared_ptr<scene::Image> cur = img;
  for (int i = 0; i < n; i++) {
    auto ui = static_cast<size_t>(i);
    if (ui >= levels.size()) {
      if (cur->W < 2 && cur->H < 2) break;
      levels.push_back(halve(*cur));
    } else if (i >= fresh) {
      // Refilled in place from cur, which this loop has already brought up to date.
      halveInto(*levels[ui], *cur);
      levels[ui]->Changed();
    }
    fresh = std::max(fresh, i + 1);
    cur = levels[ui];
  }
  return cur;
}

fitted fitIn(uint8_t fit, float x, float y, float w, float h, float iw, float ih) {
  if (fit == FitFill) return fitted{x, y, w, h, 0, 0, 1, 1};
  float sx = w / iw, sy = h / ih, s = 1;
  switch (fit) {
    case FitContain: s = std::min(sx, sy); break;
    case FitCover: s = std::max(sx, sy); break;
    case FitScaleDown: s = std::min({sx, sy, 1.0f}); break;
    default: s = 1; break;
  }
  // The scaled image is centred and then cut to the box. Cover with a 100 x 50 image in a 200 x
  // 200 box: s = 4, dw = 400, dx = -100, so u = 100 / 400 = 0.25 and uw = 0.5.
  float dw = iw * s, dh = ih * s;
  float dx = x + (w - dw) / 2, dy = y + (h - dh) / 2;
  float left = std::max(dx, x), right = std::min(dx + dw, x + w);
  float top = std::max(dy, y), bottom = std::min(dy + dh, y + h);
  // Written with negations so that NaN sizes, as from a 0 x 0 image, also end as an empty result.
  if (!(right > left) || !(bottom > top)) return fitted{left, top, 0, 0, 0, 0, 0, 0};
  return fitted{left, top, right - left, bottom - top, (left - dx) / dw, (top - dy) / dh, (right - left) / dw,
                (bottom - top) / dh};
}

void Painter::image(node* n) {
  Rect cb = n->contentBox();
  if (n->svg) {
    const textStyle& st = rt->hooks.resolvedText ? rt->hooks.resolvedText(n) : n->ts;
    drawSVG(n->svg, n->fit, n->gray, cb.X, cb.Y, cb.W, cb.H, n->radius, st.color);
    return;
  }
  if (n->image && n->image->w != 0 && n->image->h != 0)
    drawBitmap(*n->image, n->fit, n->gray, cb.X, cb.Y, cb.W, cb.H, n->radius);
}

void Painter::drawBitmap(Bitmap& b, uint8_t fit, bool gray, float x, float y, float w, float h, const Radii& radii) {
  fitted f = fitIn(fit, x, y, w, h, static_cast<float>(b.w), static_cast<float>(b.h));
  if (f.w <= 0 || f.h <= 0) return;
  // Source pixels per device pixel on the less shrunk axis, so that a stretched image does not
  // lose detail there.
  float shrink = std::min(static_cast<float>(b.w) * f.uw / (scale * f.w), static_cast<float>(b.h) * f.vh / (scale * f.h));
  auto level = b.smaller(shrink);
  auto lw = static_cast<float>(level->W), lh = static_cast<float>(level->H);
  scene::Op op;
  op.Kind = scene::Kind::Image;
  op.Rect = snapRect(f.x, f.y, f.w, f.h);
  op.Radii = {radii[0] * scale, radii[1] * scale, radii[2] * scale, radii[3] * scale};
  op.Image = level;
  // The fractions from fitIn hold for every level, so they are multiplied by the size of the
  // chosen one.
  op.Src = Rect{f.u * lw, f.v * lh, f.uw * lw, f.vh * lh};
  op.Opacity = opacity;
  op.Grayscale = gray;
  op.Pixelated = b.pixelated && shrink <= 1;
  add(std::move(op));
}

}  // namespace kivo::ui
