/*
 * Turns SVG bytes into a shared, constant compiled form and draws it into pixel buffers. Both
 * drawing methods differ just in the matrix they build; the common draw function then borrows a
 * renderer from a mutex-guarded pool, so concurrent drawings share the compiled document but not
 * their scratch state.
 */
#include "kivo/internal/svg/svg.h"

#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include "kivo/internal/svg/compile.h"
#include "kivo/internal/svg/render.h"
#include "kivo/internal/svg/xml.h"

namespace kivo::svg {
namespace {

// Idle renderers kept for reuse; each holds layers of the size it last drew, as long as they
// are no more than kKeptPixels pixels together.
constexpr size_t kIdleRenderers = 8;
constexpr int64_t kKeptPixels = int64_t{1} << 22;

class pool {
 public:
  // Hands out the renderer given back last, or a new one when none is idle, so a drawing does not
  // wait for another to finish.
  std::unique_ptr<renderer> take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.empty()) return std::make_unique<renderer>();
    auto r = std::move(idle_.back());
    idle_.pop_back();
    return r;
  }
  void give(std::unique_ptr<renderer> r) {
    // Runs before the lock is taken, since r still belongs to this call alone. Four layers of 1024
    // x 1024 are exactly at the limit and stay.
    if (r->made * r->w * r->h > kKeptPixels) r->resize(0, 0);
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < kIdleRenderers) idle_.push_back(std::move(r));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<renderer>> idle_;
};

pool& renderers() {
  static pool* p = new pool;  // never destroyed: drawings may run while the process exits
  return *p;
}

void draw(const compiled& c, const RGBA& target, scene::Color current, const matrix& m) {
  const int64_t W = target.Rect.Dx(), H = target.Rect.Dy();
  if (W <= 0 || H <= 0 || !c.root || !target.Pix || target.Stride < 4 * W) return;
  std::unique_ptr<renderer> r = renderers().take();
  r->draw(c, target, current, m);
  renderers().give(std::move(r));
}

}  // namespace

base::Result<Doc> Parse(std::string_view data) {
  auto root = parseXML(data);
  if (!root.Ok()) return root.Err();
  compiler c(**root);
  auto doc = std::make_shared<const compiled>(c.doc());
  // Checked once c.doc() has run; c_ is set after both limits hold, so a Doc never carries a
  // rejected drawing.
  if (c.geometry < 0) return base::Error("svg: too much geometry");
  if (doc->layers > kMaxLayers) return base::Error("svg: too many nested layers");
  Doc d;
  d.c_ = std::move(doc);
  return d;
}

std::pair<double, double> Doc::Size() const {
  if (!c_) return {0, 0};
  return {c_->w, c_->h};
}

bool Doc::UsesCurrentColor() const { return c_ && c_->current; }

void Doc::Draw(const RGBA& target, scene::Color current, bool stretch) const {
  if (!c_) return;
  const aspect& p = c_->par;
  const matrix m = viewBoxTransform(stretch || p.none, stretch ? false : p.slice, c_->view, stretch ? 0 : p.ax,
                                    stretch ? 0 : p.ay, static_cast<double>(target.Rect.Dx()),
                                    static_cast<double>(target.Rect.Dy()));
  draw(*c_, target, current, m);
}

void Doc::DrawRotated(const RGBA& target, scene::Color current, double w, double h, double angle) const {
  if (!c_) return;
  const double W = static_cast<double>(target.Rect.Dx()), H = static_cast<double>(target.Rect.Dy());
  const aspect& p = c_->par;
  const double t = angle * std::numbers::pi / 180;
  const matrix r{std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0};
  const matrix v = viewBoxTransform(p.none, p.slice, c_->view, p.ax, p.ay, w, h);
  // Applied from right to left: view box to w x h box, box centre to the origin, turn, origin to
  // target centre. With a 20 x 10 box on a 40 x 40 target at 90 degrees, the box point (20, 5)
  // goes to (10, 0), (0, 10) and then (20, 30).
  const matrix m = mul(mul(mul(translation(W * 0.5, H * 0.5), r), translation(-w * 0.5, -h * 0.5)), v);
  draw(*c_, target, current, m);
}

}  // namespace kivo::svg
