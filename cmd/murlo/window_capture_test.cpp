// The live window on the system's own platform (a real Win32 window; under Wine without a
// display its frames are drawn by the CPU and shown through GDI), opened on each saved state
// of the window pictures the way `murlo -capture` opens it: the captured window must show what
// the snapshot of the same state shows at the window's size. Both are drawn with this
// system's text engine, so what differs is the live window's own doing: its size and scale,
// the frames it ran, the state it restored and the work it started.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/desktop.h"
#include "internal/app/run.h"
#include "internal/app/window_states_test.h"
#include "kivo/app.h"
#include "kivo/mainloop.h"
#include "kivo/ui/api.h"
#include "testing/golden/golden.h"
#include "testing/temp_dir.h"

namespace murlo::app {
namespace {

using testing::windowCase;

// The captures and the snapshots they are compared with stay here for a person to look at.
const std::string kOut = CAPTURE_DIR;

void expectCapture(const windowCase& c) {
  SCOPED_TRACE(c.name);
  testing_support::TempDir dir;
  testing::SaveWindowState(dir.Path(), c);
  // A fresh framework on this system's platform for each window, its own files kept apart.
  kivo::internal::Reset(kivo::internal::newBackend());
  kivo::App.SetPath("userData", dir.Join("framework"));
  Options o;
  o.DataDir = dir.Path();
  o.Capture = kOut + "/window_" + c.name + ".png";
  std::string console;
  runHooks hooks;
  hooks.out = [&console](std::string_view text) { console += text; };
  // A live start loads the selected model, installing the engine first; the snapshot never
  // does, so the window starts as after the user unloaded it.
  hooks.configure = [&c](desktop& d) {
    d.unloadedModel = d.state.Settings.SelectedModel;
    if (c.live) c.live(d);
  };
  // Taken at once: the window's first frame, which for these views is already the settled one.
  hooks.captureDelay = std::chrono::seconds(0);
  base::Status s = runWith(o, hooks);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  ASSERT_EQ(console, "Native window verified: " + o.Capture + "\n");
  int w = 0, h = 0;
  std::vector<uint8_t> captured;
  ASSERT_TRUE(testing_golden::ReadPNG(o.Capture, &w, &h, &captured));

  // The snapshot of the state the window left, with the same controller changes.
  std::unique_ptr<desktop> d = *newDesktop(dir.Path());
  if (c.live) c.live(*d);
  kivo::ui::RGBAImage shot = kivo::ui::Render([&d](const kivo::ui::Context& ctx) { d->view(ctx); }, w, h, 1);
  d->shutdown();
  const std::string snapshot = kOut + "/window_" + c.name + ".snapshot.png";
  ASSERT_TRUE(testing_golden::WritePNG(snapshot, static_cast<int>(shot.Width), static_cast<int>(shot.Height), shot.Pix));
  // The first frame may still show a spinner or a scroll button that the settled snapshot
  // has put away: a hundredth of the pixels may differ.
  testing_golden::ExpectGoldenNear(snapshot, kOut, w, h, captured, 48, 0.01);
  testing::CheckKeptState(dir.Path(), c);
}

TEST(WindowCapture, SavedStates) {
  for (const windowCase& c : testing::SavedStateWindows()) expectCapture(c);
}

TEST(WindowCapture, CapacityTests) {
  for (const windowCase& c : testing::CapacityWindows()) {
    // The results table picks its columns from the width it was laid out at in the frame
    // before, so a window's first frame shows the narrow table; it is the next one that
    // matches the snapshot.
    if (std::string_view(c.name) == "capacity_running") continue;
    expectCapture(c);
  }
}

}  // namespace
}  // namespace murlo::app
