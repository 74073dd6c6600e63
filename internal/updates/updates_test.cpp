/*
 * Drives the update client through a fake updater and, in the last test, through the framework's
 * own. The Host is process-wide, so each test declares a HostReset first to leave the default
 * state for the next one. The expectations allow for builds with a version text or an update feed
 * of their own.
 */
#include "internal/updates/updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/os/files.h"
#include "kivo/app.h"
#include "kivo/update.h"
#include "testing/temp_dir.h"

namespace murlo::updates {
namespace {

struct fakeUpdate : Update {
  std::string Version() const override { return "2.0"; }
  std::string Notes() const override { return "notes"; }
  base::Status Install(const base::Context&, const ProgressFunc& progress) override {
    progress(1, 2);
    return {};
  }
};

// Tests change `enabled` and `offered` after SetHost; the Host shares this object, so the client
// sees the change at its next call.
struct fakeUpdater : Updater {
  bool enabled = true;
  std::shared_ptr<Update> offered;
  bool Enabled() const override { return enabled; }
  base::Result<std::shared_ptr<Update>> Check(const base::Context& ctx) override {
    // The tests pass a background context, so a deadline can be here only because Client::Check
    // added one.
    if (!ctx.Deadline()) return base::Error("no time limit");
    return offered;
  }
};

struct HostReset {
  // Runs in a destructor so that a failed ASSERT, which returns early, still resets the Host.
  ~HostReset() { SetHost({}); }
};

TEST(Updates, DevelopmentBuildsHaveNoClient) {
  HostReset reset;
  EXPECT_EQ(CurrentVersion(), "dev");
  EXPECT_FALSE(ConfiguredClient().has_value());
  EXPECT_EQ(ImagePath().Err().Text(), "open the AppImage to install updates");

  auto updater = std::make_shared<fakeUpdater>();
  SetHost(Host{[] { return false; }, [] { return std::string("1.4.0"); }, updater});
  EXPECT_EQ(CurrentVersion(), BuildVersion() == "dev" ? "1.4.0" : std::string(BuildVersion()));
  updater->enabled = false;
  EXPECT_FALSE(ConfiguredClient().has_value());
}

TEST(Updates, CheckAndInstall) {
  HostReset reset;
  auto updater = std::make_shared<fakeUpdater>();
  SetHost(Host{[] { return false; }, [] { return std::string("1.4.0"); }, updater});
  std::optional<Client> client = ConfiguredClient();
  ASSERT_TRUE(client.has_value());
  base::Result<std::optional<Release>> none = client->Check(base::Background());
  ASSERT_TRUE(none.Ok()) << none.Err().Text();
  // `offered` is still null here, which must arrive as success without a release.
  EXPECT_FALSE(none->has_value());
  updater->offered = std::make_shared<fakeUpdate>();
  std::optional<Release> found = *client->Check(base::Background());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Version, "2.0");
  EXPECT_EQ(found->Notes, "notes");
  int64_t seen = 0;
  EXPECT_TRUE(client->Install(base::Background(), [&](int64_t done, int64_t) { seen = done; }, *found).Ok());
  // The fake reports 1 of 2 bytes, so 1 shows that the callback reached the update.
  EXPECT_EQ(seen, 1);
  // The empty Release has no Handle and is refused before the null progress callback could be
  // called.
  EXPECT_EQ(client->Install(base::Background(), nullptr, Release{}).Err().Text(),
            "check for an update before installing");
  EXPECT_TRUE(ImagePath().Ok());
}

TEST(Updates, ABuildWithoutAFeedAndKeyCannotUpdateItself) {
  HostReset reset;
  // The identity's version is the product's, whatever version text the build was given.
  kivo::BuildInfo info{.Name = "Murlo", .Version = "0.1.0"};
  AddBuildSettings(info);
  EXPECT_EQ(info.Version, "0.1.0");
  if (!info.UpdateFeed.empty()) GTEST_SKIP() << "this build has an update feed";
  EXPECT_EQ(info.UpdatePublicKey, "");
  kivo::SetBuildInfo(info);
  SetHost(FrameworkHost());
  EXPECT_FALSE(ConfiguredClient().has_value());
  EXPECT_EQ(kivo::Updater.Check(base::Background()).Err().Text(), "kivo: updates are not enabled for this build");
  // HostReset does not cover the framework's build info, so it is cleared separately.
  kivo::SetBuildInfo({});
}

}  // namespace
}  // namespace murlo::updates
