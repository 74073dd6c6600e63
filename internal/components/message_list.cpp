// ==== Message list ====
#include "internal/components/message_list.h"

#include <chrono>

#include "internal/components/composer.h"
#include "internal/components/controls.h"
#include "kivo/ui/access.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// The glide with which the list follows its end while a reply grows: a spring settling in
// half a second, its other settings the framework's.
const ui::Animation& followAnimation() {
  static const ui::Animation a = [] {
    ui::Animation out;
    out.Spring.Duration = std::chrono::milliseconds(500);
    return out;
  }();
  return a;
}

// What a message row was built from, apart from its callbacks (they reach the controller,
// which outlives the rows), and the revision that moves whenever any of it changes: an
// unchanged row keeps its elements and layout instead of building the message again.
struct rowMemo {
  ui::Theme theme;
  domain::Message message;
  float contentWidth = 0, windowWidth = 0;
  std::string chatID;
  int64_t index = 0;
  bool generating = false, busy = false, archived = false, canRetry = false, showStats = false, latest = false,
       retryDisabled = false;
  MessageActivity activity;
  uint64_t revision = 0;

  // Compares in place and copies only what changed: a reply can hold a megabyte.
  uint64_t update(const ui::Theme& t, const MessageProps& p, float window) {
    bool same = revision != 0 && theme == t && message == *p.Message && contentWidth == p.ContentWidth && windowWidth == window &&
                chatID == p.ChatID && index == p.Index && generating == p.Generating && busy == p.Busy &&
                archived == p.Archived && canRetry == p.CanRetry && showStats == p.ShowStats && latest == p.Latest &&
                retryDisabled == p.RetryDisabled && activity == p.Activity;
    if (same) return revision;
    theme = t;
    message = *p.Message;
    contentWidth = p.ContentWidth;
    windowWidth = window;
    chatID = p.ChatID;
    index = p.Index;
    generating = p.Generating;
    busy = p.Busy;
    archived = p.Archived;
    canRetry = p.CanRetry;
    showStats = p.ShowStats;
    latest = p.Latest;
    retryDisabled = p.RetryDisabled;
    activity = p.Activity;
    return ++revision;
  }
};

}  // namespace

void MessageList(const ui::Context& ctx, const ui::Theme& theme, const MessageListProps* in) {
  if (in == nullptr || in->Chat == nullptr) return;
  // The rows are built later in the frame (while the list is laid out), so they read a copy
  // of the props that lives as long as the row builder.
  auto props = std::make_shared<const MessageListProps>(*in);
  const domain::Conversation* chat = props->Chat;
  if (props->List != nullptr) props->List->FollowAnimation = &followAnimation();

  const int64_t n = static_cast<int64_t>(chat->Messages.size());
  int64_t latest = -1;
  for (int64_t i = n - 1; i >= 0; i--)
    if (chat->Messages[static_cast<size_t>(i)].Role == "assistant") {
      latest = i;
      break;
    }

  ui::ListState* list = props->List;
  auto row = [ctx, theme, props, latest, n, list](int64_t i) {
    const domain::Conversation* chat = props->Chat;
    if (i < 0 || i >= static_cast<int64_t>(chat->Messages.size())) return;
    const MessageActivity& act = props->Activity;
    const bool mine = act.ChatID == chat->ID && act.Index == i;
    const MessageActivity activity = mine ? act : MessageActivity{};
    const bool last = i == n - 1;

    MessageProps m;
    m.ContentWidth = props->ContentWidth;
    m.ChatID = chat->ID;
    m.Index = i;
    m.Message = &chat->Messages[static_cast<size_t>(i)];
    m.Generating = (props->Busy == "chat" || !activity.LoadingModel.empty()) && props->GeneratingChat == chat->ID &&
                   last && !activity.After;
    m.Busy = !props->Busy.empty();
    m.Archived = chat->Archived;
    m.CanRetry = last && i > 0 && chat->Messages[static_cast<size_t>(i - 1)].Role == "user";
    m.ShowStats = props->ShowStats;
    m.Latest = i == latest;
    m.RetryDisabled = !props->Ready;
    m.Activity = activity;
    m.OnEdit = props->OnEdit;
    m.OnRetry = props->OnRetry;
    m.OnDisclosure = [list] {
      if (list != nullptr) list->PauseFollowing();
    };

    ui::Element content = ui::Column(ctx)
                              .Label("Conversation content")
                              .Role(ui::RoleNone)
                              .FillWidth()
                              .MaxWidth(chatContentWidth(props->ContentWidth))
                              .AlignSelf(1)
                              .Padding({0, 28});
    rowMemo* kept = ui::Local(content, "memo", [] { return rowMemo{}; });
    if (kept == nullptr) return;
    uint64_t revision = kept->update(theme, m, ui::Size(ctx)[0]);
    content.Children([&] { ui::Memo(ctx, revision, [&] { Message(ctx, theme, m); }); });
  };

  ctx.Key(ui::anyKey("messages-" + chat->ID));
  ui::Element e = ui::List(ctx, props->List, n, row)
                      .Label("Chat messages")
                      .Grow(1)
                      .MinHeight(80)
                      .FillWidth()
                      .Padding({28, 0, props->BottomInset + 28, 0})
                      .ScrollbarInsets({0, 0, props->BottomInset, 0})  // the composer floats there
                      .Gap(28);
  smoothChatScroll(ctx, e, props->Scroll);
}

}  // namespace murlo::components
