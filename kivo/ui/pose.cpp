// Poses: sampling at commit, the pose matrix and fade, and repaint-only updates.
#include <algorithm>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

std::array<double, 5> Pose::vals() const {
  return {X, Y, Scale == 0 ? 1.0 : static_cast<double>(Scale), Rotate, std::clamp(static_cast<double>(Fade), 0.0, 1.0)};
}

bool poseRec::moving() const {
  for (const auto& c : ch)
    if (c.moving || c.pending) return true;
  return false;
}

void engine::samplePose(node* n) {
  if (n->st == nullptr) return;
  auto targets = n->rare().pose.vals();
  Time now = c.now;
  auto& rec = n->st->pose;
  // A record last sampled two or more frames ago is replaced, so an element that was away appears
  // at its pose at once. Sampled in frame 2 and then in 4, 2 + 1 < 4 starts over; sampled in 1 and
  // then in 2, it carries on.
  if (!rec || rec->frame + 1 < frame) {
    rec = std::make_unique<poseRec>();
    for (size_t i = 0; i < 5; i++) rec->ch[i] = channel::restingAt(targets[i], now);
  }
  rec->frame = frame;
  for (size_t i = 0; i < 5; i++) {
    // Channel 4 is the fade, which still animates under reduced motion while the other four jump.
    if (instant() || (reduceMotion && i != 4))
      rec->ch[i].rest(targets[i], now);
    else
      headFor(rec->ch[i], n->rare().poseAnim, now, targets[i]);
  }
  posed.push_back(n);
  showPose(n, *rec);
}

void engine::showPose(node* n, poseRec& r) {
  Time now = c.now;
  for (auto& ch : r.ch)
    if (ch.moving || ch.pending) ch.advance(now);
  double x = r.ch[0].value, y = r.ch[1].value, sc = r.ch[2].value, rot = r.ch[3].value, fade = r.ch[4].value;
  bool dragMoving = false;
  dragRec* d = n->st != nullptr ? n->st->dragRec.get() : nullptr;
  // A drag counts only if its record was updated in this frame; an older one stays in place but
  // adds nothing.
  if (d != nullptr && d->frame == frame) {
    bool before = false, after = false;
    for (auto& ch : d->ch) {
      if (ch.moving || ch.pending) {
        before = true;
        ch.advance(now);
      }
      after = after || ch.moving || ch.pending;
    }
    if (before && !after) animating = true;
    dragMoving = after;
    x += d->shownX();
    y += d->shownY();
  }
  if (x == 0 && y == 0 && sc == 1 && rot == 0) {
    n->rareMut().poseM = scene::Affine{};
  } else {
    auto fx = static_cast<float>(x), fy = static_cast<float>(y), fs = static_cast<float>(sc);
    // The offset is outermost, so it is neither scaled nor turned: X 30 with Scale 2 gives a
    // matrix with X 30 and A 2.
    n->rareMut().poseM = scene::Translation(fx, fy).Mul(scene::Rotation(static_cast<float>(rot)).Mul(scene::Scaling(fs, fs)));
  }
  n->rareMut().poseFade = static_cast<float>(std::clamp(fade, 0.0, 1.0));
  if (r.moving() || dragMoving) repainting = true;
}

void engine::repose() {
  for (node* n : posed) {
    n->reposed = false;
    poseRec* r = n->st != nullptr ? n->st->pose.get() : nullptr;
    dragRec* d = n->st != nullptr ? n->st->dragRec.get() : nullptr;
    bool dragMoves = false;
    if (d != nullptr && d->frame == frame)
      for (const auto& ch : d->ch) dragMoves = dragMoves || ch.moving || ch.pending;
    if (r != nullptr && (r->moving() || dragMoves)) {
      showPose(n, *r);
      n->reposed = true;
    }
  }
  // This waits for the first pass, so that the matrices and reposed flags of the whole list are
  // settled. A node inside a reposed one is skipped, because updating the outer node's world also
  // updates those below it.
  for (node* n : posed)
    if (n->reposed && !n->insideReposed()) n->updateWorld();
}

}  // namespace kivo::ui
