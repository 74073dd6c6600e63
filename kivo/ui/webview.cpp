// Web views in the element tree: placements noted by the commit, the parts covered by
// elements drawn above them, and the hand-over to the host after every frame in which a web
// view is or was just placed.
#include <algorithm>
#include <cmath>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

// Records where web views land in a frame and tells the host which parts of them are visible and
// covered. noteWebView adds entries to webPlaces; after the frame placeWebViews asks
// webViewPlacements to pick one entry per view, and covers works out the rectangles lying over it
// from the hits list. Painting is separate: hole cuts the matching opening into the scene and
// records its window rectangle on the painter.
Rect intersect(const Rect& a, const Rect& b) {
  float l = std::max(a.X, b.X), t = std::max(a.Y, b.Y);
  float r = std::min(a.X + a.W, b.X + b.W), btm = std::min(a.Y + a.H, b.Y + b.H);
  // Rectangles that only touch count as disjoint: spans 0 to 10 and 10 to 20 give l = r = 10 and
  // an empty result.
  if (l >= r || t >= btm) return Rect{};
  return Rect{l, t, r - l, btm - t};
}

bool inside(const Rect& in, const Rect& out) {
  return in.X >= out.X && in.Y >= out.Y && in.X + in.W <= out.X + out.W && in.Y + in.H <= out.Y + out.H;
}

float roundAway(float v) { return static_cast<float>(std::round(static_cast<double>(v))); }

std::array<double, 4> wide(const Rect& r) { return {r.X, r.Y, r.W, r.H}; }

}  // namespace

void engine::noteWebView(node* n, bool inert, Rect clip) {
  if ((n->flags & flagHidden) != 0) return;
  Rect box = transformRect(n->world, n->contentBox());
  float s = painted[2];
  if (s > 0) {
    // The edges are rounded, not the size, so neighbours that share an edge still meet. At scale
    // 1.5, x = 1 and width 3 give edges 2 / 1.5 and 6 / 1.5, a width of about 2.67.
    float x0 = roundAway(box.X * s) / s, y0 = roundAway(box.Y * s) / s;
    float x1 = roundAway((box.X + box.W) * s) / s, y1 = roundAway((box.Y + box.H) * s) / s;
    box = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  Rect vis = intersect(box, clip);
  if (box.W <= 0 || box.H <= 0 || vis.W <= 0 || vis.H <= 0) return;
  webPlaces.push_back(webPlace{n->webView, box, vis, commitAt[0], inert});
}

std::vector<std::array<double, 4>> engine::covers(const webPlace& p) const {
  std::vector<std::array<double, 4>> out;
  // An inert view is reported as covered over its whole visible part.
  if (p.inert) {
    out.push_back(wide(p.clip));
    return out;
  }
  std::vector<Rect> got;
  for (size_t i = p.hit; i < hits.size(); i++) {
    // The entry at p.hit can be the web view's own; without this skip it would cover itself.
    if (i == p.hit && hits[i].st != nullptr && hits[i].st->webView == p.v) continue;
    Rect r = transformRect(hits[i].st->world, hits[i].r);
    Rect c = intersect(r, p.clip);
    if (c.W <= 0 || c.H <= 0) continue;
    // Drops a rectangle that lies inside one already kept. Partial overlaps stay, so the results
    // may overlap each other.
    if (std::any_of(got.begin(), got.end(), [&](const Rect& g) { return inside(c, g); })) continue;
    got.push_back(c);
    out.push_back(wide(c));
  }
  return out;
}

const std::vector<placedWebView>& engine::webViewPlacements() {
  webOut.clear();
  std::vector<const webPlace*> chosen;
  for (const webPlace& p : webPlaces) {
    auto first = std::find_if(chosen.begin(), chosen.end(), [&](const webPlace* q) { return q->v == p.v; });
    // The first placement of each web view decides, unless it is inert and a later one is not.
    const webPlace* firstOf = nullptr;
    for (const webPlace& q : webPlaces) {
      if (q.v == p.v) {
        firstOf = &q;
        break;
      }
    }
    // An active placement followed by an inert one stays; an inert one followed by an active one
    // is replaced.
    if (first != chosen.end()) {
      if (p.inert || !firstOf->inert) continue;
      chosen.erase(first);
    }
    chosen.push_back(&p);
  }
  for (const webPlace* p : chosen) {
    placedWebView out;
    out.v = p->v;
    auto f = wide(p->frame), c = wide(p->clip);
    std::copy(f.begin(), f.end(), out.frame);
    std::copy(c.begin(), c.end(), out.clip);
    out.covers = covers(*p);
    webOut.push_back(std::move(out));
  }
  // The reference points at webOut, which the next call clears and refills.
  return webOut;
}

void engine::placeWebViews() {
  // webShown allows one more call after the last placement is gone, so the host receives an empty
  // list and can take the view away.
  if (webPlaces.empty() && !webShown) return;
  const auto& list = webViewPlacements();
  webShown = !list.empty();
  if (host != nullptr) host->placeWebViews(list);
}

// The transparent hole where a web view shows through the frame.
void hole(Painter& p, node* n) {
  Rect cb = n->contentBox();
  if (cb.W <= 0 || cb.H <= 0) return;
  auto box = p.snap(n->x, n->y, n->w, n->h);
  scene::Rect outer{box[0], box[1], box[2], box[3]};
  scene::Radii radii{};
  for (size_t i = 0; i < 4; i++) radii[i] = n->radius[i] * p.scale;
  radii = scene::FitRadii(outer, radii);
  // Border and padding together bring the opening in to the content box, with the corner radii
  // reduced to match.
  std::array<float, 4> insets{(n->border[0] + n->pad[0]) * p.scale, (n->border[1] + n->pad[1]) * p.scale,
                              (n->border[2] + n->pad[2]) * p.scale, (n->border[3] + n->pad[3]) * p.scale};
  scene::InnerBox inner = scene::InnerRadii(outer, radii, insets);
  for (float& r : inner.Radii) r = std::max(r, 0.0f);
  scene::Op op;
  op.Kind = scene::Kind::Hole;
  op.Rect = inner.Rect;
  op.Radii = inner.Radii;
  op.Opacity = p.opacity;
  p.add(std::move(op));
  // The recorded hole is in window coordinates and cut to the clip; a hole clipped away entirely
  // is not recorded.
  Rect win = intersect(transformRect(p.transform, cb), p.clip);
  if (win.W > 0 && win.H > 0) p.holes.push_back(win);
}

void installWebViewHooks(engine& e) { e.hooks.hole = hole; }

}  // namespace kivo::ui
