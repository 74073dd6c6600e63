// === boxes: fills, borders, gradients, stripes, shadows, clips, dividers, scroll bars and
// the focus ring.
#include <cmath>
#include <numbers>

#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

float roundPx(float v) { return static_cast<float>(std::round(static_cast<double>(v))); }

Radii scaled(const Radii& r, float s) { return {r[0] * s, r[1] * s, r[2] * s, r[3] * s}; }

bool anyPositive(const std::array<float, 4>& v) { return v[0] > 0 || v[1] > 0 || v[2] > 0 || v[3] > 0; }

}  // namespace

// The area that children are clipped to, in the element's own coordinates. Scrolling, or clipping
// on both axes, gives the box inside the borders with rounded corners. Clipping on one axis leaves
// the other practically unbounded, from -1e6 to 1e6, and has no radii.
std::pair<Rect, Radii> node::clipRect() const {
  float bt = border[0], br = border[1], bb = border[2], bl = border[3];
  bool both = (flags & flagClipX) != 0 && (flags & flagClipY) != 0;
  if (!scrolls() && !both) {
    Rect r{-1e6f, -1e6f, 2e6f, 2e6f};
    if ((flags & flagClipX) != 0) {
      r.X = x + bl;
      r.W = w - br - bl;
    }
    if ((flags & flagClipY) != 0) {
      r.Y = y + bt;
      r.H = h - bt - bb;
    }
    return {r, Radii{}};
  }
  Rect r{x + bl, y + bt, w - br - bl, h - bt - bb};
  // Each inner corner loses the wider of its two adjacent borders: radius 8 with a top border of 2
  // and a left border of 3 gives 5. A border wider than the radius gives a square corner.
  Radii in{std::max(radius[0] - std::max(bt, bl), 0.0f), std::max(radius[1] - std::max(bt, br), 0.0f),
           std::max(radius[2] - std::max(bb, br), 0.0f), std::max(radius[3] - std::max(bb, bl), 0.0f)};
  return {r, in};
}

// The box inside padding and border. Sizes are not clamped, so they go negative when the two
// exceed the element, and callers must cope with that.
Rect node::contentBox() const {
  return Rect{x + pad[3] + border[3], y + pad[0] + border[0], w - pad[1] - pad[3] - border[1] - border[3],
              h - pad[0] - pad[2] - border[0] - border[2]};
}

// Turns logical widths into whole device pixels. A border that is present keeps at least one
// pixel, so 0.4 at scale 1 becomes 1, not 0.
std::array<float, 4> Painter::borders(const std::array<float, 4>& widths) const {
  std::array<float, 4> out = widths;
  for (float& b : out)
    if (b > 0) b = std::max(roundPx(b * scale), 1.0f);
  return out;
}

void Painter::fill(float x, float y, float w, float h, float bw, const Radii& radii, const Color& c, const Color& bc) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = snapRect(x, y, w, h);
  op.Radii = scaled(radii, scale);
  op.Color = c.scene();
  op.BorderColor = bc.scene();
  op.Opacity = opacity;
  if (bw > 0) {
    op.Border = borders({bw, bw, bw, bw});
    op.Wide = wide(&c, nullptr, &bc);
  } else {
    op.Wide = wide(&c, nullptr, nullptr);
  }
  add(std::move(op));
}

// Paints the fill and, if asked, the border in a single op. A material is the exception: it paints
// itself, so its border follows as a separate op on top.
void Painter::background(node* n, bool withBorder, float x, float y, float w, float h) {
  bool drawBorder = withBorder && anyPositive(n->border) && n->borderC.A != 0;
  if (n->fill == fillMaterial) {
    if (n->rare().material) n->rare().material->PaintMaterial(*this, Rect{x, y, w, h}, n->radius);
    if (drawBorder) border(n, x, y, w, h);
    return;
  }
  bool something = false;
  switch (n->fill) {
    case fillGradient: something = n->rare().grad.From.A != 0 || n->rare().grad.To.A != 0; break;
    case fillStripes: something = n->bg.A != 0 || n->rare().stripes.c.A != 0; break;
    default: something = n->bg.A != 0; break;
  }
  // A fully transparent fill still needs the op when there is a border to draw.
  if (!something && !drawBorder) return;
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = snapRect(x, y, w, h);
  op.Radii = scaled(n->radius, scale);
  op.Color = n->bg.scene();
  op.Opacity = opacity;
  const Color* bc = nullptr;
  if (drawBorder) {
    op.Border = borders(n->border);
    op.BorderColor = n->borderC.scene();
    op.Dashed = n->borderStyle == 1;
    bc = &n->borderC;
  }
  if (n->fill == fillGradient) {
    // gradient reads op.Rect and overwrites op.Color, so it has to run after both are set.
    gradient(op, n->rare().grad);
    op.Wide = wide(&n->rare().grad.From, &n->rare().grad.To, bc);
  } else if (n->fill == fillStripes) {
    op.Paint = scene::Paint::Stripes;
    // The stripe colour comes first and the element's background fills the gaps, replacing the
    // colour set above.
    op.Color = n->rare().stripes.c.scene();
    op.Color2 = n->bg.scene();
    double th = static_cast<double>(n->rare().stripes.angle) * std::numbers::pi / 180;
    float sw = std::max(n->rare().stripes.width * scale, 0.5f);
    // Holds the direction, the stripe width and the full period in device pixels. Width 4 and gap
    // 6 at scale 2 give 8 and 20. The lower bounds keep the period above zero, and a negative gap
    // counts as none.
    op.Gradient = {static_cast<float>(std::cos(th)), static_cast<float>(std::sin(th)), sw,
                   sw + std::max(n->rare().stripes.gap * scale, 0.0f)};
    op.Wide = wide(&n->rare().stripes.c, &n->bg, bc);
  } else {
    op.Wide = wide(&n->bg, nullptr, bc);
  }
  add(std::move(op));
}

void Painter::border(node* n, float x, float y, float w, float h) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = snapRect(x, y, w, h);
  op.Radii = scaled(n->radius, scale);
  op.Border = borders(n->border);
  op.BorderColor = n->borderC.scene();
  op.Dashed = n->borderStyle == 1;
  op.Wide = wide(nullptr, nullptr, &n->borderC);
  op.Opacity = opacity;
  add(std::move(op));
}

// Sets the paint, colours and end points of op, measured on its already snapped device rectangle.
void Painter::gradient(scene::Op& op, const LinearGradient& g) const {
  double a = static_cast<double>(g.Angle) * std::numbers::pi / 180;
  auto S = static_cast<float>(std::sin(a)), C = static_cast<float>(std::cos(a));
  // Y grows downwards, so angle 0 gives (0, -1), which points up, and 90 gives (1, 0).
  float dx = S, dy = -C;
  const Rect& r = op.Rect;
  // Half the length of the box projected on the gradient direction, so that the line's ends match
  // the outermost corners. A 200 x 100 box at 90 degrees gives 100, and the line runs from the
  // left edge to the right one.
  float half = (std::abs(r.W * S) + std::abs(r.H * C)) / 2;
  float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
  float p0x = cx - half * dx, p0y = cy - half * dy, p1x = cx + half * dx, p1y = cy + half * dy;
  float s = g.Start, e = g.End;
  if (s == 0 && e == 0) e = 1;
  float a0x = p0x + (p1x - p0x) * s, a0y = p0y + (p1y - p0y) * s;
  float a1x = p0x + (p1x - p0x) * e, a1y = p0y + (p1y - p0y) * e;
  // Stops closer than half a device pixel, or in reverse order, are set half a pixel apart. That
  // makes a hard edge and keeps the line from having zero length. On a 200-pixel line the limit is
  // 0.0025.
  if (e - s < 0.5f / std::max(2 * half, 1.0f)) {
    a1x = a0x + dx * 0.5f;
    a1y = a0y + dy * 0.5f;
  }
  op.Paint = g.Oklab ? scene::Paint::Oklab : scene::Paint::Linear;
  op.Color = g.From.scene();
  op.Color2 = g.To.scene();
  op.Gradient = {a0x, a0y, a1x, a1y};
}

void Painter::FillGradient(float x, float y, float w, float h, float radius, const LinearGradient& g) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = snapRect(x, y, w, h);
  op.Radii = scaled(Radii{radius, radius, radius, radius}, scale);
  op.Opacity = opacity;
  gradient(op, g);
  op.Wide = wide(&g.From, &g.To, nullptr);
  add(std::move(op));
}

// The shadow's shape is the box moved by the offset and grown by the spread on each side: x = 10
// and w = 100 with offset 2 and spread 4 give 8 and 108. Cast carries the box itself, without
// offset or spread.
void Painter::shadow(float x, float y, float w, float h, const Radii& radii, const BoxShadow& s) {
  float sp = s.spread;
  Radii r = radii;
  for (float& v : r)
    if (v > 0) v = std::max(v + sp, 0.0f);
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Rect = snapRect(x + s.x - sp, y + s.y - sp, w + 2 * sp, h + 2 * sp);
  op.Radii = scaled(r, scale);
  op.Color = s.color.scene();
  op.Wide = wide(&s.color, nullptr, nullptr);
  op.Blur = s.blur * scale;
  op.Cast = snapRect(x, y, w, h);
  op.CastRadii = scaled(radii, scale);
  op.Opacity = opacity;
  add(std::move(op));
}

// Works in device pixels from the snapped box, unlike shadow, because the inner edge must come
// from the same snapped box and rounded border widths as the drawn border.
void Painter::insetShadow(float x, float y, float w, float h, const Radii& radii, const std::array<float, 4>& bw,
                          const BoxShadow& s) {
  Rect B = snapRect(x, y, w, h);
  Radii R = scene::FitRadii(B, scaled(radii, scale));
  if (anyPositive(bw)) {
    auto in = scene::InnerRadii(B, R, borders(bw));
    B = in.Rect;
    R = in.Radii;
  }
  // Borders that fill the box leave no room for an inset shadow.
  if (B.W <= 0 || B.H <= 0) return;
  float sp = s.spread * scale;
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Inset = true;
  // For an inset shadow the spread shrinks the shape on each side: spread 2 at scale 2 takes 4
  // pixels off each side, so a width of 100 becomes 92. Large spreads stop at an empty shape.
  op.Rect = Rect{B.X + roundPx(s.x * scale) + sp, B.Y + roundPx(s.y * scale) + sp, std::max(B.W - 2 * sp, 0.0f),
                 std::max(B.H - 2 * sp, 0.0f)};
  Radii rr = R;
  for (float& v : rr)
    if (v > 0) v = std::max(v - sp, 0.0f);
  op.Radii = rr;
  op.Color = s.color.scene();
  op.Wide = wide(&s.color, nullptr, nullptr);
  op.Blur = s.blur * scale;
  op.Cast = B;
  op.CastRadii = R;
  op.Opacity = opacity;
  add(std::move(op));
}

// Narrows clip, kept in transformed coordinates, and also emits the clip op with the untransformed
// rectangle. The previous clip is overwritten, not saved here, so a caller that needs it
// afterwards must keep it.
void Painter::pushClip(float x, float y, float w, float h, const Radii& radii) {
  Rect b = transformRect(transform, Rect{x, y, w, h});
  float l = std::max(clip.X, b.X), t = std::max(clip.Y, b.Y);
  float r = std::min(clip.X + clip.W, b.X + b.W), bt = std::min(clip.Y + clip.H, b.Y + b.H);
  clip = Rect{l, t, std::max(r - l, 0.0f), std::max(bt - t, 0.0f)};
  // A clip that is empty on one axis is made empty on both, so no line-shaped area is left.
  if (!(r > l) || !(bt > t)) clip.W = clip.H = 0;
  scene::Op op;
  op.Kind = scene::Kind::PushClip;
  op.Rect = snapRect(x, y, w, h);
  op.Radii = scaled(radii, scale);
  add(std::move(op));
}

// Draws lines between neighbouring children, using the first record found for n. Rows get vertical
// lines; columns and lists get horizontal ones.
void Painter::dividers(node* n) {
  const dividerRec* d = nullptr;
  for (const auto& rec : rt->c.dividers)
    if (rec.e == n) {
      d = &rec;
      break;
    }
  if (d == nullptr) return;
  bool vertical = n->row && !n->hostsList;
  float crossStart = vertical ? n->y + n->border[0] : n->x + n->border[3];
  float crossEnd = vertical ? n->y + n->h - n->border[2] : n->x + n->w - n->border[1];
  auto skip = [](node* c) { return (c->flags & flagOutOfFlow) != 0 || c->collapsed; };
  if (n->hostsList) {
    for (node* c = n->first; c != nullptr; c = c->next) {
      // Each list row draws the line below itself, in the middle of the gap, by its index and not
      // by its neighbour, so the last row of the list has none. A row at y = 40 with height 20 and
      // gap 8 gets its line at 64.
      if (skip(c) || !c->listRow || c->rowIndex >= n->listRows - 1) continue;
      divider(false, c->y + c->h + std::max(n->gapY, 0.0f) / 2, std::min(crossStart, c->x),
              std::max(crossEnd, c->x + c->w), d->width, d->color);
    }
    return;
  }
  node* p = nullptr;
  for (node* c = n->first; c != nullptr; c = c->next) {
    if (skip(c)) continue;
    if (p != nullptr) {
      float pm0 = vertical ? p->x : p->y, pm1 = pm0 + (vertical ? p->w : p->h);
      float cm0 = vertical ? c->x : c->y, cm1 = cm0 + (vertical ? c->w : c->h);
      float pc0 = vertical ? p->y : p->x, pc1 = pc0 + (vertical ? p->h : p->w);
      float cc0 = vertical ? c->y : c->x, cc1 = cc0 + (vertical ? c->h : c->w);
      // In a wrapping container two successive children may be on different lines. Only a pair
      // that overlaps on the cross axis is side by side and gets a divider.
      if (!n->wrap || (pc0 < cc1 && cc0 < pc1)) {
        // The middle of the gap, whichever child comes first on screen. Spans 0 to 40 and 50 to 90
        // give 45 in either order, which covers right-to-left rows.
        float pos = pm0 > cm0 ? (pm0 + cm1) / 2 : (pm1 + cm0) / 2;
        // The line is lengthened where a child sticks out beyond the container's inner edges.
        float s0 = std::min({crossStart, pc0, cc0}), s1 = std::max({crossEnd, pc1, cc1});
        divider(vertical, pos, s0, s1, d->width, d->color);
      }
    }
    // Skipped children never become p, so a line joins the visible neighbours on either side of
    // them.
    p = c;
  }
}

void Painter::divider(bool vertical, float pos, float start, float end, float width, const Color& c) {
  // Thickness is rounded before the position, so that dividers of one width look equally thick
  // wherever they fall. Position 45 and width 1 at scale 2 give thickness 2, starting at 89.
  float t = std::max(roundPx(width * scale), 1.0f);
  float a = roundPx(pos * scale - t / 2);
  float s0 = roundPx(start * scale), s1 = roundPx(end * scale);
  // visible takes logical units, so the device values are divided by the scale again.
  bool vis = vertical ? visible(a / scale, start, t / scale, end - start, 0)
                      : visible(start, a / scale, end - start, t / scale, 0);
  if (!vis) return;
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = vertical ? Rect{a, s0, t, s1 - s0} : Rect{s0, a, s1 - s0, t};
  op.Color = c.scene();
  op.Wide = wide(&c, nullptr, nullptr);
  op.Opacity = opacity;
  add(std::move(op));
}

barGeometry scrollBars(uint32_t flags, bool rtl, float x, float y, float w, float h, double contentW, double contentH,
                       double scrollX, double scrollY, float bw, const std::array<float, 4>& in) {
  float it = in[0], ir = in[1], ib = in[2], il = in[3];
  barGeometry g;
  // Content up to half a pixel larger than the view counts as fitting, so rounding in the layout
  // does not bring up a bar.
  g.showV = (flags & flagScrollY) != 0 && contentH > h + 0.5;
  g.showH = (flags & flagScrollX) != 0 && contentW > w + 0.5;
  // With both bars shown, each track is shortened so that they do not meet in the corner.
  float corner = g.showV && g.showH ? 3 + bw : 0;
  auto thumb = [](float view, float L, double content, double scroll, float* T, float* off) {
    // Leaves 2 pixels free at each end of the track. View 200, content 800 and L 200 give a = 196,
    // a thumb of 49 and a travel of 147; a scroll of 300 out of 600 puts it at 73.5. Long content
    // keeps a thumb of 24 if the track has room.
    float a = L - 4;
    *T = std::min(std::max(static_cast<float>(view * a / content), 24.0f), a);
    float travel = a - *T;
    *off = 0;
    // Clamped, so that scrolling past either end does not push the thumb out of its track.
    if (content > view) *off = std::max(std::min(static_cast<float>(scroll * travel / (content - view)), travel), 0.0f);
  };
  if (g.showV) {
    float L = std::max(h - it - ib - corner, 0.0f), T, off;
    thumb(h, L, contentH, scrollY, &T, &off);
    g.vTrack = Rect{x + w - ir - bw - 6, y + it, bw + 6, L};
    g.vThumb = Rect{x + w - ir - bw - 3, y + it + 2 + off, bw, T};
    if (rtl) {
      g.vTrack.X = x + il;
      g.vThumb.X = x + il + 3;
    }
  }
  if (g.showH) {
    float L = std::max(w - il - ir - corner, 0.0f), T, off;
    thumb(w, L, contentW, scrollX, &T, &off);
    g.hTrack = Rect{x + il, y + h - ib - bw - 6, L, bw + 6};
    g.hThumb = Rect{x + il + 2 + off, y + h - ib - bw - 3, T, bw};
    // Right to left, the vertical bar is on the left, so the horizontal track starts after the
    // corner. The thumb's offset then counts from the right end.
    if (rtl) {
      g.hTrack.X = x + il + corner;
      g.hThumb.X = g.hTrack.X + L - 2 - off - T;
    }
  }
  return g;
}

bool Painter::barsShown(const node* n) const {
  // The null check matters: without it an element with no state would match a drag that is not
  // running.
  if (n->st != nullptr && rt->scrollDrag.st == n->st) return true;
  for (uint64_t id : rt->hover)
    if (id == n->id) return true;
  return false;
}

void Painter::scrollbars(node* n) {
  // Hidden bars are noted, so that kept ops show none only while they stay hidden; shown ones
  // follow the pointer and the drag of the moment.
  if (!barsShown(n)) {
    hiddenBars.push_back(n);
    return;
  }
  unkept++;
  bool dragged = n->st != nullptr && rt->scrollDrag.st == n->st;
  const Theme& th = rt->c.theme;
  Color c = th.Scrollbar;
  float bw = th.scrollbarWidth();
  double cw = n->contentW, ch = n->contentH;
  double sx = n->st != nullptr ? n->st->scrollX : 0, sy = n->st != nullptr ? n->st->scrollY : 0;
  if (dragged) {
    // During a drag the bar uses the content size held by the drag, so the thumb does not change
    // size under the pointer when the content grows. The scroll is converted to the same fraction:
    // 300 of 600 becomes 150 when the drag's range is 300.
    auto rescale = [](double scroll, double content, double drag, double view) {
      return content - view <= 0 ? 0.0 : scroll * (drag - view) / (content - view);
    };
    sx = rescale(sx, cw, rt->scrollDrag.contentW, n->w);
    sy = rescale(sy, ch, rt->scrollDrag.contentH, n->h);
    cw = rt->scrollDrag.contentW;
    ch = rt->scrollDrag.contentH;
  }
  barGeometry g = scrollBars(n->flags, n->rtl(), n->x, n->y, n->w, n->h, cw, ch, sx, sy, bw, n->barInset);
  if (g.showV) {
    Rect t = g.vThumb;
    // The dragged thumb gets 2 pixels thicker, with its right edge fixed. The radius is taken
    // afterwards, so the ends stay fully round.
    if (dragged && rt->scrollDrag.vertical) {
      t.X -= 2;
      t.W += 2;
    }
    float r = t.W / 2;
    fill(t.X, t.Y, t.W, t.H, 0, Radii{r, r, r, r}, c, Color{});
  }
  if (g.showH) {
    Rect t = g.hThumb;
    if (dragged && rt->scrollDrag.horizontal) {
      t.Y -= 2;
      t.H += 2;
    }
    float r = t.H / 2;
    fill(t.X, t.Y, t.W, t.H, 0, Radii{r, r, r, r}, c, Color{});
  }
}

// The box grows by 3 on each side and the ring is 2 wide, which leaves a gap of 1 between them.
// The radii grow by the same 3, so even a square box gets a rounded ring.
void Painter::FocusRing(float x, float y, float w, float h, const Radii& radii) {
  Radii r{radii[0] + 3, radii[1] + 3, radii[2] + 3, radii[3] + 3};
  fill(x - 3, y - 3, w + 6, h + 6, 2, r, Color{}, rt->c.theme.Focus);
}

}  // namespace kivo::ui
