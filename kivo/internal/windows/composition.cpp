// The composition policy: device on demand, presenters, back-off and recomposition.
#include "kivo/internal/windows/composition.h"

#include <algorithm>

namespace kivo::windows {

Clock::duration backOff(int64_t failures) {
  // The clamp keeps the shift in 0 to 6: 5 gives 32 s, 6 gives 64 s, which the minimum cuts to 60
  // s, and a negative count waits 1 s.
  int64_t n = std::clamp<int64_t>(failures, 0, 6);
  return std::min<Clock::duration>(std::chrono::seconds(int64_t{1} << n), std::chrono::seconds(60));
}

// ---- Composer ----

std::shared_ptr<CompositionDevice> Composer::Device() {
  if (comp_) return comp_;
  if (host_.Now() < retry_) return nullptr;
  base::Result<std::shared_ptr<CompositionDevice>> made = host_.NewDevice();
  if (!made.Ok()) {
    host_.Log("kivo: no DirectComposition: " + made.Err().Text());
    // Uses the count before this failure, so the first failed attempt waits 1 s and the second 2
    // s.
    retry_ = host_.Now() + backOff(fails_);
    fails_++;
    return nullptr;
  }
  if ((*made)->Software()) host_.Log("kivo: DirectComposition draws with WARP, without the GPU");
  // fails_ stays as it is: only a frame that Show gets through resets it, so devices that are made
  // but lost at their first frame still back off.
  comp_ = *made;
  return comp_;
}

void Composer::Lose(const base::Error& err) {
  host_.Log("kivo: DirectComposition failed, starting over: " + err.Text());
  for (Compositor* c : presenters_) c->Free();
  comp_.reset();
  // One step behind the delay in Device(): the first loss is retried at once, the next ones after
  // 1, 2 and 4 s.
  retry_ = fails_ == 0 ? host_.Now() : host_.Now() + backOff(fails_ - 1);
  fails_++;
  ComposeLater(retry_);
}

void Composer::DeviceRemoved(uintptr_t event) {
  // 0 is refused because a device without a watcher also reports 0.
  if (comp_ && event != 0 && comp_->RemovedEvent() == event) {
    Lose(base::Error("the GPU device was removed"));
  }
}

void Composer::ComposeLater(Clock::time_point t) {
  if (composeAt_ && t >= *composeAt_) return;
  composeAt_ = t;
  Clock::duration left = t - host_.Now();
  if (left < Clock::duration::zero()) left = Clock::duration::zero();
  // Rounded up to whole milliseconds, so the timer never fires before t.
  host_.SetTimer(std::chrono::ceil<std::chrono::milliseconds>(left));
}

void Composer::Recompose() {
  host_.KillTimer();
  // Cleared before the walk, or ComposeLater below would compare against the timer that has just
  // fired and might not arm a new one.
  composeAt_.reset();
  // A repaint may present at once and change the list; walk a copy.
  std::vector<Compositor*> presenters = presenters_;
  for (Compositor* c : presenters) {
    // A repaint may have destroyed this presenter, so its pointer is looked up before it is
    // dereferenced.
    if (std::find(presenters_.begin(), presenters_.end(), c) == presenters_.end()) continue;
    if (!c->Empty()) continue;
    if (c->retry_ > host_.Now()) {
      ComposeLater(c->retry_);
    } else if (c->repaint_) {
      c->repaint_();
    }
  }
}

// ---- Compositor ----

Compositor::Compositor(Composer* composer, uintptr_t hwnd, std::function<void()> repaint)
    : composer_(composer), hwnd_(hwnd), repaint_(std::move(repaint)) {
  // The composer holds a plain pointer until the destructor removes it, so it must outlive its
  // presenters.
  composer_->presenters_.push_back(this);
}

Compositor::~Compositor() {
  Free();
  auto& list = composer_->presenters_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<uint32_t>& Compositor::Pixels(size_t count) {
  if (px_.size() < count) px_.resize(count);
  return px_;
}

void Compositor::Free() {
  target_.reset();
  surface_ = false;
  dev_.reset();
  w_ = h_ = 0;
}

base::Status Compositor::draw(const std::shared_ptr<CompositionDevice>& k, const uint32_t* pixels,
                              int32_t w, int32_t h) {
  // A target works only with the device that made it. Free also clears surface_, so a new target
  // gets its surface below.
  if (dev_ != k || !target_) {
    Free();
    BASE_ASSIGN(target_, k->Bind(hwnd_));
    dev_ = k;
  }
  if (!surface_ || w != w_ || h != h_) {
    surface_ = false;
    BASE_TRY(target_->Resize(w, h));
    surface_ = true;
    w_ = w;
    h_ = h;
  }
  BASE_TRY(target_->Upload(pixels, w, h));
  return k->Commit();
}

void Compositor::Show(const uint32_t* pixels, size_t count, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || count < static_cast<size_t>(w) * static_cast<size_t>(h)) return;
  std::shared_ptr<CompositionDevice> k = composer_->Device();
  if (!k) {
    // Whether Device() failed now or refused to try yet, retry_ holds the next permitted time.
    composer_->ComposeLater(composer_->retry_);
    return;
  }
  base::Status st = draw(k, pixels, w, h);
  if (st.Ok()) {
    composer_->fails_ = 0;
    fails_ = 0;
    return;
  }
  // Leaves the presenter empty, which is how Recompose finds those to repaint.
  Free();
  // A lost device concerns every window, so the composer counts it; otherwise this presenter alone
  // backs off.
  if (k->Lost()) {
    composer_->Lose(st.Err());
    return;
  }
  composer_->host_.Log("kivo: cannot show a window's pixels through DirectComposition: " +
                       st.Err().Text());
  retry_ = composer_->host_.Now() + backOff(fails_);
  fails_++;
  composer_->ComposeLater(retry_);
}

}  // namespace kivo::windows
