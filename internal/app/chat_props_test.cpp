/*
 * Drives a real controller through headless views and checks traffic both ways: controller state
 * reaching the chat area's props and labels, and clicks, wheel moves and scroll offsets coming
 * back into the controller. The fixture repeats the window's frame order, so a test changes
 * controller fields, settles the tester and then reads labels. The views' time stands still unless
 * a test advances it, so scrolling and revealed text need the clock moved before the next settle.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "internal/app/chat_view.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"
#include "internal/components/chat_area.h"
#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace murlo::app {
namespace {

namespace ui = kivo::ui;
using namespace std::chrono_literals;
using testing::AddChat;
using testing::Controller;

// The controller's chat area drawn by the real views the way the window draws it (tick, then
// props, then the view), on a frame clock the test moves.
struct chatWindow {
  Controller c;
  ui::Theme theme = components::Theme();
  frameValues last;
  // The last field holds just the newest frame, so a focus request raised in an earlier frame of
  // the same settle is remembered here until a test resets it.
  bool focusAsked = false;
  ui::Time now = ui::Time{} + 1h;
  // While this is false a frame returns at once, without ticking the controller or drawing.
  bool clocked = false;
  std::unique_ptr<ui::Tester> t;

  ui::Tester& open(int w = 1000, int h = 640) {
    t = std::make_unique<ui::Tester>(
        [this](const ui::Context& ctx) {
          if (!clocked) return;
          // The controller ticks on real time while the views run on the fake clock, so advancing
          // now does not advance the time passed to tick.
          last = c->tick(base::Time::Now()).values;
          focusAsked = focusAsked || last.FocusInput;
          // At the default width of 1000 the content is 1000 - 240 - 1 = 759 wide.
          components::ChatAreaProps p = c->chatAreaProps(last, ui::Size(ctx)[0], 240);
          // chatAreaProps leaves the composer's record alone, so the fixture sets these three
          // fields itself; the composer callbacks stay at their defaults.
          p.Composer.Draft = &c->draft;
          p.Composer.Busy = last.Busy;
          p.Composer.Ready = last.Ready;
          components::WindowFrame(ctx, theme, false, false, [&] { components::ChatArea(ctx, theme, p); });
        },
        w, h);
    // The clock is replaced before clocked is set, so no frame that ticks and draws is timed by
    // the tester's own clock.
    t->rt().clock = [this] { return now; };
    clocked = true;
    t->settle();
    return *t;
  }
  // A failed ASSERT_TRUE leaves just this helper; the calling test carries on with its next step.
  void hover(const std::string& label) {
    auto r = t->Find(label);
    ASSERT_TRUE(r) << label;
    t->Move(r->X + 4, r->Y + 4);
  }
};

TEST(ChatAreaProps, FillsTheChatAreaFromTheController) {
  chatWindow w;
  domain::Conversation& chat = AddChat(*w.c, {"Question", "Answer"}, "m");
  w.c->state.Settings.ActiveChat = chat.ID;
  w.c->state.Settings.Verbosity = "Detailed";
  w.c->generatingChat = "other";
  frameValues v;
  // chatAreaProps copies GeneratingChat and Activity from this record and not from the controller,
  // so they are set here as well.
  v.GeneratingChat = "other";
  v.Activity.ChatID = "other";
  components::ChatAreaProps p = w.c->chatAreaProps(v, 1180, 248);
  EXPECT_EQ(p.ContentWidth, 1180 - 248 - 1);
  EXPECT_EQ(p.Chat, w.c->active());
  EXPECT_EQ(p.GeneratingChat, "other");
  EXPECT_EQ(p.Activity.ChatID, "other");
  EXPECT_TRUE(p.ShowStats);
  ASSERT_NE(p.List, nullptr);
  EXPECT_TRUE(p.List->FollowEnd);
  // The props point into the controller's lasting view state instead of a copy, which is how a
  // user's scroll gets back to syncChatView on the next frame.
  EXPECT_EQ(p.Scroll, &w.c->chatView->scroll);
  p.OnScrollBottom();
  EXPECT_TRUE(w.c->focusComposer);
  w.c->state.Settings.ActiveChat.clear();
  EXPECT_EQ(w.c->chatAreaProps(v, 1180, 248).Chat, nullptr);
}

TEST(ChatAreaProps, EditAndCopyThroughTheViews) {
  chatWindow w;
  domain::Conversation& chat = AddChat(*w.c, {"Question", "Answer"}, "m");
  w.c->state.Settings.ActiveChat = chat.ID;
  ui::Tester& t = w.open();
  ASSERT_TRUE(t.Click("Copy message 2"));  // the newest reply shows its actions
  EXPECT_EQ(t.host().clipboard, "Answer");
  w.hover("User bubble 1");
  ASSERT_TRUE(t.Click("Edit message 1"));
  // Labels count from one and indexes from zero, so editing message 1 gives index 0.
  EXPECT_EQ(w.c->editingMessage, 0);
  EXPECT_EQ(w.c->draft, "Question");
}

TEST(ChatAreaProps, RetryOfAFailedReplyStartsItAgain) {
  chatWindow w;
  domain::Model m = w.c.AddLocal("Tiny", testing::hangingChat());
  w.c->state.Settings.SelectedModel = m.ID;
  domain::Conversation& chat = AddChat(*w.c, {"Question", ""}, m.ID);
  chat.Messages[1].Error = domain::MessageError{"The reply failed", "connection reset"};
  // Copied because chat refers into the controller's chat list, which a retry may change; the chat
  // is looked up again by ID afterwards.
  const std::string id = chat.ID;
  w.c->state.Settings.ActiveChat = id;
  ui::Tester& t = w.open();
  ASSERT_TRUE(t.HasText("Message error 2"));
  ASSERT_TRUE(t.Click("Retry message 2"));
  EXPECT_EQ(w.c->generatingChat, id);
  const domain::Conversation* again = w.c->chatByID(id);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->Messages.size(), 2u);
  EXPECT_FALSE(again->Messages[1].Error);
  EXPECT_FALSE(t.HasText("Message error 2"));
  EXPECT_FALSE(t.HasText("Retry message 2")) << "the reply being generated shows no actions";
  // The retried reply is still being generated, so it is cancelled before the fixture goes away.
  w.c->stop();
}

TEST(ChatAreaProps, ScrollToBottomScrollsTheControllersListAndFocusesTheComposer) {
  chatWindow w;
  std::vector<std::string> texts;
  for (int i = 0; i < 60; i++) texts.push_back("Message " + std::to_string(i));
  domain::Conversation& chat = AddChat(*w.c, texts, "m");
  w.c->state.Settings.ActiveChat = chat.ID;
  ui::Tester& t = w.open();
  ASSERT_TRUE(t.HasText("Assistant message 60"));
  EXPECT_FALSE(t.HasText("Scroll to bottom"));
  auto list = t.Find("Chat messages");
  ASSERT_TRUE(list);
  t.Wheel(list->X + 100, list->Y + 100, 0, -3000);
  w.now += 1s;
  t.settle();
  ASSERT_TRUE(t.HasText("Scroll to bottom"));
  EXPECT_EQ(w.c->chatScrollY, w.c->chatView->scroll.Y) << "the user's offset is the controller's";
  EXPECT_LT(w.c->chatScrollY, w.c->chatView->scroll.MaxY);
  // Forgets focus requests from opening the window, so the final check depends on the click.
  w.focusAsked = false;
  ASSERT_TRUE(t.Click("Scroll to bottom"));
  // Allows ten steps of 100 ms, one second of fake time, and ends early once the button is gone;
  // the check after the loop decides the result.
  for (int i = 0; i < 10 && t.HasText("Scroll to bottom"); i++) {
    w.now += 100ms;
    t.settle();
  }
  EXPECT_FALSE(t.HasText("Scroll to bottom"));
  EXPECT_TRUE(t.HasText("Assistant message 60"));
  EXPECT_TRUE(w.focusAsked);
}

TEST(ChatAreaProps, EditingScrollsTheListToItsEnd) {
  chatWindow w;
  std::vector<std::string> texts;
  for (int i = 0; i < 60; i++) texts.push_back("Message " + std::to_string(i));
  domain::Conversation& chat = AddChat(*w.c, texts, "m");
  w.c->state.Settings.ActiveChat = chat.ID;
  ui::Tester& t = w.open();
  auto list = t.Find("Chat messages");
  ASSERT_TRUE(list);
  t.Wheel(list->X + 100, list->Y + 100, 0, -120);
  w.now += 1s;
  t.settle();
  ASSERT_TRUE(t.HasText("Scroll to bottom"));
  // A user message well above the composer, whose actions the composer does not cover.
  auto area = t.Find("Chat area");
  ASSERT_TRUE(area);
  int pick = -1;
  // Even indexes are the user's messages, tried from the newest back. A bubble counts if it starts
  // below the area's top and leaves 40 for its actions plus 200 for the composer: in an area from
  // 0 to 640 its bottom must lie above 400.
  for (int i = 58; i >= 0 && pick < 0; i -= 2) {
    auto r = t.Find("User bubble " + std::to_string(i + 1));  // names count from one
    if (r && r->Y > area->Y && r->Y + r->H + 40 < area->Y + area->H - 200) pick = i;
  }
  ASSERT_GE(pick, 0);
  w.hover("User bubble " + std::to_string(pick + 1));
  ASSERT_TRUE(t.Click("Edit message " + std::to_string(pick + 1)));
  EXPECT_EQ(w.c->editingMessage, pick);
  for (int i = 0; i < 10 && t.HasText("Scroll to bottom"); i++) {
    w.now += 100ms;
    t.settle();
  }
  EXPECT_FALSE(t.HasText("Scroll to bottom"));
}

TEST(ChatAreaProps, StreamedReasoningAndContentReachTheReply) {
  chatWindow w;
  domain::Conversation& chat = AddChat(*w.c, {"Question", ""}, "m");
  const std::string id = chat.ID;
  w.c->state.Settings.ActiveChat = id;
  // Setting both fields by hand imitates a running generation without a model; clearing them later
  // imitates its end.
  w.c->busy = "chat";
  w.c->generatingChat = id;
  ui::Tester& t = w.open();
  EXPECT_TRUE(t.HasText("Response preparation"));
  inference::Delta thought;
  thought.Reasoning = "Considering";
  // Index 1 is the empty reply after the question, so the delta fills that message.
  w.c->applyReplyDelta(id, 1, thought);
  t.settle();
  EXPECT_TRUE(t.HasText("Thinking…"));
  EXPECT_FALSE(t.HasText("Response preparation"));
  inference::Delta words;
  words.Content = "Hello world";
  w.c->applyReplyDelta(id, 1, words);
  w.now += 1s;  // the reveal catches up
  t.settle();
  EXPECT_TRUE(t.HasText("Assistant text"));
  EXPECT_FALSE(t.HasText("Copy message 2")) << "no actions while the reply is generated";
  w.c->busy.clear();
  w.c->generatingChat.clear();
  t.settle();
  EXPECT_TRUE(t.HasText("Copy message 2"));
  ASSERT_TRUE(t.Click("Copy message 2"));
  EXPECT_EQ(t.host().clipboard, "Hello world");
}

}  // namespace
}  // namespace murlo::app
