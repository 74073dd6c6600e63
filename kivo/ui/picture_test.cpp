// Pictures drawn on tasks: a held draw never holds a frame, the frame after a draw equals the
// picture drawn right away, a draw overtaken by a resize never shows, and the cache is bounded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "kivo/mainloop.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/svg.h"
#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

const char* const kDocs[] = {
    // A gradient under the current colour at partial opacity.
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40" viewBox="0 0 60 40">)svg"
    R"svg(<defs><linearGradient id="g"><stop offset="0" stop-color="#f00"/>)svg"
    R"svg(<stop offset="1" stop-color="#00f" stop-opacity="0.5"/></linearGradient></defs>)svg"
    R"svg(<rect x="2" y="2" width="56" height="36" rx="6" fill="url(#g)"/>)svg"
    R"svg(<circle cx="30" cy="20" r="12" fill="currentColor" opacity="0.7"/></svg>)svg",
    // A clipped group with a dashed stroke in the current colour.
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="30" viewBox="0 0 30 30">)svg"
    R"svg(<clipPath id="c"><circle cx="15" cy="15" r="13"/></clipPath><g clip-path="url(#c)">)svg"
    R"svg(<rect width="30" height="15" fill="#0a0"/>)svg"
    R"svg(<path d="M0 30L30 0" stroke="currentColor" stroke-width="3" stroke-dasharray="4 2"/></g></svg>)svg",
    // Fixed colours in a group with its own opacity.
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="50" viewBox="0 0 20 50">)svg"
    R"svg(<g opacity="0.6"><rect width="20" height="30" fill="#fc0"/><rect y="20" width="20" height="30" fill="#333"/></g>)svg"
    R"svg(</svg>)svg",
};

constexpr int kWin = 80;
constexpr float kPad = 3;
const Color kWhite = RGBA(255, 255, 255, 255);

// What the view shows: a picture of w by h logical pixels at (kPad, kPad).
struct shown {
  std::shared_ptr<const SVG> doc;
  float w = 40, h = 30;
  Color color = RGBA(20, 90, 200, 255);
};

void pictureView(const Context& c, const shown& s) {
  Root(c).Padding({kPad}).Background(kWhite);
  if (s.doc)
    Image(c, s.doc).Size(s.w, s.h).Fit(FitFill).TextColor(s.color);
  else
    Box(c).Size(s.w, s.h);
}

// The same view with the picture drawn right here, at its size in device pixels, and shown as
// a bitmap in its place.
RGBAImage drawnNow(const shown& s, float scale) {
  const int W = static_cast<int>(s.w * scale), H = static_cast<int>(s.h * scale);
  scene::Picture p;
  p.Bounds = scene::IRect::Of(0, 0, W, H);
  p.Stride = 4 * W;
  p.Pix.assign(static_cast<size_t>(4 * W * H), 0);
  s.doc->doc.Draw(svg::RGBA::Of(p.Pix.data(), W, H), s.color.scene(), true);
  std::shared_ptr<Bitmap> b = NewBitmap(std::move(p));
  return Render(
      [&](const Context& c) {
        Root(c).Padding({kPad}).Background(kWhite);
        Image(c, b).Size(s.w, s.h).Fit(FitFill);
      },
      kWin, kWin, scale);
}

// Holds the picture draws that reach it while it is closed (all of them, or those of one
// width). A draw that reaches it on the test's own thread, the one that runs the frames, is
// counted instead: held there it would have held the frame.
class gate {
 public:
  ~gate() { open(); }

  std::function<void(const pictureKey&)> hook() {
    return [s = s_, frames = std::this_thread::get_id()](const pictureKey& k) {
      std::unique_lock<std::mutex> lock(s->mu);
      if (std::this_thread::get_id() == frames) {
        s->onFrameThread++;
        return;
      }
      if (s->open || (s->width != 0 && k.w != s->width)) return;
      s->entered++;
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->open; });
    };
  }
  void close(int width = 0) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->open = false;
    s_->width = width;
  }
  void open() {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->open = true;
    s_->cv.notify_all();
  }
  void waitEntered(int n) {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->entered >= n; });
  }
  int onFrameThread() {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->onFrameThread;
  }

 private:
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    int width = 0;
    int entered = 0, onFrameThread = 0;
  };
  std::shared_ptr<state> s_ = std::make_shared<state>();
};

// The picture's op in the engine's last scene, or none.
const scene::Op* pictureOp(engine& e) {
  const scene::Op* found = nullptr;
  for (const scene::Op& op : e.scene.Ops) {
    if (op.Kind != scene::Kind::Image) continue;
    EXPECT_EQ(found, nullptr) << "two pictures";
    found = &op;
  }
  return found;
}

TEST(Pictures, AHeldDrawLeavesTheFrameFreeAndAsksForOneWhenDone) {
  shown s{MustParseSVG(kDocs[0])};
  shown none = s;
  none.doc = nullptr;
  bool show = false;
  auto view = [&](const Context& c) { pictureView(c, show ? s : none); };
  Tester t(view, kWin, kWin);
  const RGBAImage empty = t.Image();
  gate g;
  t.rt().svgs.hold = g.hook();
  g.close();
  show = true;
  t.Frame();  // returns while the picture's draw is held on its task
  ASSERT_EQ(pictureOp(t.rt()), nullptr);
  EXPECT_EQ(g.onFrameThread(), 0);
  g.waitEntered(1);
  EXPECT_EQ(t.Image().Pix, empty.Pix);

  t.host().requested = false;
  g.open();
  t.host().waitInvalidated();  // the finished draw asks the window for a frame
  t.Frame();
  const RGBAImage want = drawnNow(s, 1);
  EXPECT_EQ(t.Image().Pix, want.Pix);
  EXPECT_TRUE(t.rt().svgs.drawing.empty());
  // An offscreen render of the view, as a snapshot takes it, waits for its pictures.
  EXPECT_EQ(Render(view, kWin, kWin, 1).Pix, want.Pix);
  EXPECT_EQ(Render(view, kWin, kWin, 2).Pix, drawnNow(s, 2).Pix);
}

// A draw that a resize overtook finishes after the new size's: its pixels are dropped. While
// a size is being drawn, the last size drawn stands in, scaled to the new box.
TEST(Pictures, AResizeMidDrawNeverShowsTheStaleSize) {
  shown s{MustParseSVG(kDocs[1]), 40, 30};
  Tester t([&](const Context& c) { pictureView(c, s); }, kWin, kWin);
  ASSERT_EQ(t.Image().Pix, drawnNow(s, 1).Pix);
  gate g;
  t.rt().svgs.hold = g.hook();

  g.close(20);
  s.w = 20;
  t.Frame();
  g.waitEntered(1);  // the 20-wide draw is held
  s.w = 50;
  t.Frame();  // the 20-wide draw is cancelled, the 50-wide one goes on
  ASSERT_TRUE(t.rt().waitPictures());
  t.Frame();
  EXPECT_EQ(t.Image().Pix, drawnNow(s, 1).Pix);
  g.open();
  internal::waitTasksEnded();  // the stale draw has ended
  t.settle();
  EXPECT_EQ(t.Image().Pix, drawnNow(s, 1).Pix);
  for (const auto& [k, p] : t.rt().svgs.pictures) EXPECT_NE(k.w, 20);

  g.close(60);
  s.w = 60;
  t.Frame();
  g.waitEntered(2);
  const scene::Op* op = pictureOp(t.rt());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Image->W, 50);  // the last size drawn, in the new box
  EXPECT_EQ(op->Rect, (Rect{kPad, kPad, 60, 30}));
  EXPECT_EQ(op->Src, (Rect{0, 0, 50, 30}));
  g.open();
  t.settle();
  EXPECT_EQ(t.Image().Pix, drawnNow(s, 1).Pix);
  EXPECT_EQ(g.onFrameThread(), 0);
}

// Random changes of size, scale, colour and document, each made either plainly or while the
// draws are held (and then perhaps changed again before they end): once the draws end, every
// frame equals the picture drawn right away.
TEST(Pictures, SettledFramesEqualPicturesDrawnRightAway) {
  std::vector<std::shared_ptr<const SVG>> docs;
  for (const char* d : kDocs) docs.push_back(MustParseSVG(d));
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    shown s{docs[0]};
    float scale = 1;
    Tester t([&](const Context& c) { pictureView(c, s); }, kWin, kWin);
    gate g;
    t.rt().svgs.hold = g.hook();
    auto change = [&] {
      switch (pick(0, 4)) {
        case 0: s.w = static_cast<float>(pick(1, 60)); break;
        case 1: s.h = static_cast<float>(pick(1, 60)); break;
        case 2: s.color = RGBA(static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255)),
                               static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255))); break;
        case 3: s.doc = docs[static_cast<size_t>(pick(0, 2))]; break;
        default:
          scale = scale == 1 ? 2 : 1;
          t.SetScale(scale);
          break;
      }
    };
    for (int step = 0; step < 40; step++) {
      SCOPED_TRACE(step);
      if (pick(0, 1) == 0) {
        g.close();
        for (int k = pick(1, 3); k > 0; k--) {
          change();
          t.Frame();
          // Whatever shows meanwhile is a picture of this document in the new box.
          if (const scene::Op* op = pictureOp(t.rt())) {
            EXPECT_EQ(op->Rect, (Rect{kPad * scale, kPad * scale, s.w * scale, s.h * scale}));
            bool ours = false;
            for (const auto& [key, p] : t.rt().svgs.pictures) ours = ours || (p.img == op->Image && key.s == s.doc.get());
            EXPECT_TRUE(ours);
          }
        }
        g.open();
      } else {
        change();
      }
      t.settle();
      ASSERT_EQ(t.Image().Pix, drawnNow(s, scale).Pix)
          << s.w << "x" << s.h << " at " << scale << ", document " << (s.doc == docs[0] ? 0 : s.doc == docs[1] ? 1 : 2);
      EXPECT_TRUE(t.rt().svgs.drawing.empty());
    }
    EXPECT_EQ(g.onFrameThread(), 0);
  }
}

// Past the cache's bound the least recently drawn pictures go; the frame's own stay.
TEST(Pictures, TheCacheKeepsTheLatestWithinItsBound) {
  testing::fixture f;
  auto doc = MustParseSVG(kDocs[2]);
  for (int i = 0; i < 6; i++) {
    f.e.frame = static_cast<uint64_t>(i + 1);
    // An entry as a draw of 2000 + i by 2000 pixels leaves it (the pixels play no part).
    pictureKey k{doc.get(), 2000 + i, 2000, Color{}, true};
    f.e.svgs.pictures[k] = picture{scene::NewImageRGBA(1, 1, std::vector<uint8_t>(4)), f.e.frame, doc};
    f.e.prunePictures();
    int64_t total = 0;
    for (const auto& [key, pic] : f.e.svgs.pictures) total += int64_t{key.w} * key.h;
    EXPECT_LE(total, kPicturePixels);
    EXPECT_EQ(f.e.svgs.pictures.count(k), 1u);
  }
  EXPECT_EQ(f.e.svgs.pictures.size(), 4u);
  for (const auto& [k, pic] : f.e.svgs.pictures) EXPECT_GE(k.w, 2002);  // the oldest went first
  // A frame's own pictures stay whatever their size.
  f.e.frame = 7;
  for (auto& [k, pic] : f.e.svgs.pictures) pic.used = f.e.frame;
  f.e.svgs.pictures[pictureKey{doc.get(), 4096, 4096, Color{}, true}] =
      picture{scene::NewImageRGBA(1, 1, std::vector<uint8_t>(4)), f.e.frame, doc};
  f.e.prunePictures();
  EXPECT_EQ(f.e.svgs.pictures.size(), 5u);
}

}  // namespace
}  // namespace kivo::ui
