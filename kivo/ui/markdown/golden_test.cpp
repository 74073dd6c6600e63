// Pictures of a typical reply (heading, list, code, table) drawn by the headless host, in the
// light and the dark theme. KIVO_UPDATE_GOLDEN=1 rewrites them after an intended change.
#include <gtest/gtest.h>

#include "base/os/platform.h"
#include "kivo/ui/markdown/view.h"
#include "testing/golden/golden.h"

namespace kivo::markdown {
namespace {

const char* const kReply =
    "## Sorting\n\n"
    "Use **sorted** when you need a copy:\n\n"
    "- keeps the original\n- [x] stable\n\n"
    "```python\nxs = sorted(ys)  # new list\n```\n\n"
    "| call | cost |\n|:--|--:|\n| sort | O(n log n) |\n";

TEST(Golden, TypicalReply) {
  if (base::os::kWindows) GTEST_SKIP() << "the test window has no text engine on Windows (the DirectWrite one is not connected to it)";
  struct {
    const char* name;
    bool dark;
  } cases[] = {{"reply_light.png", false}, {"reply_dark.png", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::RGBAImage img = ui::Render(
        [&](const ui::Context& ctx) {
          ui::SetTheme(ctx, c.dark ? ui::DarkTheme() : ui::LightTheme());
          ui::Root(ctx).Padding({8});
          View(ctx, kReply);
        },
        240, 300, 1);
    testing_golden::ExpectGolden(std::string(TEST_SOURCE_DIR) + "/testdata/" + c.name, TEST_BINARY_DIR,
                                 static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix);
  }
}

}  // namespace
}  // namespace kivo::markdown
