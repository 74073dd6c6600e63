// Transforms, clip masks and frame statistics. Every instance passes through prepare before
// it joins a batch: it receives the rows of its map and its clip fields, and, when its clip
// cannot be evaluated analytically, a clip mask rasterised on the CPU and cached across
// frames, so that an unchanged clip is never rasterised twice and an animated one redraws
// into the same picture.
#include <algorithm>

#include <fmt/format.h>

#include "base/sha256.h"
#include "kivo/internal/gpu/builder.h"
#include "kivo/internal/gpu/internal.h"
#include "kivo/internal/raster/clip_mask.h"

namespace kivo::gpu {

using scene::Affine;
using scene::ClipShape;

namespace {

bool sameShapes(std::span<const ClipShape> a, std::span<const ClipShape> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (!(a[i].Rect == b[i].Rect && a[i].Radii == b[i].Radii && a[i].Transform == b[i].Transform &&
          a[i].Continuous == b[i].Continuous))
      return false;
  }
  return true;
}

Vec4 placement(const Scissor& s) {
  return {static_cast<float>(s.Left), static_cast<float>(s.Top), static_cast<float>(int64_t{s.Right} - s.Left),
          static_cast<float>(int64_t{s.Bottom} - s.Top)};
}

}  // namespace

// === transforms and clip masks ===============================================================

bool Builder::prepare(Instance& in, const Affine& m, clip& e) {
  preparedMask_ = 0;
  if (e.scissor.Empty() || !(in.Rect[2] > 0) || !(in.Rect[3] > 0)) return false;
  if (!m.Inverse().second) return false;
  if (m.Set) {
    in.Transform0 = {m.A, m.C, m.X, 1};
    in.Transform1 = {m.B, m.D, m.Y, ClipAnalytic};
    in.Transform2 = {m.G, m.H, 0, 0};
  } else {
    in.Transform0 = {1, 0, 0, 0};
    in.Transform1 = {0, 1, 0, ClipAnalytic};
    in.Transform2 = {0, 0, 0, 0};
  }
  in.Clip = {e.rect.X, e.rect.Y, e.rect.W, e.rect.H};
  in.ClipRadii = e.radii;
  if (!e.masked) return true;

  const size_t n = stack_.size();
  // A square clip drawn under the instance's own map is exact in the instance's space; only
  // the enclosing clips need the mask.
  if (!anyNonZero(e.shape.Radii) && e.shape.Transform == m && m.Set && n >= 2 && &e == &stack_[n - 1] &&
      stack_[n - 2].masked) {
    clip& lower = stack_[n - 2];
    const uint64_t t = clipTexture(lower, std::span<const ClipShape>(clipShapes_).first(clipShapes_.size() - 1));
    if (t == 0) return false;
    preparedMask_ = t;
    in.ClipRadii = placement(lower.scissor);
    in.Transform1[3] = ClipLocalMask;
    return true;
  }
  const uint64_t t = clipTexture(e, clipShapes_);
  if (t == 0) return false;
  preparedMask_ = t;
  in.Clip = placement(e.scissor);
  in.ClipRadii = {0, 0, 0, 0};
  in.Transform1[3] = ClipMasked;
  return true;
}

uint64_t Builder::clipTexture(clip& p, std::span<const ClipShape> shapes) {
  if (p.maskTexture != 0) return p.maskTexture;
  const scene::IRect area = scene::IRect::Of(p.scissor.Left, p.scissor.Top, p.scissor.Right, p.scissor.Bottom);
  clipMaskSlot* hit = nullptr;
  clipMaskSlot* reuse = nullptr;
  for (clipMaskSlot& slot : maskSlots_) {
    if (slot.area == area && sameShapes(slot.shapes, shapes)) {
      hit = &slot;
      break;
    }
    // The same clip in the last frame, moved or reshaped: redraw into its picture.
    if (!reuse && slot.frame == frame_ - 1 && slot.slot == p.maskSlot) reuse = &slot;
  }
  if (!hit) {
    hit = reuse ? reuse : &maskSlots_.emplace_back();
    hit->image = raster::ClipMask(std::move(hit->image), shapes, area.Min, area.Max);
    hit->area = area;
    hit->shapes.assign(shapes.begin(), shapes.end());
  }
  hit->frame = frame_;
  hit->slot = p.maskSlot;
  p.maskTexture = imageTexture_ && *imageTexture_ ? (*imageTexture_)(hit->image) : 0;
  return p.maskTexture;
}

void Builder::dropIdleMasks(int64_t budget) {
  std::sort(maskSlots_.begin(), maskSlots_.end(),
            [](const clipMaskSlot& a, const clipMaskSlot& b) { return a.frame > b.frame; });
  for (size_t i = 0; i < maskSlots_.size(); i++) {
    const clipMaskSlot& slot = maskSlots_[i];
    if (slot.frame == frame_) continue;
    budget -= slot.image ? static_cast<int64_t>(slot.image->Pix.size()) : 0;
    if (budget < 0) {
      maskSlots_.erase(maskSlots_.begin() + static_cast<std::ptrdiff_t>(i), maskSlots_.end());
      return;
    }
  }
}

// === statistics ==============================================================================

std::string Builder::Summary() const {
  int64_t opaque = 0;
  int64_t byClass[kClasses] = {};
  for (const Batch& b : Batches) {
    if (b.Opaque) opaque++;
    if (b.Class < kClasses) byClass[b.Class]++;
  }
  return fmt::format(
      "{} instances in {} batches ({} opaque; by class general {}, plain {}, fill {}, shadow {}, glyph {}, "
      "subpixel {}, image {}), {} ops culled, {} opaque cores",
      Instances.size(), Batches.size(), opaque, byClass[0], byClass[1], byClass[2], byClass[3], byClass[4],
      byClass[5], byClass[6], Culled, OpaqueCores);
}

std::string SourceSum(std::string_view source) {
  std::string text;
  text.reserve(source.size());
  for (size_t i = 0; i < source.size(); i++) {
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
    text.push_back(source[i]);
  }
  return base::SHA256Hex(text);
}

}  // namespace kivo::gpu
