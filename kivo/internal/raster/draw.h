// The spine of the CPU rasteriser: a drawer splits the op list into segments at effect ops
// that need a finished backdrop, and draws each segment alone or in horizontal bands spread
// over the worker team, costliest band first; each band is drawn by its own band renderer,
// which clears the band, replays the clip stack from op 0 and dispatches every op to the
// shape, paint, shadow, glyph and image code. A banded run bins the ops into bands first, so
// that a band visits only the ops and clips that reach it.
//
// Sections (grep for "// ==="): drawer, band renderer, clips, fills and holes (draw.cpp);
// shadows (shadow.cpp); glyphs and images (glyph.cpp); effects and backdrops (effect.cpp);
// transforms (transform.cpp).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "kivo/internal/raster/effect.h"
#include "kivo/internal/raster/image.h"
#include "kivo/internal/raster/paint.h"
#include "kivo/internal/raster/shadow.h"
#include "kivo/internal/raster/shape.h"
#include "kivo/internal/raster/team.h"
#include "kivo/internal/scene/effect.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

using scene::Affine;
using scene::BackdropImage;
using scene::EffectPixels;
using scene::Op;
using scene::Scene;

// Rows per band (at most), the least number of pixels worth a worker, and the bands each
// worker should find to share out.
constexpr int64_t kBandRows = 64;
constexpr int64_t kEffectBandRows = 16;
constexpr int64_t kPixelsPerWorker = 131072;
constexpr int64_t kBandsPerWorker = 3;

// How a segment is split: rows per band, the number of bands, and the workers asked for:
// min(P, pixels / kPixelsPerWorker, bands, 8), at least 1. With more than one worker, bands
// are cut shorter (in steps of kEffectBandRows) until there are kBandsPerWorker per worker.
// A segment that starts with an effect's program uses the shortest bands, its program being
// costly per pixel.
struct bandPlan {
  int64_t rows = 0, count = 0, workers = 1;
};
bandPlan planBands(const IRect& area, bool effect, int64_t parallelism);

// One entry of a band renderer's clip stack.
struct clip {
  raster::shape shape;
  Affine transform, inverse;
  bool valid = false;  // the inverse exists
  bool round = false;  // some corner radius is nonzero
  int64_t spans = -1;  // first cell in spanBuf, or -1
};

// Text coverage corrected for contrast and gamma, per mask byte, for the last few text
// settings met: text in one colour corrects each byte value once instead of at each pixel.
class textCoverage {
 public:
  struct table {
    float contrast = 0, boost = 0;
    std::array<float, 3> color{};
    std::array<float, 4> ratios{};
    std::array<float, 256> cov{};
    std::array<bool, 256> known{};
    uint64_t used = 0;
  };
  // The table for the settings; its values are worked out as they are first asked.
  table& at(float contrast, float boost, const std::array<float, 3>& color, const std::array<float, 4>& ratios);
  // What scene::TextCoverage gives for the byte m over 255.
  static float get(table& t, uint8_t m);

 private:
  std::vector<table> tables;
  uint64_t clock = 0;
};

struct bandBins;

// The horizontal profiles of the outer shadows a banded run draws in more than one band: the
// first band to draw such a shadow works out its profile over the run's whole width for the
// others, instead of each band working out the same one again.
class shadowProfiles {
 public:
  // Forgets the last run's profiles and picks this run's shadows from its bins. The owner
  // calls it before the bands start.
  void plan(const Scene& s, const bandBins& bins, const IRect& area);
  // The profile of op (one of s.Ops) at columns x0..x1-1, or nullptr when it is not shared or
  // another band is working it out right now: the caller then works out its own.
  const float* get(const Scene& s, const Op& op, const shadowBox& box, int64_t x0, int64_t x1);

 private:
  static constexpr int32_t kNone = 0, kWorking = 1, kReady = 2;
  struct slot {
    int64_t x0 = 0, x1 = 0;
    size_t offset = 0;  // into values
  };
  std::vector<int32_t> slotOf;  // per op, its slot or -1
  std::vector<slot> slots;
  std::vector<float> values;
  std::vector<std::atomic<int32_t>> states;  // per slot
};

// Draws one area (a band or a whole segment) of a frame. Each worker member owns one, so no
// state is shared between workers; its lists keep their storage between calls.
class renderer {
 public:
  // Draws ops from..to-1 over area, replaying the clips of ops 0..to-1. When `listed`, only
  // the ops `only` names are visited (ascending indices): those binned to this area.
  void render(Image& dst, const Scene& s, IRect area, int64_t from, int64_t to, std::span<const IRect> bounds,
              EffectPixels* px, const BackdropImage* b, bool listed = false, std::span<const int32_t> only = {});
  // Sizes the scratch for areas up to width x rows, so that drawing such an area allocates
  // nothing whichever bands this renderer happens to take.
  void reserve(int64_t width, int64_t rows);

  // The integer pixel cover of a float rectangle, cut to the drawing bounds.
  IRect pixelBounds(const Rect& r) const;
  // Coverage of pixel (x, y) by the clip stack, and the columns of row y every clip covers.
  float clipCoverage(int64_t x, int64_t y) const;
  span clipSolid(int64_t y);

  // Op routines, each limited to the drawing bounds and the clip stack.
  void fill(const Op& op);
  void hole(const Op& op);
  void shadow(const Op& op);
  void insetShadow(const Op& op);
  void glyphs(const Op& op);
  void image(const Op& op);
  void transformed(const Op& op, EffectPixels* px, const BackdropImage* b);
  void transformedGlyphs(const Op& op);
  void effect(const Op& op, EffectPixels* px, const BackdropImage* b);

  // Whether op is a fill that writes one opaque colour over whole pixels, whatever lay there.
  static bool paintsOpaque(const Op& op);
  // Whether op, drawn with no clip, leaves one opaque colour over the whole area.
  bool hidesArea(const Op& op) const;

  void push(const Op& op);
  void pop();
  void clear(scene::Color c);
  // Clears the area but for the pixels the fills in covers write over.
  void clearAround(scene::Color c);
  void updateBounds();

  Image* dst = nullptr;
  const Scene* s = nullptr;
  std::vector<clip> clips;
  IRect area;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // drawing bounds: area cut by every clip
  std::vector<float> profile;              // scratch of the shadow code
  shadowProfiles* profiles = nullptr;      // shared by the bands of a run, when banded
  std::vector<float> rowBuf;               // scratch of the shadow code: one row
  std::vector<float> pairBuf;              // scratch of the shadow code: per-sample columns
  std::vector<int32_t> spanBuf;            // per-row solid-span cache of continuous clips
  std::vector<std::array<float, 4>> effectRow;  // an effect program's colours of one row
  textCoverage text;
  // The first segment's opaque fills, up to kCovers of them, within at most kClips clips none
  // of them transformed: clearing skips what they cover, since they write over it whatever
  // lies there. Small ones (a button, an icon) spare too little to pay for looking.
  static constexpr size_t kCovers = 16;
  static constexpr float kCoverSide = 16, kCoverPixels = 2048;
  struct cover {
    static constexpr int64_t kClips = 3;
    shape sh;      // its box
    IRect pixels;  // its rectangle's pixel cover
    int64_t clips = 0;
    std::array<shape, kClips> clip;  // the open clips' shapes
  };
  std::vector<cover> covers;
  std::vector<uint8_t> pattern;  // one row of the clear colour
  // clipSolid's answer per row of the area for the current clip stack (two cells per row,
  // kUnknown until asked); emptied whenever the stack changes.
  std::vector<int64_t> solidMemo;

 private:
  span stackSolid(int64_t y);
  void maskOpaque(const scene::Atlas& atlas, int64_t gx, int64_t gy, IRect r, const scene::Glyph& g);
};

// What each band of an area cost the last time it was drawn in bands, so that the next run
// hands out the costliest bands first. Taken in the list's order, a heavy band near the
// bottom of the frame would start last and hold the whole frame while the other members
// idle. Only the order depends on these times, never a pixel.
struct bandCosts {
  IRect area;
  int64_t rows = 0, segment = -1;
  std::vector<int64_t> ns;     // per band, the time its last drawing took
  std::vector<int32_t> order;  // the band drawn as the team's part p
  uint64_t used = 0;
};

// The ops each band of a run has to visit, found once per run rather than by every band
// walking the whole list: a drawing op goes to the bands its bounds overlap, a clip's push
// and pop to the bands its bounds overlap, and what lies inside a clip only to bands that
// clip reaches. A band's list visits the ops a walk of the whole list would draw or clip
// with, in the same order; drawing ops before `from` are left out (they belong to an earlier
// segment).
struct bandBins {
  std::vector<int32_t> start;  // band b's ops are list[start[b]] to list[start[b + 1] - 1]
  std::vector<int32_t> list;
  std::vector<std::array<int32_t, 3>> spans;         // op, first band, end band
  std::vector<std::pair<int32_t, int32_t>> open;     // the bands of each open clip
  std::span<const int32_t> of(int64_t band) const {
    return {list.data() + start[static_cast<size_t>(band)],
            static_cast<size_t>(start[static_cast<size_t>(band) + 1] - start[static_cast<size_t>(band)])};
  }
};
void binOps(bandBins& bins, const Scene& s, const IRect& area, int64_t rows, int64_t count, int64_t from, int64_t to,
            std::span<const IRect> bounds);

// Puts the bands in order of their last cost, costliest first, equal costs top first.
void orderBands(bandCosts& c);

struct bandJob {
  Image* dst = nullptr;
  const Scene* s = nullptr;
  IRect area;
  std::span<const IRect> bounds;
  int64_t from = 0, to = 0;
  int64_t rows = 0;
  EffectPixels* px = nullptr;
  const BackdropImage* b = nullptr;
  bandCosts* costs = nullptr;
  int64_t count = 0;                                 // bands
  const std::function<void()>* alongside = nullptr;  // the caller's own work, run by prepare
};

// What the renderer knows of the pixels beneath a backdrop effect this frame: the drawer may
// bring them back from the backdrop's copy of last frame's instead of drawing the ops below
// the effect again, and draw only where they changed.
struct keptBeneath {
  int64_t op = -1;             // the effect op, or -1: nothing is known
  IRect moved;                 // the area whose pixels moved down by dy since last frame
  int64_t dy = 0;
  std::vector<IRect> changed;  // where the pixels below the effect changed beyond the move
  // Nothing below the effect changed over all its backdrop reads: the backdrop kept from last
  // frame is this frame's, and holds for every draw of the frame.
  bool stays = false;
};

class drawer {
 public:
  // Draws the ops of s that touch area into dst; bounds has one entry per op. The calling
  // thread runs `alongside` (when given) once while the first segment's bands are handed
  // out, before it draws any itself; it must not touch dst, s or bounds.
  void draw(Image& dst, const Scene& s, IRect area, std::span<const IRect> bounds,
            const std::function<void()>* alongside = nullptr);

  // How far down the frame's pixels moved since the last frame, where they moved: backdrops
  // look for their rows of last frame there.
  int64_t moved = 0;
  // Set by the caller before the frame's first draw; the first draw that reaches the op uses it
  // and clears op.
  keptBeneath beneath;
  uint64_t broughtBack = 0;  // draws that brought back pixels beneath a backdrop effect
  // Whether the backdrop kept for effect e holds the plan's read.
  bool keeps(const std::shared_ptr<const scene::Effect>& e, const scene::Backdrop& plan);

 private:
  // Draws the segment of ops [from, to) below a backdrop effect over area, bringing back from
  // the backdrop's copy what did not change; false when it cannot, having drawn nothing.
  bool drawBeneath(Image& dst, const Scene& s, IRect area, int64_t from, int64_t to, std::span<const IRect> bounds,
                   const std::shared_ptr<const scene::Effect>& e, const scene::Backdrop& plan,
                   const std::function<void()>*& alongside);
  std::vector<IRect> pieces;  // drawBeneath's rectangles to draw
  void drawOps(Image& dst, const Scene& s, IRect area, int64_t from, int64_t to, std::span<const IRect> bounds,
               EffectPixels* px, const BackdropImage* b, const std::function<void()>* alongside, bool last);
  void band(int64_t member, int64_t part);
  // The costs kept for segment seg of this area, ordered costliest band first; new ones (in
  // the list's order) when none are kept.
  bandCosts& costsFor(const IRect& area, int64_t rows, int64_t count, int64_t seg);

  std::vector<std::unique_ptr<renderer>> rs;
  std::array<bandCosts, 4> costs;
  bandBins bins;
  shadowProfiles profiles;
  uint64_t clock = 0;
  int64_t segment = 0;  // segments of the current draw begun so far
  // Bins the job's ops, lets the bands start, then runs the caller's own work: the calling
  // thread does this once the hired workers are on their way, so that the binning overlaps
  // their waking.
  void prepare();

  team bands;
  bool bound = false;
  std::function<void()> prepareFn;  // prepare(), bound once
  // The bins of the current run are ready: band() waits for them.
  struct gate {
    std::atomic<bool> open{false};
    std::mutex mu;
    std::condition_variable cv;
  } binned;
  bandJob job;
  effectCache kept;
  effectPrograms fx;
};

// Draws the whole scene into dst once (every pixel of dst is written).
void Render(Image& dst, Scene& s);
// Renders out-of-date canvases of the scene into their own pixels.
void drawCanvases(Scene& s);

// Glyph X and Y are placed at whole pixels, halves away from zero.
inline int64_t roundHalfAway(float v) { return scene::SatInt(std::round(static_cast<double>(v))); }

}  // namespace kivo::raster
