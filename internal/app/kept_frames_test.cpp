// The window's retained frames against fresh renders: a chat being answered while the user
// scrolls, types and resizes, every frame drawn by the window's kept renderer equal, pixel for
// pixel, to the same frame drawn from nothing.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"
#include "kivo/internal/raster/raster.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/keptfresh_test.h"
#include "kivo/ui/runtime.h"

namespace murlo::app {
namespace {

namespace ui = kivo::ui;
using testing::AddChat;
using testing::Controller;

std::string reply(size_t i) {
  return "## Step " + std::to_string(i) + "\n\nSome **bold** text and `code`:\n\n- one\n- two\n\n"
         "```python\nprint(" + std::to_string(i) + ")\n```\n\n| a | b |\n|---|--:|\n| x | 1 |\n";
}

TEST(KeptFrames, RandomTokensScrollsLettersAndResizesMatchFreshRenders) {
  // Tokens that grow a paragraph, break lines, open lists, code and tables.
  const std::vector<std::string> tokens = {" word", " longer", "s", ".", "\n\n", "\n- item", " **bold**",
                                           "\n```\ncode", "\n```\n", "\n| a | b |\n|---|---|\n| 1 | 2 |", " `x`"};
  const std::array<std::array<float, 2>, 3> sizes = {{{kWindowWidth, kWindowHeight}, {900, 640}, {1300, 700}}};
  for (uint32_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % static_cast<uint32_t>(n)); };
    Controller ctl;
    std::vector<std::string> texts;
    for (size_t i = 0; i < 30; i++) texts.push_back(i % 2 == 0 ? "Question " + std::to_string(i) + "?" : reply(i));
    domain::Conversation& c = AddChat(*ctl, texts, "");
    domain::Message answer;
    answer.Role = "assistant";
    c.Messages.push_back(answer);
    const std::string chat = c.ID;
    const int64_t last = static_cast<int64_t>(c.Messages.size()) - 1;
    ctl->state.Settings.ActiveChat = chat;
    ctl->generatingChat = chat;
    ctl->busy = "chat";
    ui::Tester t([&](const ui::Context& ctx) { ctl->view(ctx); }, kWindowWidth, kWindowHeight);
    // The window's clock moves a few milliseconds at each reading, as frames come while a
    // glide is under way: a scroll then moves the list by part of its distance frame by frame.
    std::mt19937 ticks(seed);
    ui::Time now = std::chrono::steady_clock::now();
    t.rt().clock = [&] { return now += std::chrono::milliseconds(ticks() % 40); };
    t.settle();
    // Runs drawn again from kept glyphs carry their stamps, by which the retained renderer
    // compares them: the stamps keep their promise, and the frames drawn so equal fresh ones.
    ui::testing::stampLedger stamps;
    for (int step = 0; step < 80; step++) {
      switch (pick(6)) {
        case 0:
        case 1: {
          inference::Delta d;
          d.Content = tokens[pick(tokens.size())];
          ctl->applyReplyDelta(chat, last, d);
          break;
        }
        case 2:
        case 3: {
          ui::surfaceEvent e;
          e.Kind = ui::evWheel;
          e.X = 700;
          e.Y = 300;
          e.DY = std::array<float, 4>{-120, 120, -37, 240}[pick(4)];
          e.Precise = pick(2) == 0;
          t.rt().event(e);
          break;
        }
        case 4:
          if (ctl->draft.size() > 40 || pick(5) == 0) {
            ctl->draft.clear();
          } else {
            ctl->draft += static_cast<char>('a' + pick(26));
          }
          break;
        default:
          if (pick(3) == 0) {
            const auto& s = sizes[pick(sizes.size())];
            t.SetSize(s[0], s[1]);
          }
          break;
      }
      t.Frame();
      kivo::scene::Scene s = t.host().last();
      ASSERT_EQ(stamps.check(s), "") << "step " << step;
      kivo::raster::Image fresh = kivo::raster::NewImage(s.Width, s.Height);
      kivo::raster::Render(fresh, s);
      ASSERT_EQ(t.host().img.Image.Pix, fresh.Pix) << "step " << step;
    }
    EXPECT_GT(stamps.repeated, 0u);
    ctl->busy.clear();
  }
}

}  // namespace
}  // namespace murlo::app
