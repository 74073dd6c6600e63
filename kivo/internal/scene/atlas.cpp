/*
 * Places rectangles on shelves inside one pixel buffer and records what was written. Persistent
 * shelves end at bottom_ and per-frame ones start at top_, and both kinds take new rows from the
 * gap between. A caller gets a place from alloc and then fills it with Put, which raises the
 * version and logs the rectangle. Growing, repacking and resetting end in wiped, which starts a
 * new generation, and Changes compares a reader's last seen state with these counters.
 */
#include "kivo/internal/scene/atlas.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace kivo::scene {

Atlas::Atlas(int64_t size, int64_t bpp)
    : BPP(bpp), W(size), H(size), Pix(static_cast<size_t>(size * size * bpp)), top_(size) {}

AtlasPlace Atlas::alloc(std::vector<shelf>& list, bool transient, int64_t w, int64_t h) {
  if (W < w + 1 || H < h + 1 || w < 0 || h < 0) return {};
  // Best fit: the lowest shelf tall enough but not much taller, with room left on it.
  shelf* best = nullptr;
  // For h = 10 the limit is 10 + 2 + 3 = 15, so a 12-row shelf qualifies and a 16-row one does
  // not, which keeps low entries from wasting tall shelves.
  const int64_t limit = h + (h + 1) / 4 + 3;
  for (shelf& s : list) {
    if (s.h >= h + 1 && s.h <= limit && W - s.x >= w + 1 && (!best || s.h < best->h)) best = &s;
  }
  if (!best) {
    if (top_ - bottom_ < h + 1) return {};
    const int64_t step = std::max<int64_t>(4, (h + 1) / 8);
    // Rounds h + 1 up to a multiple of step, so similar heights can share a shelf: h = 10 with
    // step 4 gives 12. The last shelf may be cut to the rows that remain.
    const int64_t height = std::min(((h + step) / step) * step, top_ - bottom_);
    shelf s;
    if (transient) {
      s.y = top_ - height;
      top_ = s.y;
    } else {
      s.y = bottom_;
      bottom_ += height;
    }
    s.h = height;
    list.push_back(s);
    // The pointer is taken after push_back, which may move the list's elements.
    best = &list.back();
  }
  AtlasPlace p{best->x, best->y, true};
  best->x += w + 1;
  return p;
}

void Atlas::DropTransient() {
  transient_.clear();
  top_ = H;
}

void Atlas::Put(int64_t x, int64_t y, int64_t w, int64_t h, const uint8_t* pix, int64_t stride) {
  if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > W || y + h > H) return;  // not an entry of ours
  const size_t row = static_cast<size_t>(W * BPP);
  for (int64_t i = 0; i < h; i++) {
    uint8_t* d = Pix.data() + static_cast<size_t>(y + i) * row + static_cast<size_t>(x * BPP);
    std::memcpy(d, pix + i * stride, static_cast<size_t>(w * BPP));
    if (x + w < W) std::memset(d + w * BPP, 0, static_cast<size_t>(BPP));
  }
  if (y + h < H) {
    // The cleared strip runs one pixel past the entry to include the corner of the gutter, unless
    // the atlas ends there.
    const int64_t end = std::min(x + w + 1, W);
    std::memset(Pix.data() + static_cast<size_t>(y + h) * row + static_cast<size_t>(x * BPP), 0,
                static_cast<size_t>((end - x) * BPP));
  }
  version_++;
  log_.push_back({version_, IRect::Of(x, y, std::min(x + w + 1, W), std::min(y + h + 1, H))});
  // Dropping the oldest half in one go avoids shifting the log on each write; readers who fall
  // behind its start are told to re-read by Changes.
  if (log_.size() > kLogLimit) log_.erase(log_.begin(), log_.end() - kLogKeep);
}

// Leaves the persistent shelves to the caller, because Grow keeps them, Repack replaces them and
// Reset clears them. H must already hold its final value, as top_ is taken from it.
void Atlas::wiped() {
  transient_.clear();
  top_ = H;
  gen_++;
  version_++;
  log_.clear();
}

bool Atlas::Grow() {
  if (W > kMaxSide - 1 && H > kMaxSide - 1) return false;
  const int64_t nw = std::min(W * 2, kMaxSide), nh = std::min(H * 2, kMaxSide);
  std::vector<uint8_t> next(static_cast<size_t>(nw * nh * BPP));
  // Rows are copied one at a time because their length changes. Shelf positions stay valid, and
  // existing shelves gain the added width.
  for (int64_t y = 0; y < bottom_; y++)
    std::memcpy(next.data() + y * nw * BPP, Pix.data() + y * W * BPP, static_cast<size_t>(W * BPP));
  W = nw;
  H = nh;
  Pix = std::move(next);
  wiped();
  return true;
}

bool Atlas::Repack(const std::vector<IRect>& rects, std::vector<IPoint>* corners) {
  for (const IRect& r : rects)
    if (r.Min.X < 0 || r.Min.Y < 0 || r.Dx() < 0 || r.Dy() < 0 || r.Max.X > W || r.Max.Y > H) return false;
  std::vector<size_t> order(rects.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices rather than rectangles, so that the corners can be reported in the caller's
  // order.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (rects[a].Dy() != rects[b].Dy()) return rects[a].Dy() > rects[b].Dy();
    return rects[a].Dx() > rects[b].Dx();
  });
  // Plan on an empty layout first, so that a failure changes nothing.
  Atlas plan(0, BPP);
  // The plan has no pixels; its sides are set by hand, which is enough because allocation touches
  // only the layout.
  plan.W = W;
  plan.H = H;
  plan.top_ = H;
  std::vector<IPoint> placed(rects.size());
  for (size_t i : order) {
    AtlasPlace p = plan.Alloc(rects[i].Dx(), rects[i].Dy());
    if (!p.OK) return false;
    placed[i] = IPoint{p.X, p.Y};
  }
  // Copy every entry out, wipe, copy every entry to its new place.
  std::vector<std::vector<uint8_t>> saved(rects.size());
  // Everything is saved before the wipe, since an entry's new place may overlap another's old one.
  for (size_t i = 0; i < rects.size(); i++) {
    const IRect& r = rects[i];
    const size_t rowBytes = static_cast<size_t>(r.Dx() * BPP);
    saved[i].resize(rowBytes * static_cast<size_t>(r.Dy()));
    for (int64_t y = 0; y < r.Dy(); y++)
      std::memcpy(saved[i].data() + y * rowBytes, Pix.data() + ((r.Min.Y + y) * W + r.Min.X) * BPP, rowBytes);
  }
  std::fill(Pix.begin(), Pix.end(), 0);
  for (size_t i = 0; i < rects.size(); i++) {
    const IRect& r = rects[i];
    const size_t rowBytes = static_cast<size_t>(r.Dx() * BPP);
    for (int64_t y = 0; y < r.Dy(); y++)
      std::memcpy(Pix.data() + ((placed[i].Y + y) * W + placed[i].X) * BPP, saved[i].data() + y * rowBytes, rowBytes);
  }
  shelves_ = std::move(plan.shelves_);
  bottom_ = plan.bottom_;
  wiped();
  if (corners) *corners = std::move(placed);
  return true;
}

void Atlas::Reset() {
  std::fill(Pix.begin(), Pix.end(), 0);
  shelves_.clear();
  bottom_ = 0;
  wiped();
}

bool Atlas::Changes(uint64_t gen, uint64_t version, std::vector<IRect>* out) const {
  out->clear();
  if (gen != gen_) return true;
  if (version == version_) return false;
  // The reader needs the write right after its own version. If the log starts at 258, a reader at
  // 257 can catch up but one at 256 cannot.
  if (log_.empty() || log_.front().version > version + 1) return true;
  for (const atlasChange& c : log_)
    if (c.version > version) out->push_back(c.r);
  if (out->size() > kMaxRects) {
    IRect u;
    for (const IRect& r : *out) u = u.Union(r);
    out->assign(1, u);
  }
  return false;
}

}  // namespace kivo::scene
