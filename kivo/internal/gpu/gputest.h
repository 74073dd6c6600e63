// Small builders shared by the GPU builder's tests, and a window into the builder's state.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kivo/internal/gpu/builder.h"
#include "kivo/internal/scene/atlas.h"

namespace kivo::gpu {

struct builderPeer {
  // The flags are indexed by position in the built scene's Ops.
  static const std::vector<bool>& culled(const Builder& b) { return b.culled_; }
  static const std::vector<clipMaskSlot>& masks(const Builder& b) { return b.maskSlots_; }
  // The budget is in bytes of mask pixels not used in the current frame. Slots are sorted newest
  // first: with a budget of 100 and two idle masks of 60 bytes, the first leaves 40 and the second
  // -20, so the second and everything older are erased. References into masks() taken earlier may
  // then name other slots or none.
  static void dropIdleMasks(Builder& b, int64_t budget) { b.dropIdleMasks(budget); }
};

namespace testing {

using scene::Color;
using scene::Kind;
using scene::Op;
using scene::Radii;
using scene::Rect;

inline Op fillOp(Rect r, Color c, Radii radii = {}) {
  Op op;
  op.Kind = Kind::Fill;
  op.Rect = r;
  op.Color = c;
  op.Radii = radii;
  return op;
}

inline Op clipOp(Rect r, Radii radii = {}, scene::Affine m = {}) {
  Op op;
  op.Kind = Kind::PushClip;
  op.Rect = r;
  op.Radii = radii;
  op.Transform = m;
  return op;
}

inline Op popOp() {
  Op op;
  op.Kind = Kind::PopClip;
  return op;
}

inline Op imageOp(Rect r, std::shared_ptr<scene::Image> img) {
  Op op;
  op.Kind = Kind::Image;
  op.Rect = r;
  // Src spans the whole picture in its own pixels. It has to be filled before img is moved from
  // below, and img must not be null.
  op.Src = {0, 0, static_cast<float>(img->W), static_cast<float>(img->H)};
  op.Image = std::move(img);
  return op;
}

// Four bytes per pixel, all 255, make opaque white; 8 x 8 takes 256 bytes.
inline std::shared_ptr<scene::Image> picture(int64_t w, int64_t h) {
  return scene::NewImageRGBA(w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 255));
}

inline scene::Scene sceneOf(int64_t w, int64_t h, std::initializer_list<Op> ops = {}) {
  scene::Scene s;
  s.Width = w;
  s.Height = h;
  s.Scale = 1;
  s.Ops = ops;
  return s;
}

// Texture handles: 1000 + the picture's ID, or 0 for pictures listed as unavailable. Every
// request is recorded with the version the picture had.
struct Textures {
  struct Request {
    // Serves for identity only and does not keep the picture alive.
    const scene::Image* image;
    uint64_t version;
  };
  std::vector<Request> requests;
  std::vector<const scene::Image*> unavailable;

  // The lookup captures this, so the Textures object must stay in place and outlive every use of
  // it.
  TextureLookup fn() {
    return [this](const std::shared_ptr<scene::Image>& img) -> uint64_t {
      // Recorded before the unavailable check, so refused requests count too. Builder::clipTexture
      // does not remember a 0, so a refused mask is requested again by the next instance that
      // needs it.
      requests.push_back({img.get(), img->Version()});
      for (const scene::Image* u : unavailable)
        if (u == img.get()) return 0;
      return 1000 + img->ID();
    };
  }
};

inline std::string str(const Vec4& v) { return fmt::format("({}, {}, {}, {})", v[0], v[1], v[2], v[3]); }

}  // namespace testing

// Instances print field by field so that a failed comparison shows what differs.
inline void PrintTo(const Instance& in, std::ostream* os) {
  using testing::str;
  *os << "Rect " << str(in.Rect) << " Radii " << str(in.Radii) << " Inner " << str(in.Inner) << " Color "
      << str(in.Color) << " Color2 " << str(in.Color2) << " Border " << str(in.Border) << " Grad " << str(in.Grad)
      << " UV " << str(in.UV) << " Clip " << str(in.Clip) << " ClipRadii " << str(in.ClipRadii) << " Params "
      << str(in.Params) << " T0 " << str(in.Transform0) << " T1 " << str(in.Transform1) << " T2 "
      << str(in.Transform2);
}
// Floats are compared exactly, and a NaN makes an instance differ even from itself. A field added
// to Instance must be added here and in PrintTo, or differences in it go unseen.
inline bool operator==(const Instance& a, const Instance& b) {
  return a.Rect == b.Rect && a.Radii == b.Radii && a.Inner == b.Inner && a.Color == b.Color && a.Color2 == b.Color2 &&
         a.Border == b.Border && a.Grad == b.Grad && a.UV == b.UV && a.Clip == b.Clip && a.ClipRadii == b.ClipRadii &&
         a.Params == b.Params && a.Transform0 == b.Transform0 && a.Transform1 == b.Transform1 &&
         a.Transform2 == b.Transform2;
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Scissor.
inline void PrintTo(const Scissor& s, std::ostream* os) {
  *os << "(" << s.Left << ", " << s.Top << ", " << s.Right << ", " << s.Bottom << ")";
}

}  // namespace kivo::gpu
