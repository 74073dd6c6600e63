// Pictures of the whole window as the snapshot draws it from saved states: each case saves a
// small state into a fresh data folder, runs the program's snapshot mode on it and compares
// the picture with its golden (KIVO_UPDATE_GOLDEN=1 rewrites them; look before committing).
#include <gtest/gtest.h>

#include <string_view>

#include "internal/app/desktop.h"
#include "internal/app/run.h"
#include "internal/app/window_states_test.h"
#include "testing/golden/golden.h"
#include "testing/temp_dir.h"

namespace murlo::app {
namespace {

using testing::windowCase;

void expectWindow(const windowCase& c) {
  SCOPED_TRACE(c.name);
  testing_support::TempDir dir;
  testing::SaveWindowState(dir.Path(), c);
  Options o;
  o.DataDir = dir.Path();
  o.Snapshot = dir.Join("window.png");
  runHooks hooks;
  hooks.out = [](std::string_view) {};
  hooks.configure = c.live;
  base::Status s = runWith(o, hooks);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(testing_golden::ReadPNG(o.Snapshot, &w, &h, &rgba));
  testing_golden::ExpectGoldenNear(
      testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/window_" + c.name + ".png"),
      TEST_BINARY_DIR, w, h, rgba, 48, 0.001);
  testing::CheckKeptState(dir.Path(), c);
}

TEST(WindowGolden, SavedStates) {
  for (const windowCase& c : testing::SavedStateWindows()) {
    // The settings page shows the data folder, a temporary one with a new name in every run;
    // the page's own pictures pin its look.
    if (std::string_view(c.name) == "settings") continue;
    expectWindow(c);
  }
}

TEST(WindowGolden, CapacityTests) {
  for (const windowCase& c : testing::CapacityWindows()) expectWindow(c);
}

}  // namespace
}  // namespace murlo::app
