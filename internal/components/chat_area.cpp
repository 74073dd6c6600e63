// ==== Chat area ====
#include "internal/components/chat_area.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "internal/components/message_list.h"
#include "internal/icons/icons.h"
#include "kivo/ui/access.h"
#include "kivo/ui/api.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// The first overlap of a new pane, before the composer has been painted once.
constexpr float kFirstOverlap = 36;

// The same spring the wheel glides with in the chat views.
const ui::Animation& bottomScroll() {
  static const ui::Animation a = [] {
    ui::Animation out;
    out.Spring.Duration = std::chrono::milliseconds(280);
    out.Spring.Precision = 0.05;
    return out;
  }();
  return a;
}

void scrollToBottomButton(const ui::Context& ctx, const ui::Theme& theme, ui::ScrollState* scroll,
                          const std::function<void()>& on_scroll_bottom) {
  ui::Element b = ui::ButtonBase(ctx)
                      .Label("Scroll to bottom")
                      .Tooltip("Scroll to bottom")
                      .Size(32, 32)
                      .Radius({16})
                      .Border(1, theme.Border)
                      .TextColor(theme.Text)
                      .FocusRing(true);
  b.Background(b.Hovered() ? theme.SurfacePressed : theme.SurfaceHover);
  b.Children([&] { ui::Icon(ctx, icons::ArrowUp).Size(16, 16).Rotate(180).TextColor(theme.Text); });
  b.OnClick([scroll, on_scroll_bottom] {
    if (scroll != nullptr) scroll->ScrollTo(0, std::numeric_limits<float>::max(), bottomScroll());
    if (on_scroll_bottom) on_scroll_bottom();
  });
}

}  // namespace

float composerOverlap(float height, float bottom_inset_reduction) {
  return std::max(0.0f, height - composerBottomPadding(bottom_inset_reduction) - 6);
}

namespace {

// The open chat's reply, as last seen: which chat, and whether its reply was being written.
struct replySeen {
  std::string chat;
  bool generating = false;
};

// What became of the chat's last reply, as its end is told: a failure is told as one, with
// the title the reply shows.
std::string replyOutcome(const domain::Conversation& chat, const MessageActivity& activity) {
  if (activity.ChatID == chat.ID && !activity.ModelFailure.empty()) return "Response failed: " + activity.ModelFailure;
  if (!chat.Messages.empty() && chat.Messages.back().Error) return "Response failed: " + chat.Messages.back().Error->Title;
  return "Response finished";
}

// Tells assistive technology when the open chat's reply starts and when it ends: the spinner
// and the text that streams in say so only to the eye. Opening another chat says nothing.
void announceReply(const ui::Context& ctx, const ui::Element& root, const ChatAreaProps& props) {
  replySeen* seen = ui::Local(root, "reply-announced", [] { return replySeen{}; });
  if (seen == nullptr) return;
  const std::string chat = props.Chat != nullptr ? props.Chat->ID : std::string();
  const bool generating = !chat.empty() && props.GeneratingChat == chat;
  if (chat == seen->chat && generating != seen->generating) {
    ui::Announce(ctx, generating ? "Generating response" : replyOutcome(*props.Chat, props.Activity));
  }
  *seen = replySeen{chat, generating};
}

}  // namespace

void ChatArea(const ui::Context& ctx, const ui::Theme& theme, ChatAreaProps props) {
  props.Composer.MaxWidth = props.ContentWidth;
  ui::Element root = ui::Column(ctx).Label("Chat area").Grow(1).MinHeight(0).FillWidth();
  ui::ListState* list = props.List;
  if (list == nullptr) list = ui::Local(root, "message-list", [] {
      ui::ListState s;
      s.FollowEnd = true;
      return s;
    });
  ui::ScrollState* scroll = props.Scroll;
  if (scroll == nullptr) scroll = ui::Local(root, "chat-scroll", [] { return ui::ScrollState{}; });
  float* overlap = ui::Local(root, "composer-overlap", [] { return kFirstOverlap; });
  if (list == nullptr || scroll == nullptr || overlap == nullptr) return;
  announceReply(ctx, root, props);
  const float covered = std::isnan(*overlap) ? 0 : *overlap;

  auto composer = [&] {
    ui::Element c = Composer(ctx, theme, props.Composer);
    // The composer's height is known only once it is painted: the list's bottom padding
    // follows it one frame later, and only a change asks for that frame.
    c.DrawOver([overlap, services = ctx.Services(), reduction = props.Composer.BottomInsetReduction](
                   ui::Painter&, ui::Rect r) {
      float next = composerOverlap(r.H, reduction);
      if (next == *overlap) return;
      *overlap = next;
      services.Invalidate();
    });
  };

  root.Children([&] {
    if (props.Chat == nullptr || props.Chat->Messages.empty()) {
      ui::Spacer(ctx);
      composer();
      ui::Spacer(ctx);
      return;
    }
    ui::Column(ctx).Grow(1).MinHeight(0).FillWidth().Margin({0, 0, -covered, 0}).Children([&] {
      MessageListProps lp;
      lp.ContentWidth = props.ContentWidth;
      lp.Chat = props.Chat;
      lp.Scroll = scroll;
      lp.List = list;
      lp.Busy = props.Composer.Busy;
      lp.Ready = props.Composer.Ready && !props.Composer.Editing;
      lp.GeneratingChat = props.GeneratingChat;
      lp.Activity = props.Activity;
      lp.ShowStats = props.ShowStats;
      lp.BottomInset = covered;
      lp.OnEdit = props.OnEdit;
      lp.OnRetry = props.OnRetry;
      MessageList(ctx, theme, &lp);
      // Before its first layout the list does not know where its end is: a short chat at its
      // end would show the button for a frame.
      const bool atEnd = list->AtEnd();
      if (list->laidOut && !atEnd) {
        ui::Row(ctx)
            .Absolute()
            .Left(0)
            .Right(0)
            .Bottom(4 + covered)
            .Height(32)
            .Justify(1)
            .PassThrough()
            .Children([&] { scrollToBottomButton(ctx, theme, scroll, props.OnScrollBottom); });
      }
    });
    composer();
  });
}

}  // namespace murlo::components
