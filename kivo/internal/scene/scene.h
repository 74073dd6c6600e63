// The display list: one frame as a flat, ordered list of drawing operations plus side tables
// for placed atlas images, effect parameters and wide-gamut colours. The painter writes a
// Scene on the user-interface thread; the CPU rasteriser and the GPU compositor read the same
// records and must produce the same picture. All meaning lies in the conventions below:
//   - geometry is in device pixels of the op's own space; Transform maps it into the frame;
//   - colours are sRGB-encoded bytes with straight alpha; readers premultiply;
//   - radii are top-left, top-right, bottom-right, bottom-left; border widths top, right,
//     bottom, left; inside shape code a negative radius marks a continuous corner;
//   - an Opacity of 0 reads as 1, so a zero-initialised op is opaque.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kivo/internal/scene/affine.h"
#include "kivo/internal/scene/geom.h"

namespace kivo::scene {

class Atlas;
struct Effect;
struct Scene;

using Radii = std::array<float, 4>;

struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const Color&) const = default;
};

enum class Kind : uint8_t {
  Fill = 0,
  Shadow = 1,
  Glyphs = 2,
  Image = 3,
  PushClip = 4,
  PopClip = 5,
  Effect = 6,
  Hole = 7,
};

enum class Paint : uint8_t {
  Solid = 0,    // Color
  Linear = 1,   // Color to Color2 mixed as premultiplied sRGB values
  Oklab = 2,    // Color to Color2 mixed in Oklab with premultiplied alpha
  Stripes = 3,  // stripes of Color on Color2
};

// A picture or a canvas. Renderers know a picture by its ID and Version, never by its
// address: whoever changes the pixels calls Changed so that caches redraw or re-upload.
class Image {
 public:
  // A fresh identity (the process-wide counter) at version 1, with no pixels.
  Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  uint64_t ID() const { return id_; }
  uint64_t Version() const { return version_; }
  void Changed() { version_++; }
  // Changes W and H when they differ, keeps Pix's storage when large enough (else allocates
  // W*H*4 bytes), and counts a change.
  void Resize(int64_t w, int64_t h);

  int64_t W = 0, H = 0;
  // W*H pixels of R, G, B, A bytes, premultiplied, rows of 4*W bytes, top row first.
  std::vector<uint8_t> Pix;
  // Set for a canvas: Pix is the rendering of this scene at W x H device pixels.
  std::shared_ptr<scene::Scene> Scene;
  // For a canvas, the Version whose rendering Pix currently holds.
  uint64_t PixVersion = 0;

 private:
  uint64_t id_;
  uint64_t version_ = 1;
};

struct Op {
  scene::Kind Kind = scene::Kind::Fill;
  scene::Rect Rect;
  Affine Transform;
  scene::Radii Radii{};
  bool Continuous = false;
  scene::Color Color;
  scene::Paint Paint = scene::Paint::Solid;
  scene::Color Color2;
  uint16_t Wide = 0;  // 1-based index into Scene::Wide, 0 for none
  // Paint 1, 2: start and end point of the gradient line in the op's space.
  // Paint 3: cosine, sine of the stripe direction, stripe width and period.
  std::array<float, 4> Gradient{};
  std::array<float, 4> Border{};
  scene::Color BorderColor;
  bool Dashed = false;
  bool Inset = false;
  float Blur = 0;  // full blur extent; the Gaussian's standard deviation is Blur/2
  scene::Rect Cast;
  scene::Radii CastRadii{};
  int32_t Start = 0, End = 0;  // glyph range, or the effect index in Start
  std::shared_ptr<scene::Image> Image;
  scene::Rect Src;  // a negative W or H mirrors the picture along that axis
  bool Grayscale = false;
  bool Pixelated = false;
  float Opacity = 0;  // 0 reads as 1
  // A glyph run's stamp, 0 for none. Runs of one stamp, in one frame or in frames that follow
  // each other, hold the same glyphs but for one whole number added to every glyph's Y; their
  // glyphs are untransformed and their Ys whole numbers below 2^22 in magnitude. A renderer
  // that kept last frame's runs may then compare two runs of one stamp by their first glyphs:
  // the painter stamps the lines of a text it draws again from the glyphs it kept.
  uint64_t Stamp = 0;
};

// One placed atlas image: a glyph, a joined run, a path mask or an icon.
struct Glyph {
  Affine Transform;  // applied before the op's transform
  float X = 0, Y = 0, W = 0, H = 0;
  uint16_t U = 0, V = 0, UW = 0, VH = 0;  // the image's cell in its atlas
  scene::Color Color;
  uint16_t Wide = 0;
  bool Colored = false;   // premultiplied RGBA texels from ColorAtlas, times Color's alpha
  bool Subpixel = false;  // R, G, B coverage texels from ColorAtlas
  bool Thin = false;      // a thin font: text contrast gives it a base boost
};

struct EffectOp {
  std::shared_ptr<const scene::Effect> Effect;
  float Blur = 0;
  std::array<float, 20> Params{};
};

enum WideSet : uint8_t { WideColor = 1, WideColor2 = 2, WideBorder = 4 };

// Extended-range colours of one op or glyph (R, G, B extended sRGB encoding, straight alpha).
struct WideColors {
  std::array<float, 4> Color{}, Color2{}, Border{};
  uint8_t Set = 0;
};

struct TextParams {
  std::array<float, 4> GammaRatios{};
  float Contrast = 0;          // grayscale glyphs
  float SubpixelContrast = 0;  // subpixel glyphs
};

// A scrolled box of a frame: the ops [Start, End) draw its content, under the clip the op
// before Start pushes, moved by (X, Y) device pixels. A renderer may move the pixels it drew
// for the box last frame by the change of (X, Y) instead of drawing them again; it checks the
// ops themselves, so a wrong offset costs speed, never pixels.
struct ScrollArea {
  uint64_t ID = 0;
  float X = 0, Y = 0;
  int32_t Start = 0, End = 0;
};

// Ops [Start, End) and glyphs [Glyph, GlyphEnd) of a frame that a painter copied whole from
// what it drew before. Runs of one Token, in one frame or in frames that follow each other,
// hold the same ops and glyphs but for the glyph ranges of the ops, which count from Glyph: a
// renderer that kept last frame's lists may take a run of this frame's as alike without
// comparing it when last frame had a run of the same Token at the same Start and Glyph.
struct KeptRun {
  int32_t Start = 0, End = 0;
  int32_t Glyph = 0, GlyphEnd = 0;
  uint64_t Token = 0;
};

struct Scene {
  int64_t Width = 0, Height = 0;  // device pixels
  float Scale = 0;                // device pixels per layout unit
  scene::Color Clear;
  std::vector<Op> Ops;
  std::vector<scene::Glyph> Glyphs;
  std::vector<EffectOp> Effects;
  std::vector<WideColors> Wide;
  TextParams Text;
  std::shared_ptr<Atlas> MaskAtlas, ColorAtlas;
  std::vector<std::shared_ptr<scene::Image>> Canvases;
  std::vector<ScrollArea> Scrolls;
  std::vector<KeptRun> Kept;  // in the order their runs end

  // Empties the lists for the next frame, keeping their storage and dropping the references
  // the old entries held.
  void Reset();
  // Calls fn once for every canvas reachable from this scene, nested canvases before the
  // canvases that show them; a canvas that shows itself does not loop.
  void EachCanvas(const std::function<void(scene::Image&)>& fn) const;
};

// One clip of a nested stack handed to the clip-mask builder.
struct ClipShape {
  scene::Rect Rect;
  scene::Radii Radii{};
  Affine Transform;
  bool Continuous = false;
};

// Radii shrunk by one common factor so that adjacent corners fit each side.
Radii FitRadii(const Rect& r, const Radii& radii);

struct InnerBox {
  scene::Rect Rect;
  scene::Radii Radii;
};
// The box inside border widths (top, right, bottom, left) and its radii; a negative input
// radius makes every result radius negative (continuous).
InnerBox InnerRadii(const Rect& r, const Radii& radii, const std::array<float, 4>& widths);

// The op's radii fitted to its Rect, each negated when the op is Continuous.
Radii Corners(const Op& op);
// BorderColor is visible and some width is above zero.
bool HasBorder(const Op& op);

// Decoded pixels of any of the formats the picture decoders produce. Pix holds the rows
// starting at Bounds.Min; pixel (x, y) starts at (y - Min.Y) * Stride + (x - Min.X) * bpp.
enum class PixelFormat : uint8_t {
  RGBA,   // premultiplied R, G, B, A
  NRGBA,  // straight-alpha R, G, B, A
  Gray,   // one byte of grey, opaque
};
struct Picture {
  PixelFormat Format = PixelFormat::RGBA;
  IRect Bounds;
  int64_t Stride = 0;
  std::vector<uint8_t> Pix;
};

// A new picture holding p as premultiplied RGBA from (0, 0). A compact premultiplied RGBA
// picture at the origin hands its bytes over without a copy.
std::shared_ptr<Image> NewImage(Picture p);
// A new picture over pixels already in the Pix layout, without copying.
std::shared_ptr<Image> NewImageRGBA(int64_t w, int64_t h, std::vector<uint8_t> pix);

}  // namespace kivo::scene
