// The scene-to-instances builder: turns one frame's display list into GPU instances, draw
// batches and effect backdrops. Batches are drawn in order and instances within a batch in
// order, so the picture equals the ops drawn one after another; there is no depth buffer and
// nothing is reordered. To save work the builder
//   - culls ops that a later opaque, solid, untransformed fill hides completely (cull.cpp);
//   - draws large opaque fills as an opaque core plus a blended ring, the empty middle of a
//     transparent bordered box not at all, and an outer shadow only around its casting box;
//   - evaluates clips analytically where it can and otherwise rasterises a clip mask on the
//     CPU, cached across frames (prepare.cpp).
// One builder serves one render target; it keeps its storage between frames so that a
// steady frame allocates nothing. It is used on the rendering thread only.
//
// Sections (grep for "// ==="): frame, clip stack, ops, batching (builder.cpp); culling
// (cull.cpp); transforms and clip masks, statistics (prepare.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/gpu/instance.h"
#include "kivo/internal/scene/effect.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::gpu {

// The renderer's texture of a picture (an image op's or a clip mask), 0 when it cannot be
// drawn now.
using TextureLookup = std::function<uint64_t(const std::shared_ptr<scene::Image>&)>;

// One entry of the clip stack.
struct clip {
  scene::Rect rect;             // the clip's box in its own space
  scene::Radii radii{};         // fitted, negated when continuous
  scene::Rect bounds;           // device-pixel box, cut by the enclosing clip's
  gpu::Scissor scissor;         // bounds rounded outwards
  scene::ClipShape shape;       // the op's box, radii as given, transform, continuity
  bool moved = false;           // this clip or an enclosing one is transformed
  bool masked = false;          // coverage comes from a rasterised mask
  int64_t maskSlot = -1;        // ordinal among this frame's masked clips
  uint64_t maskTexture = 0;     // the mask's texture once fetched this frame
};

// A clip mask kept across frames.
struct clipMaskSlot {
  std::vector<scene::ClipShape> shapes;  // what it was drawn from
  scene::IRect area;                     // device pixels covered
  std::shared_ptr<scene::Image> image;
  uint64_t frame = 0;  // the last frame that used it
  int64_t slot = -1;   // the masked-clip ordinal it was last used for
};

// What the culling pass knows of one op.
struct cullInfo {
  gpu::Scissor vis;      // pixels the op may touch
  gpu::Scissor occ;      // pixels it paints opaquely
  bool barrier = false;  // an effect that reads its backdrop
};

class Builder {
 public:
  // Options; all off unless the caller sets them.
  bool Wide = false;           // colours from the scene's extended-range table
  bool NoShadowSplit = false;  // never split outer shadows around their casting box
  bool NoRingSplit = false;    // never split transparent bordered boxes around their middle
  bool Classes = false;        // give batches their Class and Continuous
  bool NoClasses = false;      // overrides Classes
  uint32_t GeneralClasses = 0; // classes whose bit is set are reported as ClassGeneral
  bool Opaque = false;         // large opaque fills as an opaque core plus a ring
  bool NoCull = false;         // no occlusion culling
  bool GeneralFill = false;    // plain untransformed fills take the border path
  bool ClipSkip = false;       // fills well inside a square unmasked clip skip the clip test
  bool NoClipSkip = false;     // overrides ClipSkip

  // Results of the last Build, valid until the next Build or Release.
  std::vector<Instance> Instances;
  std::vector<Batch> Batches;
  std::vector<scene::Backdrop> Backdrops;  // one per backdrop-reading effect, in op order
  int64_t Culled = 0;                      // ops culled
  int64_t OpaqueCores = 0;                 // opaque cores emitted

  // Builds the frame. textures is asked for image ops' and clip masks' textures while Build
  // runs and not after.
  const scene::Scene& Build(const scene::Scene& s, const TextureLookup& textures);
  // The statistics line of the last Build.
  std::string Summary() const;
  // Back to the initial state: storage, cached masks, frame counter, statistics, options.
  void Release();

 private:
  friend struct builderPeer;  // tests

  // Frame and ops (builder.cpp).
  void markEnclosing(const scene::Scene& s);
  clip pushed(const clip& e, const scene::Op& op, bool encloses) const;
  void resetStack(std::vector<clip>& stack, const scene::Scene& s) const;
  void add(uint64_t texture, const scene::Affine& m, Instance& in);
  void addFill(const scene::Scene& s, const scene::Op& op, Instance& in);
  void addShadow(const scene::Op& op, float sigma, Instance& in);
  void addAround(const scene::Affine& m, const gpu::Scissor& hole, Instance& in);
  void addOpaque(const scene::Affine& m, const gpu::Scissor& core, Instance& in);
  void addEffect(const scene::Scene& s, const scene::Op& op);
  void addHole(const scene::Op& op);
  void addGlyphs(const scene::Scene& s, const scene::Op& op);
  void markFill(Instance& in, bool transformed, const clip& e) const;
  std::pair<gpu::Class, bool> classOf(const Instance& in) const;
  void scissorBatches(const gpu::Scissor& sc, bool on);
  Vec4 colorOf(const scene::Scene& s, scene::Color c, uint16_t wide, uint8_t bit) const;

  // Culling (cull.cpp).
  void planCull(const scene::Scene& s);
  gpu::Scissor occluderOf(const scene::Scene& s, const scene::Op& op, const clip& e) const;

  // Transforms, clip masks and statistics (prepare.cpp).
  bool prepare(Instance& in, const scene::Affine& m, clip& e);
  uint64_t clipTexture(clip& p, std::span<const scene::ClipShape> shapes);
  void dropIdleMasks(int64_t budget);

  bool opaque_ = false;  // the batch being added to must be opaque
  std::vector<bool> culled_;
  std::vector<cullInfo> plan_;
  std::vector<clip> planStack_;
  bool split_ = false;
  gpu::Scissor splitScissor_;
  std::vector<clip> stack_;
  std::vector<bool> encloses_;  // per op: a push that encloses transformed content
  std::vector<int64_t> pushes_;
  std::vector<scene::ClipShape> clipShapes_;
  std::vector<clipMaskSlot> maskSlots_;
  int64_t maskUsed_ = 0;
  uint64_t frame_ = 0;
  const TextureLookup* imageTexture_ = nullptr;
  uint64_t preparedMask_ = 0;
};

// Pure steps of the builder, exposed for tests.
// The shader class of an instance and whether its shape or clip has continuous corners.
std::pair<Class, bool> classOf(const Instance& in);
// The empty middle of a bordered box, in whole pixels; empty when the border fills it.
Scissor ringCore(bool continuous, const scene::Rect& r, const scene::Radii& radii, const Vec4& widths);
// Whether leaving out the hole h saves enough of the bounds b to pay for the extra draws.
bool worthSplitting(const Scissor& h, const Scissor& b);
// The pixels of the rectangle grown by margin m, cut to the scissor s.
Scissor visibleOf(const Scissor& s, float x, float y, float w, float h, float m);
// The pixels the quads of a glyph run may touch, cut to the scissor s.
Scissor glyphsVisible(const scene::Scene& sc, const scene::Op& op, const Scissor& s);

// The checksum by which stored shader code is matched with its source: SHA-256 of the text
// with CR LF line ends read as LF, in lower-case hexadecimal.
std::string SourceSum(std::string_view source);

}  // namespace kivo::gpu
