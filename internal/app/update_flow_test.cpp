// Application updates: the monitor, checks, downloads, cancel and restart.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/log.h"
#include "internal/app/desktop.h"
#include "internal/app/loopback_updates_test.h"
#include "internal/app/testenv_test.h"
#include "internal/storage/store.h"

namespace murlo::app {
namespace {

using testing::Controller;

// An update whose install waits until it is released or cancelled.
struct heldUpdate : updates::Update {
  std::string version;
  // Atomic, so a test can change the flags while Install is polling. Once release is true it stays
  // so, and later installs run through without waiting.
  std::atomic<bool> release{false};
  std::atomic<bool> fail{false};
  explicit heldUpdate(std::string v) : version(std::move(v)) {}
  std::string Version() const override { return version; }
  std::string Notes() const override { return ""; }
  base::Status Install(const base::Context& ctx, const updates::ProgressFunc& progress) override {
    // Reports 0.25 before waiting, which lets a test see that the install is under way.
    progress(1, 4);
    while (!release.load()) {
      // Cancelling is noticed within about one 2 ms sleep and returned as the context's own error.
      if (ctx.Done()) return *ctx.Err();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Read only after release, so a test that wants a failure sets fail first.
    if (fail.load()) return base::Error("signature mismatch");
    progress(4, 4);
    return {};
  }
};

struct fakeUpdater : updates::Updater {
  // Guards offered, broken and checks, which a check may use while the test changes them.
  std::mutex mu;
  std::shared_ptr<updates::Update> offered;
  bool broken = false;
  int checks = 0;
  bool Enabled() const override { return true; }
  base::Result<std::shared_ptr<updates::Update>> Check(const base::Context&) override {
    std::lock_guard<std::mutex> lock(mu);
    ++checks;
    if (broken) return base::Error("feed unreachable");
    // With nothing offered this is a null pointer in a successful result, which the flow shows as
    // up to date.
    return offered;
  }
};

struct UpdateFlow : ::testing::Test {
  // The body runs after the members are built, so the controller exists before the host is set.
  // That is early enough, as the client is looked up only when a test starts the monitor.
  UpdateFlow() {
    updater = std::make_shared<fakeUpdater>();
    updates::SetHost(updates::Host{[] { return false; }, [] { return std::string("1.0"); }, updater});
  }
  // The host is cleared while both members still live; then the controller is destroyed before the
  // updater, in reverse order of declaration.
  ~UpdateFlow() override { updates::SetHost({}); }
  void Offer(std::shared_ptr<updates::Update> u) {
    std::lock_guard<std::mutex> lock(updater->mu);
    updater->offered = std::move(u);
  }
  std::shared_ptr<fakeUpdater> updater;
  Controller c;
};

TEST_F(UpdateFlow, TheMonitorChecksUnlessSwitchedOffAndANewVersionShowsTheNoticeAgain) {
  c->state.Settings.DisableUpdateChecks = true;
  c->startUpdateMonitorEvery(std::chrono::milliseconds(1), std::chrono::milliseconds(5));
  ASSERT_TRUE(c->updates.client.has_value());
  EXPECT_FALSE(c->updates.path.empty());
  // At one wake every 5 ms, 60 ms leaves room for several, and none of them may reach the updater.
  c.Settle(std::chrono::milliseconds(60));
  {
    std::lock_guard<std::mutex> lock(updater->mu);
    EXPECT_EQ(updater->checks, 0);
  }
  // The monitor is not started again: the loop already running has to pick up the change.
  c->state.Settings.DisableUpdateChecks = false;
  ASSERT_TRUE(c.Until([&] { return c->updates.status == "Murlo is up to date."; }));

  Offer(std::make_shared<heldUpdate>("2.0"));
  ASSERT_TRUE(c.Until([&] { return c->updates.status == "Murlo 2.0 is available."; }));
  c->updateProps().OnLater();
  EXPECT_TRUE(c->updates.hidden);
  // Long enough for further checks to find 2.0 again, which must not undo the dismissal.
  c.Settle(std::chrono::milliseconds(30));
  EXPECT_TRUE(c->updates.hidden);  // the same version stays dismissed
  Offer(std::make_shared<heldUpdate>("2.1"));
  // Reading through release is fine here, since 2.0 has filled it and later checks replace it
  // without emptying it.
  ASSERT_TRUE(c.Until([&] { return c->updates.release->Version == "2.1"; }));
  EXPECT_FALSE(c->updates.hidden);

  // Starts capturing before the feed breaks, so the line logged by the first failing check is not
  // missed.
  base::LogCapture log;
  {
    std::lock_guard<std::mutex> lock(updater->mu);
    updater->broken = true;
  }
  ASSERT_TRUE(c.Until([&] {
    return c->updates.status == "Could not check for updates. Check your connection and try again.";
  }));
  EXPECT_EQ(c->updates.release->Version, "2.1");  // still known
  EXPECT_NE(log.Text().find("check app updates: feed unreachable"), std::string::npos);
}

TEST_F(UpdateFlow, DownloadCancelFailureInstallAndRestart) {
  auto held = std::make_shared<heldUpdate>("3.0");
  Offer(held);
  // The hour-long delays keep the monitor from checking by itself, but the call is still needed
  // because it sets updates.client.
  c->startUpdateMonitorEvery(std::chrono::hours(1), std::chrono::hours(1));
  c->checkAppUpdates();
  // Can be tested without waiting, because the status is set before the background work is
  // started.
  EXPECT_EQ(c->updates.status, "Checking for updates…");
  ASSERT_TRUE(c.Until([&] { return !c->updates.checking; }));

  c->downloadAppUpdate();
  EXPECT_EQ(c->updates.status, "Downloading Murlo 3.0…");
  // Waits until the install is inside its loop, so the cancel meets a running download. 0.25 is
  // exact in a float, so plain equality works.
  ASSERT_TRUE(c.Until([&] { return c->updates.progress == 0.25f; }));
  c->updateProps().OnCancel();
  ASSERT_TRUE(c.Until([&] { return !c->updates.downloading; }));
  EXPECT_EQ(c->updates.status, "Update download stopped.");
  // Stopping keeps the release, so the next download needs no new check.
  EXPECT_TRUE(c->updates.release.has_value());

  // No install is running now. With both flags set, the next one passes the loop at once and
  // returns the error.
  held->fail = true;
  held->release = true;
  c->downloadAppUpdate();
  ASSERT_TRUE(c.Until([&] { return !c->updates.downloading; }));
  // This attempt has a new token that nobody cancelled, so the error text is shown instead of the
  // stopped message.
  EXPECT_EQ(c->updates.status, "Could not install the update: signature mismatch");

  held->fail = false;
  c->downloadAppUpdate();
  ASSERT_TRUE(c.Until([&] { return !c->updates.downloading; }));
  EXPECT_TRUE(c->updates.installed);
  EXPECT_EQ(c->updates.progress, 1.0f);
  EXPECT_EQ(c->updates.status, "Murlo 3.0 is ready. Restart when you’re finished.");
  c->checkAppUpdates();  // refused once installed
  EXPECT_FALSE(c->updates.checking);

  // No restart while work runs; the restart saves the composer and asks the application to quit.
  bool quit = false;
  c->quitApp = [&] { quit = true; };
  // The blockers are set one at a time and cleared before the next, so each refusal has a single
  // cause.
  c->downloads.pending.push_back(modelAction{"x", true});
  c->restartForUpdate();
  EXPECT_FALSE(quit);
  c->downloads.pending.clear();
  c->parallelChats["side"] = std::make_shared<parallelChat>();
  EXPECT_FALSE(c->canRestartForUpdate());
  c->parallelChats.clear();
  c->capacityRunning = true;
  EXPECT_FALSE(c->canRestartForUpdate());
  c->capacityRunning = false;
  domain::Conversation& chat = testing::AddChat(*c, {"q"}, "m");
  // The draft is expected under the active chat's ID, so a chat must exist and be active before
  // the restart.
  c->state.Settings.ActiveChat = chat.ID;
  c->draft = "unsent words";
  c->restartForUpdate();
  EXPECT_TRUE(quit);
  EXPECT_EQ(c->restartImage, c->updates.path);
  // Loaded through a new Store, so the words must have reached the disk and not just the
  // controller's state.
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Drafts[chat.ID].Text, "unsent words");
}

// Nothing the feed offers is installed unless it is newer, complete, signed with the program's
// key and downloaded whole: the notice says why in the flow's words, the installed program
// stays as it was and the saved chats are kept.
TEST(UpdateFeed, WhatIsNotNewerSignedAndWholeIsNeverInstalled) {
  struct Case {
    const char* name;
    // Sets up the feed and archive for the case, before the controller makes its check.
    std::function<void(testing::LoopbackUpdates&)> serve;
    bool found;          // the check finds a release to download
    std::string status;  // the status the notice then shows
  };
  const auto offer = [](const char* version) {
    return [version](testing::LoopbackUpdates& u) {
      u.Offer(version, {testing_support::FileEntry("murlo", "new program", 0755)});
    };
  };
  // Prefix shared by the refusals that come from the install; cases refused at the check have
  // found set to false and a check status.
  const std::string refused = "Could not install the update: kivo: installing the update: ";
  const Case cases[] = {
      {"older version", offer("0.9.0"), false, "Murlo is up to date."},
      {"the running version", offer("v1.0.0"), false, "Murlo is up to date."},
      {"unsigned",
       [](testing::LoopbackUpdates& u) {
         // Refused at the check already, so no release is stored and no download is tried.
         const std::string bytes = u.Archive({testing_support::FileEntry("murlo", "unsigned program", 0755)});
         u.host.Serve("/murlo-2.0.0.tar.gz", bytes);
         u.Feed("2.0.0", "/murlo-2.0.0.tar.gz", bytes.size(), "");
       },
       false, "Could not check for updates. Check your connection and try again."},
      {"signed with another key",
       [](testing::LoopbackUpdates& u) {
         const std::string bytes = u.Archive({testing_support::FileEntry("murlo", "foreign program", 0755)});
         u.host.Serve("/murlo-2.0.0.tar.gz", bytes);
         // Signed by a newly made signer instead of u.signer. The check still finds the release,
         // and the install has to refuse it.
         u.Feed("2.0.0", "/murlo-2.0.0.tar.gz", bytes.size(), testing_support::Signer().SignFile(bytes));
       },
       true, refused + "the update is not signed with the app's key"},
      {"tampered after signing",
       [](testing::LoopbackUpdates& u) {
         std::string bytes = u.Archive({testing_support::FileEntry("murlo", "new program", 0755)});
         const std::string signature = u.signer.SignFile(bytes);
         // Flips one bit after signing. The length stays the same, so the size in the feed still
         // matches and only the signature can tell.
         bytes[bytes.size() / 2] ^= 0x20;
         u.host.Serve("/murlo-2.0.0.tar.gz", bytes);
         u.Feed("2.0.0", "/murlo-2.0.0.tar.gz", bytes.size(), signature);
       },
       true, refused + "the update is not signed with the app's key"},
      {"download fails",
       [](testing::LoopbackUpdates& u) {
         u.Offer("2.0.0", {testing_support::FileEntry("murlo", "new program", 0755)});
         // Only the archive's path fails; the feed still answers, so the release is found first.
         u.host.SetFault("/murlo-2.0.0.tar.gz", {.status = 503});
       },
       true, refused + "GET {host}/murlo-2.0.0.tar.gz: 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the controller, so it is destroyed after it and the feed outlives its user.
    testing::LoopbackUpdates u;
    testing::Controller ctl;
    testing::AddChat(*ctl, {"question", "answer"}, "m");
    // Puts the chats on disk, giving the comparison at the end something to lose.
    ctl->save();
    base::Result<domain::SavedState> before = storage::Store{ctl.Dir()}.Load();
    ASSERT_TRUE(before.Ok()) << before.Err().Text();
    ASSERT_EQ(before->Chats.size(), 1u);
    c.serve(u);

    ctl->startUpdateMonitorEvery(std::chrono::hours(1), std::chrono::hours(1));
    ASSERT_TRUE(ctl->updates.client.has_value());
    ctl->checkAppUpdates();
    ASSERT_TRUE(ctl.Until([&] { return !ctl->updates.checking; }));
    EXPECT_EQ(ctl->updates.release.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(ctl->updates.status, "Murlo 2.0.0 is available.");
      ctl->downloadAppUpdate();
      ASSERT_TRUE(ctl.Until([&] { return !ctl->updates.downloading; }));
    }
    std::string want = c.status;
    // The loopback host's URL is known only at run time, so the 6 characters of {host} are
    // replaced here; other statuses pass through unchanged.
    if (size_t at = want.find("{host}"); at != std::string::npos) want.replace(at, 6, u.host.URL());
    EXPECT_EQ(ctl->updateProps().Status, want);
    EXPECT_FALSE(ctl->updateProps().Ready);

    EXPECT_EQ(u.Read("murlo"), "old program");
    EXPECT_EQ(u.Read("readme"), "old readme");
    // Listing the names also catches leftovers, beside the program here and next to its folder
    // below.
    EXPECT_EQ(testing::LoopbackUpdates::Names(u.app), (std::vector<std::string>{"murlo", "readme"}));
    EXPECT_EQ(testing::LoopbackUpdates::Names(u.tmp.Path()), std::vector<std::string>{"app"});
    base::Result<domain::SavedState> after = storage::Store{ctl.Dir()}.Load();
    ASSERT_TRUE(after.Ok()) << after.Err().Text();
    // Compares the whole saved state, so a change outside the chats fails as well.
    EXPECT_TRUE(*after == *before);
  }
}

}  // namespace
}  // namespace murlo::app
