// Content transitions: a change of an element's text, icon or picture drawn as a cross-fade
// (or, for one-line numbers, as a roll of the changed characters) during paint, on
// repaint-only frames, without layout.
#include <algorithm>
#include <cmath>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

// True for a UTF-8 byte of the form 10xxxxxx, which never starts a character: é is C3 A9, and only
// A9 matches.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The default motion of a content change: a 350 ms spring without bounce.
Animation defaultContentAnimation() {
  // Used only when the element's own content transition names no animation.
  Animation a;
  a.Spring.Duration = std::chrono::milliseconds(350);
  a.Spring.Bounce = 0;
  return a;
}

// What a draw function needs for this paint. The defaults mean "nothing to animate": r is null for
// an element without state, and t of 1 is the finished change.
struct step {
  contentRec* r = nullptr;
  bool active = false;
  float t = 1;
};

// Detects a change of the element's content and advances its progress.
step contentStep(Painter& p, node* n, float x, float y, const Color& color) {
  // Works in three stages: take a baseline, compare once per paint, then advance the spring. The
  // draw functions call it on every paint, even at rest, because a skipped paint discards the
  // baseline.
  engine& e = *p.rt;
  state* st = n->st;
  if (st == nullptr) return {};
  uint64_t P = e.paints;
  Time now = e.c.now;
  contentRec* r = st->crec.get();
  // A record is usable only if it was touched in this paint or the one before. With frame 5, paint
  // 6 continues it, while paint 7 starts afresh, so an element that appears or comes back shows
  // its content at once instead of fading from something stale.
  if (r == nullptr || r->frame + 1 < P) {
    st->crec = std::make_unique<contentRec>();
    r = st->crec.get();
    r->text = n->text;
    r->tl = n->tl;
    r->svg = n->svg;
    r->image = n->image;
    r->frame = P;
    r->k = channel::restingAt(1, now);
    return {r, false, 1};
  }
  // A second call within the same paint must not compare again or restart the spring.
  if (r->frame != P) {
    r->frame = P;
    // Text is compared by its string, so a new layout of the same words, after a resize for
    // example, starts no transition. Pictures are compared by pointer.
    bool changed = n->kind == kindText ? n->text != r->text
                   : (n->kind == kindImage || n->kind == kindIcon) ? (n->svg != r->svg || n->image != r->image)
                                                                   : false;
    if (changed) {
      if (e.instant()) {
        r->k.rest(1, now);
      } else {
        // The record still holds the previous paint's content here, as it is overwritten only
        // below. A change in mid-transition therefore fades from the latest content and drops the
        // older one.
        r->oldText = r->text;
        r->oldTL = r->tl;
        r->oldSVG = r->svg;
        r->oldImg = r->image;
        r->oldX = x;
        r->oldY = y;
        r->oldColor = color;
        r->still = e.reduceMotion;
        r->k = channel::restingAt(0, now);
        headFor(r->k, n->content.Animation ? *n->content.Animation : defaultContentAnimation(), now, 1);
      }
    }
  }
  r->text = n->text;
  r->tl = n->tl;
  r->svg = n->svg;
  r->image = n->image;
  r->k.advance(now);
  // Asks for another paint while the spring moves or waits to start; without this the fade would
  // stop halfway.
  if (r->k.moving || r->k.pending) {
    e.repainting = true;
    // A spring with bounce can pass 1, which would make the old content's opacity, 1 - t,
    // negative.
    return {r, true, std::clamp(static_cast<float>(r->k.value), 0.0f, 1.0f)};
  }
  // At rest the old layout and pictures are let go, so an idle element keeps only its current
  // content alive.
  r->oldTL.reset();
  r->oldSVG.reset();
  r->oldImg.reset();
  return {r, false, 1};
}

// The code-point count of the first `bytes` bytes of s.
int64_t runesIn(const std::string& s, size_t bytes) {
  // rollSpan counts bytes but Caret takes code points: the first 3 bytes of "é1" give 2.
  int64_t n = 0;
  for (size_t i = 0; i < bytes && i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) n++;
  }
  return n;
}


float caretX(const text::Layout& l, int64_t runes) { return std::get<0>(l.Caret(runes)); }

// Puts the painter's opacity back on every way out, so a fade can't leak into what is painted
// next.
struct opacityScope {
  Painter& p;
  float o;
  explicit opacityScope(Painter& p) : p(p), o(p.opacity) {}
  ~opacityScope() { p.opacity = o; }
};

bool contentText(Painter& p, node* n, float x, float y, const Color& color) {
  // Text with child elements or spans never animates. Returning false means nothing was drawn
  // here.
  if (n->first != nullptr || !nodeSpans(n).empty()) return false;
  step s = contentStep(p, n, x, y, color);
  if (!s.active || !s.r->oldTL || !s.r->tl) return false;
  const textStyle& st = p.rt->hooks.resolvedText ? p.rt->hooks.resolvedText(n) : n->ts;
  opacityScope keep(p);
  float o = p.opacity, t = s.t;
  const contentRec& r = *s.r;
  const text::Layout& oldL = *r.oldTL;
  const text::Layout& curL = *r.tl;
  if (n->content.Numeric && !r.still && oldL.Lines.size() == 1 && curL.Lines.size() == 1) {
    const std::string& a = r.oldText;
    const std::string& b = r.text;
    // Only the bytes between the shared start i and shared end j roll. For "a5b" to "a6b" both are
    // 1, so s0..e0 spans the 5 in the old layout and s1..e1 the 6 in the new one.
    auto [i, j] = rollSpan(a, b);
    float s0 = caretX(oldL, runesIn(a, i)), e0 = caretX(oldL, runesIn(a, a.size() - j));
    float s1 = caretX(curL, runesIn(b, i)), e1 = caretX(curL, runesIn(b, b.size() - j));
    float L = curL.Lines.front().Height;
    float d = n->content.Down ? -1.0f : 1.0f;
    // Clips sideways only: the huge height leaves rolling characters uncut above and below the
    // line.
    auto band = [&](float left, float right, const std::function<void()>& draw) {
      if (right <= left) return;
      p.Clip(draw, left, y - 100000, right - left, 200000, 0);
    };
    if (i > 0) {
      p.opacity = o;
      band(x - 100000, x + s1, [&] { p.textLayout(&curL, nullptr, x, y, color, st); });
    }
    // Slides the shared end from its old place to its new one. With e0 = 30 and e1 = 40, g runs
    // from -10 through -5 at half way to 0.
    float g = (e0 - e1) * (1 - t);
    if (j > 0) {
      p.opacity = o;
      band(x + e1 + g, x + 100000, [&] { p.textLayout(&curL, nullptr, x + g, y, color, st); });
    }
    // Both layouts travel 0.6 of a line height in the same direction. For a height of 20 at t =
    // 0.25, the old characters have moved 3 and the new ones have 9 to go.
    p.opacity = (1 - t) * o;
    band(x + s0, x + e0, [&] { p.textLayout(&oldL, nullptr, x, y - d * L * 0.6f * t, r.oldColor, st); });
    p.opacity = t * o;
    // The right edge includes g so that it meets the sliding end without gap or overlap.
    band(x + s1, x + e1 + g, [&] { p.textLayout(&curL, nullptr, x, y + d * L * 0.6f * (1 - t), color, st); });
    return true;
  }
  p.opacity = (1 - t) * o;
  p.textLayout(&oldL, nullptr, r.oldX, r.oldY, r.oldColor, st);
  p.opacity = t * o;
  p.textLayout(&curL, nullptr, x, y, color, st);
  return true;
}

bool contentIcon(Painter& p, node* n, Rect box, const Color& color) {
  step s = contentStep(p, n, box.X, box.Y, color);
  if (!s.active) return false;
  opacityScope keep(p);
  scene::Affine saved = p.transform;
  float o = p.opacity, t = s.t;
  float mx = box.X + box.W / 2, my = box.Y + box.H / 2;
  // Scales about the centre of the box, and starts from the saved transform each time so the two
  // icons' scales don't multiply. With reduced motion only the opacity changes.
  auto draw = [&](const std::shared_ptr<const SVG>& svg, float scale, const Color& c) {
    p.transform = saved;
    if (!s.r->still && scale != 1) {
      p.transform = saved.Mul(scene::Translation(mx, my).Mul(scene::Scaling(scale, scale).Mul(scene::Translation(-mx, -my))));
    }
    p.drawIcon(svg, box.X, box.Y, box.W, box.H, n->rotate, c);
    p.transform = saved;
  };
  // The old icon shrinks to half size while the new one grows from half; at t = 0.5 both are at
  // 0.75. Without an old icon, the new one simply fades in.
  if (s.r->oldSVG) {
    p.opacity = (1 - t) * o;
    draw(s.r->oldSVG, 1 - 0.5f * t, s.r->oldColor);
  }
  p.opacity = t * o;
  draw(n->svg, 0.5f + 0.5f * t, color);
  return true;
}

bool contentImage(Painter& p, node* n) {
  Rect cb = n->contentBox();
  const textStyle& st = p.rt->hooks.resolvedText ? p.rt->hooks.resolvedText(n) : n->ts;
  step s = contentStep(p, n, cb.X, cb.Y, st.color);
  if (!s.active) return false;
  opacityScope keep(p);
  float o = p.opacity, t = s.t;
  p.opacity = (1 - t) * o;
  // The old picture is drawn with the element's current box, fit and radius. If it was empty or
  // had no size, only the new one fades in.
  if (s.r->oldSVG) {
    p.drawSVG(s.r->oldSVG, n->fit, n->gray, cb.X, cb.Y, cb.W, cb.H, n->radius, s.r->oldColor);
  } else if (s.r->oldImg && s.r->oldImg->w > 0 && s.r->oldImg->h > 0) {
    p.drawBitmap(*s.r->oldImg, n->fit, n->gray, cb.X, cb.Y, cb.W, cb.H, n->radius);
  }
  p.opacity = t * o;
  p.image(n);
  return true;
}

}  // namespace

// Returns the lengths in bytes of the shared start and end, each cut back to a whole character.
// "1299" to "1399" gives {1, 2}: only the 2 rolls.
std::pair<size_t, size_t> rollSpan(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  while (i > 0 && i < b.size() && continuation(b[i])) i--;
  // The end is sought only in what the start left over, so "aa" to "aaa" gives {2, 0} and the two
  // never overlap.
  size_t j = 0;
  while (j < a.size() - i && j < b.size() - i && a[a.size() - 1 - j] == b[b.size() - 1 - j]) j++;
  while (j > 0 && continuation(b[b.size() - j])) j--;
  return {i, j};
}

void installContentHooks(engine& e) {
  e.hooks.contentText = contentText;
  e.hooks.contentIcon = contentIcon;
  e.hooks.contentImage = contentImage;
}

}  // namespace kivo::ui
