/*
 * Drives MessageList through a headless tester and checks what a window would show, which rows get
 * built and what the row callbacks do. messageListView owns everything the list points to, and its
 * builder reads those members afresh on each build. A test therefore fills in the chat and props,
 * calls open() for the first settled frame, then changes the same members and runs more frames to
 * see the effect. Expectations are read back as labels, boxes, pixels or list state.
 */
#include "internal/components/message_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/os/platform.h"
#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;
using namespace std::chrono_literals;

domain::Message message(const std::string& role, const std::string& content) {
  domain::Message m;
  m.Role = role;
  m.Content = content;
  return m;
}

// A conversation's list filling a window, on a clock the test moves.
struct messageListView {
  // The props point into this object and the tester's builder captures its address, so a view must
  // stay where it was constructed.
  ui::Theme theme = Theme();
  domain::Conversation chat;
  ui::ListState list;
  ui::ScrollState scroll;
  MessageListProps props;
  // Starts away from ui::Time{}, the value messageCopyState holds while no "Copied" confirmation
  // is pending.
  ui::Time now = ui::Time{} + 1h;
  bool clocked = false;
  // Declared last so that it is destroyed first, while the list, scroll state and chat its builder
  // refers to still exist.
  std::unique_ptr<ui::Tester> t;

  messageListView() {
    chat.ID = "chat-a";
    props.Chat = &chat;
    props.List = &list;
    props.Scroll = &scroll;
    // Ready false turns into RetryDisabled on every row, so the default leaves retry enabled and a
    // case has to switch it off.
    props.Ready = true;
  }

  ui::Tester& open(int w = 900, int h = 600) {
    t = std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          // A build that runs before the clock below is installed draws nothing, so no row is ever
          // built against another time.
          if (!clocked) return;
          WindowFrame(c, theme, false, false, [&] { MessageList(c, theme, &props); });
        },
        w, h);
    t->rt().clock = [this] { return now; };
    clocked = true;
    t->settle();
    return *t;
  }
  // How many messages the last frame built.
  int builtMessages() const {
    int n = 0;
    // Only a message's root label begins this way. "User bubble 1" or "Copy message 1" belong to
    // parts inside a message and are not counted.
    for (const auto& l : t->rt().labels)
      if (l.text.rfind("User message ", 0) == 0 || l.text.rfind("Assistant message ", 0) == 0) n++;
    return n;
  }
};

// Each case lists texts that must and must not be visible. Shown is stricter than being built: an
// action of an older, unhovered message exists with opacity 0 and counts as hidden. Labels count
// messages from one and the contents from zero, so "Answer 3" is the text of message 4.
TEST(MessageList, DecidesLatestRetryAndGeneratingPerMessage) {
  struct {
    const char* name;
    std::vector<std::string> roles;
    std::function<void(messageListView&)> setup;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"the newest reply shows its actions", {"user", "assistant", "user", "assistant"}, nullptr,
       {"Copy message 4", "Retry message 4"}, {"Copy message 2", "Retry message 2"}},
      {"no reply: no message is the newest", {"user"}, nullptr, {"Message actions 1"}, {"Copy message 1"}},
      {"a first message is never retried", {"assistant"}, nullptr, {"Copy message 1"}, {"Retry message 1"}},
      {"retry needs a user message before", {"user", "assistant", "assistant"}, nullptr, {"Copy message 3"},
       {"Retry message 3"}},
      {"the reply being generated hides its actions", {"user", "assistant"},
       [](messageListView& v) {
         // Busy and GeneratingChat together mark the last row as generating, and Message then
         // leaves its actions row empty. The row itself remains, hence "Message actions 2" is
         // still expected.
         v.props.Busy = "chat";
         v.props.GeneratingChat = "chat-a";
       },
       {"Message actions 2"}, {"Copy message 2"}},
      {"another chat's generation changes nothing", {"user", "assistant"},
       [](messageListView& v) {
         v.props.Busy = "chat";
         v.props.GeneratingChat = "chat-b";
       },
       {"Copy message 2"}, {}},
      {"loading a model counts as generating", {"user", "assistant"},
       [](messageListView& v) {
         // Busy stays empty here; the LoadingModel of the row's own activity is enough to make it
         // generating.
         v.props.GeneratingChat = "chat-a";
         v.props.Activity = MessageActivity{};
         v.props.Activity.ChatID = "chat-a";
         v.props.Activity.Index = 1;
         v.props.Activity.LoadingModel = "Gemma";
       },
       {"Loading Gemma…"}, {"Copy message 2"}},
      {"compaction after the reply does not", {"user", "assistant"},
       [](messageListView& v) {
         v.props.Busy = "chat";
         v.props.GeneratingChat = "chat-a";
         v.props.Activity.ChatID = "chat-a";
         v.props.Activity.Index = 1;
         // After clears the generating flag although Busy is "chat", so the finished reply has its
         // actions back while the notice is drawn below it.
         v.props.Activity.After = true;
         v.props.Activity.Compacting = true;
       },
       {"Copy message 2", "Compacting conversation…"}, {}},
      {"an activity of another chat or message reaches no message", {"user", "assistant", "user", "assistant"},
       [](messageListView& v) {
         v.props.Activity.ChatID = "chat-b";
         v.props.Activity.Index = 3;
         v.props.Activity.Waiting = "Waiting for available memory";
       },
       {"Answer 3"}, {"Waiting for available memory"}},
      {"the activity reaches its own message", {"user", "assistant", "user", "assistant"},
       [](messageListView& v) {
         // Waiting text takes the place of the reply's content, which is why "Answer 1" must
         // disappear.
         v.props.Activity.ChatID = "chat-a";
         v.props.Activity.Index = 1;
         v.props.Activity.Waiting = "Waiting for available memory";
       },
       {"Waiting for available memory", "Answer 3"}, {"Answer 1"}},
      {"not ready: no retry", {"user", "assistant"}, [](messageListView& v) { v.props.Ready = false; },
       {"Retry message 2"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messageListView v;
    for (size_t i = 0; i < c.roles.size(); i++)
      v.chat.Messages.push_back(message(c.roles[i], "Answer " + std::to_string(i)));
    if (c.setup) c.setup(v);
    int retries = 0;
    v.props.OnRetry = [&](int64_t) { retries++; };
    ui::Tester& t = v.open();
    for (const auto& text : c.shown) EXPECT_TRUE(t.Shown(text)) << text;
    for (const auto& text : c.hidden) EXPECT_FALSE(t.Shown(text)) << text;
    // A disabled retry button is still drawn and can be clicked, so its presence proves nothing
    // about its handler. With Busy set or Ready false the click must leave the count at 0.
    if (t.Shown("Retry message 2") && c.roles.size() == 2) {
      t.Click("Retry message 2");
      EXPECT_EQ(retries, v.props.Ready && v.props.Busy.empty() ? 1 : 0);
    }
  }
}

TEST(MessageList, RowsAreCentredAndAtMost760Wide) {
  struct {
    float content, width;
  } cases[] = {{0, 760}, {500, 500}, {1200, 760}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    messageListView v;
    v.chat.Messages = {message("assistant", "Hello")};
    v.props.ContentWidth = c.content;
    ui::Tester& t = v.open(1300, 400);
    auto row = t.Find("Conversation content");
    ASSERT_TRUE(row);
    // The width is that of the centred column, which includes its side padding of 28.
    EXPECT_EQ(row->W, c.width);
    // 650 is the middle of the 1300 wide window: a 760 wide row starts at 270, a 500 wide one at
    // 400.
    EXPECT_EQ(row->X + row->W / 2, 650);
  }
}

TEST(MessageList, BuildsOnlyTheVisibleRowsOfAHugeChatAndFollowsItsEnd) {
  messageListView v;
  for (int i = 0; i < 100000; i++) v.chat.Messages.push_back(message(i % 2 ? "assistant" : "user", "Line"));
  v.list.FollowEnd = true;
  ui::Tester& t = v.open();
  // The gap of 28 between rows alone allows only about 21 of them in a height of 600, so 30 leaves
  // some slack while still ruling out a build of the whole chat.
  EXPECT_LE(v.builtMessages(), 30);
  EXPECT_TRUE(t.HasText("Assistant message 100000"));
  EXPECT_TRUE(v.list.AtEnd());
}

TEST(MessageList, PadsItsEndByTheCoveredHeight) {
  messageListView v;
  for (int i = 0; i < 30; i++) v.chat.Messages.push_back(message(i % 2 ? "assistant" : "user", "Line"));
  v.list.FollowEnd = true;
  v.props.BottomInset = 100;
  ui::Tester& t = v.open();
  auto list = t.Find("Chat messages"), last = t.Find("Assistant message 30");
  ASSERT_TRUE(list && last);
  // The list's bottom padding is BottomInset + 28, here 100 + 28. FollowEnd has scrolled to the
  // end, so that padding is what lies below the last row.
  EXPECT_EQ(list->Y + list->H - (last->Y + last->H), 128);
}

TEST(MessageList, OddContentRendersWithoutHarm) {
  messageListView v;
  // An empty chat builds an empty list; a megabyte reply and a megabyte user message draw.
  ui::Tester& t = v.open();
  EXPECT_TRUE(t.HasText("Chat messages"));
  EXPECT_EQ(v.builtMessages(), 0);
  std::string huge;
  while (huge.size() < (1 << 20)) huge += "A long line of **text** with `code` and more words, in a paragraph of its own.\n\n";
  // The text repeats an 80 byte paragraph up to 1048640 bytes. For the user bubble the last
  // newline at or before byte 8192 is byte 8159, so each full piece takes 8159 bytes and skips
  // that newline, giving 129 pieces in all. The reply goes through markdown instead, ending in a
  // fence that never closes.
  v.chat.Messages = {message("user", huge), message("assistant", huge + "\n\n```\nunclosed code")};
  t.settle();
  EXPECT_TRUE(t.HasText("User bubble 1"));
  EXPECT_EQ(v.builtMessages(), 2);
  // Unlike an empty chat, which still builds a labelled list, a null one makes MessageList return
  // before building anything.
  v.props.Chat = nullptr;
  t.settle();
  EXPECT_FALSE(t.HasText("Chat messages"));
}

// Guards rowMemo::update: a field that affects the drawing but is left out of its comparison would
// keep the old revision, and the row would go on showing stale elements. A new field of
// MessageProps that changes the picture needs a case here.
TEST(MessageList, RowsKeptBetweenFramesShowEveryChange) {
  // Each change, made after the rows were built, must draw exactly what a list built with it
  // from the start draws.
  struct {
    const char* name;
    std::function<void(messageListView&)> change;
  } cases[] = {
      {"reply edited in place", [](messageListView& v) { v.chat.Messages[1].Content = "An edited **reply**"; }},
      {"user message edited in place", [](messageListView& v) { v.chat.Messages[0].Content = "Another question"; }},
      {"reply failed",
       [](messageListView& v) {
         // Error is optional and needs a value before its Title can be set.
         v.chat.Messages[1].Error = domain::MessageError{};
         v.chat.Messages[1].Error->Title = "The server stopped";
       }},
      {"another chat generating", [](messageListView& v) { v.props.Busy = "chat"; v.props.GeneratingChat = "chat-b"; }},
      {"not ready to retry", [](messageListView& v) { v.props.Ready = false; }},
      {"theme", [](messageListView& v) { v.theme.Font = "DejaVu Serif"; }},
      {"content width", [](messageListView& v) { v.props.ContentWidth = 420; }},
      {"activity of the reply",
       [](messageListView& v) {
         v.props.Busy = "chat";
         v.props.GeneratingChat = v.chat.ID;
         v.props.Activity.ChatID = v.chat.ID;
         v.props.Activity.Index = 1;
         v.props.Activity.Waiting = "Waiting for available memory";
       }},
  };
  auto base = [](messageListView& v) {
    v.chat.Messages = {message("user", "What is a **list**?"), message("assistant", "A list is *many* things.")};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messageListView kept, fresh;
    base(kept);
    base(fresh);
    ui::Tester& t = kept.open();
    ui::RGBAImage before = t.Image();
    // Extra frames with nothing changed, so that the rows are reused ones by the time the change
    // arrives.
    for (int i = 0; i < 3; i++) {
      t.rt().requestFrame();
      t.Frame();
    }
    c.change(kept);
    t.rt().requestFrame();
    t.settle();
    // The fresh view is changed before its first frame, so it has no earlier row to reuse.
    c.change(fresh);
    ui::Tester& f = fresh.open();
    ui::RGBAImage after = t.Image();
    // Without this, a change that draws nothing would pass the comparison below even if the kept
    // row had ignored it.
    EXPECT_NE(after.Pix, before.Pix);
    EXPECT_EQ(after.Pix, f.Image().Pix);
  }
}

// Callbacks are not part of the row's revision, so an unchanged row keeps the handlers from the
// build that made it. They must still work after frames that did not rebuild the message.
TEST(MessageList, CallbacksOfKeptRowsReachTheController) {
  messageListView v;
  v.chat.Messages = {message("user", "Question"), message("assistant", "Answer")};
  std::vector<int64_t> retried;
  v.props.OnRetry = [&](int64_t i) { retried.push_back(i); };
  ui::Tester& t = v.open();
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 3; i++) {
      t.rt().requestFrame();
      t.Frame();
    }
    ASSERT_TRUE(t.Click("Retry message 2"));
    t.settle();
  }
  // The button is named "message 2" but passes the position, 1, once per round.
  EXPECT_EQ(retried, (std::vector<int64_t>{1, 1}));
}

TEST(MessageList, OpeningADisclosurePausesFollowing) {
  messageListView v;
  for (int i = 0; i < 20; i++) v.chat.Messages.push_back(message(i % 2 ? "assistant" : "user", "Line"));
  // With no Thoughts, a non-empty Reasoning gives the reply a single thinking section, whose
  // toggle is numbered after message 20.
  v.chat.Messages.back().Reasoning = "Hmm";
  v.list.FollowEnd = true;
  ui::Tester& t = v.open();
  // The last reply has to be in view for its toggle to be clicked, and following has to be in
  // effect for the pause to mean something.
  ASSERT_TRUE(v.list.AtEnd());
  ASSERT_TRUE(t.Click("Toggle thinking 20"));
  EXPECT_TRUE(v.list.followPaused);
  // The pause is kept apart from FollowEnd, so the caller's setting survives the disclosure.
  EXPECT_TRUE(v.list.FollowEnd);
}

}  // namespace
}  // namespace murlo::components
