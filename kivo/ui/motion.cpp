/*
 * Moves one number through time, along an eased curve or as a damped spring. headFor brings a
 * channel up to now, then starts the motion through retarget or stores it as the pending change,
 * which advance carries out once it is due. retarget starts from the channel's current value and
 * time, so the channel must be stepped first. A curve is computed from its fixed start, a spring
 * from the last step's value and velocity.
 */
#include "kivo/ui/motion.h"

#include <cmath>
#include <numbers>
#include <string>

#include "base/error.h"

namespace kivo::ui {

float EaseOut(float x) {
  float u = 1 - x;
  return 1 - u * u * u;
}

void notFinite(std::string_view word) { base::Fatal("ui: " + std::string(word) + " values must be finite"); }

std::tuple<double, double, double, double> SpringOptions::physics() const {
  for (double v : {Bounce, Mass, Stiffness, Damping, Precision, static_cast<double>(Velocity)})
    if (!std::isfinite(v)) notFinite("spring");
  if (Mass < 0 || Stiffness < 0 || Damping < 0 || Precision < 0 || Duration.count() < 0)
    base::Fatal("ui: spring options must not be negative");
  double mass = Mass == 0 ? 1 : Mass;
  double precision = Precision == 0 ? 0.001 : Precision;
  double stiffness, damping;
  if (Stiffness != 0 || Damping != 0) {
    if (Duration.count() != 0 || Bounce != 0)
      base::Fatal("ui: a spring takes Duration and Bounce or Stiffness and Damping, not both");
    stiffness = Stiffness == 0 ? 170 : Stiffness;
    damping = Damping == 0 ? 26 : Damping;
  } else {
    if (!(Bounce > -1 && Bounce < 1)) base::Fatal("ui: spring Bounce must be between -1 and 1");
    double period = Duration.count() == 0 ? 0.5 : std::chrono::duration<double>(Duration).count();
    double omega = 2 * std::numbers::pi / period;
    // Damping ratio: Bounce 0.5 gives 0.5, and -0.5 gives 1 / 0.5 = 2, growing without limit
    // towards -1.
    double zeta = Bounce >= 0 ? 1 - Bounce : 1 / (1 + Bounce);
    damping = 2 * zeta * omega * mass;
    stiffness = omega * omega * mass;
  }
  // solveSpring works from these ratios, which can overflow or reach zero even when the options
  // are finite and positive.
  double km = stiffness / mass, dm = damping / mass;
  if (!std::isfinite(km) || !std::isfinite(dm) || km == 0 || dm == 0)
    base::Fatal("ui: spring options exceed numerical range");
  return {mass, stiffness, damping, precision};
}

std::pair<double, double> solveSpring(double x0, double v0, double m, double k, double d, double t) {
  if (x0 == 0 && v0 == 0) return {0, 0};
  double w0sq = k / m;
  double w0 = std::sqrt(w0sq);
  double beta = d / (2 * m);
  double delta = beta * beta - w0sq;
  double h = beta * x0 + v0;
  // Near critical damping r1 - r2 and wd approach zero, and both are divisors below. The tolerance
  // scales with w0sq, so stiff and soft springs switch at the same relative distance.
  if (std::abs(delta) < 1e-8 * w0sq) {
    double e = std::exp(-beta * t);
    return {e * (x0 + h * t), e * (v0 - beta * h * t)};
  }
  (void)w0;
  if (delta >= 0) {
    double s = std::sqrt(delta);
    double r1 = -w0sq / (beta + s);  // −β + s without cancellation
    double r2 = -beta - s;
    double a1 = (v0 - r2 * x0) / (r1 - r2);
    double a2 = x0 - a1;
    double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
    return {a1 * e1 + a2 * e2, a1 * r1 * e1 + a2 * r2 * e2};
  }
  double wd = std::sqrt(-delta);
  double cs = std::cos(wd * t), sn = std::sin(wd * t);
  double y = x0 * cs + (h / wd) * sn;
  double e = std::exp(-beta * t);
  return {e * y, e * (wd * ((h / wd) * cs - x0 * sn) - beta * y)};
}

channel channel::restingAt(double v, Time now) {
  channel ch;
  ch.value = ch.target = v;
  ch.at = now;
  return ch;
}

void channel::rest(double v, Time now) {
  value = target = v;
  velocity = 0;
  moving = false;
  pending = false;
  at = now;
}

void channel::retarget(const Animation& a, double g) {
  target = g;
  moving = true;
  jumped = false;
  if (a.Duration < std::chrono::nanoseconds(1)) {
    curve = false;
    std::tie(m, k, c, eps) = a.Spring.physics();
    if (a.Spring.Velocity != 0) velocity = a.Spring.Velocity;
    return;
  }
  curve = true;
  from = value;
  start = at;
  duration = a.Duration;
  ease = a.Ease ? a.Ease : Easing(EaseOut);
}

void channel::step(Time now) {
  double dt = std::chrono::duration<double>(now - at).count();
  if (dt <= 0) {
    at = now;
    return;
  }
  at = now;
  bool wasJumped = jumped;
  jumped = false;
  bool done = false;
  if (moving && curve) {
    double secs = std::chrono::duration<double>(duration).count();
    double p = std::chrono::duration<double>(now - start).count() / secs;
    if (p >= 1) {
      done = true;
    } else {
      auto pp = static_cast<float>(std::max(p, 0.0));
      const Easing& e = ease ? ease : Easing(EaseOut);
      value = from + static_cast<double>(e(pp)) * (target - from);
      // The slope is a difference over a small window, cut short at either end, hence the division
      // by hi - lo. EaseOut has slope 0.75 at 0.5, so 0 to 10 in 0.1 s gives about 75 per second.
      float lo = std::max(pp - 0.001f, 0.0f), hi = std::min(pp + 0.001f, 1.0f);
      velocity = static_cast<double>(e(hi) - e(lo)) * (target - from) / static_cast<double>(hi - lo) / secs;
    }
  } else if (moving) {
    auto [x, v] = solveSpring(value - target, velocity, m, k, c, dt);
    value = target + x;
    velocity = v;
    // A spring crossing its target has no displacement but is still fast, so both must be small.
    // sqrt(k / m) turns the precision into a matching speed.
    done = std::abs(x) <= eps && std::abs(v) <= std::sqrt(k / m) * eps;
  }
  if (done) {
    value = target;
    velocity = 0;
    moving = false;
  }
  // A channel at rest loses its velocity, except in the first step after jumped was set, if that
  // step spans at most 0.1 s.
  if (!moving && !(wasJumped && dt <= 0.1)) velocity = 0;
}

void channel::advance(Time now) {
  if (pending && !(now < pendingAt)) {
    // The old motion runs up to the due time and the new one starts there, so a late frame loses
    // nothing: due at 260 ms and seen at 300 ms, it is already 40 ms along.
    step(pendingAt);
    pending = false;
    retarget(pendingAnim, pendingTo);
  }
  step(now);
}

void channel::shift(double d) {
  value += d;
  target += d;
  from += d;
  pendingTo += d;
}

void channel::scale(double f) {
  value *= f;
  velocity *= f;
  target *= f;
  from *= f;
  pendingTo *= f;
}

void headFor(channel& ch, const Animation& a, Time now, double g) {
  ch.advance(now);
  if (g == ch.goal()) {
    if (ch.moving || ch.pending) return;
    if (g == ch.value) return;
  }
  if (a.Delay < std::chrono::nanoseconds(1)) {
    ch.pending = false;
    ch.retarget(a, g);
    return;
  }
  // The current motion keeps running until the due time. A further delayed request with another
  // goal overwrites this one and restarts the wait.
  ch.pending = true;
  ch.pendingTo = g;
  ch.pendingAt = now + a.Delay;
  ch.pendingAnim = a;
  ch.pendingAnim.Delay = Duration(0);
}

}  // namespace kivo::ui
