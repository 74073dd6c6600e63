// Animated values. A channel is one moving 64-bit value that follows either a timed curve
// shaped by an easing function or a damped spring solved in closed form. Channels are pulled,
// never ticked: whoever owns one advances it to the frame time when it needs the value and
// asks the engine for another frame while it still moves. Transitions, poses, content
// cross-fades, scroll glides and the keyed per-element AnimateTo are built from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>

namespace kivo::ui {

// Frame times come from a monotonic clock (or the test host's clock); the zero time point
// means "none".
using Time = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Progress 0..1 to eased progress.
using Easing = std::function<float(float)>;

// 1 − (1 − x)³ in 32-bit floats: the default curve.
float EaseOut(float x);

struct SpringOptions {
  ui::Duration Duration{0};  // period of the undamped oscillation; 0 means 500 ms
  double Bounce = 0;     // strictly inside −1..1; 0 critically damped, above 0 bounces
  double Mass = 0;       // 0 means 1
  double Stiffness = 0;  // with Damping, instead of Duration and Bounce; 0 means 170
  double Damping = 0;    // 0 means 26
  double Precision = 0;  // settling threshold in value units; 0 means 0.001
  float Velocity = 0;    // start velocity per second; 0 keeps the current velocity

  // (mass, stiffness, damping, precision) with defaults filled in; invalid options stop the
  // program.
  std::tuple<double, double, double, double> physics() const;
};

// How a value moves: a timed curve when Duration is positive, else a spring. The zero value
// is the default spring.
struct Animation {
  ui::Duration Duration{0};
  Easing Ease;  // none means EaseOut
  SpringOptions Spring;
  ui::Duration Delay{0};  // a change of goal takes effect this much later
};

// The free motion of a damped spring: displacement x0 from the target and velocity v0 after t
// seconds, for mass m, stiffness k and damping d.
std::pair<double, double> solveSpring(double x0, double v0, double m, double k, double d, double t);

// Stops the program with "ui: <word> values must be finite".
[[noreturn]] void notFinite(std::string_view word);

// One animated value. A plain record owned by whoever animates it; the zero record rests on 0.
struct channel {
  double value = 0;
  double velocity = 0;
  double target = 0;
  Time at{};
  bool moving = false;
  double m = 0, k = 0, c = 0;  // spring mass, stiffness, damping
  double eps = 0;              // spring precision
  bool curve = false;
  double from = 0;
  Time start{};
  Duration duration{0};
  Easing ease;
  bool pending = false;
  double pendingTo = 0;
  Time pendingAt{};
  Animation pendingAnim;
  uint64_t rested = 0;
  bool jumped = false;

  // A channel at rest on v at time now.
  static channel restingAt(double v, Time now);

  double goal() const { return pending ? pendingTo : target; }
  // Starts heading for g now (the caller has advanced the channel to now).
  void retarget(const Animation& a, double g);
  // Applies a due delayed change, then steps to now.
  void advance(Time now);
  // Moves the value from `at` to now: one closed-form step whatever the gap.
  void step(Time now);
  // Follow a goal that moved: shift adds d, scale multiplies by f (velocity too).
  void shift(double d);
  void scale(double f);
  // Set at rest on v (value, target, no motion, nothing pending).
  void rest(double v, Time now);
};

// Heads the channel toward g: advances it to now, then starts (or schedules, with a delay) a
// motion unless it is already heading there or resting on g.
void headFor(channel& ch, const Animation& a, Time now, double g);

}  // namespace kivo::ui
