// ==== Chat area props ====
// The chat area's props for one frame, from the controller's state and the frame values of
// the tick. The composer's own record is filled by composerProps.
#include <limits>
#include <memory>

#include "internal/app/chat_view.h"
#include "internal/app/desktop.h"
#include "internal/components/chat_area.h"

namespace murlo::app {


void desktop::syncChatView() {
  if (!chatView) chatView = std::make_shared<chatViewState>();
  chatViewState& view = *chatView;
  if (view.resets != chatListResets) {
    view.list = kivo::ui::ListState{};
    view.scroll = kivo::ui::ScrollState{};
    view.resets = chatListResets;
    view.syncedY = std::numeric_limits<float>::quiet_NaN();  // take the offset over below
  }
  view.list.FollowEnd = chatFollowEnd;
  if (chatScrollToEnd) {
    view.list.ScrollToEnd();
    chatScrollToEnd = false;
  }
  // A new offset set by the controller since the last frame; "the end" is the list's own
  // request, which lands on the last row however tall the rows turn out.
  if (!(chatScrollY == view.syncedY)) {
    if (chatScrollY == kChatScrollEnd)
      view.list.ScrollToEnd();
    else
      view.scroll.Y = chatScrollY;
  }
  // What the user scrolled to is the controller's offset from now on.
  chatScrollY = view.scroll.Y;
  view.syncedY = chatScrollY;
}

components::ChatAreaProps desktop::chatAreaProps(const frameValues& v, float window_width, float sidebar_width) {
  syncChatView();
  components::ChatAreaProps p;
  p.ContentWidth = window_width - sidebar_width - 1;
  p.Chat = active();
  p.Scroll = &chatView->scroll;
  p.List = &chatView->list;
  p.OnScrollBottom = [this] { focusComposer = true; };
  p.GeneratingChat = v.GeneratingChat;
  p.Activity = v.Activity;
  p.ShowStats = state.Settings.Verbosity == "Detailed";
  p.OnEdit = [this](int64_t index) { editMessage(index); };
  p.OnRetry = [this](int64_t index) { retryMessage(index); };
  return p;
}

}  // namespace murlo::app
