/*
 * Pins the exact text of the scripts a page window starts with, then runs the bridge script under
 * node. The text checks compare whole strings, so a changed member order, spacing or number format
 * fails them. The node test writes the script to a temporary file and hands its path and secret to
 * a harness; it is skipped where node is not installed.
 */
#include "kivo/internal/bridge/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/os/files.h"
#include "base/os/process.h"
#include "kivo/internal/bridge/protocol.h"
#include "testing/temp_dir.h"

namespace kivo::bridge {
namespace {

TEST(Script, WrapsTheRuntimeAroundTheConfiguration) {
  std::string s = Script("win32", 7, "0.5.1", "SECRET", "fr", "rtl");
  const std::string open = "(function(__KIVO_CONFIG__){\n";
  // Stops the test on a mismatch, since the offsets used next assume this opening.
  ASSERT_EQ(s.substr(0, open.size()), open);
  EXPECT_EQ(s.substr(open.size(), kRuntime.size()), kRuntime);
  // Comparing all that follows the runtime also shows that nothing stands between it and the
  // closing text.
  EXPECT_EQ(s.substr(open.size() + kRuntime.size()),
            R"(})({"platform":"win32","windowId":7,"version":"0.5.1","secret":"SECRET",)"
            R"("locale":"fr","dir":"rtl"});)");
  // The runtime takes everything from its parameter, never from a global configuration.
  EXPECT_THAT(std::string(kRuntime), testing::HasSubstr("__KIVO_CONFIG__"));
}

TEST(TitleBar, DividedByTheZoom) {
  // 40 / 1.25 is 32, written without a fraction, and 138 / 1.25 is 110.4.
  EXPECT_EQ(TitleBarScript(40, 0, 138, 1.25),
            R"(window.__kivo&&window.__kivo.receive({"t":"event","n":"kivo:title-bar",)"
            R"("p":{"height":32,"left":0,"right":110.4}});)");
  // Neither zoom is usable as a divisor, so both count as 1 and the metrics come back unchanged.
  for (double zoom : {0.0, -2.0}) {
    TitleBar bar = titleBarOf(40, 8, 138, zoom);
    EXPECT_EQ(bar.height, 40);
    EXPECT_EQ(bar.right, 138);
  }
}

TEST(Preferences, ScriptHandsTheEventToTheRuntime) {
  EXPECT_EQ(preferencesScript(R"({"accent":null,"textScale":1})"),
            R"(window.__kivo&&window.__kivo.receive({"t":"event","n":"kivo:preferences",)"
            R"("p":{"accent":null,"textScale":1}});)");
}

TEST(PageScripts, OrderAndPreferenceSwap) {
  EXPECT_EQ(pageScripts("bridge", "prefs", ""), (std::vector<std::string>{"bridge", "prefs"}));
  auto scripts = pageScripts("bridge", "prefs", "preload");
  EXPECT_EQ(scripts, (std::vector<std::string>{"bridge", "prefs", "preload"}));
  EXPECT_EQ(withPreferences(scripts, "prefs"), std::nullopt);  // unchanged: nothing to do
  // A single script has no second place to fill, so even a new text changes nothing.
  EXPECT_EQ(withPreferences({"bridge"}, "new"), std::nullopt);
  EXPECT_EQ(withPreferences(scripts, "new"),
            (std::vector<std::string>{"bridge", "new", "preload"}));
}

// The runtime under node, against a fake page and host (see testdata/runtime_harness.js).
TEST(Runtime, BehavesInAPage) {
  auto node = base::os::LookPath("node");
  if (!node) GTEST_SKIP() << "node is not installed: " << node.Err().Text();
  testing_support::TempDir dir;
  // The same fresh secret goes into the script and to the harness, so the two agree without a
  // fixed value.
  std::string secret = newSecret();
  std::string path = dir.Join("bridge.js");
  ASSERT_TRUE(base::os::WriteFileAtomic(path, Script("win32", 7, "0.5.1", secret, "fr", "rtl")).Ok());
  base::os::Command cmd;
  cmd.Args = {*node, std::string(TEST_SOURCE_DIR) + "/testdata/runtime_harness.js", path, secret};
  // No time-out of its own: a harness that never ends is a hang, which the test runner reports.
  auto run = base::os::RunCombinedOutput(base::Background(), cmd, std::chrono::milliseconds(0));
  ASSERT_TRUE(run.Err.Ok()) << run.Err.Err().Text() << "\n" << run.Output;
  // The output holds standard error too, so a stray warning from the harness fails the test as
  // well.
  EXPECT_EQ(run.Output, "done\n");
}

}  // namespace
}  // namespace kivo::bridge
