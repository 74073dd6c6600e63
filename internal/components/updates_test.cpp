/*
 * Runs the update banner and the settings card headless from one shared record. Most tests set the
 * record's flags to a stage, build a frame, then look for labels, disabled states or entries in
 * the callback log. The switch test also follows the setting in both directions, from click to
 * value and from value to display. The golden tests compare the banner alone with stored pictures.
 */
#include "internal/components/updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "kivo/ui/access.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/widgets.h"
#include "testing/golden/golden.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// One window with the banner above the settings section, both from the same record, and a
// log of the callbacks that ran.
struct updatesView {
  ui::Theme theme = Theme();
  AppUpdatesProps props;
  // Stands in for the stored setting; props points at it, so a click on the switch changes it
  // here.
  bool disable = false;
  std::vector<std::string> calls;
  // False leaves the banner alone, so a button that both views offer appears once.
  bool section = true;

  // Starts in the available stage, and the tests change just the flags they need. The record holds
  // pointers to this object, in DisableChecks and in the callbacks, so a view must not be copied
  // or moved after construction.
  updatesView() {
    props.Version = "0.4.2";
    props.Status = "Murlo 0.5.0 is available.";
    props.Enabled = true;
    props.Available = true;
    props.DisableChecks = &disable;
    props.OnPreferences = [this] { calls.push_back("preferences"); };
    props.OnCheck = [this] { calls.push_back("check"); };
    props.OnDownload = [this] { calls.push_back("download"); };
    props.OnRestart = [this] { calls.push_back("restart"); };
    props.OnCancel = [this] { calls.push_back("cancel"); };
    props.OnLater = [this] { calls.push_back("later"); };
  }
  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, false, [&] {
      AppUpdateBanner(c, theme, props);
      if (section) ui::Column(c).FillWidth().Padding({18}).Children([&] { AppUpdates(c, theme, props); });
    });
  }
};

TEST(AppUpdates, EachStageOffersItsControls) {
  // Each case lists labels that must appear, labels that must not, and buttons that must be
  // disabled. The banner and the card are both built, so an absent label has to be missing from
  // both.
  struct {
    const char* name;
    bool available, checking, downloading, ready, canRestart;
    float progress;
    std::vector<std::string> shown, absent, off;
  } cases[] = {
      {"available", true, false, false, false, false, 0, {"Download update", "Dismiss app update notice"},
       {"Restart to update", "Cancel app update"}, {}},
      {"available while checking", true, true, false, false, false, 0, {"Download update", "Checking…"}, {},
       {"Download update", "Check for app updates"}},
      {"downloading", true, false, true, false, false, 0.426f, {"43%", "Cancel app update"},
       {"Dismiss app update notice", "Download update"}, {"Check for app updates"}},
      {"progress past the end", true, false, true, false, false, 1.4f, {"100%"}, {"140%"}, {}},
      {"ready, replies running", true, false, false, true, false, 1, {"Restart to update", "Dismiss app update notice"},
       {"Download update"}, {"Restart to update", "Check for app updates"}},
      {"nothing known", false, false, false, false, false, 0, {"Check for updates"},
       {"Download update", "Restart to update", "Cancel app update"}, {}},
  };
  for (const auto& tc : cases) {
    // A new view for each case keeps the log and the flags of one stage out of the next.
    updatesView v;
    v.props.Available = tc.available;
    v.props.Checking = tc.checking;
    v.props.Downloading = tc.downloading;
    v.props.Ready = tc.ready;
    v.props.CanRestart = tc.canRestart;
    v.props.Progress = tc.progress;
    // Created after the flags are set, so its first frame already shows the stage.
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 640, 420);
    for (const std::string& s : tc.shown) EXPECT_TRUE(t.HasText(s)) << tc.name << ": " << s;
    for (const std::string& s : tc.absent) EXPECT_FALSE(t.HasText(s)) << tc.name << ": " << s;
    for (const std::string& s : tc.off) EXPECT_EQ(t.Disabled(s), true) << tc.name << ": " << s;
    // Clicking the disabled buttons must have no effect: the log checked below stays empty.
    for (const std::string& s : tc.off) t.Click(s);
    EXPECT_TRUE(v.calls.empty()) << tc.name;
  }
}

// Each row names a stage, the button pressed in it and the one log entry that press must leave.
TEST(AppUpdates, ButtonsReachTheirCallbacks) {
  struct {
    const char* stage;
    const char* button;
    const char* call;
  } cases[] = {
      {"available", "Download update", "download"}, {"available", "Dismiss app update notice", "later"},
      {"available", "Check for app updates", "check"}, {"downloading", "Cancel app update", "cancel"},
      {"ready", "Restart to update", "restart"},
  };
  for (const auto& tc : cases) {
    updatesView v;
    // The check button exists in the card alone, so the card is built for that case. The others
    // run with the banner alone, where each label has one match.
    v.section = std::string(tc.button) == "Check for app updates";
    v.props.Downloading = std::string(tc.stage) == "downloading";
    // Restart needs both flags: Ready makes the button appear and CanRestart enables it. Available
    // stays true from the constructor in every case, so this also shows that the later stages win.
    v.props.Ready = v.props.CanRestart = std::string(tc.stage) == "ready";
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 640, 420);
    ASSERT_TRUE(t.Click(tc.button)) << tc.button;
    // Comparing the whole log also catches a callback that ran twice or a second one that ran with
    // it.
    EXPECT_EQ(v.calls, std::vector<std::string>{tc.call}) << tc.button;
  }
}

TEST(AppUpdates, RestartExplainsWhyItWaits) {
  updatesView v;
  v.section = false;
  // CanRestart keeps its default of false, so this is the state in which the button is disabled
  // and has to give its reason.
  v.props.Ready = true;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 640, 200);
  const ui::accessNode* restart = t.Node("Restart to update");
  ASSERT_NE(restart, nullptr);
  // The role in the accessibility node is two below the ui constant; the switch test compares with
  // the same offset.
  EXPECT_EQ(restart->Role, ui::RoleButton - 2);
  // The button's tooltip reaches assistive technology as its description.
  EXPECT_EQ(restart->Description, "Finish running replies, downloads and benchmarks before restarting.");
}

TEST(AppUpdates, VersionLineAndInstallsThatCannotUpdate) {
  // The version line and the ability to update are independent: an empty version reads as a
  // development build that can still update, while 0.1.0 shows its number although updates are
  // off.
  struct {
    std::string version;
    bool enabled;
    const char* line;
  } cases[] = {{"dev", true, "Development build"}, {"", true, "Development build"}, {"0.1.0", false, "Version 0.1.0"}};
  for (const auto& tc : cases) {
    updatesView v;
    v.props.Version = tc.version;
    v.props.Enabled = tc.enabled;
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 640, 420);
    EXPECT_TRUE(t.HasText(tc.line)) << tc.version;
    const bool note = t.HasText("Built-in updates are available when running an installed release package.");
    // The note and the controls exclude each other: the note appears exactly when updates are off,
    // and the check button and the switch exactly when they are on.
    EXPECT_EQ(note, !tc.enabled) << tc.version;
    EXPECT_EQ(t.HasText("Check for app updates"), tc.enabled) << tc.version;
    EXPECT_EQ(t.HasText("Check for app updates automatically"), tc.enabled) << tc.version;
  }
}

TEST(AppUpdates, TheSwitchShowsAndStoresTheOppositeOfTheSetting) {
  updatesView v;
  // Starts with checks disabled, so the switch must come up unchecked.
  v.disable = true;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 640, 420);
  const ui::accessNode* sw = t.Node("Check for app updates automatically");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->Role, ui::RoleSwitch - 2);
  // States is a set of bits, so the checked bit is masked out and compared by itself.
  EXPECT_EQ(sw->States & ui::accChecked, 0u);
  ASSERT_TRUE(t.Click("Check for app updates automatically"));
  EXPECT_FALSE(v.disable);
  // One click stores the setting and reports it once.
  EXPECT_EQ(v.calls, std::vector<std::string>{"preferences"});
  // Looked up again so that the check reads the tree as it stands after the click.
  EXPECT_NE(t.Node("Check for app updates automatically")->States & ui::accChecked, 0u);

  // A change made elsewhere shows on the next frame: the switch keeps no value of its own.
  v.disable = true;
  // Writing the setting directly tells the interface nothing, so a frame is requested and run
  // before the switch is read.
  t.rt().requestFrame();
  t.settle();
  EXPECT_EQ(t.Node("Check for app updates automatically")->States & ui::accChecked, 0u);
}

// Draws the banner without the card in a 560 by 90 window and compares the pixels with the picture
// called name under testdata. The comparison allows small differences. The caller sets the stage
// in v beforehand.
void expectBannerGolden(updatesView& v, const std::string& name) {
  v.section = false;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 560, 90);
  // A fixed clock keeps anything drawn from the time the same on each run. The Tester exists
  // before the clock can be replaced, so another frame is requested to draw with it.
  t.rt().clock = [] { return ui::Time{} + std::chrono::hours(1); };
  t.rt().requestFrame();
  t.settle();
  ui::RGBAImage img = t.Image();
  testing_golden::ExpectGoldenNear(testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/" + name),
                                   TEST_BINARY_DIR, static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix,
                                   8, 0.005);
}

// The view's starting record is already the available stage, so nothing needs changing.
TEST(AppUpdatesGolden, BannerOffersARelease) {
  updatesView v;
  expectBannerGolden(v, "update_banner_available.png");
}

TEST(AppUpdatesGolden, BannerWhileDownloading) {
  updatesView v;
  v.props.Status = "Downloading Murlo 0.5.0…";
  // Available is still true here, so the picture also depends on the download stage being chosen
  // first: it shows 42% and Cancel, without Later.
  v.props.Downloading = true;
  v.props.Progress = 0.42f;
  expectBannerGolden(v, "update_banner_downloading.png");
}

}  // namespace
}  // namespace murlo::components
