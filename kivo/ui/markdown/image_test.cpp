// Images: one load per address per Options value, placeholders, and the redraw when a load ends.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fmt.h"
#include "kivo/mainloop.h"
#include "kivo/ui/markdown/fixture_test.h"

namespace kivo::markdown {
namespace {

using namespace testing;

std::shared_ptr<ui::Bitmap> bitmap(int w, int h) {
  scene::Picture p;
  p.Bounds = scene::IRect::Of(0, 0, w, h);
  p.Stride = 4 * w;
  p.Pix.assign(static_cast<size_t>(4 * w * h), 255);
  return ui::NewBitmap(std::move(p));
}

// A loader that counts its calls and finishes each load when the test lets it. Its state is
// shared with the load tasks, which may outlive the test's handle; the handle lets every
// waiting load finish when it goes.
struct loader {
  struct shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> calls;
    int released = 0;
    bool fail = false;
  };
  std::shared_ptr<shared> s = std::make_shared<shared>();

  ~loader() {
    std::lock_guard<std::mutex> lock(s->mu);
    s->released = 1 << 20;
    s->cv.notify_all();
  }

  ImageLoader fn() {
    return [s = s](const std::string& url) -> base::Result<std::shared_ptr<ui::ImageSource>> {
      std::unique_lock<std::mutex> lock(s->mu);
      s->calls.push_back(url);
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->released > 0; });
      s->released--;
      if (s->fail) return base::Error("no such image");
      return std::shared_ptr<ui::ImageSource>(bitmap(800, 600));
    };
  }
  void release(int n) {
    std::lock_guard<std::mutex> lock(s->mu);
    s->released += n;
    s->cv.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(s->mu);
    return s->calls.size();
  }
  void waitCalls(size_t n) {
    std::unique_lock<std::mutex> lock(s->mu);
    s->cv.wait(lock, [&] { return s->calls.size() >= n; });
  }
};

// Waits until every entry of the cache has finished loading.
void waitLoaded(Options& o, const std::string& url) {
  auto [entry, stored] = o.images.loadOrStore(url);
  ASSERT_FALSE(stored);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(entry->mu);
      if (entry->done) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(Image, OneLoadPerAddressPerOptions) {
  loader l;
  Options shared;
  shared.LoadImage = l.fn();
  Options other;
  other.LoadImage = l.fn();
  window w;
  w.around = [&](const ui::Context& c) {
    View(c, "![a](x.png) ![b](x.png)\n", &shared);
    View(c, "![c](x.png)\n", &shared);
    View(c, "![d](x.png)\n", &other);
  };
  w.settle();
  l.waitCalls(2);
  w.settle();
  EXPECT_EQ(l.count(), 2u);
  EXPECT_EQ(shared.images.size(), 1u);
  EXPECT_EQ(other.images.size(), 1u);
}

TEST(Image, LoadedImageIsDrawnOnTheNextFrame) {
  loader l;
  window w;
  w.opts.LoadImage = l.fn();
  w.source = "![A cat](cat.png \"Title\")\n";
  w.settle();
  l.waitCalls(1);
  EXPECT_EQ(outline(w.root()), "row\n  row role=12 label=\"A cat\"\n    text \"A cat\"\n");
  w.host().requested = false;
  l.release(1);
  waitLoaded(w.opts, "cat.png");
  while (!w.host().requested) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the redraw
  w.frame();
  EXPECT_EQ(outline(w.root()), "row\n  image label=\"A cat\"\n");
  ui::node* img = find(w.root(), [](ui::node* n) { return n->kind == ui::kindImage; });
  EXPECT_FLOAT_EQ(img->aspect, 800.0f / 600.0f);
  EXPECT_EQ(img->description, "Title");  // the title is the image's tooltip
  EXPECT_EQ(img->maxW.u, ui::lengthPercent);
  EXPECT_EQ(img->maxW.v, 100);
  EXPECT_EQ(l.count(), 1u);
}

TEST(Image, FailedLoadKeepsThePlaceholder) {
  loader l;
  l.s->fail = true;
  window w;
  w.opts.LoadImage = l.fn();
  w.source = "![](broken.png)\n";
  w.settle();
  l.waitCalls(1);
  l.release(1);
  waitLoaded(w.opts, "broken.png");
  for (int i = 0; i < 3; i++) w.frame();
  EXPECT_EQ(outline(w.root()), "row\n  row role=12\n    text \"Image\"\n");
  EXPECT_EQ(l.count(), 1u);  // never retried
}

TEST(Image, PendingDestinationShowsThePlaceholder) {
  loader l;
  window w;
  w.opts.LoadImage = l.fn();
  w.source = "![a](x.png)\n";
  w.settle();
  l.waitCalls(1);
  l.release(1);
  waitLoaded(w.opts, "x.png");
  w.frame();
  ASSERT_NE(find(w.root(), [](ui::node* n) { return n->kind == ui::kindImage; }), nullptr);

  // The same address while its destination still streams in another view of these Options.
  Options& o = w.opts;
  w.around = [&](const ui::Context& c) { Stream(c, "![a](x.png", &o); };
  for (int i = 0; i < 20; i++) w.frame();
  EXPECT_EQ(find(w.root(), [](ui::node* n) { return n->kind == ui::kindImage; }), nullptr);
  EXPECT_NE(findRole(w.root(), ui::RoleImage), nullptr);
}

// While a reply streams, an image's address arrives a few characters at a time; only the
// complete address is loaded, and many images load a bounded number at a time.
TEST(Image, StreamedAddressesLoadOnceCompleteAndBoundedInNumber) {
  internal::joinTasks();
  loader l;
  window w("", true);
  w.opts.LoadImage = l.fn();
  w.opts.Reveal = std::make_shared<Reveal>(Reveal{RevealNone});  // every partial text is shown
  const std::string full = "![a](http://host/cat.png)";
  for (size_t n = 6; n <= full.size(); n++) {
    w.source = full.substr(0, n);
    w.frame();
  }
  l.waitCalls(1);
  EXPECT_EQ(l.s->calls, std::vector<std::string>{"http://host/cat.png"});

  std::string many;
  for (int i = 0; i < 3 * imageCache::kImageLoads; i++) many += fmt::format("![{0}]({0}.png) ", i);
  w.source = full + "\n\n" + many + "\n";
  w.frame();
  // Every load blocks until released (the first one too): the loader holds no more tasks
  // than its bound.
  l.waitCalls(imageCache::kImageLoads);
  EXPECT_EQ(internal::taskThreads(), static_cast<size_t>(imageCache::kImageLoads));
  l.release(1 << 10);
  l.waitCalls(1 + 3 * imageCache::kImageLoads);
  internal::waitTasksEnded();
  EXPECT_EQ(w.opts.images.size(), 1u + 3 * imageCache::kImageLoads);
  EXPECT_EQ(l.count(), 1u + 3 * imageCache::kImageLoads);  // each address once
}

// A reference image takes its address from a definition that may arrive after it, a few
// bytes at a time: the definition's address is complete only once its line has ended (or the
// stream has), and only then is it loaded. Fed one byte per frame, in several shapes.
TEST(Image, StreamedReferenceAddressesLoadOnceComplete) {
  struct Case {
    const char* name;
    std::string text;
    std::string url;
  };
  const Case cases[] = {
      {"after", "![a][r]\n\n[r]: http://host/ref.png\n\nMore text.\n", "http://host/ref.png"},
      {"title on its line", "![a][r]\n\n[r]: http://host/ref.png \"The title\"\nMore.\n", "http://host/ref.png"},
      {"title on the next line", "![a][r]\n\n[r]: http://host/ref.png\n  \"The title\"\n", "http://host/ref.png"},
      {"angle brackets", "[r]: <http://host/a b.png>\n\n![a][r] and ![b][r]\n", "http://host/a b.png"},
      {"collapsed", "![r][]\n\n[r]:\n  http://host/ref.png\n", "http://host/ref.png"},
      {"stream ends in it", "![a][r]\n\n[r]: http://host/ref.png", "http://host/ref.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loader l;
    l.release(1 << 10);
    window w("", true);
    w.opts.LoadImage = l.fn();
    w.opts.Reveal = std::make_shared<Reveal>(Reveal{RevealNone});  // every partial text is shown
    for (size_t n = 1; n <= c.text.size(); n++) {
      w.source = c.text.substr(0, n);
      w.frame();
    }
    // The stream ends: the final text as a whole.
    w.streaming = false;
    w.frame();
    l.waitCalls(1);
    internal::waitTasksEnded();
    EXPECT_EQ(l.s->calls, std::vector<std::string>{c.url});
  }
}

}  // namespace
}  // namespace kivo::markdown
