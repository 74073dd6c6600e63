// Keyed per-element animated values.
#include <cmath>

#include "base/error.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

float node::AnimateTo(const anyKey& k, const Animation& a, float value) {
  if (!std::isfinite(value)) notFinite("animation");
  if (a.Duration.count() < 0 || a.Delay.count() < 0) base::Fatal("ui: animation durations must not be negative");
  // Called only for its checks, so invalid spring options stop the program even on a first call,
  // which starts no motion.
  if (a.Duration.count() == 0) (void)a.Spring.physics();
  engine* e = rt();
  if (e == nullptr || st == nullptr || e->closed) return value;
  Time now = c->now;
  if (!st->motions) st->motions = std::make_unique<std::unordered_map<anyKey, channel, anyKeyHash>>();
  auto [it, fresh] = st->motions->try_emplace(k);
  channel& ch = it->second;
  if (fresh) {
    ch = channel::restingAt(value, now);
    return value;
  }
  // Taken before advance, which may end the motion; the difference shows below that the channel
  // came to rest in this frame.
  bool was = ch.moving || ch.pending;
  ch.advance(now);
  if (e->reduceMotion || e->instant()) {
    if (was || ch.value != value) ch.rested = e->frame;
    ch.rest(value, now);
    return value;
  }
  double v = value;
  if (v != ch.goal() && a.Delay.count() > 0) {
    ch.pending = true;
    ch.pendingTo = v;
    ch.pendingAt = now + a.Delay;
    ch.pendingAnim = a;
    ch.pendingAnim.Delay = Duration(0);
  } else if (v != ch.goal()) {
    ch.pending = false;
    // The spring goes on from the value and velocity that advance has just computed.
    ch.retarget(a, v);
  } else if (ch.moving && !ch.curve && !ch.pending && a.Duration.count() == 0) {
    // Same goal with a spring in flight: new constants apply at once, while value and velocity
    // stay and Spring.Velocity is not applied.
    std::tie(ch.m, ch.k, ch.c, ch.eps) = a.Spring.physics();
  }
  if (ch.moving || ch.pending)
    e->animating = true;
  else if (was)
    ch.rested = e->frame;
  return static_cast<float>(ch.value);
}

float node::Animate(const anyKey& k, Duration d, float value) {
  Animation a;
  // AnimateTo reads a zero duration as a request for a spring, so the floor of 1 ms keeps this a
  // curve.
  a.Duration = std::max(d, Duration(std::chrono::milliseconds(1)));
  a.Ease = EaseOut;
  return AnimateTo(k, a, value);
}

}  // namespace kivo::ui
