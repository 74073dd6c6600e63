/*
 * Runs the Direct3D 11 renderer in three setups: on a window, composed, and with no window at all.
 * The fixture supplies a hidden window and one backdrop effect, and each test on it asks make for
 * a renderer and skips when it gets null. Scenes are built by hand and rendered, then judged by
 * status text, by what reaches stderr, or by comparing pixels read back from two renderers.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kivo/internal/gpu/builder.h"
#include "kivo/internal/gpu/d3d11/renderer.h"
#include "kivo/internal/gpu/d3d11/shaders.h"
#include "kivo/internal/scene/atlas.h"

namespace kivo::d3d11 {
namespace {

// Goes after the main program text with EFFECT defined, which supplies VSOut and PSOut. The
// texture sits in register t3 as in the effect wrapper, so the same binding serves both.
constexpr const char* kBackdropPS = R"hlsl(
Texture2D backdropTex : register(t3);
PSOut effectps(VSOut i) {
  PSOut o;
  o.color = backdropTex.Load(int3(0, 0, 0));
  o.alpha = o.color.aaaa;
  return o;
}
)hlsl";

constexpr const char* kEffect = "float4 effect(float2 p, Effect e) { return float4(sampleBackdrop(e, p), 1.0); }\n";

// Matches one phrase of the compiler's message. A compile error without it does not lead to the
// substitute program in SetUp.
bool compilerLacksCalls(const std::string& text) { return text.find("not yet implemented feature") != std::string::npos; }

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    effect_ = std::make_shared<scene::Effect>();
    effect_->Name = "frost";
    effect_->Backdrop = true;
    effect_->HLSL.Source = kEffect;
    auto real = CompileEffect(kEffect);
    if (!real.Ok() && compilerLacksCalls(real.Err().Text())) {
      // Wine's shader compiler cannot call an effect's function: the effect is stored compiled
      // as a program that shows the backdrop's first texel, with the real programs' interface.
      auto plain = Compile("#define EFFECT\n" + std::string(ProgramText()) + kBackdropPS, "effectps", "ps_4_0");
      // A failed ASSERT leaves SetUp at once and the test body does not run, but TearDown still
      // does. window_ is null at this point, hence the check there.
      ASSERT_TRUE(plain.Ok()) << plain.Err().Text();
      effect_->HLSL.Compiled = *plain;
      // The sum is taken over the text the real effect expands to, not over the substitute
      // program, so it goes with HLSL.Source although Compiled came from other text.
      effect_->HLSL.Sum = gpu::SourceSum(EffectSource(kEffect));
    }
    // STATIC is a class the system registers, so no window class is needed. Without WS_VISIBLE the
    // window stays hidden, and 64 x 48 is the size of the first scene drawn on it.
    window_ = CreateWindowExW(0, L"STATIC", L"kivo", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // The renderer, or null when this system cannot make one (the test is then skipped).
  std::unique_ptr<Renderer> make(bool composed) {
    auto r = newRenderer(reinterpret_cast<uintptr_t>(window_), composed);
    if (r.Ok()) return std::move(*r);
    const std::string& t = r.Err().Text();
    // This exact text alone counts as a reason to skip. Any other text is recorded as a failure
    // first, so the test still ends as failed although its caller then skips on the null result.
    if (t == "d3d11: cannot create a device: 0x887a0004") skip_ = "Wine without a display has no Direct3D adapter";
    else ADD_FAILURE() << t;
    return nullptr;
  }

  HWND window_ = nullptr;
  std::shared_ptr<scene::Effect> effect_;
  std::string skip_;
};

scene::Op fill(scene::Rect r, scene::Color c) {
  scene::Op op;
  op.Rect = r;
  op.Color = c;
  op.Radii = {3, 3, 3, 3};
  return op;
}

TEST(NewRenderer, NeedsAWindow) {
  auto r = newRenderer(0, false);
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Err().Text(), "d3d11: no window");
}

TEST_F(RendererTest, DrawsImagesCanvasesAndEffectsAcrossResizes) {
  auto r = make(false);
  if (!r) GTEST_SKIP() << skip_;
  scene::Scene s;
  EXPECT_TRUE(r->Render(s).Ok());  // no size: nothing is drawn

  s.Width = 64, s.Height = 48;
  s.Clear = {255, 255, 255, 255};
  s.Ops.push_back(fill({4, 4, 20, 10}, {200, 0, 0, 255}));

  auto picture = std::make_shared<scene::Image>();
  picture->Resize(4, 4);
  std::fill(picture->Pix.begin(), picture->Pix.end(), 255);
  scene::Op image;
  image.Kind = scene::Kind::Image;
  image.Rect = {30, 4, 8, 8};
  image.Image = picture;
  image.Src = {0, 0, 4, 4};
  s.Ops.push_back(image);

  auto canvas = std::make_shared<scene::Image>();
  canvas->Resize(16, 16);
  canvas->Scene = std::make_shared<scene::Scene>();
  canvas->Scene->Ops.push_back(fill({0, 0, 8, 8}, {0, 0, 255, 255}));
  // Copying the image op keeps its Kind; the target, the image and the source rectangle are then
  // replaced.
  scene::Op shown = image;
  shown.Rect = {4, 20, 16, 16};
  shown.Image = canvas;
  shown.Src = {0, 0, 16, 16};
  s.Ops.push_back(shown);

  s.Effects.push_back({effect_, 4, {}});
  scene::Op fx;
  fx.Kind = scene::Kind::Effect;
  fx.Rect = {24, 20, 30, 20};
  // Start picks the entry of s.Effects: 0 is the effect from the fixture, and the op pushed below
  // uses 1 for the broken one.
  fx.Start = 0;
  s.Ops.push_back(fx);
  // An effect that does not compile is reported once and its batches are skipped.
  auto broken = std::make_shared<scene::Effect>();
  broken->Name = "broken";
  broken->HLSL.Source = "float4 effect(float2 p, Effect e) { return notDeclared; }\n";
  s.Effects.push_back({broken, 0, {}});
  fx.Rect = {2, 40, 10, 6};
  fx.Start = 1;
  s.Ops.push_back(fx);
  s.MaskAtlas = std::make_shared<scene::Atlas>(64, 1);

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) {
    auto st = r->Render(s);
    ASSERT_TRUE(st.Ok()) << st.Err().Text();
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 can match at the very beginning alone, so this is a test for the prefix.
  EXPECT_EQ(errors.rfind("d3d11: the effect broken: d3d11: cannot compile the effectps shader: ", 0), 0u) << errors;
  // One newline after three frames shows both that the error is not repeated and that the
  // compiler's message was put on a single line.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  picture->Changed();
  canvas->Changed();
  for (int64_t w : {80, 90, 60, 60}) {  // a live resize, then a steady size
    s.Width = w;
    auto st = r->Render(s);
    ASSERT_TRUE(st.Ok()) << w << ": " << st.Err().Text();
  }
  EXPECT_NE(r->FrameInfo().find("instances in"), std::string::npos) << r->FrameInfo();
  r->Release();
}

TEST_F(RendererTest, ComposedWindowNeedsDirectComposition) {
  auto r = make(true);
  if (!r) GTEST_SKIP() << skip_;
  scene::Scene s;
  s.Width = 32, s.Height = 32;
  s.Ops.push_back(fill({0, 0, 10, 10}, {0, 128, 0, 255}));
  auto st = r->Render(s);
  // 0x80004001 is E_NOTIMPL. It is looked for after Render because make has already succeeded by
  // then.
  if (!st.Ok() && st.Err().Text() == "d3d11: cannot create the DirectComposition device: 0x80004001")
    GTEST_SKIP() << "Wine's DirectComposition is not implemented";
  ASSERT_TRUE(st.Ok()) << st.Err().Text();
}

// The renderer without a window against the one on a window, frame by frame over random sizes
// (the same again, growing, shrinking, odd widths whose rows the driver may pad) and random
// scenes with a picture that stays cached between frames: each frame it reads back must be
// the one the window's back buffer holds.
TEST_F(RendererTest, OffscreenFramesAreTheWindowsBackBuffer) {
  auto onWindow = make(false);
  if (!onWindow) GTEST_SKIP() << skip_;
  auto made = newOffscreenRenderer();
  ASSERT_TRUE(made.Ok()) << made.Err().Text();
  std::unique_ptr<Renderer> off = std::move(*made);
  EXPECT_TRUE(onWindow->Pixels().empty());

  auto picture = std::make_shared<scene::Image>();
  picture->Resize(5, 3);
  for (size_t i = 0; i < picture->Pix.size(); i++) picture->Pix[i] = uint8_t(i * 29);
  // A fixed seed lets a failing step be met again on the next run with the same standard library.
  std::mt19937 rng(11);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto color = [&](bool opaque) {
    return scene::Color{uint8_t(pick(0, 255)), uint8_t(pick(0, 255)), uint8_t(pick(0, 255)),
                        opaque ? uint8_t(255) : uint8_t(pick(0, 255))};
  };
  int64_t w = 40, h = 30;
  for (int step = 0; step < 60; step++) {
    SCOPED_TRACE(step);
    switch (pick(0, 3)) {
      case 0: break;  // the same size again
      case 1: w = pick(1, 9), h = pick(1, 9); break;
      default: w = pick(1, 150), h = pick(1, 110); break;
    }
    scene::Scene s;
    s.Width = w, s.Height = h;
    s.Clear = color(true);
    for (int n = pick(0, 12); n > 0; n--) {
      // Corners from -10 up to the frame's far edge make shapes hang over the borders or miss the
      // frame entirely.
      scene::Op op = fill({float(pick(-10, int(w))), float(pick(-10, int(h))), float(pick(1, 60)), float(pick(1, 40))},
                          color(pick(0, 1) == 1));
      if (pick(0, 5) == 0) {
        op.Kind = scene::Kind::Image;
        op.Image = picture;
        op.Src = {0, 0, 5, 3};
      }
      s.Ops.push_back(op);
    }
    auto want = onWindow->Capture(s);
    ASSERT_TRUE(want.Ok()) << want.Err().Text();
    // Four bytes a pixel and no gap between rows: any row padding of the driver has to be gone by
    // here.
    ASSERT_EQ(want->size(), size_t(w * h * 4));
    auto st = off->Render(s);
    ASSERT_TRUE(st.Ok()) << st.Err().Text();
    // The span does not own its bytes, so it is compared before off draws again in Capture below.
    const std::span<const uint8_t> got = off->Pixels();
    ASSERT_EQ(got.size(), want->size()) << w << "x" << h;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want->begin())) << w << "x" << h;
    auto again = off->Capture(s);
    ASSERT_TRUE(again.Ok()) << again.Err().Text();
    EXPECT_EQ(*again, *want) << w << "x" << h;
  }
  off->Release();
}

}  // namespace
}  // namespace kivo::d3d11
