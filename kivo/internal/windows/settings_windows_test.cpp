/*
 * Runs the monitor and shell functions against the real desktop, so the expected display values
 * are queried from Windows during the test. The display check needs at least one monitor, and it
 * pairs displays() with enumMonitors() by index, which relies on both seeing the same order.
 */
#include "kivo/internal/windows/settings_windows.h"

#include <gtest/gtest.h>

namespace kivo::windows {
namespace {

TEST(DisplaysTest, EveryMonitorInDIP) {
  std::vector<HMONITOR> monitors;
  enumMonitors([&](HMONITOR m) { monitors.push_back(m); });
  std::vector<platform::Display> got = displays();
  ASSERT_EQ(got.size(), monitors.size());
  ASSERT_FALSE(got.empty());
  int primaries = 0;
  for (size_t i = 0; i < got.size(); i++) {
    MONITORINFOEXW mi{};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoW(monitors[i], &mi));
    const int64_t d = monitorDPI(monitors[i]);
    // Adding d / 2 rounds to the nearest DIP: at 144 DPI, 1000 pixels give (96000 + 72) / 144 =
    // 667.
    auto dip = [d](int64_t px) { return (px * 96 + d / 2) / d; };
    EXPECT_EQ(got[i].ID, static_cast<int64_t>(native(monitors[i])));
    EXPECT_EQ(got[i].Label, wstr(mi.szDevice));
    EXPECT_EQ(got[i].Bounds.X, dip(mi.rcMonitor.left));
    EXPECT_EQ(got[i].Bounds.Width, dip(mi.rcMonitor.right - mi.rcMonitor.left));
    EXPECT_EQ(got[i].WorkArea.Height, dip(mi.rcWork.bottom - mi.rcWork.top));
    EXPECT_EQ(got[i].ScaleFactor, static_cast<double>(d) / 96);
    if (got[i].Primary) primaries++;
  }
  EXPECT_EQ(primaries, 1);
}

TEST(ShellTest, OpeningWhatDoesNotExistFails) {
  base::Status st = shellExecute("open", "C:\\no such folder\\nothing.kivo-test", "");
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text().rfind("kivo: cannot open C:\\no such folder\\nothing.kivo-test (error ", 0),
            0u)
      << st.Err().Text();
}

}  // namespace
}  // namespace kivo::windows
