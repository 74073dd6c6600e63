// The model download queue, the memory review of library actions and its warning dialog.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

using testing::Controller;
using testing::Environment;

// Lists waiting models in downloadPosition order, with "?" after those not yet reviewed.
std::vector<std::string> Queued(desktop& d) {
  std::vector<std::string> ids;
  for (const domain::Model& m : d.downloads.queue) ids.push_back(m.ID);
  for (const modelAction& a : d.downloads.pending) ids.push_back(a.ID + "?");
  return ids;
}

TEST(DownloadQueue, RequestsAreReviewedInOrderAfterOneProbeAndDownloadedOneByOne) {
  Environment& env = Environment::Get();
  domain::Model a = env.Publish("dl-a", true);
  domain::Model b = env.Publish("dl-b");
  Controller c({a, b});
  c->requestModelDownload(a.ID);
  // The first request finds no hardware reading and starts the probe; the requests below only join
  // the list while it runs.
  EXPECT_TRUE(c->downloads.checking);
  c->requestModelDownload(b.ID);
  c->requestModelDownload(a.ID);  // already waiting
  c->requestModelDownload("no-such-model");
  // Four requests leave two entries, as the repeated id and the unknown one are ignored. No step
  // has run yet, so both still await review.
  EXPECT_EQ(Queued(*c), (std::vector<std::string>{"dl-a?", "dl-b?"}));
  EXPECT_EQ(c->downloadPosition(b.ID), 2);
  EXPECT_EQ(c->modelDownloadsProps().Queued, 2);
  // Asking now makes the controller keep a "no" for this model, which the check after the download
  // needs to prove anything.
  EXPECT_FALSE(c->modelOnDisk(a));  // the answer frames keep until the files change

  // Files are on disk before the final step has run on this thread, so the wait also covers
  // downloads.active; the status and profile checks below depend on that step.
  ASSERT_TRUE(c.Until([&] { return c->modelDownloaded(a) && c->modelDownloaded(b) && !c->downloads.active; }));
  EXPECT_TRUE(c->modelOnDisk(a));  // the finished download forgot the kept answer
  EXPECT_TRUE(c->hardwareChecked);
  EXPECT_EQ(c->hardwareBackend, "cpu");
  // The status names the download that finished last, so it shows that the second model followed
  // the first.
  EXPECT_EQ(c->downloads.status, "Downloaded · Model dl-b");
  EXPECT_EQ(c->downloads.failure, "");
  EXPECT_EQ(c->cacheProfiles.count(a.ID), 1u);
  EXPECT_TRUE(base::os::Stat(a.ProjectorPath(c.Dir())).Ok());
  ModelDownloadsProps idle = c->modelDownloadsProps();
  EXPECT_EQ(idle.Active, "");
  EXPECT_FALSE(idle.CanCancel);
  // With nothing running the callback is left empty, which tests as false.
  EXPECT_FALSE(idle.OnCancel);
  c->requestModelDownload(a.ID);  // downloaded: nothing
  EXPECT_TRUE(c->downloads.pending.empty());
}

// Follows one queue through a removal, a cancel, a failed file and a success, then checks clearing
// and the skipping of files already present.
TEST(DownloadQueue, CancelClearFailAndSkip) {
  Environment& env = Environment::Get();
  domain::Model slow = env.Publish("dl-slow", false, 6000);
  testing_support::FileHost::Fault fault;
  // Small chunks with a pause after each keep the first download running while the queue is
  // inspected and the cancel is made.
  fault.chunk = 100;
  fault.chunk_delay = std::chrono::milliseconds(20);
  env.host.SetFault(env.PathOf(slow.URL(env.host.URL())), fault);
  domain::Model bad = env.Publish("dl-bad");
  // The served file no longer matches its checksum, so this download ends in a real failure, to be
  // told apart from the cancelled one.
  bad.SHA256 = std::string(64, '0');
  domain::Model fine = env.Publish("dl-fine");
  domain::Model other = env.Publish("dl-other");
  Controller c({slow, bad, fine, other});
  // enqueueModelDownload skips the memory review, so the first model starts at once without a
  // probe and the rest line up behind it.
  c->enqueueModelDownload(slow.ID);
  c->enqueueModelDownload(bad.ID);
  c->enqueueModelDownload(other.ID);
  c->enqueueModelDownload(fine.ID);
  ASSERT_NE(c->downloads.active, nullptr);
  EXPECT_EQ(c->modelDownloadsProps().Active, "Model dl-slow");
  EXPECT_EQ(Queued(*c), (std::vector<std::string>{"dl-bad", "dl-other", "dl-fine"}));
  c->cancelModelDownload(other.ID);  // a queued model is only removed
  EXPECT_EQ(Queued(*c), (std::vector<std::string>{"dl-bad", "dl-fine"}));

  // The running download is stopped; the queue moves on and a bad file fails on its own.
  c->cancelModelDownload(slow.ID);
  EXPECT_EQ(c->downloads.status, "Stopping download…");
  // The download is still active until its final step runs, but a second cancel is no longer
  // offered.
  EXPECT_FALSE(c->modelDownloadsProps().CanCancel);
  // One wait covers the whole chain: the cancelled download ends, the bad one fails and the good
  // one completes, each starting the next.
  ASSERT_TRUE(c.Until([&] { return !c->downloads.active && c->downloads.queue.empty(); }));
  EXPECT_FALSE(c->modelDownloaded(slow));
  EXPECT_FALSE(c->modelDownloaded(bad));
  EXPECT_TRUE(c->modelDownloaded(fine));
  // Only the bad model leaves a failure text; a cancel is not reported as one, and the success
  // that follows does not clear it.
  EXPECT_TRUE(c->downloads.failure.starts_with("Model dl-bad: ")) << c->downloads.failure;
  c->modelDownloadsProps().OnDismiss();
  EXPECT_EQ(c->downloads.failure, "");

  // Clearing the queue lets the running download finish; a queued model that is already on
  // disk is skipped.
  env.host.ClearFault(env.PathOf(slow.URL(env.host.URL())));
  c->enqueueModelDownload(slow.ID);
  // Added to the list directly because enqueueModelDownload refuses a model that is already on
  // disk.
  c->downloads.queue.push_back(fine);
  c->downloads.pending.push_back(modelAction{other.ID, true});
  c->clearModelDownloadQueue();
  EXPECT_TRUE(c->downloads.queue.empty());
  EXPECT_TRUE(c->downloads.pending.empty());
  ASSERT_TRUE(c.Until([&] { return !c->downloads.active; }));
  EXPECT_TRUE(c->modelDownloaded(slow));
  // The only entry is already downloaded, so it is dropped and no download becomes active.
  c->downloads.queue = {fine};
  c->startNextModelDownload();
  EXPECT_EQ(c->downloads.active, nullptr);
}

TEST(LibraryActions, AWarningHoldsTheActionAndTheQueueUntilTheDialogCloses) {
  Environment& env = Environment::Get();
  domain::Model huge = env.Publish("dl-huge");
  // 1 << 45 bytes is 32 TiB, far more than a test machine can offer, so the review has to warn.
  // Only the model entry is changed, not the served file.
  huge.Size = int64_t{1} << 45;
  domain::Model b = env.Publish("dl-next");
  domain::Model c3 = env.Publish("dl-last");
  Controller c({huge, b, c3});
  for (const domain::Model& m : {huge, b, c3}) c->requestModelDownload(m.ID);
  ASSERT_TRUE(c.Until([&] { return c->memoryWarningOpen; }));
  EXPECT_EQ(c->memoryWarningAction, (modelAction{huge.ID, true}));
  EXPECT_FALSE(c->memoryWarningText.empty());
  // The first action has moved into the dialog, while the other two stay unreviewed until it
  // closes.
  EXPECT_EQ(Queued(*c), (std::vector<std::string>{"dl-next?", "dl-last?"}));
  c->requestModelDownload(huge.ID);  // held in the dialog
  EXPECT_EQ(c->downloads.pending.size(), 2u);
  // Cancelling drops the held action and resumes the review, so the two smaller models download
  // and the large one does not.
  c->cancelMemoryWarning();
  EXPECT_FALSE(c->memoryWarningOpen);
  EXPECT_FALSE(c->memoryWarningAction);
  ASSERT_TRUE(c.Until([&] { return c->modelDownloaded(b) && c->modelDownloaded(c3); }));
  EXPECT_FALSE(c->modelDownloaded(huge));
}

TEST(LibraryActions, UsingAModelThatDoesNotFitAsksFirst) {
  Controller c;
  domain::Model fits = c.AddLocal("fits", R"({"exit_status":1})");
  domain::Model huge = c.AddLocal("too-big", R"({"exit_status":1})");
  // The size is changed in the settings because useLibraryModel takes only an id; the local copy
  // would have no effect.
  for (domain::Model& m : c->state.Settings.LocalModels) {
    if (m.ID == huge.ID) m.Size = int64_t{1} << 45;
  }
  // The hardware reading is fetched first, so the review below has figures and can decide at once.
  c->refreshHardware();
  ASSERT_TRUE(c.Until([&] { return c->hardwareChecked; }));
  c->useLibraryModel(huge.ID);
  EXPECT_TRUE(c->memoryWarningOpen);
  // False marks this action as using the model, not downloading it. The selection must not change
  // until the warning is confirmed.
  EXPECT_EQ(c->memoryWarningAction, (modelAction{huge.ID, false}));
  EXPECT_NE(c->state.Settings.SelectedModel, huge.ID);
  c->confirmMemoryWarning();
  EXPECT_EQ(c->state.Settings.SelectedModel, huge.ID);
  EXPECT_EQ(c->busy, "setup");
  // Waits for the first setup to end, so the "setup" seen below belongs to the second model.
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));

  c->useLibraryModel(fits.ID);
  EXPECT_FALSE(c->memoryWarningOpen);
  EXPECT_EQ(c->state.Settings.SelectedModel, fits.ID);
  EXPECT_EQ(c->busy, "setup");
}

TEST(MemoryReadings, AvailableMemoryFillsGapsFromTheHardwareReading) {
  Controller c;
  c->hardwareBackend = "cpu";
  c->hardware.SystemTotal = 100;
  c->hardware.SystemAvailable = 60;
  c->hardware.Devices = {domain::MemoryDevice{"Vulkan0", "GPU", 8, 4}};
  // No current memory reading is set yet, so the totals and the device list all come from the
  // hardware reading.
  domain::MemoryInfo m = c->availableMemory();
  EXPECT_EQ(m.SystemTotal, 100);
  EXPECT_EQ(m.SystemAvailable, 60);
  EXPECT_EQ(m.Devices.size(), 1u);
  c->memory.SystemTotal = 200;
  c->memory.SystemAvailable = 10;
  // A current reading takes precedence: 10 is returned, not the 60 from the hardware reading.
  EXPECT_EQ(c->availableMemory().SystemAvailable, 10);
  c->hardwareBackend = "vulkan";
  // The hardware reading now belongs to a backend other than the selected one, so its devices are
  // left out.
  EXPECT_TRUE(c->availableMemory().Devices.empty());
}

}  // namespace
}  // namespace murlo::app
