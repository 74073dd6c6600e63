// === icons and pictures: SVG parsing, icon masks in the shared mask atlas, full-colour
// pictures placed in the scene (picture.cpp draws and caches them).
#include "kivo/ui/svg.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <numbers>

#include "kivo/ui/hash.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

// ParseSVG increments before it reads, so the first id is 1. Being atomic, the counter gives
// parses on different threads different ids.
std::atomic<uint64_t> svgIDs{0};

// Halves round away from zero: 0.5 becomes 1.
float roundPx(float v) { return static_cast<float>(std::round(static_cast<double>(v))); }

}  // namespace

base::Result<std::shared_ptr<const SVG>> ParseSVG(std::string_view data) {
  auto doc = svg::Parse(data);
  if (!doc.Ok()) return doc.Err();
  auto s = std::make_shared<SVG>();
  s->doc = std::move(doc.Value());
  // drawIcon puts this id in its mask key, so parsing the same text twice gives two documents that
  // do not share masks.
  s->id = ++svgIDs;
  auto [w, h] = s->doc.Size();
  s->w = static_cast<float>(w);
  s->h = static_cast<float>(h);
  return std::shared_ptr<const SVG>(std::move(s));
}

std::shared_ptr<const SVG> MustParseSVG(std::string_view data) {
  auto r = ParseSVG(data);
  // Fatal ends the program, so Value is read only after a successful parse.
  if (!r.Ok()) base::Fatal("ui: " + r.Err().Text());
  return r.Value();
}

const std::shared_ptr<const SVG>& searchIcon() {
  static const std::shared_ptr<const SVG> icon = MustParseSVG(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
      R"(<path fill="none" stroke="currentColor" stroke-linecap="round" stroke-width="2" )"
      R"(d="M16 10a6 6 0 1 1-12 0a6 6 0 1 1 12 0M14.5 14.5L20 20"/></svg>)");
  return icon;
}

// Draws an icon as one tinted glyph: the box is snapped to pixels, the mask is requested under a
// hash of document, size and angle, and a glyph op places it. The colour is not in the key,
// because the mask holds coverage only and one mask serves every tint.
void Painter::drawIcon(const std::shared_ptr<const SVG>& sv, float x, float y, float w, float h, float rotate,
                       const Color& c) {
  if (!sv || c.A == 0 || !visible(x, y, w, h, w + h) || rt->text == nullptr) return;
  Rect b = snapRect(x, y, w, h);
  if (b.W < 1 || b.H < 1 || b.W > 4096 || b.H > 4096) return;
  int W = static_cast<int>(b.W), H = static_cast<int>(b.H);
  // Brings the angle into 0 up to but not including 360, in steps of 1/16 degree, so that nearly
  // equal angles share a mask. -90 becomes 270.
  float a = std::fmod(rotate, 360.0f);
  if (a < 0) a += 360;
  a = roundPx(16 * a) / 16;
  // Rounding can reach 360 again: 359.98 * 16 = 5759.68 rounds to 5760, which is 360 degrees and
  // must share the unrotated mask.
  if (a == 360) a = 0;
  int cw = W, ch = H;
  if (a != 0) {
    // The canvas is the bounding box of the turned icon plus 2 pixels. Its size is also made to
    // differ from W and H by an even number, so the icon can be centred by a whole-pixel offset.
    // For 10 x 6 at 45 degrees both sides are ceil(11.31) = 12, then 14.
    double rad = static_cast<double>(a) * std::numbers::pi / 180;
    double sa = std::abs(std::sin(rad)), ca = std::abs(std::cos(rad));
    int cw0 = static_cast<int>(std::ceil(H * sa + W * ca)), ch0 = static_cast<int>(std::ceil(W * sa + H * ca));
    // The remainder is normalised because cw0 can be smaller than W, for example for a wide icon
    // turned near 90 degrees, and C++ then gives a negative remainder.
    cw = cw0 + ((cw0 - W) % 2 + 2) % 2 + 2;
    ch = ch0 + ((ch0 - H) % 2 + 2) % 2 + 2;
  }
  // The callback passed to Mask takes no arguments, so rasterizeIcon finds its input here; the job
  // must be set before Mask is called.
  rt->svgs.job = iconJob{sv, W, H, cw, ch, a};
  // The canvas size is left out, as it follows from W, H and the angle.
  keyBytes k;
  k.byte('s');
  k.u64(sv->id);
  k.u32(static_cast<uint32_t>(W));
  k.u32(static_cast<uint32_t>(H));
  k.f32(a);
  engine* e = rt;
  text::GlyphImage img = rt->text->Mask(seededHash(atlasSeed(), k.b.data(), k.b.size()), [e] { return e->rasterizeIcon(); });
  // Drops the job's reference so the engine does not keep the document alive; the sizes and angle
  // stay behind.
  rt->svgs.job.s.reset();
  if (!img.OK) return;
  scene::Glyph g;
  // Half the extra canvas goes on each side: a 14 x 14 canvas for a 10 x 6 box starts 2 left of it
  // and 4 above.
  g.X = b.X - static_cast<float>((cw - W) / 2);
  g.Y = b.Y - static_cast<float>((ch - H) / 2);
  g.W = img.W;
  g.H = img.H;
  g.UW = img.W;
  g.VH = img.H;
  g.U = img.X;
  g.V = img.Y;
  Color gc = c.Alpha(opacity);
  g.Color = gc.scene();
  g.Wide = glyphWide(gc);
  s->Glyphs.push_back(g);
  scene::Op op;
  op.Kind = scene::Kind::Glyphs;
  // Start and End are a half-open range covering just the glyph pushed above.
  op.Start = static_cast<int32_t>(s->Glyphs.size() - 1);
  op.End = static_cast<int32_t>(s->Glyphs.size());
  add(std::move(op));
}

// Draws the current job into an RGBA canvas and keeps only its alpha bytes. The result points into
// svgs.mask, which the next call overwrites.
text::MaskBits engine::rasterizeIcon() {
  iconJob& j = svgs.job;
  size_t n = static_cast<size_t>(j.cw) * static_cast<size_t>(j.ch);
  // Clears the reused canvas; otherwise pixels of the previous icon would show through.
  svgs.canvas.assign(4 * n, 0);
  svg::RGBA target = svg::RGBA::Of(svgs.canvas.data(), j.cw, j.ch);
  scene::Color black{0, 0, 0, 255};
  if (j.rotate != 0)
    j.s->doc.DrawRotated(target, black, j.w, j.h, j.rotate);
  else
    j.s->doc.Draw(target, black, false);
  // The buffer only grows, so bytes past n may belong to an earlier, larger icon.
  if (svgs.mask.size() < n) svgs.mask.resize(n);
  for (size_t i = 0; i < n; i++) svgs.mask[i] = svgs.canvas[4 * i + 3];
  return text::MaskBits{j.cw, j.ch, svgs.mask.data()};
}

// Works out the picture's pixel rectangle for the fit, asks the engine for an image of that size,
// and adds an image op cropped to the box.
void Painter::drawSVG(const std::shared_ptr<const SVG>& sv, uint8_t fit, bool gray, float x, float y, float w, float h,
                      const Radii& radii, const Color& c) {
  if (!sv || sv->w <= 0 || sv->h <= 0 || !visible(x, y, w, h, 0)) return;
  float dx = x, dy = y, dw = w, dh = h;
  if (fit != FitFill) {
    // Other fits, FitNone among them, keep the document's own size. For 100 x 50 in a 40 x 40 box,
    // contain scales by 0.4 to 40 x 20 at y = 10, and cover by 0.8 to 80 x 40 at x = -20.
    float u = 1;
    float contain = std::min(w / sv->w, h / sv->h);
    if (fit == FitContain) u = contain;
    if (fit == FitCover) u = std::max(w / sv->w, h / sv->h);
    if (fit == FitScaleDown) u = std::min(contain, 1.0f);
    dw = sv->w * u;
    dh = sv->h * u;
    dx = x + (w - dw) / 2;
    dy = y + (h - dh) / 2;
  }
  Rect d = snapRect(dx, dy, dw, dh);
  if (d.W < 1 || d.H < 1 || d.W > 4096 || d.H > 4096) return;
  // The colour counts only for documents that use it; for others a fixed value keeps a colour
  // change from asking for a new picture.
  pictureKey key{sv.get(), static_cast<int>(d.W), static_cast<int>(d.H), sv->doc.UsesCurrentColor() ? c : Color{},
                 fit == FitFill};
  scene::Op op;
  op.Kind = scene::Kind::Image;
  op.Rect = d;
  op.Radii = {radii[0] * scale, radii[1] * scale, radii[2] * scale, radii[3] * scale};
  // Until the picture of this size is drawn, another size of it stands in (or nothing does).
  op.Image = rt->pictureFor(key, sv);
  if (!op.Image) return;
  op.Src = Rect{0, 0, d.W, d.H};
  op.Opacity = opacity;
  op.Grayscale = gray;
  // Only these two fits can reach outside the box. In the cover example the box shows Src (20, 0,
  // 40, 40) of the 80 x 40 picture.
  if (fit == FitCover || fit == FitNone) {
    Rect B = snapRect(x, y, w, h);
    float x0 = std::max(B.X, d.X), x1 = std::min(B.X + B.W, d.X + d.W);
    float y0 = std::max(B.Y, d.Y), y1 = std::min(B.Y + B.H, d.Y + d.H);
    if (x0 >= x1 || y1 <= y0) {
      op.Rect = Rect{x0, y0, 0, 0};
    } else {
      op.Rect = Rect{x0, y0, x1 - x0, y1 - y0};
      op.Src = Rect{x0 - d.X, y0 - d.Y, x1 - x0, y1 - y0};
    }
  }
  if (op.Image->W != key.w || op.Image->H != key.h) {
    const float sx = static_cast<float>(op.Image->W) / d.W, sy = static_cast<float>(op.Image->H) / d.H;
    op.Src = Rect{op.Src.X * sx, op.Src.Y * sy, op.Src.W * sx, op.Src.H * sy};
  }
  add(std::move(op));
}

}  // namespace kivo::ui
