#include "internal/components/chat_area.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;
using namespace std::chrono_literals;

// The pane filling a window, with the composer's draft and a clock the test moves.
struct areaView {
  ui::Theme theme = Theme();
  domain::Conversation chat;
  std::string draft;
  ChatAreaProps props;
  ui::Time now = ui::Time{} + 1h;
  bool clocked = false;
  int scrolledBottom = 0;
  std::unique_ptr<ui::Tester> t;

  areaView() {
    chat.ID = "chat-a";
    props.Chat = &chat;
    props.ContentWidth = 900;
    props.Composer.Draft = &draft;
    props.OnScrollBottom = [this] { scrolledBottom++; };
  }
  void fill(int n) {
    for (int i = 0; i < n; i++) {
      domain::Message m;
      m.Role = i % 2 ? "assistant" : "user";
      m.Content = "Message number " + std::to_string(i);
      chat.Messages.push_back(m);
    }
  }
  ui::Tester& open(int w = 900, int h = 600) {
    t = std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          if (!clocked) return;
          WindowFrame(c, theme, false, false, [&] { ChatArea(c, theme, props); });
        },
        w, h);
    t->rt().clock = [this] { return now; };
    clocked = true;
    t->settle();
    return *t;
  }
};

// A screen reader hears when the open chat's reply starts and when it ends; opening a chat
// whose reply is being written, or leaving it, says nothing.
TEST(ChatArea, TheStartAndEndOfTheOpenChatsReplyAreAnnounced) {
  areaView v;
  v.fill(2);
  domain::Conversation other;
  other.ID = "chat-b";
  ui::Tester& t = v.open();
  t.Access();
  struct {
    const char* step;
    const domain::Conversation* chat;
    const char* generating;
    std::vector<std::string> told;
  } steps[] = {
      {"a reply starts", &v.chat, "chat-a", {"Generating response"}},
      {"it goes on", &v.chat, "chat-a", {}},
      {"it ends", &v.chat, "", {"Response finished"}},
      {"another chat's reply starts", &v.chat, "chat-b", {}},
      {"that chat is opened", &other, "chat-b", {}},
      {"its reply ends", &other, "", {"Response finished"}},
      {"a reply starts and the chat is left", &v.chat, "chat-b", {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    t.host().told.clear();
    v.props.Chat = s.chat;
    v.props.GeneratingChat = s.generating;
    t.rt().requestFrame();
    t.settle();
    EXPECT_EQ(t.host().told, s.told);
  }
}

// The end of a reply that failed is told as a failure, with what the reply shows.
TEST(ChatArea, AFailedReplyIsAnnouncedAsOne) {
  struct {
    const char* name;
    std::function<void(areaView&)> fail;
    const char* told;
  } cases[] = {
      {"the reply holds an error",
       [](areaView& v) { v.chat.Messages.back().Error = domain::MessageError{"Could not load model", "No memory."}; },
       "Response failed: Could not load model"},
      {"the model stopped loading",
       [](areaView& v) {
         v.props.Activity.ChatID = v.chat.ID;
         v.props.Activity.ModelFailure = "Model loading stopped. Your message is saved.";
       },
       "Response failed: Model loading stopped. Your message is saved."},
      {"it went well", [](areaView&) {}, "Response finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    areaView v;
    v.fill(2);
    v.props.GeneratingChat = v.chat.ID;
    ui::Tester& t = v.open();
    t.Access();
    t.host().told.clear();
    c.fail(v);
    v.props.GeneratingChat.clear();
    t.rt().requestFrame();
    t.settle();
    EXPECT_EQ(t.host().told, std::vector<std::string>{c.told});
  }
}

// A short chat at its end shows no way to its end, not even in the first frame, before the
// list knows where its end is.
TEST(ChatArea, AShortChatNeverShowsTheScrollToBottomButton) {
  areaView v;
  v.fill(2);
  v.t = std::make_unique<ui::Tester>(
      [&v](const ui::Context& c) {
        if (!v.clocked) return;
        WindowFrame(c, v.theme, false, false, [&] { ChatArea(c, v.theme, v.props); });
      },
      900, 600);
  v.t->rt().clock = [&v] { return v.now; };
  v.clocked = true;
  v.t->Frame();
  ASSERT_TRUE(v.t->HasText("Chat messages"));
  EXPECT_FALSE(v.t->HasText("Scroll to bottom")) << "in the first frame";
  v.t->settle();
  EXPECT_FALSE(v.t->HasText("Scroll to bottom"));
}

// A control the keyboard reaches in a long reply is scrolled into the part of the list the
// composer does not cover.
TEST(ChatArea, TheFocusNeverLandsUnderTheComposer) {
  areaView v;
  v.fill(40);
  ui::Tester& t = v.open();
  auto composer = t.Find("Composer"), list = t.Find("Chat messages");
  ASSERT_TRUE(composer && list);
  // From the top down, every stop in the list lies above the composer.
  t.Wheel(list->X + 100, list->Y + 100, 0, -100000);
  v.now += 1s;
  t.settle();
  ASSERT_TRUE(t.HasText("User message 1"));
  int inList = 0;
  for (int i = 0; i < 400; i++) {
    t.Key(0, ui::KeyTab);
    const uint64_t id = t.rt().focused;
    ui::state* st = t.rt().stateOf(id);
    ASSERT_NE(st, nullptr);
    const std::string name = t.Focused();
    // The messages and their actions ("Copy message 3"); the composer's field is "Message".
    if (name.find("message ") == std::string::npos && name.find("Message ") == std::string::npos) {
      if (inList > 0) break;  // on to the composer
      continue;
    }
    inList++;
    EXPECT_LE(st->vy + st->vh, composer->Y) << name;
  }
  EXPECT_GT(inList, 4);
}

TEST(ChatArea, ComposerOverlapLeavesOutItsBottomPadding) {
  struct {
    float height, reduction, overlap;
  } cases[] = {{100, 0, 82}, {100, 12, 94}, {100, 20, 94}, {10, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(composerOverlap(c.height, c.reduction), c.overlap) << c.height << " " << c.reduction;
}

TEST(ChatArea, AnEmptyChatShowsTheComposerAloneInTheMiddle) {
  for (bool none : {true, false}) {
    SCOPED_TRACE(none ? "no chat" : "no messages");
    areaView v;
    if (none) v.props.Chat = nullptr;
    ui::Tester& t = v.open();
    EXPECT_FALSE(t.HasText("Chat messages"));
    EXPECT_FALSE(t.HasText("Scroll to bottom"));
    auto area = t.Find("Chat area"), field = t.Find("Message");
    ASSERT_TRUE(area && field);
    float above = field->Y - area->Y, below = area->Y + area->H - (field->Y + field->H);
    EXPECT_NEAR(above, below, 120) << "the composer sits in the middle";
    EXPECT_GT(above, 150);
  }
}

TEST(ChatArea, TheListRunsUnderTheComposerPaddedByWhatItCovers) {
  areaView v;
  v.fill(40);
  ui::Tester& t = v.open();
  EXPECT_FALSE(t.host().requested) << "an unchanged composer asks for no more frames";
  auto list = t.Find("Chat messages"), area = t.Find("Chat area"), last = t.Find("Assistant message 40");
  ASSERT_TRUE(list && area && last);
  // The list runs on under the composer down to the composer's bottom padding and 6 more.
  EXPECT_EQ(list->Y + list->H, area->Y + area->H - composerBottomPadding(0) - 6);

  float covered = list->Y + list->H - (last->Y + last->H) - 28;
  EXPECT_GT(covered, 36) << "the first guess was replaced by the measured height";
}

TEST(ChatArea, ScrollToBottomButtonShowsAwayFromTheEndAndScrollsBack) {
  areaView v;
  v.fill(60);
  ui::Tester& t = v.open();
  EXPECT_FALSE(t.HasText("Scroll to bottom"));
  auto list = t.Find("Chat messages");
  ASSERT_TRUE(list);
  t.Wheel(list->X + 100, list->Y + 100, 0, -2000);
  v.now += 1s;  // the wheel glides
  t.settle();
  ASSERT_TRUE(t.HasText("Scroll to bottom"));
  ASSERT_TRUE(t.Click("Scroll to bottom"));
  EXPECT_EQ(v.scrolledBottom, 1);
  for (int i = 0; i < 10 && t.HasText("Scroll to bottom"); i++) {
    v.now += 100ms;
    t.settle();
  }
  EXPECT_FALSE(t.HasText("Scroll to bottom"));
  EXPECT_TRUE(t.HasText("Assistant message 60"));
}

}  // namespace
}  // namespace murlo::components
