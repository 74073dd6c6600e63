#include "kivo/internal/raster/damage.h"

#include <algorithm>
#include <cmath>

namespace kivo::raster {

using scene::Kind;

// === atlas marks =============================================================================

void atlasMark::set(const std::shared_ptr<scene::Atlas>& a) {
  atlas = a;
  if (a) {
    gen = a->Generation();
    version = a->Version();
  }
}

bool atlasMark::changes(const std::shared_ptr<scene::Atlas>& a, std::vector<IRect>& out) const {
  out.clear();
  if (!a || !atlas) return !a && !atlas;
  if (a != atlas) return false;
  return !a->Changes(gen, version, &out);
}

// === rectangles ==============================================================================

void addRect(std::vector<IRect>& list, const IRect& r) {
  if (r.Empty()) return;
  for (IRect& e : list) {
    const IRect grown{{e.Min.X - 8, e.Min.Y - 8}, {e.Max.X + 8, e.Max.Y + 8}};
    if (grown.Overlaps(r)) {
      e = e.Union(r);
      return;
    }
  }
  list.push_back(r);
  if (list.size() > 8) {
    IRect u;
    for (const IRect& e : list) u = u.Union(e);
    list.assign(1, u);
  }
}

IRect outset(const scene::Rect& r) {
  const float x0 = r.X - 1, y0 = r.Y - 1, x1 = r.X + r.W + 1, y1 = r.Y + r.H + 1;
  return IRect::Of(scene::SatInt(std::floor(static_cast<double>(x0))), scene::SatInt(std::floor(static_cast<double>(y0))),
                   scene::SatInt(std::ceil(static_cast<double>(x1))), scene::SatInt(std::ceil(static_cast<double>(y1))))
      .Canon();
}

// === bounds ==================================================================================

std::vector<IRect>& Renderer::opBounds(const Scene& s, std::vector<IRect>& out) {
  IRect clip = IRect::Of(0, 0, s.Width, s.Height).Canon();
  clips.clear();
  for (const Op& op : s.Ops) {
    IRect b;
    switch (op.Kind) {
      case Kind::Fill:
      case Kind::Image:
      case Kind::Effect:
      case Kind::Hole:
        b = outset(op.Transform.Bounds(op.Rect));
        break;
      case Kind::Shadow:
        if (op.Inset) {
          b = outset(op.Transform.Bounds(op.Cast));
        } else {
          const float e = op.Blur * 1.5f + 1;
          const Rect& r = op.Rect;
          b = outset(op.Transform.Bounds(Rect{r.X - e, r.Y - e, r.W + 2 * e, r.H + 2 * e}));
        }
        break;
      case Kind::Glyphs:
        if (op.Start >= 0 && op.Start <= op.End && static_cast<size_t>(op.End) <= s.Glyphs.size()) {
          for (int32_t i = op.Start; i < op.End; i++) {
            const scene::Glyph& g = s.Glyphs[static_cast<size_t>(i)];
            const scene::Affine m = op.Transform.Mul(g.Transform);
            b = b.Union(outset(m.Bounds(Rect{g.X, g.Y, g.W, g.H})));
          }
        }
        break;
      case Kind::PushClip: {
        const IRect cb = outset(op.Transform.Bounds(op.Rect));
        clips.push_back(clip);
        clip = clip.Intersect(cb);
        b = cb;
        break;
      }
      case Kind::PopClip:
        if (!clips.empty()) {
          clip = clips.back();
          clips.pop_back();
        }
        break;
      default:
        break;
    }
    out.push_back(b.Intersect(clip));
  }
  return out;
}

// === frames ==================================================================================

void Render(raster::Image& dst, Scene& s) {
  drawCanvases(s);
  Renderer r;
  r.opBounds(s, r.next);
  r.d.draw(dst, s, IRect::Of(0, 0, dst.W, dst.H), r.next);
}

void drawCanvases(Scene& s) {
  s.EachCanvas([](scene::Image& c) {
    const size_t need = static_cast<size_t>(std::max<int64_t>(c.W, 0) * std::max<int64_t>(c.H, 0) * 4);
    if (c.PixVersion == c.Version() && c.Pix.size() == need) return;
    c.Scene->Width = c.W;
    c.Scene->Height = c.H;
    raster::Image d = NewImage(c.W, c.H);
    Render(d, *c.Scene);  // nested canvases were visited first and are up to date
    if (c.Pix.size() != need) c.Pix.assign(need, 0);
    for (size_t i = 0; i + 3 < need; i += 4) {
      c.Pix[i + 0] = d.Pix[i + 2];
      c.Pix[i + 1] = d.Pix[i + 1];
      c.Pix[i + 2] = d.Pix[i + 0];
      c.Pix[i + 3] = d.Pix[i + 3];
    }
    c.PixVersion = c.Version();
  });
}

const std::vector<IRect>& Renderer::Render(Scene& s) {
  drawCanvases(s);
  const bool full = whole(s);
  if (full || Image.W != s.Width || Image.H != s.Height) resize(s);
  for (const IRect& r : damage) d.draw(Image, s, r, next);
  remember(s);
  return damage;
}

void Renderer::resize(const Scene& s) {
  const int64_t W = std::max<int64_t>(s.Width, 0), H = std::max<int64_t>(s.Height, 0);
  const size_t need = static_cast<size_t>(W * H * 4);
  if (Image.Pix.capacity() < need) {
    Image.Pix = std::vector<uint8_t>(need);
  } else {
    Image.Pix.resize(need);  // a larger buffer stays in use
  }
  Image.W = W;
  Image.H = H;
  Image.Stride = 4 * W;
  damage.assign(1, IRect::Of(0, 0, s.Width, s.Height).Canon());
}

void Renderer::Release() {
  // The drawer keeps its band renderers: their scratch is small and its team stays bound.
  Image = raster::Image{};
  valid = false;
  w = h = 0;
  clear = {};
  ops = {};
  glyphs = {};
  effects = {};
  bounds = {};
  next = {};
  versions = {};
  mask = {};
  color = {};
  damage = {};
  clips = {};
  maskChanges = {};
  colorChanges = {};
}

bool Renderer::whole(const Scene& s) {
  next.clear();
  next.reserve(s.Ops.size());
  opBounds(s, next);
  if (!valid || s.Width != w || s.Height != h || !(s.Clear == clear)) return true;
  if (s.Text.GammaRatios != text.GammaRatios || s.Text.Contrast != text.Contrast ||
      s.Text.SubpixelContrast != text.SubpixelContrast) {
    return true;
  }
  return !diff(s);
}

bool Renderer::diff(const Scene& s) {
  if (!mask.changes(s.MaskAtlas, maskChanges)) return false;
  if (!color.changes(s.ColorAtlas, colorChanges)) return false;
  const size_t old = ops.size(), now = s.Ops.size();
  size_t p = 0;
  while (p < old && p < now && same(p, s, p)) p++;
  size_t q = 0;
  while (q < old - p && q < now - p && same(old - 1 - q, s, now - 1 - q)) q++;
  damage.clear();
  if (old == now) {
    for (size_t i = p; i < old - q; i++) {
      if (!same(i, s, i)) {
        addRect(damage, bounds[i]);
        addRect(damage, next[i]);
      }
    }
  } else {
    for (size_t i = p; i < old - q; i++) addRect(damage, bounds[i]);
    for (size_t j = p; j < now - q; j++) addRect(damage, next[j]);
  }
  addBackdrops(s);
  int64_t sum = 0;
  for (const IRect& r : damage) sum += r.Dx() * r.Dy();
  return 2 * sum < s.Width * s.Height;
}

namespace {

bool sameRect(const Rect& a, const Rect& b) { return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H; }

// Every field but Start, End and Wide; floats by value (NaN never equal), the picture by its
// identity.
bool sameOp(const Op& a, const Op& b) {
  const uint64_t ia = a.Image ? a.Image->ID() : 0, ib = b.Image ? b.Image->ID() : 0;
  return a.Kind == b.Kind && sameRect(a.Rect, b.Rect) && a.Transform == b.Transform && a.Radii == b.Radii &&
         a.Continuous == b.Continuous && a.Color == b.Color && a.Paint == b.Paint && a.Color2 == b.Color2 &&
         a.Gradient == b.Gradient && a.Border == b.Border && a.BorderColor == b.BorderColor &&
         a.Dashed == b.Dashed && a.Inset == b.Inset && a.Blur == b.Blur && sameRect(a.Cast, b.Cast) &&
         a.CastRadii == b.CastRadii && ia == ib && sameRect(a.Src, b.Src) && a.Grayscale == b.Grayscale &&
         a.Pixelated == b.Pixelated && a.Opacity == b.Opacity;
}

bool sameGlyph(const scene::Glyph& a, const scene::Glyph& b) {
  return a.Transform == b.Transform && a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H && a.U == b.U &&
         a.V == b.V && a.UW == b.UW && a.VH == b.VH && a.Color == b.Color && a.Colored == b.Colored &&
         a.Subpixel == b.Subpixel && a.Thin == b.Thin;
}

bool inRange(const Op& op, size_t n) {
  return op.Start >= 0 && op.Start <= op.End && static_cast<size_t>(op.End) <= n;
}

}  // namespace

bool Renderer::same(size_t i, const Scene& s, size_t j) const {
  const Op& a = ops[i];
  const Op& b = s.Ops[j];
  if (!sameOp(a, b)) return false;
  switch (a.Kind) {
    case Kind::Glyphs: {
      // A range outside its list never matches: the op is redrawn (and draws nothing).
      if (!inRange(a, glyphs.size()) || !inRange(b, s.Glyphs.size())) return false;
      if (a.End - a.Start != b.End - b.Start) return false;
      for (int32_t k = 0; k < b.End - b.Start; k++) {
        const scene::Glyph& og = glyphs[static_cast<size_t>(a.Start + k)];
        const scene::Glyph& ng = s.Glyphs[static_cast<size_t>(b.Start + k)];
        if (!sameGlyph(og, ng)) return false;
        const std::vector<IRect>& changed = (ng.Colored || ng.Subpixel) ? colorChanges : maskChanges;
        const IRect cell = IRect::Of(ng.U, ng.V, int64_t{ng.U} + ng.UW, int64_t{ng.V} + ng.VH);
        for (const IRect& c : changed)
          if (c.Overlaps(cell)) return false;  // the texels under the glyph were rewritten
      }
      return true;
    }
    case Kind::Image:
      if (!b.Image) return true;
      return b.Image->Version() == versions[i];
    case Kind::Effect: {
      if (a.Start < 0 || b.Start < 0 || static_cast<size_t>(a.Start) >= effects.size() ||
          static_cast<size_t>(b.Start) >= s.Effects.size())
        return false;
      const scene::EffectOp& x = effects[static_cast<size_t>(a.Start)];
      const scene::EffectOp& y = s.Effects[static_cast<size_t>(b.Start)];
      return x.Effect == y.Effect && x.Blur == y.Blur && x.Params == y.Params;
    }
    default:
      return true;
  }
}

void Renderer::addBackdrops(const Scene& s) {
  if (s.Effects.empty() || damage.empty()) return;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < s.Ops.size(); i++) {
      const Op& op = s.Ops[i];
      if (op.Kind != Kind::Effect || op.Start < 0 || static_cast<size_t>(op.Start) >= s.Effects.size()) continue;
      if (next[i].Empty()) continue;
      const scene::EffectOp& eo = s.Effects[static_cast<size_t>(op.Start)];
      if (!eo.Effect || !eo.Effect->Backdrop) continue;
      const scene::Backdrop plan = scene::BackdropOf(s.Width, s.Height, op.Transform.Bounds(op.Rect), eo.Blur);
      const IRect u = plan.Area.Union(next[i]);
      for (const IRect& d : damage) {
        if (d.Overlaps(u) && !u.In(d)) {
          addRect(damage, u);
          changed = true;
          break;
        }
      }
    }
    for (size_t a = 0; a < damage.size(); a++) {
      for (size_t b = a + 1; b < damage.size();) {
        if (damage[a].Overlaps(damage[b])) {
          damage[a] = damage[a].Union(damage[b]);
          damage.erase(damage.begin() + static_cast<std::ptrdiff_t>(b));
          changed = true;
          b = a + 1;
        } else {
          b++;
        }
      }
    }
  }
}

void Renderer::remember(const Scene& s) {
  valid = true;
  w = s.Width;
  h = s.Height;
  clear = s.Clear;
  text = s.Text;
  ops.assign(s.Ops.begin(), s.Ops.end());
  glyphs.assign(s.Glyphs.begin(), s.Glyphs.end());
  effects.assign(s.Effects.begin(), s.Effects.end());
  std::swap(bounds, next);
  versions.resize(s.Ops.size());
  for (size_t i = 0; i < s.Ops.size(); i++) versions[i] = s.Ops[i].Image ? s.Ops[i].Image->Version() : 0;
  mask.set(s.MaskAtlas);
  color.set(s.ColorAtlas);
}

}  // namespace kivo::raster
