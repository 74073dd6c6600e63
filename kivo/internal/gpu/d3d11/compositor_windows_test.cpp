// The compositor's pictures held against the CPU rasteriser's: the same scene drawn by the
// Direct3D 11 renderer on a device and by the rasteriser must agree within a tolerance that
// a missing op or a translucent op drawn opaque exceeds.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/internal/gpu/d3d11/renderer.h"
#include "kivo/internal/gpu/d3d11/shaders.h"
#include "kivo/internal/gpu/builder.h"
#include "kivo/internal/raster/raster.h"
#include "kivo/internal/raster/rastertest.h"
#include "kivo/internal/scene/atlas.h"
#include "kivo/plugins/glass/glass.h"

namespace kivo::d3d11 {
namespace {

// How far two pictures are apart: the largest and the mean difference of a channel, and the
// pixels where some channel is off by more than kFar.
struct Difference {
  int max = 0;
  double mean = 0;
  int64_t distant = 0;
};

constexpr int kFar = 24;

Difference compare(const std::vector<uint8_t>& gpu, const raster::Image& cpu) {
  Difference d;
  uint64_t sum = 0;
  for (int64_t y = 0; y < cpu.H; y++) {
    const uint8_t* c = cpu.Row(y);
    const uint8_t* g = gpu.data() + y * cpu.W * 4;
    for (int64_t x = 0; x < cpu.W * 4; x += 4) {
      int worst = 0;
      for (int k = 0; k < 4; k++) worst = std::max(worst, std::abs(int(c[x + k]) - int(g[x + k]))), sum += std::abs(int(c[x + k]) - int(g[x + k]));
      d.max = std::max(d.max, worst);
      if (worst > kFar) d.distant++;
    }
  }
  d.mean = double(sum) / double(cpu.W * cpu.H * 4);
  return d;
}

// Antialiased edges, sampling and the GPU's own arithmetic move a channel by a few steps on
// average and push a sprinkling of edge pixels further; a missing glyph run, bubble or
// shadow, or a translucent layer drawn opaque, moves a whole area.
bool agrees(const Difference& d, int64_t pixels) { return d.mean <= 1.0 && d.distant <= pixels / 500; }

std::string text(const Difference& d) {
  char b[96];
  std::snprintf(b, sizeof b, "max %d, mean %.3f, %lld pixels off by more than %d", d.max, d.mean, (long long)d.distant, kFar);
  return b;
}

using raster::testing::fillOp;
using raster::testing::shadowOp;

// Glyphs of a line of text: cells of the mask atlas, one of three letter shapes each.
void line(scene::Scene& s, scene::Op& run, float x, float y, int n, scene::Color c) {
  run.Kind = scene::Kind::Glyphs;
  run.Start = int32_t(s.Glyphs.size());
  for (int i = 0; i < n; i++) {
    scene::Glyph g;
    g.X = x + float(i) * 6.5f;
    g.Y = y;
    g.W = g.UW = 5;
    g.H = g.VH = 7;
    g.U = uint16_t((i * 7 % 3) * 6);
    g.Color = c;
    if (i % 6 != 5) s.Glyphs.push_back(g);  // every sixth a space
  }
  run.End = int32_t(s.Glyphs.size());
}

std::shared_ptr<scene::Atlas> letters() {
  auto atlas = std::make_shared<scene::Atlas>(32, 1);
  for (int shape = 0; shape < 3; shape++) {
    std::vector<uint8_t> g(35);
    for (int y = 0; y < 7; y++) {
      for (int x = 0; x < 5; x++) {
        int v = 0;
        if (shape == 0) v = (x == 0 || y == 3 || (x == 4 && y > 3)) ? 255 : 0;      // h
        if (shape == 1) v = (y == 2 || y == 6 || x == 0 || (x == 4 && y < 4)) ? 230 : 20;  // e
        if (shape == 2) v = (x == 2 || (y == 6 && x > 0 && x < 4)) ? 255 : (x == 1 || x == 3 ? 60 : 0);  // l
        g[size_t(y * 5 + x)] = uint8_t(v);
      }
    }
    atlas->Put(shape * 6, 0, 5, 7, g.data(), 5);
  }
  return atlas;
}

std::shared_ptr<scene::Image> avatar() {
  std::vector<uint8_t> pix(8 * 8 * 4);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      uint8_t* p = &pix[size_t((y * 8 + x) * 4)];
      p[0] = uint8_t(40 + x * 25);
      p[1] = uint8_t(200 - y * 20);
      p[2] = uint8_t((x + y) % 2 == 0 ? 230 : 90);
      p[3] = 255;
    }
  }
  return scene::NewImageRGBA(8, 8, pix);
}

// A chat window: the conversation list, a header, a reply with its avatar, a message of the
// user, a code block, a scroll bar over the transcript's clip and the composer.
scene::Scene chatScene() {
  scene::Scene s;
  s.Width = 320, s.Height = 200, s.Scale = 1;
  s.Clear = {246, 247, 250, 255};
  s.MaskAtlas = letters();
  s.Ops.push_back(fillOp({0, 0, 84, 200}, {231, 234, 240, 255}));
  s.Ops.push_back(fillOp({6, 34, 72, 22}, {210, 220, 245, 255}, {6, 6, 6, 6}));
  for (int i = 0; i < 4; i++) {
    scene::Op title;
    line(s, title, 12, 42 + float(i) * 26, 8, {50, 54, 64, 255});
    s.Ops.push_back(title);
  }
  scene::Op header = fillOp({84, 0, 236, 26}, {60, 110, 230, 255});
  header.Paint = scene::Paint::Oklab;
  header.Color2 = {150, 80, 220, 255};
  header.Gradient = {84, 0, 320, 26};
  s.Ops.push_back(header);
  scene::Op name;
  line(s, name, 96, 10, 10, {255, 255, 255, 255});
  s.Ops.push_back(name);

  s.Ops.push_back(raster::testing::clipOp({84, 26, 236, 136}, {0, 0, 10, 10}));
  scene::Op picture;
  picture.Kind = scene::Kind::Image;
  picture.Image = avatar();
  picture.Rect = {92, 36, 20, 20};
  picture.Src = {0, 0, 8, 8};
  picture.Radii = {10, 10, 10, 10};
  s.Ops.push_back(picture);
  scene::Op shadow = shadowOp({118, 36, 150, 40}, {10, 10, 10, 10}, 2, 8, {0, 0, 0, 70});
  s.Ops.push_back(shadow);
  scene::Op reply = fillOp({118, 36, 150, 40}, {255, 255, 255, 255}, {10, 10, 10, 10});
  reply.Border = {1, 1, 1, 1};
  reply.BorderColor = {205, 210, 220, 255};
  s.Ops.push_back(reply);
  for (int i = 0; i < 2; i++) {
    scene::Op words;
    line(s, words, 128, 46 + float(i) * 12, 19 - i * 5, {28, 30, 36, 255});
    s.Ops.push_back(words);
  }
  scene::Op mine = fillOp({196, 86, 114, 28}, {52, 110, 235, 255}, {10, 10, 2, 10});
  mine.Paint = scene::Paint::Linear;
  mine.Color2 = {90, 140, 250, 255};
  mine.Gradient = {196, 86, 196, 114};
  s.Ops.push_back(mine);
  scene::Op said;
  line(s, said, 206, 96, 14, {255, 255, 255, 255});
  s.Ops.push_back(said);
  scene::Op code = fillOp({118, 122, 170, 50}, {34, 38, 46, 255}, {6, 6, 6, 6});
  s.Ops.push_back(code);
  scene::Op listing;
  line(s, listing, 126, 132, 20, {150, 220, 160, 255});
  s.Ops.push_back(listing);
  scene::Op thumb = fillOp({310, 40, 6, 60}, {0, 0, 0, 255}, {3, 3, 3, 3});
  thumb.Opacity = 0.35f;
  s.Ops.push_back(thumb);
  // A reaction on the reply, tilted: its chip, border and letter drawn under the turn.
  const scene::Affine tilt = scene::Translation(262, 78).Mul(scene::Rotation(-14)).Mul(scene::Translation(-262, -78));
  scene::Op chip = fillOp({248, 70, 28, 16}, {255, 236, 200, 255}, {8, 8, 8, 8});
  chip.Border = {1, 1, 1, 1};
  chip.BorderColor = {230, 170, 60, 255};
  chip.Transform = tilt;
  s.Ops.push_back(chip);
  scene::Op mark;
  line(s, mark, 255, 74.5f, 3, {180, 90, 20, 255});
  mark.Transform = tilt;
  s.Ops.push_back(mark);
  s.Ops.push_back(raster::testing::popOp());

  scene::Op composer = fillOp({94, 168, 216, 26}, {255, 255, 255, 255}, {13, 13, 13, 13});
  composer.Border = {1, 1, 1, 1};
  composer.BorderColor = {120, 130, 150, 255};
  composer.Dashed = true;
  s.Ops.push_back(composer);
  scene::Op hint;
  line(s, hint, 108, 178, 16, {150, 155, 165, 255});
  s.Ops.push_back(hint);
  return s;
}

// A glass pane over a busy backdrop: stripes, a gradient and a bright dot.
scene::Scene glassScene() {
  scene::Scene s;
  s.Width = 200, s.Height = 120, s.Scale = 1;
  s.Clear = {20, 24, 32, 255};
  scene::Op sky = fillOp({0, 0, 200, 120}, {40, 90, 200, 255});
  sky.Paint = scene::Paint::Linear;
  sky.Color2 = {230, 120, 60, 255};
  sky.Gradient = {0, 0, 200, 120};
  s.Ops.push_back(sky);
  for (int i = 0; i < 6; i++) s.Ops.push_back(fillOp({float(i) * 34, 0, 12, 120}, {255, 255, 255, 110}));
  s.Ops.push_back(fillOp({120, 40, 30, 30}, {250, 200, 30, 255}, {15, 15, 15, 15}));
  scene::Op pane;
  pane.Kind = scene::Kind::Effect;
  pane.Rect = {30, 20, 140, 80};
  pane.Radii = {18, 18, 18, 18};
  pane.Start = int32_t(s.Effects.size());
  s.Ops.push_back(pane);
  scene::EffectOp glass;
  glass.Effect = glass::glassEffect();
  glass.Blur = 4;
  glass.Params = {12, 10, 0.45f, 1.5f, 0.9f, 0.95f, 1.0f, 0.12f, 0.1f, 0.95f, 1.4f, 1.2f, -0.6f, -0.8f};
  s.Effects.push_back(glass);
  return s;
}

// An effect that shows its backdrop, opaque: on the CPU the rasteriser's test program, on the
// GPU the same through the effect head's sampleBackdrop.
constexpr const char* kShowBackdrop = "float4 effect(float2 p, Effect e) { return float4(sampleBackdrop(e, p), 1.0); }\n";

// The same program with its helpers written out, for Wine's compiler, which cannot build an
// effect's call of its own function.
constexpr const char* kShowBackdropPS = R"hlsl(
Texture2D backdropTex : register(t3);
PSOut effectps(VSOut i) {
  Pixel x;
  FRAME_OF(x, i)
  float cover;
  LOCAL_COVERAGE(cover, x, i.rect, i.radii)
  float clipc;
  CLIP_COVERAGE(clipc, x, i)
  float3 h;
  HOMOGENEOUS(h, i.transform0, i.transform1, i.transform2, x.p)
  float2 u = (h.xy / h.z - i.widths.xy) / i.params.z - 0.5;
  float2 f = floor(u);
  float2 w = u - f;
  int2 k = int2(f);
  int2 last = int2(i.widths.zw) - int2(1, 1);
  float3 t00 = backdropTex.Load(int3(clamp(k, int2(0, 0), last), 0)).rgb;
  float3 t10 = backdropTex.Load(int3(clamp(k + int2(1, 0), int2(0, 0), last), 0)).rgb;
  float3 t01 = backdropTex.Load(int3(clamp(k + int2(0, 1), int2(0, 0), last), 0)).rgb;
  float3 t11 = backdropTex.Load(int3(clamp(k + int2(1, 1), int2(0, 0), last), 0)).rgb;
  float3 c = lerp(lerp(t00, t10, w.x), lerp(t01, t11, w.x), w.y);
  PSOut o;
  o.color = float4(c, 1.0) * cover * clipc * i.params.w;
  o.alpha = o.color.aaaa;
  return o;
}
)hlsl";

// Frosted panes over the glass scene's backdrop: blurs that take the backdrop's texels in
// squares of two and of eight before blurring them.
scene::Scene frostedScene(bool wineCompiler) {
  scene::Scene s = glassScene();
  s.Ops.pop_back();
  s.Effects.clear();
  raster::testing::probeEffect probe(true);
  probe.effect->HLSL.Source = kShowBackdrop;
  if (wineCompiler) {
    auto c = Compile("#define EFFECT\n" + std::string(ProgramText()) + kShowBackdropPS, "effectps", "ps_4_0");
    EXPECT_TRUE(c.Ok()) << c.Err().Text();
    if (c.Ok()) probe.effect->HLSL.Compiled = *c;
    probe.effect->HLSL.Sum = gpu::SourceSum(EffectSource(kShowBackdrop));
  }
  for (const auto& [r, blur] : {std::pair{scene::Rect{14, 14, 80, 90}, 6.0f}, std::pair{scene::Rect{104, 10, 86, 70}, 20.0f}}) {
    s.Ops.push_back(raster::testing::effectOp(r, int32_t(s.Effects.size()), {12, 12, 12, 12}));
    s.Effects.push_back({probe.effect, blur, {}});
  }
  return s;
}

raster::Image cpuPicture(scene::Scene s) {
  raster::Image img = raster::NewImage(s.Width, s.Height);
  raster::Render(img, s);
  return img;
}

class Compositor : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, L"STATIC", L"kivo", WS_POPUP, 0, 0, 320, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }

  // Makes the renderer; the test is skipped where this system has no Direct3D adapter.
  void make() {
    auto r = newRenderer(reinterpret_cast<uintptr_t>(window_), false);
    if (!r.Ok()) {
      if (r.Err().Text() == "d3d11: cannot create a device: 0x887a0004")
        GTEST_SKIP() << "Wine without a display has no Direct3D adapter";
      FAIL() << r.Err().Text();
    }
    renderer_ = std::move(*r);
  }
  void TearDown() override {
    renderer_.reset();
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // The renderer's picture of s, drawn into a fresh frame.
  std::vector<uint8_t> gpuPicture(const scene::Scene& s) {
    auto pix = renderer_->Capture(s);
    EXPECT_TRUE(pix.Ok()) << pix.Err().Text();
    return pix.Ok() ? *pix : std::vector<uint8_t>(size_t(s.Width * s.Height * 4));
  }

  // Holds the renderer's picture of s against the rasteriser's, then shows that each listed
  // change (an op left out, a layer drawn opaque) breaks the agreement.
  void holdAgainstRasteriser(const char* name, const scene::Scene& s, const std::vector<std::pair<const char*, scene::Scene>>& wrong) {
    const raster::Image cpu = cpuPicture(s);
    const Difference d = compare(gpuPicture(s), cpu);
    std::printf("%s: compositor against rasteriser: %s\n", name, text(d).c_str());
    RecordProperty(std::string(name) + "_max", d.max);
    RecordProperty(std::string(name) + "_mean_x1000", int(d.mean * 1000));
    EXPECT_TRUE(agrees(d, s.Width * s.Height)) << name << ": " << text(d);
    for (const auto& [what, changed] : wrong) {
      const Difference w = compare(gpuPicture(changed), cpu);
      std::printf("%s %s: %s\n", name, what, text(w).c_str());
      EXPECT_FALSE(agrees(w, s.Width * s.Height)) << name << " " << what << ": " << text(w);
    }
  }

  HWND window_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
};

// The scene without the op at index i.
scene::Scene without(scene::Scene s, size_t i) {
  s.Ops.erase(s.Ops.begin() + ptrdiff_t(i));
  return s;
}

size_t find(const scene::Scene& s, scene::Kind kind, int nth = 0) {
  for (size_t i = 0; i < s.Ops.size(); i++)
    if (s.Ops[i].Kind == kind && nth-- == 0) return i;
  ADD_FAILURE() << "no such op";
  return 0;
}

TEST_F(Compositor, ChatSceneAsTheRasteriserDrawsIt) {
  make();
  if (IsSkipped() || HasFatalFailure()) return;
  const scene::Scene s = chatScene();
  scene::Scene opaque = s;
  for (scene::Op& op : opaque.Ops)
    if (op.Opacity < 1) op.Opacity = 1;
  const size_t reply = find(s, scene::Kind::Fill, 3);
  holdAgainstRasteriser("chat", s,
                        {{"without the reply's text", without(s, find(s, scene::Kind::Glyphs, 5))},
                         {"without the reply's shadow", without(s, find(s, scene::Kind::Shadow))},
                         {"without the reply's bubble", without(s, reply)},
                         {"without the avatar", without(s, find(s, scene::Kind::Image))},
                         {"without the tilted reaction", without(s, find(s, scene::Kind::Fill, 7))},
                         {"with the scroll bar drawn opaque", opaque}});
}

TEST_F(Compositor, FrostedPanesAsTheRasteriserDrawsThem) {
  auto real = CompileEffect(kShowBackdrop);
  const bool wine = !real.Ok() && real.Err().Text().find("not yet implemented feature") != std::string::npos;
  ASSERT_TRUE(real.Ok() || wine) << real.Err().Text();
  make();
  if (IsSkipped() || HasFatalFailure()) return;
  const scene::Scene s = frostedScene(wine);
  scene::Scene sharp = s;
  for (auto& e : sharp.Effects) e.Blur = 0;
  holdAgainstRasteriser("frosted", s,
                        {{"without the wide pane", without(s, find(s, scene::Kind::Effect, 1))},
                         {"with the backdrop left sharp", sharp}});
}

TEST_F(Compositor, GlassPaneAsTheRasteriserDrawsIt) {
  const scene::Scene s = glassScene();
  auto program = CompileEffect(s.Effects[0].Effect->HLSL.Source);
  if (!program.Ok() && program.Err().Text().find("not yet implemented feature") != std::string::npos)
    GTEST_SKIP() << "Wine's shader compiler cannot build an effect, which calls its own function: " << program.Err().Text();
  ASSERT_TRUE(program.Ok()) << program.Err().Text();
  make();
  if (IsSkipped() || HasFatalFailure()) return;
  holdAgainstRasteriser("glass", s, {{"without the pane", without(s, find(s, scene::Kind::Effect))}});
}

}  // namespace
}  // namespace kivo::d3d11
