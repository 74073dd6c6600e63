#include "kivo/internal/windows/composition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::windows {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(BackOffTest, DoublesToThirtyTwoThenAMinute) {
  const int64_t want[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
  for (int64_t n = 0; n < 9; n++) EXPECT_EQ(backOff(n), seconds(want[n])) << n;
}

// A device that records what presenters do on it and fails on request.
struct fakeDevice : CompositionDevice {
  struct target : CompositionTarget {
    explicit target(fakeDevice* d) : d(d) {}
    base::Status Resize(int32_t w, int32_t h) override {
      d->log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
      return {};
    }
    base::Status Upload(const uint32_t* px, int32_t w, int32_t h) override {
      if (d->failUpload) return base::Error("upload failed");
      d->log.push_back("upload " + std::to_string(px[0]) + " " + std::to_string(w * h));
      return {};
    }
    fakeDevice* d;
  };

  bool Software() const override { return software; }
  bool Lost() override { return lost; }
  base::Result<std::unique_ptr<CompositionTarget>> Bind(uintptr_t hwnd) override {
    log.push_back("bind " + std::to_string(hwnd));
    return std::unique_ptr<CompositionTarget>(std::make_unique<target>(this));
  }
  base::Status Commit() override {
    log.push_back("commit");
    return {};
  }
  uintptr_t RemovedEvent() const override { return 77; }

  bool software = false, lost = false, failUpload = false;
  std::vector<std::string> log;
};

// The system as the policy sees it, on a clock the test moves.
struct fakeHost {
  CompositionHost host() {
    return CompositionHost{
        [this]() -> base::Result<std::shared_ptr<CompositionDevice>> {
          made++;
          if (failNew) return base::Error("no device");
          last = std::make_shared<fakeDevice>();
          last->software = software;
          last->failUpload = failUpload;
          last->lost = lostNew;
          return std::shared_ptr<CompositionDevice>(last);
        },
        [this](milliseconds d) { timers.push_back(d); },
        [this]() { kills++; },
        [this]() { return now; },
        [this](const std::string& line) { logs.push_back(line); },
    };
  }

  Clock::time_point now = Clock::time_point() + seconds(1000);
  bool failNew = false, software = false, failUpload = false, lostNew = false;
  int made = 0, kills = 0;
  std::shared_ptr<fakeDevice> last;
  std::vector<milliseconds> timers;
  std::vector<std::string> logs;
};

std::vector<uint32_t> frame(int32_t w, int32_t h, uint32_t first) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  if (!px.empty()) px[0] = first;
  return px;
}

void show(Compositor& c, int32_t w, int32_t h, uint32_t first = 1) {
  std::vector<uint32_t> px = frame(w, h, first);
  c.Show(px.data(), px.size(), w, h);
}

TEST(CompositorTest, SurfaceFollowsTheSize) {
  fakeHost sys;
  Composer composer(sys.host());
  Compositor c(&composer, 5, nullptr);
  show(c, 4, 3, 7);
  show(c, 4, 3, 8);
  show(c, 2, 2, 9);
  ASSERT_TRUE(sys.last);
  EXPECT_EQ(sys.last->log, (std::vector<std::string>{"bind 5", "resize 4x3", "upload 7 12", "commit",
                                                     "upload 8 12", "commit", "resize 2x2",
                                                     "upload 9 4", "commit"}));
  EXPECT_EQ(sys.made, 1);
  EXPECT_EQ(c.Width(), 2);
  EXPECT_FALSE(c.Empty());

  // Frames of no size or with too few pixels show nothing.
  sys.last->log.clear();
  show(c, 0, 3);
  std::vector<uint32_t> few(3);
  c.Show(few.data(), few.size(), 2, 2);
  EXPECT_TRUE(sys.last->log.empty());
}

TEST(CompositorTest, FailuresOnAHealthyDeviceBackOffThatPresenterOnly) {
  fakeHost sys;
  Composer composer(sys.host());
  int repaints = 0;
  Compositor bad(&composer, 1, [&] { repaints++; });
  Compositor good(&composer, 2, nullptr);
  show(good, 1, 1);
  sys.last->failUpload = true;
  show(bad, 1, 1);
  EXPECT_TRUE(bad.Empty());
  EXPECT_FALSE(good.Empty()) << "other windows keep presenting";
  EXPECT_EQ(sys.timers, std::vector<milliseconds>{seconds(1)});
  ASSERT_FALSE(sys.logs.empty());
  EXPECT_EQ(sys.logs.back(),
            "kivo: cannot show a window's pixels through DirectComposition: upload failed");

  // The timer repaints the presenter once its retry is due; it fails again and waits longer.
  sys.now += seconds(1);
  composer.Recompose();
  EXPECT_EQ(repaints, 1);
  show(bad, 1, 1);
  sys.now += seconds(2);
  composer.Recompose();
  show(bad, 1, 1);
  EXPECT_EQ(sys.timers, (std::vector<milliseconds>{seconds(1), seconds(2), seconds(4)}));
  EXPECT_EQ(bad.Fails(), 3);

  // A success resets the count.
  sys.last->failUpload = false;
  sys.now += seconds(4);
  show(bad, 1, 1);
  EXPECT_EQ(bad.Fails(), 0);
  EXPECT_FALSE(bad.Empty());
  EXPECT_EQ(sys.made, 1);
}

TEST(ComposerTest, LossesRetryAtOnceThenBackOff) {
  fakeHost sys;
  Composer composer(sys.host());
  std::vector<Clock::duration> waits;
  Compositor c(&composer, 3, nullptr);
  show(c, 1, 1);
  ASSERT_FALSE(c.Empty());
  // From now on every device is lost at its first frame.
  sys.last->lost = sys.last->failUpload = true;
  sys.lostNew = sys.failUpload = true;
  for (int i = 0; i < 9; i++) {
    show(c, 1, 1);
    EXPECT_TRUE(c.Empty());
    ASSERT_TRUE(composer.ComposeAt().has_value());
    waits.push_back(*composer.ComposeAt() - sys.now);
    // The device cannot be made again before the retry.
    if (i > 0) {
      EXPECT_EQ(composer.Device(), nullptr);
    }
    sys.now = *composer.ComposeAt();
    composer.Recompose();
  }
  const int64_t want[] = {0, 1, 2, 4, 8, 16, 32, 60, 60};
  for (size_t i = 0; i < 9; i++) EXPECT_EQ(waits[i], seconds(want[i])) << "loss " << i + 1;
  EXPECT_EQ(sys.logs.back(), "kivo: DirectComposition failed, starting over: upload failed");

  // A good frame resets the count: the next loss retries at once again.
  sys.lostNew = sys.failUpload = false;
  show(c, 1, 1);
  EXPECT_EQ(composer.Fails(), 0);
  composer.DeviceRemoved(76);
  EXPECT_FALSE(c.Empty()) << "another device's event is not a loss";
  composer.DeviceRemoved(77);
  EXPECT_TRUE(c.Empty());
  EXPECT_EQ(composer.ComposeAt(), sys.now);
  EXPECT_EQ(sys.logs.back(),
            "kivo: DirectComposition failed, starting over: the GPU device was removed");
}

TEST(ComposerTest, NoDeviceBacksOffAndLogs) {
  fakeHost sys;
  sys.failNew = true;
  Composer composer(sys.host());
  Compositor c(&composer, 3, nullptr);
  show(c, 1, 1);
  EXPECT_EQ(sys.logs, std::vector<std::string>{"kivo: no DirectComposition: no device"});
  EXPECT_EQ(composer.ComposeAt(), sys.now + seconds(1));
  show(c, 1, 1);  // too early: no attempt
  EXPECT_EQ(sys.made, 1);
  sys.now += seconds(1);
  show(c, 1, 1);
  EXPECT_EQ(sys.made, 2);
  EXPECT_EQ(composer.Fails(), 2);

  sys.failNew = false;
  sys.software = true;
  sys.now += seconds(2);
  show(c, 1, 1);
  show(c, 1, 1);
  EXPECT_EQ(sys.logs.back(), "kivo: DirectComposition draws with WARP, without the GPU");
  EXPECT_EQ(sys.logs.size(), 3u) << "the WARP warning comes once per device";
  EXPECT_FALSE(c.Empty());
}

TEST(ComposerTest, OneTimerForTheEarliestRetry) {
  fakeHost sys;
  Composer composer(sys.host());
  int repaintsLate = 0, repaintsSoon = 0;
  Compositor late(&composer, 1, [&] { repaintsLate++; });
  Compositor soon(&composer, 2, [&] { repaintsSoon++; });
  show(late, 1, 1);
  sys.last->failUpload = true;
  // `late` has failed three times before: its retry is 4 s away … (1, 2, then 4 s)
  for (int i = 0; i < 3; i++) {
    show(late, 1, 1);
    sys.now = *composer.ComposeAt();
    composer.Recompose();
  }
  sys.timers.clear();
  repaintsLate = repaintsSoon = 0;
  show(late, 1, 1);  // fails a fourth time: 8 s
  show(soon, 1, 1);  // fails a first time: 1 s, earlier, so the timer is set again
  EXPECT_EQ(sys.timers, (std::vector<milliseconds>{seconds(8), seconds(1)}));
  EXPECT_EQ(composer.ComposeAt(), sys.now + seconds(1));

  // A later time never replaces an earlier pending timer.
  composer.ComposeLater(sys.now + seconds(3));
  EXPECT_EQ(sys.timers.size(), 2u);

  // At 1 s the due presenter repaints and the timer re-arms for the other.
  sys.now += seconds(1);
  int killsBefore = sys.kills;
  composer.Recompose();
  EXPECT_EQ(sys.kills, killsBefore + 1);
  EXPECT_EQ(repaintsSoon, 1);
  EXPECT_EQ(repaintsLate, 0);
  EXPECT_EQ(sys.timers.back(), seconds(7));
  EXPECT_EQ(composer.ComposeAt(), sys.now + seconds(7));

  // A time already past sets a timer of 0; part of a millisecond rounds up.
  Composer other(sys.host());
  other.ComposeLater(sys.now - seconds(1));
  EXPECT_EQ(sys.timers.back(), milliseconds(0));
  Composer third(sys.host());
  third.ComposeLater(sys.now + std::chrono::microseconds(1500));
  EXPECT_EQ(sys.timers.back(), milliseconds(2));
}

}  // namespace
}  // namespace kivo::windows
