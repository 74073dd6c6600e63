// Window content over a fake surface: CPU presentation, GPU attempts with their fallback and
// retry back-off, the first-frame callback, captures and events that reach the engine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.h"
#include "base/os/env.h"
#include "kivo/ui/api.h"
#include "kivo/ui/window.h"

namespace kivo::ui {
namespace {

class fakeSurface : public platform::Surface {
 public:
  platform::SurfaceNative native;
  int frames = 0, presents = 0;
  int64_t w = 0, h = 0, stride = 0;
  std::vector<uint8_t> pixels;
  std::optional<platform::AccessTree> tree;

  void CancelDataDrag() override {}
  platform::SurfaceNative Native() override { return native; }
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>&) override {}
  void PresentPixels(std::span<const uint8_t> pix, int64_t width, int64_t height, int64_t rowBytes) override {
    presents++;
    w = width;
    h = height;
    stride = rowBytes;
    pixels.assign(pix.begin(), pix.end());
  }
  void RequestFrame() override { frames++; }
  void SetCursor(platform::Cursor) override {}
  void SetDropFormats(const std::vector<transfer::Format>&) override {}
  void SetTextInput(const platform::TextInputState&) override {}
  platform::SurfaceSize Size() override { return {40, 30, 1}; }
  void StartDataDrag(platform::DragRequest) override {}
  void UpdateAccessibility(const platform::AccessTree* t) override { tree = *t; }
};

// A renderer whose Render results come from a script (true: success).
class fakeGPU : public gpuRenderer {
 public:
  explicit fakeGPU(std::vector<bool> script, bool software = false) : script_(std::move(script)), software_(software) {}
  void Release() override {}
  base::Status Render(const scene::Scene&) override {
    bool ok = next_ < script_.size() ? script_[next_] : true;
    next_++;
    if (ok) return {};
    return base::Error("device hung");
  }
  bool hasSoftware() const override { return true; }
  bool Software() override { return software_; }
  // A renderer that hands its frames back, offered by setting frame.
  bool hasPixels() const override { return !frame.empty(); }
  std::span<const uint8_t> Pixels() override { return frame; }
  std::vector<uint8_t> frame;

 private:
  std::vector<bool> script_;
  bool software_;
  size_t next_ = 0;
};

struct windowFixture {
  std::shared_ptr<fakeSurface> surface = std::make_shared<fakeSurface>();
  std::shared_ptr<surface::Conn> conn = std::make_shared<surface::Conn>();
  std::shared_ptr<Content> content;
  std::vector<std::function<void()>> posted;
  int readies = 0;
  Time clock = std::chrono::steady_clock::now();

  explicit windowFixture(bool withPost = true) {
    conn->Surface = surface;
    conn->Invalidate = [] {};
    conn->StartDataDrag = [](const transfer::Data&, std::any, const transfer::DragOptions&, double, double) {
      return base::Status();
    };
    conn->CancelDataDrag = [] {};
    conn->Ready = [this] { readies++; };
    if (withPost) conn->Post = [this](std::function<void()> fn) { posted.push_back(std::move(fn)); };
    content = View([](const Context& c) { Box(c).Height(10).Background(Color{200, 0, 0, 255}).Label("red"); });
    content->AttachContent(conn);
    host().clock = [this] { return clock; };
  }
  windowHost& host() { return *content->host; }
  void frame() {
    platform::SurfaceEvent e;
    e.Kind = platform::Frame;
    conn->Event(e);
  }
  void runPosted() {
    auto fns = std::move(posted);
    posted.clear();
    for (auto& f : fns) f();
  }
};

TEST(WindowHost, DrawsInMemoryWithoutNativeHandlesAndSaysReadyOnce) {
  windowFixture f;
  int made = 0;
  f.host().factory = [&](const platform::SurfaceNative&) -> base::Result<std::unique_ptr<gpuRenderer>> {
    made++;
    return base::Error("unused");
  };
  EXPECT_EQ(f.surface->frames, 1);  // the first frame is asked for at once
  f.frame();
  f.frame();
  EXPECT_EQ(made, 0);
  EXPECT_EQ(f.surface->presents, 2);
  EXPECT_EQ(f.surface->w, 40);
  EXPECT_EQ(f.host().framePath(), "drawn in memory");
  f.runPosted();
  EXPECT_EQ(f.readies, 1);
  f.frame();
  f.runPosted();
  EXPECT_EQ(f.readies, 1);
}

// The connection record's own callbacks must not keep it alive: with its window and content
// gone it is freed, and with it the surface it holds.
TEST(WindowHost, TheConnectionIsFreedWithItsOwners) {
  std::weak_ptr<surface::Conn> conn;
  std::weak_ptr<fakeSurface> surface;
  {
    windowFixture f;
    f.frame();
    f.conn->ThemeChanged();
    f.conn->LocaleChanged();
    conn = f.conn;
    surface = f.surface;
  }
  EXPECT_TRUE(conn.expired());
  EXPECT_TRUE(surface.expired());
}

TEST(WindowHost, NoReadyWithoutPost) {
  windowFixture f(false);
  f.frame();
  EXPECT_EQ(f.readies, 0);
  EXPECT_TRUE(f.host().shown);
}

TEST(WindowHost, PresentOutsideAFrameEventOnlyAsksForAFrame) {
  windowFixture f;
  int before = f.surface->frames;
  f.host().rt->runFrame();
  EXPECT_EQ(f.surface->presents, 0);
  EXPECT_EQ(f.surface->frames, before + 1);
}

TEST(WindowHost, GPUFailuresBackOffAndDeviceLossStartsAgain) {
  base::LogCapture logs;
  windowFixture f;
  f.surface->native.HWND = 1;
  int made = 0;
  f.host().factory = [&](const platform::SurfaceNative&) -> base::Result<std::unique_ptr<gpuRenderer>> {
    made++;
    return base::Error("no adapter");
  };
  // A failed first attempt schedules nothing: the host stays on the CPU.
  f.frame();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(f.host().retryAt, Time{});
  f.frame();
  EXPECT_EQ(made, 1);
  EXPECT_NE(logs.Text().find("kivo: drawing without the GPU: no adapter"), std::string::npos);
  // A lost device resets the attempts; later failures retry after 1, 2 and 4 seconds.
  platform::SurfaceEvent lost;
  lost.Kind = platform::DeviceLost;
  f.conn->Event(lost);
  f.frame();
  EXPECT_EQ(made, 2);
  EXPECT_EQ(f.host().retryAt, Time{});
  // Once a retry is due, each failed attempt waits twice as long as the one before.
  f.host().retryAt = f.clock;
  std::vector<int64_t> waits;
  for (int i = 0; i < 3; i++) {
    f.frame();
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(f.host().retryAt - f.clock).count());
    f.clock = f.host().retryAt;
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4}));
  EXPECT_EQ(made, 5);
}

TEST(WindowHost, AFailingGPUFrameIsRedrawnOnAFreshRendererThenOnTheCPU) {
  base::LogCapture logs;
  windowFixture f;
  f.surface->native.HWND = 1;
  int made = 0;
  f.host().factory = [&](const platform::SurfaceNative&) -> base::Result<std::unique_ptr<gpuRenderer>> {
    made++;
    return std::unique_ptr<gpuRenderer>(std::make_unique<fakeGPU>(std::vector<bool>{made == 1, false}));
  };
  f.frame();
  EXPECT_EQ(f.host().framePath(), "drawn on the GPU");
  EXPECT_EQ(f.surface->presents, 0);
  // The first renderer fails, a fresh one fails too: the frame is drawn in memory and a
  // retry is scheduled.
  f.frame();
  EXPECT_EQ(made, 2);
  EXPECT_EQ(f.host().framePath(), "drawn in memory");
  EXPECT_EQ(f.surface->presents, 1);
  EXPECT_NE(f.host().retryAt, Time{});
}

// A renderer that cannot show its frames on the window hands them back: the host shows each
// frame it drew, and none that failed (that frame goes to the CPU rasteriser instead).
TEST(WindowHost, FramesHandedBackByTheGPUAreShownThroughTheSurface) {
  windowFixture f;
  f.surface->native.HWND = 1;
  int made = 0;
  f.host().factory = [&](const platform::SurfaceNative&) -> base::Result<std::unique_ptr<gpuRenderer>> {
    made++;
    auto gpu = std::make_unique<fakeGPU>(std::vector<bool>{true, false});
    gpu->frame.assign(40 * 30 * 4, uint8_t(made));
    return std::unique_ptr<gpuRenderer>(std::move(gpu));
  };
  f.frame();
  EXPECT_EQ(f.host().framePath(), "drawn on the GPU");
  ASSERT_EQ(f.surface->presents, 1);
  EXPECT_EQ(f.surface->w, 40);
  EXPECT_EQ(f.surface->h, 30);
  EXPECT_EQ(f.surface->stride, 40 * 4);
  EXPECT_EQ(f.surface->pixels, std::vector<uint8_t>(40 * 30 * 4, 1));
  // The first renderer fails; the second draws the frame again and shows its own picture.
  f.frame();
  EXPECT_EQ(made, 2);
  ASSERT_EQ(f.surface->presents, 2);
  EXPECT_EQ(f.surface->pixels, std::vector<uint8_t>(40 * 30 * 4, 2));
}

TEST(WindowHost, KivoGPUZeroKeepsFramesInMemory) {
  (void)base::os::Setenv("KIVO_GPU", "0");
  windowFixture f;
  f.surface->native.HWND = 1;
  int made = 0;
  f.host().factory = [&](const platform::SurfaceNative&) -> base::Result<std::unique_ptr<gpuRenderer>> {
    made++;
    return base::Error("unused");
  };
  f.frame();
  (void)base::os::Unsetenv("KIVO_GPU");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(f.host().framePath(), "drawn in memory");
}

TEST(WindowHost, CaptureRunsAFrameFirstAndReturnsRGBA) {
  windowFixture f;
  surface::CapturedFrame got = f.conn->Capture();
  ASSERT_EQ(got.Width, 40);
  ASSERT_EQ(got.Height, 30);
  ASSERT_EQ(got.Pixels.size(), 40u * 30 * 4);
  EXPECT_EQ(got.Pixels[0], 200);  // red, in R, G, B, A order
  EXPECT_EQ(got.Pixels[1], 0);
}

TEST(WindowHost, EventsReachTheEngineAndDetachClosesIt) {
  windowFixture f;
  f.frame();
  platform::SurfaceEvent on;
  on.Kind = platform::AccessibilityOn;
  f.conn->Event(on);
  ASSERT_TRUE(f.surface->tree.has_value());
  ASSERT_EQ(f.surface->tree->Nodes.size(), 1u);
  EXPECT_EQ(f.surface->tree->Nodes[0].Label, "red");
  f.conn->Detach();
  EXPECT_TRUE(f.host().rt->closed);
}

}  // namespace
}  // namespace kivo::ui
