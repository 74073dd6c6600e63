// Pictures of a typical reply (heading, list, code, table) and of a reply full of links, drawn
// by the headless host, in the light and the dark theme. KIVO_UPDATE_GOLDEN=1 rewrites them after an intended change.
#include <gtest/gtest.h>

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
    testing_golden::ExpectGolden(testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/" + c.name),
                                 TEST_BINARY_DIR, static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix);
  }
}

// Links of every kind (inline, reference, autolinks, bare addresses and e-mail) at the start,
// in the middle and at the end of paragraphs, list items, a quote and table cells, some long
// enough to wrap, and in Cyrillic and Arabic; the narrow picture wraps nearly every link.
const char* const kLinks =
    "[Guides](https://example.com/guides) start here: read [the long getting-started guide](https://example.com/guide) "
    "first, then <https://example.com/faq>\n\n"
    "- [Install](https://example.com/install) the tools\n"
    "- or ask x@example.org, or try www.example.org\n"
    "- the last item ends in [a link][r]\n\n"
    "> Quoted from [the manual](https://example.com/manual) as is\n\n"
    "| Page | Where |\n|---|---|\n| [home](https://example.com) | <https://example.com/docs> |\n"
    "| docs | see https://example.com/a |\n\n"
    "\xD0\xA1\xD0\xBC. [\xD1\x81\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD1\x83](https://example.com/ru) "
    "\xD0\xB8 [\xD9\x87\xD9\x86\xD8\xA7](https://example.com/ar) \xD8\xA7\xD9\x84\xD9\x85\xD8\xB2\xD9\x8A\xD8\xAF.\n\n"
    "[r]: https://example.com/ref\n";

TEST(Golden, RepliesWithLinks) {
  struct {
    const char* name;
    bool dark;
    int width, height;
  } cases[] = {
      {"links_light.png", false, 320, 380},
      {"links_dark.png", true, 320, 380},
      {"links_narrow.png", false, 150, 560},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::RGBAImage img = ui::Render(
        [&](const ui::Context& ctx) {
          ui::SetTheme(ctx, c.dark ? ui::DarkTheme() : ui::LightTheme());
          ui::Root(ctx).Padding({8});
          View(ctx, kLinks);
        },
        c.width, c.height, 1);
    testing_golden::ExpectGolden(testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/" + c.name),
                                 TEST_BINARY_DIR, static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix);
  }
}

}  // namespace
}  // namespace kivo::markdown
